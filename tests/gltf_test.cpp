// The glTF writer, read back by the tests' own .glb reader: the node tree,
// the triangles the console draws and their winding, units and axes,
// colours, normals, texture coordinates and materials.
#include <gtest/gtest.h>

#include <cmath>

#include "glb_reader.h"
#include "gltf/gltf.h"
#include "platform/memory_stream.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::Glb;
using fixture::Json;
using fixture::index_of;
using fixture::member;

namespace {

using Triple = std::array<std::int16_t, 3>;

struct Part {
    std::vector<Triple> vertices;
    std::vector<Triple> normals;  // 4096 is 1
    Bytes packets;
    std::uint32_t packetCount;
    std::int32_t scaleExponent;
};

// A TMD file: header, object table, then each object's vertex, normal and
// packet blocks.
Bytes model(const std::vector<Part>& parts) {
    Bytes file;
    fixture::put_u32le(file, 0x41);
    fixture::put_u32le(file, 0);
    fixture::put_u32le(file, static_cast<std::uint32_t>(parts.size()));
    Bytes blocks;
    const auto at = [&] { return static_cast<std::uint32_t>(28 * parts.size() + blocks.size()); };
    for (const Part& part : parts) {
        const std::uint32_t vertexAt = at();
        for (const std::vector<Triple>* block : {&part.vertices, &part.normals}) {
            for (const Triple& t : *block) {
                for (std::int16_t c : t) {
                    fixture::put_u16le(blocks, static_cast<std::uint16_t>(c));
                }
                fixture::put_u16le(blocks, 0);
            }
        }
        const std::uint32_t normalAt = vertexAt + 8 * static_cast<std::uint32_t>(part.vertices.size());
        const std::uint32_t packetAt = at();
        blocks.insert(blocks.end(), part.packets.begin(), part.packets.end());
        for (std::uint32_t value : {vertexAt, static_cast<std::uint32_t>(part.vertices.size()), normalAt,
                                    static_cast<std::uint32_t>(part.normals.size()), packetAt, part.packetCount,
                                    static_cast<std::uint32_t>(part.scaleExponent)}) {
            fixture::put_u32le(file, value);
        }
    }
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

// A packet: its header (inLength from the body, padded to a whole word),
// then the body.
Bytes packet(std::uint8_t flag, std::uint8_t mode, Bytes body) {
    while (body.size() % 4 != 0) {
        body.push_back(0);
    }
    Bytes p = {0, static_cast<std::uint8_t>(body.size() / 4), flag, mode};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

Bytes words(std::initializer_list<std::uint16_t> values) {
    Bytes b;
    for (std::uint16_t v : values) {
        fixture::put_u16le(b, v);
    }
    return b;
}

Bytes colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 0}; }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes to_glb_bytes(const Bytes& tmd, double scale = 1.0) {
    std::FILE* in = fixture::stream_of(tmd);
    std::FILE* out = fixture::stream_of({});
    EXPECT_EQ(kesparo::write_gltf(in, kesparo::GltfOptions{.modelName = "car", .scale = scale}, out),
              kesparo::GltfFault::none);
    Bytes written = fixture::read_stream(out);
    std::fclose(in);
    std::fclose(out);
    return written;
}

Glb to_glb(const Bytes& tmd, double scale = 1.0) {
    Glb glb = fixture::read_glb(to_glb_bytes(tmd, scale));
    EXPECT_EQ(glb.fault, "");
    return glb;
}

const Json& primitives_of(const Glb& glb, std::size_t mesh) {
    return member(member(glb.json, "meshes").items.at(mesh), "primitives");
}

std::vector<std::array<float, 4>> attribute(const Glb& glb, const Json& primitive, const char* name) {
    return fixture::accessor_values(glb, index_of(member(member(primitive, "attributes"), name)));
}

using Vector = std::array<double, 3>;

Vector vector_of(const std::array<float, 4>& v) { return {v[0], v[1], v[2]}; }
Vector minus(Vector a, Vector b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector cross(Vector a, Vector b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(Vector a, Vector b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector unit(Vector a) {
    const double length = std::sqrt(dot(a, a));
    return {a[0] / length, a[1] / length, a[2] / length};
}

void expect_point(const std::array<float, 4>& got, Vector want, const std::string& where) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(got[c], static_cast<float>(want[c])) << where << ", component " << c;
    }
}

// A cube of side 2000 units, scale exponent 2, its six lit flat
// quadrilaterals in strip order and wound as real files wind them, each
// naming a normal that points outward.
Bytes cube() {
    const std::int16_t s = 1000;
    Part part{};
    for (int i = 0; i < 8; ++i) {
        part.vertices.push_back(Triple{(i & 1) ? s : static_cast<std::int16_t>(-s), (i & 2) ? s : static_cast<std::int16_t>(-s),
                                       (i & 4) ? s : static_cast<std::int16_t>(-s)});
    }
    const std::uint16_t faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {2, 3, 6, 7}, {4, 5, 0, 1}};
    for (std::uint16_t f = 0; f < 6; ++f) {
        // The axis all four corners share a coordinate on, and its side.
        Triple normal{0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            const int bit = 1 << axis;
            const int first = faces[f][0] & bit;
            if ((faces[f][1] & bit) == first && (faces[f][2] & bit) == first && (faces[f][3] & bit) == first) {
                normal[static_cast<std::size_t>(axis)] = first != 0 ? 4096 : -4096;
            }
        }
        part.normals.push_back(normal);
        part.packets = part.packets + packet(0x00, 0x28, colour(200, 100, 50) + words({f}) +
                                                              words({faces[f][0], faces[f][1], faces[f][2], faces[f][3]}));
    }
    part.packetCount = 6;
    part.scaleExponent = 2;
    return model({part});
}

TEST(Gltf, CubeFacesWindOutwardAndAgreeWithTheirStoredNormals) {
    const Glb glb = to_glb(cube());
    const Json& primitives = primitives_of(glb, 0);
    ASSERT_EQ(primitives.items.size(), 1u);
    const auto positions = attribute(glb, primitives.items[0], "POSITION");
    const auto normals = attribute(glb, primitives.items[0], "NORMAL");
    ASSERT_EQ(positions.size(), 36u);  // six quadrilaterals, twelve triangles
    for (std::size_t t = 0; t < 12; ++t) {
        const Vector a = vector_of(positions[3 * t]), b = vector_of(positions[3 * t + 1]), c = vector_of(positions[3 * t + 2]);
        const Vector winding = unit(cross(minus(b, a), minus(c, a)));
        const Vector centre = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
        EXPECT_GT(dot(winding, centre), 0) << "triangle " << t << " winds inward";
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_GT(dot(winding, vector_of(normals[3 * t + i])), 0.999) << "triangle " << t << ", corner " << i;
        }
    }
    // 1000 units x 2^2 / 256: 15.625 m either side.
    const Json& bounds = member(glb.json, "accessors").items.at(index_of(member(member(primitives.items[0], "attributes"), "POSITION")));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(member(bounds, "min").items.at(static_cast<std::size_t>(c)).value, -15.625);
        EXPECT_EQ(member(bounds, "max").items.at(static_cast<std::size_t>(c)).value, 15.625);
    }
}

