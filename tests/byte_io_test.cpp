// Little-endian readers (with the value a missing byte gives) and big-endian writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lwob/lwob.h"
#include "tmd/tmd.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::read_stream;
using fixture::stream_of;

namespace {

// One input and what each reader makes of it. The 16-bit results are held in 32-bit signed fields
// because a missing byte counts as -1, which can take them below any 16-bit value, as -257 does.
struct ReadCase {
    const char* name;
    Bytes bytes;
    std::int32_t u16;
    std::int32_t s16;
    std::uint32_t u32;
};

class ReadLittleEndian : public testing::TestWithParam<ReadCase> {};

// The three readers share one stream, so it is rewound between them to let each start at the first
// byte. rewind() also clears the end-of-file mark that the short cases set.
TEST_P(ReadLittleEndian, AssemblesLeastSignificantByteFirst) {
    const ReadCase& c = GetParam();
    std::FILE* s = stream_of(c.bytes);
    EXPECT_EQ(kesparo::read_u16le(s), c.u16);
    std::rewind(s);
    EXPECT_EQ(kesparo::read_s16le(s), c.s16);
    std::rewind(s);
    EXPECT_EQ(kesparo::read_u32le(s), c.u32);
    std::fclose(s);
}

// The short cases follow from adding up the bytes by weight with -1 for each missing one. Empty
// gives -1 - 256 = -257 in 16 bits, and -1 - 256 - 65536 - 16777216 = 0xFEFEFEFF in 32. OneByte
// gives 0x41 - 256.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadLittleEndian,
    testing::Values(ReadCase{"Ordinary", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x1234, 0x56781234u},
                    ReadCase{"HighBitsSet", {0xFF, 0xFF, 0xFF, 0xFF}, 65535, -1, 0xFFFFFFFFu},
                    ReadCase{"MostNegative", {0x00, 0x80, 0x00, 0x80}, 32768, -32768, 0x80008000u},
                    ReadCase{"Empty", {}, -257, -257, 0xFEFEFEFFu},
                    ReadCase{"OneByte", {0x41}, 0x41 - 256, 0x41 - 256, 0xFEFEFF41u},
                    ReadCase{"TwoBytes", {0x00, 0x00}, 0, 0, 0xFEFF0000u},
                    ReadCase{"ThreeBytes", {0x01, 0x02, 0x03}, 0x0201, 0x0201, 0xFF030201u}),
    fixture::CaseName());

// A stored 0xFF must come back as 255, so that it stays distinct from the -1 of a missing byte,
// however often the end is read.
TEST(ReadByte, MissingByteIsMinusOne) {
    std::FILE* s = stream_of({0xFF});
    EXPECT_EQ(kesparo::read_byte(s), 0xFF);
    EXPECT_EQ(kesparo::read_byte(s), -1);
    EXPECT_EQ(kesparo::read_byte(s), -1);
    std::fclose(s);
}

// After byte 1 is read, skipping 3 passes 2, 3 and 4, so the next read gives 5.
TEST(SkipBytes, ConsumesExactlyTheCountAndNothingForZeroOrLess) {
    std::FILE* s = stream_of({1, 2, 3, 4, 5, 6});
    kesparo::skip_bytes(s, 0);
    kesparo::skip_bytes(s, -3);
    EXPECT_EQ(kesparo::read_byte(s), 1);
    kesparo::skip_bytes(s, 3);
    EXPECT_EQ(kesparo::read_byte(s), 5);
    kesparo::skip_bytes(s, 10);  // past the end is harmless
    EXPECT_EQ(kesparo::read_byte(s), -1);
    std::fclose(s);
}

// Takes a plain function pointer, so the lambdas passed to it can capture nothing.
Bytes written(void (*write)(std::FILE*)) {
    std::FILE* s = std::tmpfile();
    write(s);
    Bytes bytes = read_stream(s);
    std::fclose(s);
    return bytes;
}

TEST(WriteBigEndian, Integers) {
    EXPECT_EQ(written([](std::FILE* s) { kesparo::write_u32be(s, 0x504F4C53u); }), (Bytes{'P', 'O', 'L', 'S'}));
    EXPECT_EQ(written([](std::FILE* s) { kesparo::write_u32be(s, 36); }), (Bytes{0, 0, 0, 0x24}));
    EXPECT_EQ(written([](std::FILE* s) { kesparo::write_u16be(s, 300); }), (Bytes{0x01, 0x2C}));
    // Only the low 16 bits of a wider value are written.
    EXPECT_EQ(written([](std::FILE* s) { kesparo::write_u16be(s, 0x12345678u); }), (Bytes{0x56, 0x78}));
    // 0xFFFFFEFF is -257 in 32 bits, the value read_u16le() gives for an empty stream, and it goes
    // out as FE FF.
    EXPECT_EQ(written([](std::FILE* s) { kesparo::write_u16be(s, 0xFFFFFEFFu); }), (Bytes{0xFE, 0xFF}));
}

struct FloatCase {
    const char* name;
    float value;
    Bytes bytes;
};

class WriteFloat : public testing::TestWithParam<FloatCase> {};

// Comparing bytes rather than floats tells 0.0f from -0.0f, which compare equal as numbers.
TEST_P(WriteFloat, WritesTheBitPatternHighByteFirst) {
    std::FILE* s = std::tmpfile();
    kesparo::write_f32be(s, GetParam().value);
    EXPECT_EQ(read_stream(s), GetParam().bytes);
    std::fclose(s);
}

// -2.5 is -1.25 times 2, so the sign bit is set, the exponent field is 128 and the fraction is a
// quarter: 0xC0200000.
INSTANTIATE_TEST_SUITE_P(
    Values, WriteFloat,
    testing::Values(FloatCase{"One", 1.0f, {0x3F, 0x80, 0x00, 0x00}}, FloatCase{"Half", 0.5f, {0x3F, 0x00, 0x00, 0x00}},
                    FloatCase{"MinusTwoAndAHalf", -2.5f, {0xC0, 0x20, 0x00, 0x00}},
                    FloatCase{"PositiveZero", 0.0f, {0x00, 0x00, 0x00, 0x00}},
                    FloatCase{"NegativeZero", -0.0f, {0x80, 0x00, 0x00, 0x00}},
                    FloatCase{"SmallestSubnormal", std::numeric_limits<float>::denorm_min(), {0x00, 0x00, 0x00, 0x01}},
                    FloatCase{"Infinity", std::numeric_limits<float>::infinity(), {0x7F, 0x80, 0x00, 0x00}}),
    fixture::CaseName());

}  // namespace
