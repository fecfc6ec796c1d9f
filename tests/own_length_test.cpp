// Packets walked by their own length, in the layout real files follow.
#include <gtest/gtest.h>

#include "test_support.h"
#include "tmd/tmd.h"

using fixture::Bytes;
using fixture::OwnLayoutCase;

namespace {

// Each parameter is one flag and mode pair with the length, corner count and vertex offsets
// expected for it.
class OwnLayout : public testing::TestWithParam<OwnLayoutCase> {};

TEST_P(OwnLayout, GivesTheLengthAndTheVertexOffsetsRealFilesHave) {
    const OwnLayoutCase& c = GetParam();
    kesparo::OwnLayout layout = kesparo::own_layout(c.flag, c.mode);
    EXPECT_EQ(layout.words, c.words);
    // A sprite is placed by a single vertex, so it counts as one here instead of by its
    // cornerCount.
    std::uint32_t corners = layout.kind == kesparo::PacketKind::sprite ? 1 : layout.cornerCount;
    // An ASSERT, since the loop below uses this count to index both offset arrays.
    ASSERT_EQ(corners, c.corners);
    for (std::uint32_t j = 0; j < corners; ++j) {
        EXPECT_EQ(layout.vertexAt[j], c.vertexAt[j]) << "vertex " << j;
    }
    // The packet decodes to the vertices put there, in stored order, and a
    // length byte one word off is refused.
    Bytes packet = fixture::own_packet(c, {7, 300, 9, 65535});
    kesparo::OwnPacket decoded = kesparo::decode_own_packet(packet.data(), static_cast<std::int64_t>(packet.size()));
    EXPECT_EQ(decoded.fault, kesparo::OwnFault::none);
    EXPECT_EQ(decoded.bytes, static_cast<std::int64_t>(packet.size()));
    const std::uint16_t put[4] = {7, 300, 9, 65535};
    for (std::uint32_t j = 0; j < layout.cornerCount; ++j) {
        EXPECT_EQ(decoded.corners.corners[j], put[j]);
    }
    // The highest of the vertices in use: 7 alone, 300 among the first two or three, 65535 with
    // all four. With three corners the highest is not the last, so taking the last one would fail.
    EXPECT_EQ(decoded.highestVertex, corners == 4 ? 65535u : corners == 1 ? 7u : 300u);
    packet[1] = static_cast<std::uint8_t>(c.words + 1);
    // The extra word gives the buffer the length that the altered byte claims. Without it the
    // packet would also run past its end, and the fault could be pastEnd instead.
    packet.resize(packet.size() + 4);
    EXPECT_EQ(kesparo::decode_own_packet(packet.data(), static_cast<std::int64_t>(packet.size())).fault,
              kesparo::OwnFault::wrongLength);
}

INSTANTIATE_TEST_SUITE_P(Every, OwnLayout, testing::ValuesIn(fixture::every_own_layout()), fixture::CaseName());

struct OwnFaultCase {
    const char* name;
    Bytes bytes;
    kesparo::OwnFault fault;
};

class OwnFault : public testing::TestWithParam<OwnFaultCase> {};

TEST_P(OwnFault, IsNamed) {
    const OwnFaultCase& c = GetParam();
    // The true buffer size is passed, which is what makes the cut cases short.
    EXPECT_EQ(kesparo::decode_own_packet(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size())).fault, c.fault);
}

// The length byte 3 stands for three words of four bytes after the four-byte header, 16 bytes in
// all. BodyCutShort has 14, and HeaderCutShort ends before the header does.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFault,
    testing::Values(OwnFaultCase{"CodeZero", {4, 3, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::OwnFault::noPrimitive},
                    OwnFaultCase{"CodeFour", {4, 3, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::OwnFault::noPrimitive},
                    OwnFaultCase{"FlagBitThree", {4, 3, 0x08, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 kesparo::OwnFault::flagBits},
                    OwnFaultCase{"HeaderCutShort", {4, 3, 0}, kesparo::OwnFault::pastEnd},
                    OwnFaultCase{"BodyCutShort", {4, 3, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::OwnFault::pastEnd}),
    fixture::CaseName());

}  // namespace