// Object 1: a lit flat triangle (red) and quadrilateral (green) and a
// sprite; object 2: a sprite only; object 3: a flat line (blue), an unlit
// Gouraud quadrilateral with a colour per corner, and an unlit
// double-sided triangle.
const std::vector<Triple> carVertices = {{100, 200, 300}, {400, 200, 300}, {100, 500, 300}, {400, 500, 600}};

Bytes car() {
    const Bytes sprite = packet(0x00, 0x64, words({0, 0, 0, 0, 8, 8}));
    Part first{carVertices, {{0, -4096, 0}}, {}, 3, 0};
    first.packets = packet(0x00, 0x20, colour(255, 0, 0) + words({0, 0, 1, 2})) +
                    packet(0x00, 0x28, colour(0, 255, 0) + words({0, 0, 1, 2, 3})) + sprite;
    Part second{carVertices, {}, sprite, 1, 0};
    Part third{carVertices, {}, {}, 3, 0};
    third.packets = packet(0x01, 0x40, colour(0, 0, 255) + words({0, 3})) +
                    packet(0x01, 0x38, colour(10, 0, 0) + colour(20, 0, 0) + colour(30, 0, 0) + colour(40, 0, 0) +
                                           words({0, 1, 2, 3})) +
                    packet(0x03, 0x20, colour(1, 2, 3) + words({0, 1, 2}));
    return model({first, second, third});
}

