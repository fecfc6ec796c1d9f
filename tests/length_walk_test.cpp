// Packets walked by their own length, in the layout real files follow.
#include <gtest/gtest.h>

#include "test_support.h"
#include "tmd/tmd.h"

using fixture::Bytes;
using fixture::LengthLayoutCase;

namespace {

class LengthLayout : public testing::TestWithParam<LengthLayoutCase> {};

TEST_P(LengthLayout, GivesTheLengthAndTheVertexOffsetsRealFilesHave) {
    const LengthLayoutCase& c = GetParam();
    kesparo::LengthLayout layout = kesparo::length_layout(c.flag, c.mode);
    EXPECT_EQ(layout.words, c.words);
    std::uint32_t corners = layout.kind == kesparo::PacketKind::sprite ? 1 : layout.cornerCount;
    ASSERT_EQ(corners, c.corners);
    for (std::uint32_t j = 0; j < corners; ++j) {
        EXPECT_EQ(layout.vertexAt[j], c.vertexAt[j]) << "vertex " << j;
    }
    // The packet decodes to the vertices put there, in stored order, and a
    // length byte one word off is refused.
    Bytes packet = fixture::length_packet(c, {7, 300, 9, 65535});
    kesparo::LengthPacket decoded = kesparo::decode_length_packet(packet.data(), static_cast<std::int64_t>(packet.size()));
    EXPECT_EQ(decoded.fault, kesparo::LengthFault::none);
    EXPECT_EQ(decoded.bytes, static_cast<std::int64_t>(packet.size()));
    const std::uint16_t put[4] = {7, 300, 9, 65535};
    for (std::uint32_t j = 0; j < layout.cornerCount; ++j) {
        EXPECT_EQ(decoded.corners.corners[j], put[j]);
    }
    EXPECT_EQ(decoded.highestVertex, corners == 4 ? 65535u : corners == 1 ? 7u : 300u);
    packet[1] = static_cast<std::uint8_t>(c.words + 1);
    packet.resize(packet.size() + 4);
    EXPECT_EQ(kesparo::decode_length_packet(packet.data(), static_cast<std::int64_t>(packet.size())).fault,
              kesparo::LengthFault::wrongLength);
}

INSTANTIATE_TEST_SUITE_P(Every, LengthLayout, testing::ValuesIn(fixture::every_length_layout()), fixture::CaseName());

struct LengthFaultCase {
    const char* name;
    Bytes bytes;
    kesparo::LengthFault fault;
};

class LengthFault : public testing::TestWithParam<LengthFaultCase> {};

TEST_P(LengthFault, IsNamed) {
    const LengthFaultCase& c = GetParam();
    EXPECT_EQ(kesparo::decode_length_packet(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size())).fault, c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LengthFault,
    testing::Values(LengthFaultCase{"CodeZero", {4, 3, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::LengthFault::noPrimitive},
                    LengthFaultCase{"CodeFour", {4, 3, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::LengthFault::noPrimitive},
                    LengthFaultCase{"FlagBitThree", {4, 3, 0x08, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 kesparo::LengthFault::flagBits},
                    LengthFaultCase{"HeaderCutShort", {4, 3, 0}, kesparo::LengthFault::pastEnd},
                    LengthFaultCase{"BodyCutShort", {4, 3, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kesparo::LengthFault::pastEnd}),
    fixture::CaseName());

}  // namespace
