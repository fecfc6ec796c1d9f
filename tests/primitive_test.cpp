// Primitive packets: kinds, the bytes each layout takes, corner order, and
// blocks that end early.
#include <gtest/gtest.h>

#include "tmd/tmd.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::stream_of;

namespace {

// Builds primitive packets byte by byte, feeds them to kesparo::read_primitive through a stream,
// and checks the corners, the kind and the place where reading stops. Well-formed packets go
// through decode(), which puts this marker byte behind the packet, so a reader that stops too
// early or too late does not find it next. PacketWidths works out its index offsets from the
// steering bits while LiteralPackets states them as plain numbers, so the two reach the same
// layouts by different routes. The undefined packets call read_primitive directly, because they
// also look at the header and the layout.
constexpr std::uint8_t nextHeader = 0xAB;  // first byte after the packet under test

// Both halves matter: a packet can give the right corners and still leave the stream at the wrong
// place for the packet behind it.
struct Decoded {
    std::vector<std::uint16_t> corners;
    int nextByte;  // the byte the stream stands at afterwards
};

Decoded decode(const Bytes& packet) {
    Bytes bytes = packet;
    bytes.push_back(nextHeader);
    std::FILE* s = stream_of(bytes);
    kesparo::CornerList list = kesparo::read_primitive(s).corners;
    // Only the first cornerCount entries are taken, so a sprite gives an empty list. The byte is
    // read after read_primitive has finished, which makes it the first one the packet did not use.
    Decoded d{{list.corners, list.corners + list.cornerCount}, kesparo::read_byte(s)};
    std::fclose(s);
    return d;
}

// A packet of `size` bytes whose index j (from 1) sits at
// 4 + leadSkip + firstGap + (j - 1) * (2 + laterGap), everything else filler.
Bytes laid_out(std::uint8_t flag, std::uint8_t mode, std::uint8_t lengths, int size, int cornerCount,
               int firstIndexAt, int indexStride) {
    // The filler 0xEE is neither the marker nor a byte of the indices written below, so an index
    // read from a gap, or a stop inside the padding, gives a value that fails the comparison.
    Bytes p(static_cast<std::size_t>(size), 0xEE);
    p[0] = lengths;
    // The two length bytes always differ from each other: 0x00 goes with 0x5A, and 0xFF with 0xA5.
    p[1] = static_cast<std::uint8_t>(lengths ^ 0x5A);
    p[2] = flag;
    p[3] = mode;
    for (int j = 1; j <= cornerCount; ++j) {
        std::size_t at = static_cast<std::size_t>(firstIndexAt + (j - 1) * indexStride);
        p.at(at) = static_cast<std::uint8_t>(j);  // index j is 0x0j0j... distinct per corner
        // Low byte first: corner 3 is stored as 03 30 and has to come back as 0x3003. With the
        // bytes swapped it would read 0x0330. at() throws if the caller's offsets leave the
        // packet.
        p.at(at + 1) = static_cast<std::uint8_t>(0x10 * j);
    }
    return p;
}

// Gives the values laid_out() stores, in the order the reader returns them. For four corners that
// is 0x1001, 0x2002, 0x4004, 0x3003; two or three corners keep their stored order.
std::vector<std::uint16_t> expected_corners(int cornerCount) {
    std::vector<std::uint16_t> c;
    for (int j = 1; j <= cornerCount; ++j) {
        c.push_back(static_cast<std::uint16_t>(j + 0x1000 * j));
    }
    if (cornerCount == 4) {
        std::swap(c[2], c[3]);  // strip order to loop order
    }
    return c;
}

// One row of the walk-width table: the four steering bits and the bytes each
// kind then takes, header included.
struct WidthRow {
    const char* name;
    bool modeBit2, flagBit0, flagBit2, modeBit4;
    // The sizes are stated rather than reckoned from the last index, since some layouts end in
    // padding: the indices of a NoNormal triangle end at byte 14, yet the packet takes 16.
    int quad, triangle, line, sprite;
};

class PacketWidths : public testing::TestWithParam<WidthRow> {};

TEST_P(PacketWidths, EveryKindTakesItsBytesAndFindsItsIndices) {
    const WidthRow& row = GetParam();
    struct Kind {
        std::uint8_t code;
        int corners;
        int size;
    };
    // The codes carry only the bits that choose the kind; the steering bits are added per row
    // below. A sprite has no corners, so for it just the size and the stopping place are tested.
    const Kind kinds[] = {{0x28, 4, row.quad}, {0x20, 3, row.triangle}, {0x40, 2, row.line}, {0x60, 0, row.sprite}};
    for (const Kind& kind : kinds) {
        const int n = kind.corners;
        // Bytes between the 4-byte header and the indices, before the optional 2 bytes added
        // below. With mode bit 2 clear it is 4, or 4 a corner under flag bit 2; with it set, 4 a
        // corner, or 8 under flag bit 0.
        const int leadSkip = !row.modeBit2 ? (row.flagBit2 ? 4 * n : 4) : (row.flagBit0 ? 8 * n : 4 * n);
        // For a Textured triangle this is 4 + 12 + 2 = 18, the offset LiteralPackets states for
        // the same packet. With flag bit 0 set the 2 bytes are absent.
        const int firstIndexAt = 4 + leadSkip + (row.flagBit0 ? 0 : 2);
        const int stride = 2 + (row.modeBit4 ? 2 : 0);
        // flag bit 2 is ignored wherever mode bit 2 is set; try both.
        for (bool flagBit2 : row.modeBit2 ? std::vector<bool>{false, true} : std::vector<bool>{row.flagBit2}) {
            // The unused bits and the two length bytes must change nothing.
            for (bool noise : {false, true}) {
                // 0xFA is every flag bit except 0 and 2, the two that steer the layout.
                std::uint8_t flag = static_cast<std::uint8_t>((row.flagBit0 ? 0x01 : 0) | (flagBit2 ? 0x04 : 0) |
                                                              (noise ? 0xFA : 0));
                // 0x03 covers the mode bits that belong neither to the kind (0xE8) nor to the
                // steering bits 2 and 4.
                std::uint8_t mode = static_cast<std::uint8_t>(kind.code | (row.modeBit2 ? 0x04 : 0) |
                                                              (row.modeBit4 ? 0x10 : 0) | (noise ? 0x03 : 0));
                Bytes packet = laid_out(flag, mode, noise ? 0xFF : 0x00, kind.size, n, firstIndexAt, stride);
                Decoded d = decode(packet);
                SCOPED_TRACE(testing::Message() << "flag 0x" << std::hex << int(flag) << " mode 0x" << int(mode));
                EXPECT_EQ(d.corners, expected_corners(n));
                EXPECT_EQ(d.nextByte, nextHeader) << "the next packet starts right after " << std::dec << kind.size
                                                  << " bytes";
                // Asks for the size from flag and mode alone, without a stream, so the reckoned
                // size and the bytes really read are held to the same number.
                EXPECT_EQ(kesparo::packet_bytes(kesparo::packet_layout(flag, mode)), kind.size);
            }
        }
    }
}

// Four steering bits would make 16 rows. There are 12, because the four combinations with mode bit
// 2 set are listed once each and the test itself tries both states of flag bit 2.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketWidths,
    testing::Values(WidthRow{"Plain", false, false, false, false, 20, 16, 14, 8},
                    WidthRow{"NormalPerCorner", false, false, false, true, 24, 20, 16, 8},
                    WidthRow{"ColourPerCorner", false, false, true, false, 32, 24, 18, 4},
                    WidthRow{"ColourAndNormalPerCorner", false, false, true, true, 36, 28, 20, 4},
                    WidthRow{"NoNormal", false, true, false, false, 18, 16, 12, 8},
                    WidthRow{"NoNormalGapsPerCorner", false, true, false, true, 22, 18, 14, 8},
                    WidthRow{"NoNormalColourPerCorner", false, true, true, false, 30, 24, 16, 4},
                    WidthRow{"NoNormalColourAndGapsPerCorner", false, true, true, true, 34, 26, 18, 4},
                    WidthRow{"Textured", true, false, false, false, 32, 24, 18, 4},
                    WidthRow{"TexturedNormalPerCorner", true, false, false, true, 36, 28, 20, 4},
                    WidthRow{"TexturedNoNormal", true, true, false, false, 46, 36, 24, 4},
                    WidthRow{"TexturedNoNormalGapsPerCorner", true, true, false, true, 50, 38, 26, 4}),
    fixture::CaseName());

