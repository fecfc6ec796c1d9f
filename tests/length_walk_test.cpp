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

namespace {

std::string where(const Bytes& bytes, std::int64_t available) {
    return "flag " + std::to_string(bytes[2]) + ", mode " + std::to_string(bytes[3]) + ", inLength " +
           std::to_string(bytes[1]) + ", " + std::to_string(available) + " bytes";
}

// The walk's fast step against the packet decoded whole, for every flag
// and mode, with the length byte right, a word off either way, and the
// bytes cut short: the same verdict, length and largest vertex, and fixed
// widths exactly where the converter's walk takes the packet's own bytes.
TEST(LengthStep, AgreesWithTheDecodedPacketForEveryHeader) {
    Bytes bytes(4 + 4 * 255);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 151 + 7);
    }
    for (std::uint32_t flag = 0; flag < 256; ++flag) {
        for (std::uint32_t mode = 0; mode < 256; ++mode) {
            const std::uint32_t words = kesparo::length_layout(flag & 7u, mode).words;
            for (std::uint32_t in : {words, words + 1, words - 1, 0u, 255u}) {
                bytes[1] = static_cast<std::uint8_t>(in);
                bytes[2] = static_cast<std::uint8_t>(flag);
                bytes[3] = static_cast<std::uint8_t>(mode);
                const std::int64_t length = 4 + 4 * static_cast<std::int64_t>(bytes[1]);
                for (std::int64_t available : {length, length - 1, std::int64_t{3}, std::int64_t{1024}}) {
                    const kesparo::LengthPacket whole = kesparo::decode_length_packet(bytes.data(), available);
                    const kesparo::LengthStep step = kesparo::step_length_packet(bytes.data(), available);
                    ASSERT_EQ(step.valid, whole.fault == kesparo::LengthFault::none) << where(bytes, available);
                    if (step.valid) {
                        ASSERT_EQ(step.bytes, whole.bytes) << where(bytes, available);
                        ASSERT_EQ(step.highestVertex, whole.highestVertex) << where(bytes, available);
                        const kesparo::PacketLayout fixed = kesparo::packet_layout(flag, mode);
                        ASSERT_EQ(step.fixedWidth,
                                  fixed.kind != kesparo::PacketKind::undefined && kesparo::packet_bytes(fixed) == whole.bytes)
                            << where(bytes, available);
                    }
                }
            }
        }
    }
}

}  // namespace
