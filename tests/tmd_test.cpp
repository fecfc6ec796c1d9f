// TMD header tests, object entries, scale factors and vertex decoding.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "tmd/tmd.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::put_u32le;
using fixture::stream_of;

namespace {

// Reads and checks a header: the object count when accepted.
struct HeaderOutcome {
    kesparo::HeaderCheck check;
    std::uint32_t objectCount;
    bool operator==(const HeaderOutcome&) const = default;
};

// The count is set to 0 unless the header is accepted, so a refused file compares equal to its
// expected outcome whatever count it states: id 0x141 with count 1 gives notTmd and 0.
HeaderOutcome header_outcome(const Bytes& bytes) {
    std::FILE* s = stream_of(bytes);
    kesparo::TmdHeader h = kesparo::read_tmd_header(s);
    std::fclose(s);
    kesparo::HeaderCheck check = kesparo::check_tmd_header(h);
    return {check, check == kesparo::HeaderCheck::accepted ? h.objectCount : 0};
}

// GoogleTest finds this function by its name and uses it to describe an outcome in a failure
// message. The check appears as its number.
void PrintTo(const HeaderOutcome& o, std::ostream* out) {
    *out << "check " << static_cast<int>(o.check) << ", count " << o.objectCount;
}

// Gives the 12 header bytes alone. The object entry tests append their table straight after them.
Bytes header(std::uint32_t id, std::uint32_t flags, std::uint32_t objectCount) {
    Bytes b;
    put_u32le(b, id);
    put_u32le(b, flags);
    put_u32le(b, objectCount);
    return b;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    HeaderOutcome outcome;
};

class TmdHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TmdHeader, Outcome) {
    EXPECT_EQ(header_outcome(GetParam().bytes), GetParam().outcome);
}

// From memory, the same header wherever the file holds all 12 bytes, and
// written back as those bytes.
TEST_P(TmdHeader, DecodesFromMemoryAsTheStreamReads) {
    const Bytes& bytes = GetParam().bytes;
    // The decoder gets a bare pointer and no length, so a shorter buffer would be read past its
    // end. This skips the cases of 0, 3 and 4 bytes.
    if (bytes.size() < 12) {
        GTEST_SKIP() << "only the stream reader meets missing bytes";
    }
    std::FILE* s = stream_of(bytes);
    const kesparo::TmdHeader read = kesparo::read_tmd_header(s);
    std::fclose(s);
    const kesparo::TmdHeader h = kesparo::decode_tmd_header(bytes.data());
    EXPECT_EQ(h.id, read.id);
    EXPECT_EQ(h.flags, read.flags);
    EXPECT_EQ(h.objectCount, read.objectCount);
    std::uint8_t out[12];
    kesparo::encode_tmd_header(h, out);
    // Encoding must restore the id, flags and count in their places, also for headers that the
    // check refuses.
    EXPECT_EQ(Bytes(out, out + 12), Bytes(bytes.begin(), bytes.begin() + 12));
}

using Check = kesparo::HeaderCheck;
// The refused outcomes carry count 0 to match what header_outcome returns for them.
constexpr HeaderOutcome notTmd{Check::notTmd, 0};
constexpr HeaderOutcome memoryAddresses{Check::memoryAddresses, 0};
constexpr HeaderOutcome noObjects{Check::noObjects, 0};
constexpr HeaderOutcome accepted(std::uint32_t count) {
    return {Check::accepted, count};
}

// The cases fix the order of the tests: id first, then flags, then count. With id 0x40, flags 1
// and count 0 all wrong, notTmd must win. Flags 2 passes while 1 and 3 do not, so the lowest bit
// decides. A file holding only the id must end as memoryAddresses, so its missing flags must not
// read as 0. The count is unsigned and has no upper limit here.
INSTANTIATE_TEST_SUITE_P(
    Cases, TmdHeader,
    testing::Values(HeaderCase{"Accepted", header(0x41, 0, 3), accepted(3)},
                    HeaderCase{"EmptyFileIsNotTmd", {}, notTmd},
                    HeaderCase{"ThreeBytesAreNotTmd", {0x41, 0, 0}, notTmd},
                    HeaderCase{"IdWrittenBigEndianIsNotTmd", {0, 0, 0, 0x41, 0, 0, 0, 0, 1, 0, 0, 0}, notTmd},
                    HeaderCase{"IdInHighBitsIsNotTmd", header(0x141, 0, 1), notTmd},
                    HeaderCase{"OnlyTheIdReadsFlagsAsMissing", {0x41, 0, 0, 0}, memoryAddresses},
                    HeaderCase{"FlagsTwoPasses", header(0x41, 2, 1), accepted(1)},
                    HeaderCase{"FlagsThreeIsMemoryAddresses", header(0x41, 3, 1), memoryAddresses},
                    HeaderCase{"NoObjects", header(0x41, 0, 0), noObjects},
                    HeaderCase{"MemoryAddressesWinOverNoObjects", header(0x41, 1, 0), memoryAddresses},
                    HeaderCase{"HugeCountPasses", header(0x41, 0, 0x80000000u), accepted(0x80000000u)},
                    HeaderCase{"WrongIdWinsOverEveryOtherTest", header(0x40, 1, 0), notTmd}),
    fixture::CaseName());

