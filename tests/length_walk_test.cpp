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

namespace {

// What each layout of the table in every_length_layout() holds besides its
// vertex indices, as the layouts real files follow have it: normal indices
// (one before the vertices on lit flat polygons, one before each vertex on
// lit Gouraud ones, none unlit), colour words, and texture words.
struct FaceParts {
    const char* name;
    std::uint32_t normals;
    std::uint32_t colours;
    bool textured;
};

const FaceParts faceParts[] = {
    {"LitFlatQuadrilateral", 1, 1, false},
    {"LitFlatTriangle", 1, 1, false},
    {"LitFlatTexturedQuadrilateral", 1, 0, true},
    {"LitFlatTexturedTriangle", 1, 0, true},
    {"LitGouraudQuadrilateral", 4, 1, false},
    {"LitGouraudTriangle", 3, 1, false},
    {"LitGouraudTexturedQuadrilateral", 4, 0, true},
    {"LitGouraudTexturedTriangle", 3, 0, true},
    {"LitGradationFlatQuadrilateral", 1, 4, false},
    {"LitGradationFlatTriangle", 1, 3, false},
    {"LitGradationFlatTexturedQuadrilateral", 1, 0, true},
    {"LitGradationFlatTexturedTriangle", 1, 0, true},
    {"LitGradationGouraudQuadrilateral", 4, 4, false},
    {"LitGradationGouraudTriangle", 3, 3, false},
    {"LitGradationGouraudTexturedQuadrilateral", 4, 0, true},
    {"LitGradationGouraudTexturedTriangle", 3, 0, true},
    {"UnlitFlatQuadrilateral", 0, 1, false},
    {"UnlitFlatTriangle", 0, 1, false},
    {"UnlitFlatTexturedQuadrilateral", 0, 1, true},
    {"UnlitFlatTexturedTriangle", 0, 1, true},
    {"UnlitGouraudQuadrilateral", 0, 4, false},
    {"UnlitGouraudTriangle", 0, 3, false},
    {"UnlitGouraudTexturedQuadrilateral", 0, 4, true},
    {"UnlitGouraudTexturedTriangle", 0, 3, true},
    {"UnlitGradationFlatQuadrilateral", 0, 4, false},
    {"UnlitGradationFlatTriangle", 0, 3, false},
    {"UnlitGradationFlatTexturedQuadrilateral", 0, 4, true},
    {"UnlitGradationFlatTexturedTriangle", 0, 3, true},
    {"UnlitGradationGouraudQuadrilateral", 0, 4, false},
    {"UnlitGradationGouraudTriangle", 0, 3, false},
    {"UnlitGradationGouraudTexturedQuadrilateral", 0, 4, true},
    {"UnlitGradationGouraudTexturedTriangle", 0, 3, true},
    {"FlatLine", 0, 1, false},
    {"GouraudLine", 0, 2, false},
    {"FreeSizeSprite", 0, 0, true},
    {"FixedSizeSprite", 0, 0, true},
};

FaceParts parts_of(const std::string& name) {
    for (const FaceParts& parts : faceParts) {
        if (name == parts.name) {
            return parts;
        }
    }
    ADD_FAILURE() << "no parts listed for " << name;
    return FaceParts{"", 0, 0, false};
}

class PacketFace : public testing::TestWithParam<LengthLayoutCase> {};

// Every byte of the packet that is not a vertex index holds 0x30 plus its
// offset, so each decoded value says where it was read: texture words from
// byte 4, colour words right after them, a normal index in the two bytes
// before its vertex index (a flat packet's one before the first).
TEST_P(PacketFace, DecodesEveryPartFromWhereTheLayoutHasIt) {
    const LengthLayoutCase& c = GetParam();
    const FaceParts parts = parts_of(c.name);
    const Bytes packet = fixture::length_packet(c, {7, 300, 9, 65535});
    const kesparo::PacketFace face = kesparo::decode_packet_face(packet.data(), static_cast<std::int64_t>(packet.size()));
    ASSERT_EQ(face.fault, kesparo::LengthFault::none);
    EXPECT_EQ(face.bytes, static_cast<std::int64_t>(packet.size()));
    const bool sprite = face.kind == kesparo::PacketKind::sprite;
    const std::uint32_t corners = sprite ? 0 : c.corners;
    ASSERT_EQ(face.cornerCount, corners);
    const std::uint16_t put[4] = {7, 300, 9, 65535};
    for (std::uint32_t j = 0; j < corners; ++j) {
        EXPECT_EQ(face.vertices[j], put[j]) << "vertex " << j;
    }
    ASSERT_EQ(face.normalCount, parts.normals);
    for (std::uint32_t j = 0; j < parts.normals; ++j) {
        const std::uint32_t at = c.vertexAt[j] - 2;
        EXPECT_EQ(face.normals[j], (0x30 + at) | (0x31 + at) << 8) << "normal " << j;
    }
    ASSERT_EQ(face.colourCount, parts.colours);
    const std::uint32_t colourAt = 4 + (parts.textured && !sprite ? 4 * corners : 0);
    for (std::uint32_t j = 0; j < parts.colours; ++j) {
        const std::uint32_t at = colourAt + 4 * j;
        EXPECT_EQ(face.colours[j].r, 0x30 + at) << "colour " << j;
        EXPECT_EQ(face.colours[j].g, 0x31 + at) << "colour " << j;
        EXPECT_EQ(face.colours[j].b, 0x32 + at) << "colour " << j;
    }
    ASSERT_EQ(face.textured, parts.textured);
    if (sprite) {
        // Vertex at 4, page value at 6, then u, v and the palette value.
        EXPECT_EQ(face.texturePage, 0x36 | 0x37 << 8);
        EXPECT_EQ(face.u[0], 0x38);
        EXPECT_EQ(face.v[0], 0x39);
        EXPECT_EQ(face.clut, 0x3A | 0x3B << 8);
    } else if (parts.textured) {
        for (std::uint32_t j = 0; j < corners; ++j) {
            EXPECT_EQ(face.u[j], 0x34 + 4 * j) << "corner " << j;
            EXPECT_EQ(face.v[j], 0x35 + 4 * j) << "corner " << j;
        }
        EXPECT_EQ(face.clut, 0x36 | 0x37 << 8);
        EXPECT_EQ(face.texturePage, 0x3A | 0x3B << 8);
    }
    EXPECT_EQ(face.unlit, (c.flag & 1) != 0);
    EXPECT_EQ(face.gradation, (c.flag & 4) != 0);
    EXPECT_EQ(face.gouraud, !sprite && (c.mode & 0x10) != 0);
}

INSTANTIATE_TEST_SUITE_P(Every, PacketFace, testing::ValuesIn(fixture::every_length_layout()), fixture::CaseName());

// The flag and mode bits that do not change the layout still reach the
// face, and the stream form reads the same packet, leaving the stream after
// it; a packet cut short is the fault decode_length_packet() names.
TEST(PacketFaceBits, DoubleSidedAndSemiTransparentAndTheStreamForm) {
    Bytes packet = fixture::length_packet(fixture::every_length_layout()[0], {1, 2, 3, 4});
    packet[2] = 0x02;
    packet[3] = 0x2A;
    packet.push_back(0xEE);
    const kesparo::PacketFace face = kesparo::decode_packet_face(packet.data(), static_cast<std::int64_t>(packet.size()));
    EXPECT_TRUE(face.doubleSided);
    EXPECT_TRUE(face.semiTransparent);
    EXPECT_FALSE(face.unlit);
    std::FILE* file = fixture::stream_of(packet);
    ASSERT_NE(file, nullptr);
    const kesparo::PacketFace read = kesparo::read_packet_face(file);
    EXPECT_EQ(read.fault, kesparo::LengthFault::none);
    EXPECT_EQ(read.vertices[3], 4);
    EXPECT_TRUE(read.doubleSided);
    EXPECT_EQ(std::fgetc(file), 0xEE);
    std::fclose(file);
    EXPECT_EQ(kesparo::decode_packet_face(packet.data(), 19).fault, kesparo::LengthFault::pastEnd);
}

}  // namespace
