// The glTF writer's textures: each page and CLUT pair the caller's video
// memory covers becomes a PNG in the .glb, read back here by the tests' own
// .glb reader and a PNG decoder of this file's own, and the texel at every
// corner's TEXCOORD_0 checked against the texel the console reads, worked
// out from the test's TIM words without the writer's code.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <functional>
#include <string>

#include "glb_reader.h"
#include "gltf/gltf.h"
#include "test_support.h"
#include "tim/tim.h"

using fixture::Bytes;
using fixture::Glb;
using fixture::Json;
using fixture::index_of;
using fixture::member;

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TMD file of one object: four vertices, one normal, and the packets.
Bytes one_object(const Bytes& packets, std::uint32_t count) {
    Bytes file;
    for (std::uint32_t value : {0x41u, 0u, 1u, 28u, 4u, 60u, 1u, 68u, count, 0u}) {
        fixture::put_u32le(file, value);
    }
    for (std::uint16_t c : {0, 0, 0, 0, 512, 0, 0, 0, 0, 512, 0, 0, 512, 512, 0, 0, 0, 0xF000, 0, 0}) {
        fixture::put_u16le(file, c);  // vertices (x, y, z, pad), then the normal (0, -1, 0)
    }
    file.insert(file.end(), packets.begin(), packets.end());
    return file;
}

struct Texel {
    std::uint8_t u;
    std::uint8_t v;
};

// A textured polygon: the header, a texture word per corner (u, v, then
// the CBA on corner 0 and the TSB on corner 1), the colour words when
// unlit, the normal when lit, then the vertex indices.
Bytes textured(bool unlit, std::uint16_t tsb, std::uint16_t cba, std::vector<Texel> corners, Bytes colour = {}) {
    const bool quadrilateral = corners.size() == 4;
    Bytes body;
    for (std::size_t j = 0; j < corners.size(); ++j) {
        const std::uint16_t extra = j == 0 ? cba : j == 1 ? tsb : 0;
        body.insert(body.end(), {corners[j].u, corners[j].v, static_cast<std::uint8_t>(extra & 0xFF),
                                 static_cast<std::uint8_t>(extra >> 8)});
    }
    if (unlit) {
        body.insert(body.end(), colour.begin(), colour.end());
    } else {
        fixture::put_u16le(body, 0);
    }
    for (std::uint16_t j = 0; j < corners.size(); ++j) {
        fixture::put_u16le(body, j);
    }
    while (body.size() % 4 != 0) {
        body.push_back(0);
    }
    Bytes p = {0, static_cast<std::uint8_t>(body.size() / 4), static_cast<std::uint8_t>(unlit ? 0x01 : 0x00),
               static_cast<std::uint8_t>(quadrilateral ? 0x2C : 0x24)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A TIM block (12-byte header, then its words) placed in video memory.
void place(kesparo::VideoMemory& memory, std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
           const std::function<std::uint16_t(unsigned, unsigned)>& word) {
    Bytes block;
    fixture::put_u32le(block, 12u + 2u * width * height);
    for (std::uint16_t v : {x, y, width, height}) {
        fixture::put_u16le(block, v);
    }
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            fixture::put_u16le(block, word(column, row));
        }
    }
    kesparo::place_tim_block(memory, block.data());
}

// The test's colours: a CLUT row's entries (index 5 of row 2 is 0x0000,
// transparent; every third has STP), a texel's index in a page, and a
// 15-bit page's colours (with one 0x0000 and STP set on some).
std::uint16_t clut_colour(unsigned row, unsigned index) {
    if (row == 2 && index == 5) {
        return 0;
    }
    return static_cast<std::uint16_t>(((row * 1000 + index * 73 + 1) & 0x7FFF) | (index % 3 == 0 ? 0x8000 : 0));
}
unsigned texel_index(unsigned bits, unsigned u, unsigned v) { return (u * 7 + v * 3) % (bits == 4 ? 16 : 256); }
std::uint16_t direct_colour(unsigned u, unsigned v) {
    return u == 50 && v == 30 ? 0 : static_cast<std::uint16_t>((u * 37 + v * 101) ^ (v % 2 == 0 ? 0x8000 : 0));
}