struct ScaleCase {
    const char* name;
    std::int32_t exponent;
    float factor;
};

class ScaleFactor : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleFactor, IsExactPowerOfTwoInSinglePrecision) {
    float got = kesparo::scale_factor(GetParam().exponent);
    // Comparing bits also tells 0.0 from -0.0, which compare equal as floats, so an underflow must
    // give positive zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(GetParam().factor));
}

// The values sit on the edges of single precision. 127 is the largest exponent with a finite power
// and 128 gives infinity. Below -126 the results are subnormal, down to -149. At -150 the exact
// value lies halfway between 0 and the smallest subnormal and rounds to the even one, 0. The
// exponents at both ends of the 32-bit range must be handled without overflowing on the way.
INSTANTIATE_TEST_SUITE_P(
    Values, ScaleFactor,
    testing::Values(ScaleCase{"Zero", 0, 1.0f}, ScaleCase{"MinusOne", -1, 0.5f}, ScaleCase{"Twelve", 12, 4096.0f},
                    ScaleCase{"Largest", 127, 0x1p127f}, ScaleCase{"Overflow", 128, std::numeric_limits<float>::infinity()},
                    ScaleCase{"FarOverflow", 0x7FFFFFFF, std::numeric_limits<float>::infinity()},
                    ScaleCase{"SmallestNormal", -126, 0x1p-126f}, ScaleCase{"Subnormal", -140, 0x1p-140f},
                    ScaleCase{"SmallestSubnormal", -149, std::numeric_limits<float>::denorm_min()},
                    ScaleCase{"UnderflowToZero", -150, 0.0f}, ScaleCase{"MostNegative", -0x7FFFFFFF - 1, 0.0f}),
    fixture::CaseName());

// Makes one 8-byte vertex record: three coordinates in two's complement, then the pad.
Bytes vertex_bytes(std::int16_t x, std::int16_t y, std::int16_t z, std::uint16_t pad) {
    Bytes b;
    for (std::int32_t v : {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)}) {
        fixture::put_u16le(b, static_cast<std::uint16_t>(v));
    }
    fixture::put_u16le(b, pad);
    return b;
}

// The expected point is each coordinate divided by 32768 and multiplied by scale, with y negated.
// At scale 0.5, (16384, 16384, -16384) gives (0.25, -0.25, -0.25).
struct VertexCase {
    const char* name;
    std::int16_t x, y, z;
    float scale;
    float ex, ey, ez;
};