// Packets written out byte for byte, with the index offsets stated directly.
struct LiteralCase {
    const char* name;
    std::uint8_t flag, mode;
    int size;
    // Offsets count from the start of the packet, header included, in stored order. An empty list
    // stands for a packet without corners.
    std::vector<int> indexOffsets;
};

class LiteralPackets : public testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralPackets, IndicesAtTheirOffsets) {
    const LiteralCase& c = GetParam();
    // The zero filler also serves as the high byte of each index, since only the low byte is
    // written below.
    Bytes p(static_cast<std::size_t>(c.size), 0x00);
    p[2] = c.flag;
    p[3] = c.mode;
    std::vector<std::uint16_t> read;
    for (std::size_t j = 0; j < c.indexOffsets.size(); ++j) {
        std::uint16_t index = static_cast<std::uint16_t>(5 + j);
        p.at(static_cast<std::size_t>(c.indexOffsets[j])) = static_cast<std::uint8_t>(index);
        read.push_back(index);
    }
    // Four indices are stored as 5, 6, 7, 8 and expected as 5, 6, 8, 7.
    if (read.size() == 4) {
        std::swap(read[2], read[3]);
    }
    Decoded d = decode(p);
    EXPECT_EQ(d.corners, read);
    EXPECT_EQ(d.nextByte, nextHeader);
}