// A TMD vertex in metres on glTF's axes, scale exponent 0.
Vector turned(Triple v) { return {v[0] / 256.0, -v[1] / 256.0, -v[2] / 256.0}; }

TEST(Gltf, OneRootNodeHoldsEveryObjectAndAnObjectWithoutFacesHasNoMesh) {
    const Glb glb = to_glb(car());
    const Json& nodes = member(glb.json, "nodes");
    ASSERT_EQ(nodes.items.size(), 4u);
    EXPECT_EQ(member(nodes.items[0], "name").text, "car");
    const Json& children = member(nodes.items[0], "children");
    ASSERT_EQ(children.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(index_of(children.items[i]), i + 1);
        EXPECT_EQ(member(nodes.items[i + 1], "name").text, "object " + std::to_string(i + 1));
    }
    EXPECT_TRUE(fixture::has(nodes.items[1], "mesh"));
    EXPECT_FALSE(fixture::has(nodes.items[2], "mesh"));  // sprites only
    EXPECT_EQ(index_of(member(nodes.items[3], "mesh")), 1u);
    EXPECT_EQ(member(glb.json, "meshes").items.size(), 2u);
    const Json& scenes = member(glb.json, "scenes");
    EXPECT_EQ(index_of(member(scenes.items.at(0), "nodes").items.at(0)), 0u);
}

TEST(Gltf, AQuadrilateralIsTheConsolesTwoTrianglesWoundForGltf) {
    const Glb glb = to_glb(car());
    const Json& primitives = primitives_of(glb, 0);
    ASSERT_EQ(primitives.items.size(), 1u);
    EXPECT_FALSE(fixture::has(primitives.items[0], "indices"));  // every corner its own
    const auto positions = attribute(glb, primitives.items[0], "POSITION");
    const auto colours = attribute(glb, primitives.items[0], "COLOR_0");
    // One triangle plus twice one quadrilateral; (0, 1, 2) and (1, 3, 2)
    // taken the other way round.
    const std::size_t corners[9] = {0, 2, 1, 0, 2, 1, 1, 2, 3};
    ASSERT_EQ(positions.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        expect_point(positions[i], turned(carVertices[corners[i]]), "corner " + std::to_string(i));
        expect_point(colours[i], i < 3 ? Vector{1, 0, 0} : Vector{0, 1, 0}, "colour " + std::to_string(i));
    }
}

TEST(Gltf, LinesUnlitAndDoubleSidedFacesGetTheirPrimitivesAndMaterials) {
    const Glb glb = to_glb(car());
    const Json& primitives = primitives_of(glb, 1);
    ASSERT_EQ(primitives.items.size(), 3u);
    const Json& materials = member(glb.json, "materials");
    const auto material = [&](std::size_t p) { return materials.items.at(index_of(member(primitives.items[p], "material"))); };
    // The line: LINES, its one colour at both ends, no normals.
    EXPECT_EQ(index_of(member(primitives.items[0], "mode")), 1u);
    const auto line = attribute(glb, primitives.items[0], "COLOR_0");
    ASSERT_EQ(line.size(), 2u);
    expect_point(line[1], {0, 0, 1}, "line colour");
    EXPECT_FALSE(fixture::has(member(primitives.items[0], "attributes"), "NORMAL"));
    // The Gouraud quadrilateral: a colour per corner, in the corners' order.
    const auto quad = attribute(glb, primitives.items[1], "COLOR_0");
    const double stored[4] = {10, 20, 30, 40};
    const std::size_t corners[6] = {0, 2, 1, 1, 2, 3};
    ASSERT_EQ(quad.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        expect_point(quad[i], {stored[corners[i]] / 255, 0, 0}, "corner " + std::to_string(i));
    }
    EXPECT_TRUE(fixture::has(member(material(1), "extensions"), "KHR_materials_unlit"));
    EXPECT_FALSE(member(material(1), "doubleSided").truth);
    EXPECT_TRUE(member(material(2), "doubleSided").truth);
    const Json& lit = materials.items.at(index_of(member(primitives_of(glb, 0).items[0], "material")));
    EXPECT_FALSE(fixture::has(lit, "extensions"));
    EXPECT_FALSE(member(lit, "doubleSided").truth);
    EXPECT_EQ(member(glb.json, "extensionsUsed").items.at(0).text, "KHR_materials_unlit");
}