class ReadVertex : public testing::TestWithParam<VertexCase> {};

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST_P(ReadVertex, ScalesAndFlipsBitExactly) {
    const VertexCase& c = GetParam();
    // Two records: the pad bytes of the first must not disturb the second.
    Bytes bytes = vertex_bytes(c.x, c.y, c.z, 0xFFFF);
    Bytes again = vertex_bytes(c.x, c.y, c.z, 0x0000);
    bytes.insert(bytes.end(), again.begin(), again.end());
    std::FILE* s = stream_of(bytes);
    for (int i = 0; i < 2; ++i) {
        kesparo::Point p = kesparo::read_vertex(s, c.scale);
        // Pairs each value read with the expected one, so that x, y and z go through the same NaN
        // and bit checks.
        const std::pair<float, float> coordinates[] = {{p.x, c.ex}, {p.y, c.ey}, {p.z, c.ez}};
        for (const auto& [got, want] : coordinates) {
            // A NaN's payload is the platform's; any NaN will do.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                // Bits are compared because y is negated: a y of 0 must come out as -0.0, which an
                // ordinary comparison would accept as 0.0.
                EXPECT_EQ(bits(got), bits(want));
            }
        }
    }
    // After two records the stream must be at its end, which proves that each read consumed the
    // pad along with the coordinates.
    EXPECT_EQ(kesparo::read_byte(s), -1);
    std::fclose(s);
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// In SubnormalRoundsOnceToEven the scale is the smallest subnormal. 24576 is 0.75 of it and rounds
// up to it, while 16384 is exactly half and rounds to the even value, 0, then shows as -0.0 for y.
// In InfiniteScale the z of 0 times infinity gives NaN.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadVertex,
    testing::Values(VertexCase{"Extremes", 32767, -32768, 0, 1.0f, 0.999969482421875f, 1.0f, 0.0f},
                    VertexCase{"ZeroYIsNegativeZero", -32768, 0, 0, 1.0f, -1.0f, -0.0f, 0.0f},
                    VertexCase{"HalfScale", 16384, 16384, -16384, 0.5f, 0.25f, -0.25f, -0.25f},
                    VertexCase{"LargeScale", 1, 2, 3, 4096.0f, 0.125f, -0.25f, 0.375f},
                    // Divided before it is multiplied: 32767 * 2^127 would overflow.
                    VertexCase{"LargestScale", 32767, -32768, 0, 0x1p127f, 32767 * 0x1p112f, 0x1p127f, 0.0f},
                    VertexCase{"Subnormal", 1, 0, 0, 0x1p-149f, 0.0f, -0.0f, 0.0f},
                    VertexCase{"SubnormalRoundsOnceToEven", 24576, 16384, -24576, 0x1p-149f, 0x1p-149f, -0.0f, -0x1p-149f},
                    VertexCase{"InfiniteScale", 5, 5, 0, inf, inf, -inf, nan},
                    VertexCase{"ZeroScale", 1, 1, 1, 0.0f, 0.0f, -0.0f, 0.0f}),
    fixture::CaseName());

// Entries are numbered from 1, so entry 2 starts at byte 12 + 28 = 40. Its fields are built on 200
// and those of entry 1 on 100, which is why the expected base is 100 * k.
TEST(ObjectEntry, ReadsTheNumberedRecordWhereverTheStreamStands) {
    Bytes file = header(0x41, 0, 2);
    for (std::uint32_t base : {100u, 200u}) {
        put_u32le(file, base + 1);        // vertexOffset
        put_u32le(file, base + 2);        // vertexCount
        put_u32le(file, 0xDEADBEEF);      // normalOffset
        put_u32le(file, 0xDEADBEEF);      // normalCount
        put_u32le(file, base + 3);        // primitiveOffset
        put_u32le(file, base + 4);        // primitiveCount
        put_u32le(file, static_cast<std::uint32_t>(-2));  // scaleExponent
    }
    std::FILE* s = stream_of(file);
    // Going forward, back and forward again shows that the reader finds the record from its number
    // and not from where the last read ended.
    for (std::uint32_t k : {2u, 1u, 2u}) {
        std::fseek(s, 7, SEEK_SET);  // anywhere
        kesparo::ObjectEntry e = kesparo::read_object_entry(s, k);
        std::uint32_t base = 100 * k;
        EXPECT_EQ(e.vertexOffset, base + 1);
        EXPECT_EQ(e.vertexCount, base + 2);
        EXPECT_EQ(e.primitiveOffset, base + 3);
        EXPECT_EQ(e.primitiveCount, base + 4);
        EXPECT_EQ(e.scaleExponent, -2);
        EXPECT_EQ(e.scaleFactor, 0.25f);
    }
    std::fclose(s);
}

TEST(ObjectEntry, DecodesAllSevenFieldsFromMemory) {
    // The same record as the stream reader sees, normals included, with the
    // most negative exponent a file can state.
    Bytes record;
    // The words follow the order of the fields in the record. 0x04030201 has four different bytes,
    // so a wrong byte order shows, and 0xFFFFFFFF must come back unsigned.
    for (std::uint32_t field : {0x04030201u, 2u, 0xFFFFFFFFu, 7u, 0x80u, 9u, 0x80000000u}) {
        put_u32le(record, field);
    }
    kesparo::ObjectEntry e = kesparo::decode_object_entry(record.data());
    EXPECT_EQ(e.vertexOffset, 0x04030201u);
    EXPECT_EQ(e.vertexCount, 2u);
    EXPECT_EQ(e.normalOffset, 0xFFFFFFFFu);
    EXPECT_EQ(e.normalCount, 7u);
    EXPECT_EQ(e.primitiveOffset, 0x80u);
    EXPECT_EQ(e.primitiveCount, 9u);
    EXPECT_EQ(e.scaleExponent, std::numeric_limits<std::int32_t>::min());
    // Two to the power of the most negative exponent is far below the smallest subnormal, so the
    // factor is 0.
    EXPECT_EQ(e.scaleFactor, 0.0f);
}