// Bit three of the mode means different things by kind: it turns the triangle code 0x20 into the
// quadrilateral 0x28, but 0x68 is still an 8-byte sprite. With 0x40 it is undefined, which
// UndefinedPacket covers.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiteralPackets,
    testing::Values(LiteralCase{"Triangle", 0x00, 0x20, 16, {10, 12, 14}},
                    LiteralCase{"QuadrilateralComesOutAsLoop", 0x00, 0x28, 20, {10, 12, 14, 16}},
                    LiteralCase{"TriangleNormalPerCorner", 0x00, 0x30, 20, {10, 14, 18}},
                    LiteralCase{"TriangleWithoutNormalIsPadded", 0x01, 0x20, 16, {8, 10, 12}},
                    LiteralCase{"QuadrilateralWithoutNormal", 0x01, 0x28, 18, {8, 10, 12, 14}},
                    LiteralCase{"TexturedTriangle", 0x00, 0x24, 24, {18, 20, 22}},
                    LiteralCase{"Line", 0x00, 0x40, 14, {10, 12}},
                    LiteralCase{"UnusedModeBits", 0x00, 0x23, 16, {10, 12, 14}},
                    LiteralCase{"UnusedFlagBit", 0x02, 0x21, 16, {10, 12, 14}},
                    LiteralCase{"TexturedSprite", 0x00, 0x64, 4, {}},
                    LiteralCase{"Sprite", 0x00, 0x60, 8, {}},
                    LiteralCase{"SpriteWithBitThree", 0x00, 0x68, 8, {}}),
    fixture::CaseName());

// Takes both ends of the 16-bit range, so a sign extension or a limit on the index would show; the
// last two still change places.
TEST(Primitive, IndicesPassUnchanged) {
    Bytes p = fixture::quad_packet(65535, 0, 300, 65534);
    EXPECT_EQ(decode(p).corners, (std::vector<std::uint16_t>{65535, 0, 65534, 300}));
}

struct UndefinedCase {
    const char* name;
    Bytes packet;
    std::uint32_t kindBits;  // mode & 0xE8, as the error message shows it
    std::uint32_t flag;
};

class UndefinedPacket : public testing::TestWithParam<UndefinedCase> {};

TEST_P(UndefinedPacket, IsReportedWithItsBitsAndTakesOnlyItsHeader) {
    const UndefinedCase& c = GetParam();
    Bytes bytes = c.packet;  // the packet ends the file, or the next header follows it
    // The marker behind the header shows whether anything past the four header bytes was consumed.
    bytes.insert(bytes.end(), {nextHeader, nextHeader});
    std::FILE* s = stream_of(bytes);
    kesparo::Primitive p = kesparo::read_primitive(s);
    EXPECT_EQ(p.layout.kind, kesparo::PacketKind::undefined);
    EXPECT_EQ(p.corners.cornerCount, 0u);
    EXPECT_EQ(p.header.mode & 0xE8u, c.kindBits);
    EXPECT_EQ(p.header.flag, c.flag);
    if (c.packet.size() == 4) {
        EXPECT_EQ(kesparo::read_byte(s), nextHeader);
    }
    std::fclose(s);
}

// The kind bits are what remains of the mode under 0xE8, so 0xA7 is expected as 0xA0, while the
// flag is expected whole, as 0xFE.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndefinedPacket,
    testing::Values(UndefinedCase{"ModeZero", {0, 0, 0x00, 0x00}, 0x0, 0x0},
                    UndefinedCase{"LineWithBitThree", {0, 0, 0x01, 0x48}, 0x48, 0x1},
                    UndefinedCase{"HighCodes", {9, 9, 0xFE, 0xA7}, 0xA0, 0xFE},
                    UndefinedCase{"TriangleCodeWithBitSeven", {0, 0, 0, 0xA0}, 0xA0, 0x0}),
    fixture::CaseName());

// A header cut short reads its missing bytes as 0xFF: the mode byte shows
// 0xE8, and the run stops there as at an undefined packet.
TEST(UndefinedPacket, HeaderCutShort) {
    for (const Bytes& cut : {Bytes{}, Bytes{0, 0, 0x01}}) {
        std::FILE* s = stream_of(cut);
        kesparo::Primitive p = kesparo::read_primitive(s);
        std::fclose(s);
        EXPECT_EQ(p.layout.kind, kesparo::PacketKind::undefined);
        EXPECT_EQ(p.header.mode & 0xE8u, 0xE8u);
        // The flag is the third byte: the empty stream lacks it and gives 0xFF, but the three-byte
        // stream still has its 0x01 and loses only the mode.
        EXPECT_EQ(p.header.flag, cut.empty() ? 0xFFu : 0x01u);
    }
}

}  // namespace