// A colour of video memory as the image holds it: 5-bit channels widened,
// 0x0000 alpha 0, STP in alpha's lowest bit.
std::array<std::uint8_t, 4> rgba_of(std::uint16_t c) {
    std::array<std::uint8_t, 4> rgba{};
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned five = (c >> (5 * k)) & 31u;
        rgba[k] = static_cast<std::uint8_t>(five << 3 | five >> 2);
    }
    rgba[3] = c == 0 ? 0 : (c & 0x8000) != 0 ? 254 : 255;
    return rgba;
}

// The console's reading of a page's texel through a CLUT row at x 768,
// from the functions above.
std::array<std::uint8_t, 4> console_rgba(unsigned bits, unsigned clutRow, unsigned u, unsigned v) {
    return rgba_of(bits == 15 ? direct_colour(u, v) : clut_colour(clutRow, texel_index(bits, u, v)));
}

// Video memory with a page of each depth and a CLUT TIM of three rows at
// (768, 400): a 4-bit page at (320, 256), an 8-bit one at (384, 0) and a
// 15-bit one at (0, 0), each filled from the functions above; nothing at
// (640, 0) nor on line 72.
kesparo::VideoMemory test_memory() {
    kesparo::VideoMemory memory = kesparo::empty_video_memory();
    place(memory, 768, 400, 256, 3, [](unsigned c, unsigned r) { return clut_colour(r, c); });
    place(memory, 320, 256, 64, 256, [](unsigned c, unsigned r) {
        unsigned w = 0;
        for (unsigned k = 0; k < 4; ++k) {
            w |= texel_index(4, 4 * c + k, r) << (4 * k);  // the lowest nibble the leftmost texel
        }
        return static_cast<std::uint16_t>(w);
    });
    place(memory, 384, 0, 128, 256, [](unsigned c, unsigned r) {
        return static_cast<std::uint16_t>(texel_index(8, 2 * c, r) | texel_index(8, 2 * c + 1, r) << 8);
    });
    place(memory, 0, 0, 256, 256, direct_colour);
    return memory;
}

constexpr std::uint16_t clutRow2 = (402u << 6) | (768u / 16u);

std::uint32_t u32be(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};

// The PNG as the writer lays it out: the signature, IHDR (8-bit RGBA), the
// IDATs' data joined and inflated, each row's filter byte 0 taken off.
Png decode_png(const Bytes& file) {
    Png png;
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(file.size() > 8 && std::equal(signature.begin(), signature.end(), file.begin()));
    Bytes idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = u32be(file, at);
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        EXPECT_EQ(crc32(0, file.data() + at + 4, 4 + length), u32be(file, at + 8 + length)) << type;
        if (type == "IHDR") {
            png.width = u32be(file, at + 8);
            png.height = u32be(file, at + 12);
            EXPECT_EQ(file[at + 16], 8);
            EXPECT_EQ(file[at + 17], 6);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), file.begin() + static_cast<long>(at) + 8,
                        file.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    const std::size_t stride = 1 + 4 * std::size_t{png.width};
    Bytes raw(stride * png.height + 1);
    uLongf rawLength = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawLength, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    EXPECT_EQ(rawLength, stride * png.height);
    for (std::size_t y = 0; y < png.height && rawLength == stride * png.height; ++y) {
        EXPECT_EQ(raw[y * stride], 0) << "filter of row " << y;
        png.rgba.insert(png.rgba.end(), raw.begin() + static_cast<long>(y * stride + 1),
                        raw.begin() + static_cast<long>((y + 1) * stride));
    }
    return png;
}