// Every field of an entry, scaleFactor by its bits.
auto fields_of(const kesparo::ObjectEntry& e) {
    // The tuple holds copies of the fields, so it may outlive a temporary entry. Using the bits of
    // scaleFactor keeps the comparison exact.
    return std::tuple{e.vertexOffset, e.vertexCount,    e.normalOffset,  e.normalCount,
                      e.primitiveOffset, e.primitiveCount, e.scaleExponent, bits(e.scaleFactor)};
}

TEST(ObjectEntry, EncodesToTheBytesItDecodesFrom) {
    // Fields whose bytes all differ, so that one out of place shows, with
    // exponents at both ends of the range and either side of 0.
    for (std::int32_t exponent : {std::numeric_limits<std::int32_t>::min(), -1, 0, 5,
                                  std::numeric_limits<std::int32_t>::max()}) {
        Bytes record;
        for (std::uint32_t field : {0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du, 0x14131211u, 0x18171615u}) {
            put_u32le(record, field);
        }
        put_u32le(record, static_cast<std::uint32_t>(exponent));
        const kesparo::ObjectEntry e = kesparo::decode_object_entry(record.data());
        std::uint8_t out[28];
        kesparo::encode_object_entry(e, out);
        EXPECT_EQ(Bytes(out, out + 28), record) << "exponent " << exponent;
        // The 28 bytes hold seven words and none of them is scaleFactor, so decoding has to work
        // it out again from the exponent.
        EXPECT_EQ(fields_of(kesparo::decode_object_entry(out)), fields_of(e)) << "exponent " << exponent;
    }
    // An entry made in memory, its normal block left at the defaults.
    const kesparo::ObjectEntry made{.vertexOffset = 20,
                                    .vertexCount = 1,
                                    .primitiveOffset = 30,
                                    .primitiveCount = 1,
                                    .scaleExponent = -3,
                                    .scaleFactor = kesparo::scale_factor(-3)};
    std::uint8_t out[28];
    kesparo::encode_object_entry(made, out);
    EXPECT_EQ(fields_of(kesparo::decode_object_entry(out)), fields_of(made));
}

TEST(ObjectEntry, BlocksStartTwelveBytesPastTheirStoredOffset) {
    // Stored offsets count from the object table, right behind the header.
    EXPECT_EQ(kesparo::block_position(0), 12);
    // The sum needs more than 32 bits: in 32 bits, 0xFFFFFFFF + 12 would wrap to 11.
    EXPECT_EQ(kesparo::block_position(0xFFFFFFFFu), 0xFFFFFFFFll + 12);
    // All other bytes are 0, so a seek that lands beside either marker reads 0 and fails.
    Bytes file(50, 0);
    file[12 + 20] = 0x77;  // vertex x at stored offset 20
    file[12 + 30] = 0x55;  // packet header at stored offset 30
    std::FILE* s = stream_of(file);
    kesparo::ObjectEntry e{.vertexOffset = 20,
                           .vertexCount = 1,
                           .primitiveOffset = 30,
                           .primitiveCount = 1,
                           .scaleExponent = 0,
                           .scaleFactor = 1.0f};
    kesparo::seek_vertices(s, e);
    EXPECT_EQ(kesparo::read_byte(s), 0x77);
    kesparo::seek_primitives(s, e);
    EXPECT_EQ(kesparo::read_byte(s), 0x55);
    std::fclose(s);
}

TEST(ObjectEntry, SharedVertexBlockDecodesIdentically) {
    fixture::Object object{{{100, -200, 300}, {-1, 0, 1}}, {}, 0, 0};
    fixture::Object again = object;
    again.blocksOf = 0;
    Bytes file = fixture::make_tmd({object, again});
    std::FILE* s = stream_of(file);
    std::vector<std::uint32_t> decoded[2];
    for (std::uint32_t k = 1; k <= 2; ++k) {
        kesparo::ObjectEntry e = kesparo::read_object_entry(s, k);
        // Reading the entry leaves the stream at the table, so it must be moved to the vertices
        // before they are read.
        kesparo::seek_vertices(s, e);
        for (std::uint32_t i = 1; i <= e.vertexCount; ++i) {
            kesparo::Point p = kesparo::read_vertex(s, e.scaleFactor);
            decoded[k - 1].insert(decoded[k - 1].end(), {bits(p.x), bits(p.y), bits(p.z)});
        }
    }
    // Two vertices of three coordinates make 6 values. Without this check, two empty results would
    // compare equal and the test would pass.
    EXPECT_EQ(decoded[0].size(), 6u);
    EXPECT_EQ(decoded[0], decoded[1]);
    std::fclose(s);
}

}  // namespace