// Lit triangles: a flat one naming a zero normal, one naming a point twice,
// one naming a normal past the block, and a Gouraud one with a normal per
// corner (axes turned, scaled to unit length).
TEST(Gltf, NormalsAreTurnedOfUnitLengthAndAZeroOneIsTheFaces) {
    Part part{carVertices, {{0, 0, 0}, {4096, 0, 0}, {0, 4096, 0}, {0, 0, 2048}}, {}, 4, 0};
    part.packets = packet(0x00, 0x20, colour(9, 9, 9) + words({0, 0, 1, 2})) +
                   packet(0x00, 0x20, colour(9, 9, 9) + words({1, 0, 0, 3})) +
                   packet(0x00, 0x20, colour(9, 9, 9) + words({9, 0, 1, 2})) +
                   packet(0x00, 0x30, colour(9, 9, 9) + words({1, 0, 2, 1, 3, 2}));
    const Glb glb = to_glb(model({part}));
    const Json& primitive = primitives_of(glb, 0).items.at(0);
    const auto positions = attribute(glb, primitive, "POSITION");
    const auto normals = attribute(glb, primitive, "NORMAL");
    ASSERT_EQ(positions.size(), 12u);
    for (std::size_t t : {0u, 2u}) {
        const Vector a = vector_of(positions[3 * t]), b = vector_of(positions[3 * t + 1]), c = vector_of(positions[3 * t + 2]);
        const Vector face = unit(cross(minus(b, a), minus(c, a)));
        for (std::size_t i = 0; i < 3; ++i) {
            expect_point(normals[3 * t + i], face, "triangle " + std::to_string(t));
        }
    }
    // The triangle naming point 0 twice keeps three corners of its own.
    expect_point(positions[3], turned(carVertices[0]), "corner 0");
    expect_point(positions[4], turned(carVertices[3]), "corner 2");
    expect_point(positions[5], turned(carVertices[0]), "corner 1");
    expect_point(normals[3], {1, 0, 0}, "stored normal");
    // Gouraud corners 0, 2, 1: normals 1, 3, 2.
    expect_point(normals[9], {1, 0, 0}, "corner 0");
    expect_point(normals[10], {0, 0, -1}, "corner 2");
    expect_point(normals[11], {0, -1, 0}, "corner 1");
}

TEST(Gltf, PositionsAreTmdUnitsTimesTwoToTheScaleOver256TimesTheFactor) {
    Part racer{{{980, -10, 20}, {0, 0, 0}, {0, 0, 1}}, {}, packet(0x01, 0x20, colour(1, 1, 1) + words({0, 1, 2})), 1, 0};
    Part tiny = racer;
    tiny.scaleExponent = -1;
    const Glb glb = to_glb(model({racer, tiny}), 0.5);
    expect_point(attribute(glb, primitives_of(glb, 0).items.at(0), "POSITION")[0], {980 / 256.0 * 0.5, 10 / 256.0 * 0.5, -20 / 256.0 * 0.5},
                 "scale 0");
    expect_point(attribute(glb, primitives_of(glb, 1).items.at(0), "POSITION")[0], {980 / 512.0 * 0.5, 10 / 512.0 * 0.5, -20 / 512.0 * 0.5},
                 "scale -1");
}