Bytes write(const Bytes& tmd, const kesparo::VideoMemory* memory) {
    std::FILE* in = fixture::stream_of(tmd);
    std::FILE* out = fixture::stream_of({});
    kesparo::GltfOptions options{.modelName = "car", .scale = 1.0, .textures = memory};
    EXPECT_EQ(kesparo::write_gltf(in, options, out), kesparo::GltfFault::none);
    Bytes written = fixture::read_stream(out);
    std::fclose(in);
    std::fclose(out);
    return written;
}

Glb read(const Bytes& glb) {
    Glb file = fixture::read_glb(glb);
    EXPECT_EQ(file.fault, "");
    return file;
}

const Json& item(const Glb& glb, const char* list, std::size_t index) { return member(glb.json, list).items.at(index); }
const Json& primitive_at(const Glb& glb, std::size_t p) {
    return member(item(glb, "meshes", 0), "primitives").items.at(p);
}
std::vector<std::array<float, 4>> attribute(const Glb& glb, const Json& primitive, const char* name) {
    return fixture::accessor_values(glb, index_of(member(member(primitive, "attributes"), name)));
}

// The image a primitive's material takes, decoded; checks the texture's
// sampler and the material's alpha rule on the way.
Png image_of(const Glb& glb, const Json& primitive) {
    const Json& material = item(glb, "materials", index_of(member(primitive, "material")));
    EXPECT_EQ(member(material, "alphaMode").text, "MASK");
    const Json& texture =
        item(glb, "textures", index_of(member(member(member(material, "pbrMetallicRoughness"), "baseColorTexture"), "index")));
    const Json& sampler = item(glb, "samplers", index_of(member(texture, "sampler")));
    EXPECT_EQ(member(sampler, "magFilter").value, 9728);  // NEAREST
    EXPECT_EQ(member(sampler, "minFilter").value, 9728);
    EXPECT_EQ(member(sampler, "wrapS").value, 33071);  // CLAMP_TO_EDGE
    EXPECT_EQ(member(sampler, "wrapT").value, 33071);
    const Json& image = item(glb, "images", index_of(member(texture, "source")));
    EXPECT_EQ(member(image, "mimeType").text, "image/png");
    const Json& view = item(glb, "bufferViews", index_of(member(image, "bufferView")));
    const auto at = static_cast<long>(member(view, "byteOffset").value);
    const auto length = static_cast<long>(member(view, "byteLength").value);
    EXPECT_LE(static_cast<std::size_t>(at + length), glb.binary.size());
    return decode_png(Bytes(glb.binary.begin() + at, glb.binary.begin() + at + length));
}

// The texel nearest sampling reads at (s, t), which must be a texel's
// centre: on an edge between two texels readers may take either.
std::array<std::uint8_t, 4> sample(const Png& png, float s, float t) {
    const float column = s * static_cast<float>(png.width);
    const float line = t * static_cast<float>(png.height);
    EXPECT_NEAR(column - std::floor(column), 0.5f, 0.001f) << "s " << s;
    EXPECT_NEAR(line - std::floor(line), 0.5f, 0.001f) << "t " << t;
    const auto x = static_cast<std::size_t>(std::floor(s * static_cast<float>(png.width)));
    const auto y = static_cast<std::size_t>(std::floor(t * static_cast<float>(png.height)));
    EXPECT_LT(x, png.width);
    EXPECT_LT(y, png.height);
    std::array<std::uint8_t, 4> rgba{};
    for (std::size_t k = 0; k < 4 && x < png.width && y < png.height; ++k) {
        rgba[k] = png.rgba[4 * (y * png.width + x) + k];
    }
    return rgba;
}

struct DepthCase {
    const char* name;
    unsigned bits;
    std::uint16_t tsb;
};

class TexturedPage : public testing::TestWithParam<DepthCase> {};

// A quadrilateral and a triangle reaching texels 40..90 x 20..70 of the
// page, through the third CLUT row: every corner's coordinates sample the
// texel the console reads there, and so does every texel of the image.
TEST_P(TexturedPage, EveryCornerSamplesTheTexelTheConsoleReads) {
    const DepthCase c = GetParam();
    const std::vector<Texel> quad = {{40, 20}, {90, 20}, {40, 70}, {90, 70}};
    const std::vector<Texel> triangle = {{50, 30}, {41, 69}, {89, 21}};
    const Bytes tmd = one_object(textured(true, c.tsb, clutRow2, quad, {128, 128, 128, 0}) +
                                     textured(true, c.tsb, clutRow2, triangle, {128, 128, 128, 0}),
                                 2);
    const kesparo::VideoMemory memory = test_memory();
    const Glb glb = read(write(tmd, &memory));
    ASSERT_EQ(member(item(glb, "meshes", 0), "primitives").items.size(), 1u);
    const Json& primitive = primitive_at(glb, 0);
    const Png png = image_of(glb, primitive);
    ASSERT_EQ(png.width, 51u);  // the texel box the faces reach, not the page
    ASSERT_EQ(png.height, 51u);
    ASSERT_EQ(png.rgba.size(), 51u * 51u * 4u);
    const auto uv = attribute(glb, primitive, "TEXCOORD_0");
    // Stored corners: the quadrilateral's (0, 2, 1) and (1, 2, 3), the triangle's (0, 2, 1).
    const std::vector<Texel> corners = {quad[0], quad[2], quad[1], quad[1], quad[2], quad[3],
                                        triangle[0], triangle[2], triangle[1]};
    ASSERT_EQ(uv.size(), corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_EQ(sample(png, uv[i][0], uv[i][1]), console_rgba(c.bits, 2, corners[i].u, corners[i].v))
            << "corner " << i << " at texel (" << int{corners[i].u} << ", " << int{corners[i].v} << ")";
    }
    for (unsigned v = 20; v <= 70; ++v) {
        for (unsigned u = 40; u <= 90; ++u) {
            const std::size_t at = 4 * ((v - 20) * 51 + (u - 40));
            const std::array<std::uint8_t, 4> rgba = {png.rgba[at], png.rgba[at + 1], png.rgba[at + 2], png.rgba[at + 3]};
            ASSERT_EQ(rgba, console_rgba(c.bits, 2, u, v)) << "texel (" << u << ", " << v << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, TexturedPage,
                         testing::Values(DepthCase{"FourBit", 4, 0x15}, DepthCase{"EightBit", 8, 0x86},
                                         DepthCase{"FifteenBit", 15, 0x100}),
                         [](const testing::TestParamInfo<DepthCase>& depth) { return std::string(depth.param.name); });

// The console multiplies a texel by colour / 128: 128 leaves it, less
// darkens, more brightens, which COLOR_0 (at most 1) holds at 1; a lit
// textured polygon has no colour and takes the texture as it is.
TEST(TexturedColour, ModulationIsColourOver128HeldAtOne) {
    const std::vector<Texel> corners = {{0, 0}, {3, 0}, {0, 3}};
    const Bytes tmd = one_object(textured(true, 0x15, clutRow2, corners, {128, 64, 200, 0}) +
                                     textured(false, 0x15, clutRow2, corners),
                                 2);
    const kesparo::VideoMemory memory = test_memory();
    const Glb glb = read(write(tmd, &memory));
    const auto unlit = attribute(glb, primitive_at(glb, 0), "COLOR_0");
    const auto lit = attribute(glb, primitive_at(glb, 1), "COLOR_0");
    ASSERT_EQ(unlit.size(), 3u);
    ASSERT_EQ(lit.size(), 3u);
    EXPECT_EQ(unlit[0][0], 1.0f);
    EXPECT_EQ(unlit[0][1], 0.5f);
    EXPECT_EQ(unlit[0][2], 1.0f);  // 200 / 128, held
    EXPECT_EQ(lit[0][0], 1.0f);
    EXPECT_EQ(lit[0][1], 1.0f);
    EXPECT_EQ(lit[0][2], 1.0f);
    // Both take the one image of their pair, each through its own material.
    EXPECT_EQ(member(glb.json, "images").items.size(), 1u);
    EXPECT_NE(index_of(member(primitive_at(glb, 0), "material")), index_of(member(primitive_at(glb, 1), "material")));
    EXPECT_FALSE(fixture::has(item(glb, "materials", index_of(member(primitive_at(glb, 1), "material"))), "extensions"));
}

// Without video memory, or with memory that does not hold a pair's page or
// CLUT, the file is the one written without textures; a covered pair beside
// an uncovered one changes only its own primitive.
TEST(TexturedCover, AnUncoveredPairKeepsTheFileWithoutTextures) {
    const std::vector<Texel> corners = {{8, 16}, {32, 48}, {64, 255}};
    const Bytes colour = {128, 100, 50, 0};
    const Bytes uncovered = textured(true, 0x0A, clutRow2, corners, colour);  // page (640, 0): nothing placed
    const Bytes noClut = textured(true, 0x15, 0x1234, corners, colour);       // CLUT (832, 72): nothing placed
    const Bytes tmd = one_object(uncovered + noClut, 2);
    const kesparo::VideoMemory memory = test_memory();
    const kesparo::VideoMemory empty = kesparo::empty_video_memory();
    const Bytes plain = write(tmd, nullptr);
    EXPECT_EQ(write(tmd, &memory), plain);
    EXPECT_EQ(write(tmd, &empty), plain);
    const Glb without = read(plain);
    EXPECT_FALSE(fixture::has(without.json, "images"));
    const Bytes mixed = one_object(uncovered + textured(true, 0x15, clutRow2, corners, colour), 2);
    const Glb glb = read(write(mixed, &memory));
    const Glb reference = read(write(mixed, nullptr));
    const Json& kept = primitive_at(glb, 0);
    EXPECT_EQ(member(member(kept, "extras"), "texturePage").value, 0x0A);
    const Json& material = item(glb, "materials", index_of(member(kept, "material")));
    EXPECT_FALSE(fixture::has(member(material, "pbrMetallicRoughness"), "baseColorTexture"));
    for (const char* name : {"POSITION", "COLOR_0", "TEXCOORD_0"}) {
        EXPECT_EQ(attribute(glb, kept, name), attribute(reference, primitive_at(reference, 0), name)) << name;
    }
    EXPECT_EQ(member(glb.json, "images").items.size(), 1u);
}

// Past the 16 pairs an object's untextured-by-memory faces get primitives
// for, every covered pair still gets its own primitive, material and image.
TEST(TexturedCover, EveryCoveredPairGetsItsOwnPrimitive) {
    Bytes packets;
    for (std::uint16_t row = 0; row < 3; ++row) {
        for (std::uint16_t x = 0; x < 7; ++x) {
            const std::uint16_t cba = static_cast<std::uint16_t>(((400u + row) << 6) | (48u + x));
            packets = packets + textured(true, 0x15, cba, {{0, 0}, {1, 0}, {0, 1}}, {128, 128, 128, 0});
        }
    }
    const kesparo::VideoMemory memory = test_memory();
    const Glb glb = read(write(one_object(packets, 21), &memory));
    const Json& primitives = member(item(glb, "meshes", 0), "primitives");
    ASSERT_EQ(primitives.items.size(), 21u);
    EXPECT_EQ(member(glb.json, "images").items.size(), 21u);
    EXPECT_EQ(member(glb.json, "materials").items.size(), 21u);
    for (std::size_t p = 0; p < 21; ++p) {
        const Png png = image_of(glb, primitives.items[p]);
        const auto uv = attribute(glb, primitives.items[p], "TEXCOORD_0");
        ASSERT_EQ(uv.size(), 3u);
        // Texel (0, 0) is index 0 of the 16-colour table at x 768 + 16 x (p % 7).
        EXPECT_EQ(sample(png, uv[0][0], uv[0][1]),
                  rgba_of(clut_colour(static_cast<unsigned>(p / 7), static_cast<unsigned>(16 * (p % 7)))))
            << "pair " << p;
    }
}

}  // namespace