TEST(Gltf, TexturedFacesKeepTheirCoordinatesAndPageAndClutInExtras) {
    const auto textured = [](std::uint16_t page, std::uint8_t u) {
        return packet(0x01, 0x24, Bytes{u, 16, 0x34, 0x12} + Bytes{32, 48, static_cast<std::uint8_t>(page), 0} +
                                      Bytes{64, 255, 0, 0} + colour(128, 128, 128) + words({0, 1, 2}));
    };
    Part part{carVertices, {}, textured(7, 8) + textured(9, 0), 2, 0};
    const Glb glb = to_glb(model({part}));
    const Json& primitives = primitives_of(glb, 0);
    ASSERT_EQ(primitives.items.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        const Json& extras = member(primitives.items[p], "extras");
        EXPECT_EQ(member(extras, "texturePage").value, p == 0 ? 7 : 9);
        EXPECT_EQ(member(extras, "clut").value, 0x1234);
    }
    const auto uv = attribute(glb, primitives.items[0], "TEXCOORD_0");
    ASSERT_EQ(uv.size(), 3u);
    EXPECT_EQ(uv[0][0], 8 / 256.0f);
    EXPECT_EQ(uv[0][1], 16 / 256.0f);
    EXPECT_EQ(uv[1][0], 64 / 256.0f);  // corner 2 second
    EXPECT_EQ(uv[1][1], 255 / 256.0f);
    EXPECT_EQ(uv[2][0], 32 / 256.0f);
}

// A packet whose length byte is wrong ends the object's packets; a face
// naming a vertex past the block is left out, and the walk goes on.
TEST(Gltf, AnInvalidPacketEndsTheObjectsFaces) {
    const Bytes triangle = packet(0x01, 0x20, colour(1, 1, 1) + words({0, 1, 2}));
    Bytes wrong = triangle;
    wrong[1] = 4;
    Part part{carVertices, {}, packet(0x01, 0x20, colour(1, 1, 1) + words({0, 1, 4})) + triangle + wrong + triangle, 4, 0};
    const Glb glb = to_glb(model({part}));
    EXPECT_EQ(attribute(glb, primitives_of(glb, 0).items.at(0), "POSITION").size(), 3u);
}

TEST(Gltf, AModelOfSpritesOnlyHasNoBufferAndNonTmdBytesAreRefused) {
    const Bytes sprites = model({Part{carVertices, {}, packet(0x00, 0x6C, words({0, 0, 0, 0})), 1, 0}});
    const Glb glb = to_glb(sprites);
    EXPECT_FALSE(fixture::has(glb.json, "buffers"));
    EXPECT_FALSE(fixture::has(glb.json, "meshes"));
    EXPECT_TRUE(glb.binary.empty());
    Bytes notTmd = sprites;
    notTmd[0] = 0x42;
    std::FILE* in = fixture::stream_of(notTmd);
    std::FILE* out = fixture::stream_of({});
    EXPECT_EQ(kesparo::write_gltf(in, kesparo::GltfOptions{}, out), kesparo::GltfFault::notTmd);
    EXPECT_TRUE(fixture::read_stream(out).empty());
    std::fclose(in);
    std::fclose(out);
}

// An object whose primitive block starts past the end of the file has no
// faces, in a file and in memory alike: a memory stream cannot seek past
// its end, and a walk that went on from where the stream stood would read
// the vertex block as packets, and write fewer corners the second time
// than its JSON counted.
TEST(Gltf, PacketsPastTheEndAreNoneInAFileAndInMemoryAlike) {
    const Bytes triangle = packet(0x01, 0x20, colour(1, 1, 1) + words({0, 1, 2}));
    Bytes tmd = model({Part{carVertices, {}, triangle + triangle, 2, 0}});
    const std::uint32_t pastEnd = 0xFB000084;  // the primitive block's offset, in the object's entry
    for (int i = 0; i < 4; ++i) {
        tmd[12 + 16 + i] = static_cast<std::uint8_t>(pastEnd >> (8 * i));
    }
    const Bytes fromFile = to_glb_bytes(tmd);
    const Glb glb = fixture::read_glb(fromFile);
    ASSERT_EQ(glb.fault, "");
    EXPECT_FALSE(fixture::has(glb.json, "meshes"));
    std::FILE* in = kesparo::memory_stream(tmd.data(), tmd.size());
    if (in == nullptr) {
        GTEST_SKIP() << "no memory streams on this system";
    }
    std::FILE* out = fixture::stream_of({});
    EXPECT_EQ(kesparo::write_gltf(in, kesparo::GltfOptions{.modelName = "car", .scale = 1.0}, out),
              kesparo::GltfFault::none);
    EXPECT_EQ(fixture::read_stream(out), fromFile);
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
