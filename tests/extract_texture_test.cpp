// kesparo-extract --gltf over models with textured faces: the TIMs of the
// same input placed in each model's video memory, the one in the model's
// folder chosen first and then the nearest, what the report and the JSON
// say of them, and the pages no TIM holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <string>

#include "disc_fixture.h"
#include "extract/run.h"
#include "glb_reader.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::everything;
using fixture::has;
using fixture::hex8;
using fixture::index_of;
using fixture::member;
using fixture::random_bytes;

namespace {

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- TIMs and models built here

// A TIM: mode (0 4-bit, 1 8-bit, 2 15-bit, 3 24-bit), its image block of
// width x height words at (x, y), and a CLUT block of clutWidth x clutRows
// words at (16, 480) when clutWidth is not 0; pixels and colours noise of
// the seed's.
struct TimShape {
    std::uint32_t mode;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t clutWidth;
    std::uint16_t clutRows;
    std::uint16_t x = 320;
    std::uint16_t y = 0;
};

void put_block(Bytes& out, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, unsigned seed) {
    fixture::put_u32le(out, 12 + 2 * w * h);
    fixture::put_u16le(out, x);
    fixture::put_u16le(out, y);
    fixture::put_u16le(out, w);
    fixture::put_u16le(out, h);
    const Bytes words = random_bytes(2 * std::size_t{w} * h, seed);
    out.insert(out.end(), words.begin(), words.end());
}

Bytes tim_bytes(const TimShape& s, unsigned seed) {
    Bytes out;
    fixture::put_u32le(out, 0x10);
    fixture::put_u32le(out, s.mode | (s.clutWidth != 0 ? 8u : 0u));
    if (s.clutWidth != 0) {
        put_block(out, 16, 480, s.clutWidth, s.clutRows, seed + 1000);
    }
    put_block(out, s.x, s.y, s.width, s.height, seed);
    return out;
}

// One object: three points, no normals, one unlit textured flat triangle
// (mode 0x24, flag 0x01) whose texels run from (0, 0) to (15, 3) of the
// page `tsb` through the CLUT `cba`.
Bytes textured_model(std::uint16_t tsb, std::uint16_t cba) {
    Bytes blocks;
    const std::uint16_t points[3][4] = {{0, 0, 0, 0}, {1000, 0, 0, 0}, {0, 1000, 0, 0}};
    for (const auto& point : points) {
        for (std::uint16_t c : point) {
            fixture::put_u16le(blocks, c);
        }
    }
    const std::uint32_t packetAt = static_cast<std::uint32_t>(blocks.size());
    // olen 7, ilen 6: u0 v0 CBA, u1 v1 TSB, u2 v2, the colour, three indices.
    blocks.insert(blocks.end(), {7, 6, 0x01, 0x24, 0, 0});
    fixture::put_u16le(blocks, cba);
    blocks.insert(blocks.end(), {15, 0});
    fixture::put_u16le(blocks, tsb);
    blocks.insert(blocks.end(), {0, 3, 0, 0, 128, 128, 128, 0});
    for (std::uint16_t index : {0, 1, 2, 0}) {
        fixture::put_u16le(blocks, index);
    }
    return fixture::model_bytes({{0, 3, packetAt, 0, packetAt, 1, 0}}, blocks);
}

// The CBA of the CLUT at (16, 480 + row).
std::uint16_t clut_row(unsigned row) { return static_cast<std::uint16_t>(((480 + row) << 6) | 1); }

class Textures : public ExtractorInScratchDir {};

// ---------------------------------------------------------------- the texels, read back

std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t u32be(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

using Rgba = std::array<std::uint8_t, 4>;

// The colour the console reads at texel (u, v) of a page of `bits` at the
// TIM's image through row `clutRow` of its CLUT, from the TIM's bytes by
// the format's description: a 4-bit texel a nibble of word u / 4 (the
// lowest the leftmost), an 8-bit one a byte of word u / 2, a 15-bit one
// word u itself; as RGBA, 5-bit channels widened, 0x0000 clear, STP in
// alpha's lowest bit.
Rgba console_texel(const TimShape& s, const Bytes& tim, unsigned bits, unsigned clutRow, unsigned u, unsigned v) {
    const std::size_t clutAt = 8 + 12 + 2 * std::size_t{s.clutWidth} * clutRow;
    const std::size_t imageAt = 8 + (s.clutWidth != 0 ? 12 + 2 * std::size_t{s.clutWidth} * s.clutRows : 0) + 12;
    const std::size_t row = imageAt + 2 * std::size_t{s.width} * v;
    std::uint16_t colour = 0;
    if (bits == 4) {
        colour = u16(tim, clutAt + 2 * ((u16(tim, row + 2 * (u / 4)) >> (4 * (u % 4))) & 15));
    } else if (bits == 8) {
        colour = u16(tim, clutAt + 2 * ((u16(tim, row + 2 * (u / 2)) >> (8 * (u % 2))) & 255));
    } else {
        colour = u16(tim, row + 2 * u);
    }
    Rgba rgba{};
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned five = (colour >> (5 * k)) & 31u;
        rgba[k] = static_cast<std::uint8_t>(five << 3 | five >> 2);
    }
    rgba[3] = colour == 0 ? 0 : (colour & 0x8000) != 0 ? 254 : 255;
    return rgba;
}

// A PNG as the writer lays it out (8-bit RGBA, filter 0 on every row),
// its IDATs inflated by zlib.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};

Png decode_png(const Bytes& file) {
    Png png;
    Bytes idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = u32be(file, at);
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        if (type == "IHDR") {
            png.width = u32be(file, at + 8);
            png.height = u32be(file, at + 12);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), file.begin() + static_cast<long>(at) + 8,
                        file.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    const std::size_t stride = 1 + 4 * std::size_t{png.width};
    Bytes raw(stride * png.height + 1);
    uLongf rawLength = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawLength, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        rawLength != stride * png.height) {
        return Png{};
    }
    for (std::size_t y = 0; y < png.height; ++y) {
        png.rgba.insert(png.rgba.end(), raw.begin() + static_cast<long>(y * stride + 1),
                        raw.begin() + static_cast<long>((y + 1) * stride));
    }
    return png;
}

// The texels a .glb's textured triangle shows at its corners, in the TMD's
// corner order (stored 0, 2, 1), each read where its TEXCOORD_0 falls in
// the image its material takes; empty when no material takes an image.
std::vector<Rgba> corner_texels(const Bytes& file) {
    const fixture::Glb glb = fixture::read_glb(file);
    EXPECT_EQ(glb.fault, "");
    const fixture::Json& primitive = member(member(member(glb.json, "meshes").items.at(0), "primitives").items.at(0),
                                            "attributes");
    const fixture::Json& material = member(glb.json, "materials").items.at(0);
    const fixture::Json& base = member(member(material, "pbrMetallicRoughness"), "baseColorTexture");
    if (base.kind != fixture::Json::object) {
        return {};
    }
    const fixture::Json& texture = member(glb.json, "textures").items.at(index_of(member(base, "index")));
    const fixture::Json& image = member(glb.json, "images").items.at(index_of(member(texture, "source")));
    const fixture::Json& view = member(glb.json, "bufferViews").items.at(index_of(member(image, "bufferView")));
    const auto at = static_cast<long>(member(view, "byteOffset").value);
    const Png png = decode_png(Bytes(glb.binary.begin() + at,
                                     glb.binary.begin() + at + static_cast<long>(member(view, "byteLength").value)));
    const auto uv = fixture::accessor_values(glb, index_of(member(primitive, "TEXCOORD_0")));
    std::vector<Rgba> texels(3);
    for (std::size_t i = 0; i < 3 && i < uv.size() && !png.rgba.empty(); ++i) {
        const auto x = static_cast<std::size_t>(uv[i][0] * static_cast<float>(png.width));
        const auto y = static_cast<std::size_t>(uv[i][1] * static_cast<float>(png.height));
        const std::size_t corner = i == 0 ? 0 : i == 1 ? 2 : 1;
        for (std::size_t k = 0; k < 4 && x < png.width && y < png.height; ++k) {
            texels[corner][k] = png.rgba[4 * (y * png.width + x) + k];
        }
    }
    return texels;
}

// What the console reads at textured_model()'s corners: (0, 0), (15, 0)
// and (0, 3).
std::vector<Rgba> console_corners(const TimShape& s, const Bytes& tim, unsigned bits, unsigned clutRow) {
    return {console_texel(s, tim, bits, clutRow, 0, 0), console_texel(s, tim, bits, clutRow, 15, 0),
            console_texel(s, tim, bits, clutRow, 0, 3)};
}

// ---------------------------------------------------------------- every depth, in a packed file

struct DepthCase {
    const char* name;
    TimShape shape;
    std::uint16_t tsb;      // the page at (320, 0) in the depth the faces read
    std::uint16_t cba;
    const char* pageJson;   // "page" and "clut" as the JSON gives them
    unsigned bits;          // the page's
    unsigned clutRow;       // the CLUT's row the faces read
};

class TexturedFromAPackedFile : public ExtractorInScratchDir, public testing::WithParamInterface<DepthCase> {};

// A model and its TIM concatenated in one file, the TIM after the model:
// the model's lines name the TIM, its JSON record names the TIM for its
// page and CLUT, and every file is left as written.
TEST_P(TexturedFromAPackedFile, NamesTheTimOnTheModelsLinesAndInItsRecord) {
    const DepthCase& c = GetParam();
    const Bytes model = textured_model(c.tsb, c.cba);
    const Bytes tim = tim_bytes(c.shape, 7);
    fixture::write_file(dir / "pack.bin", fixture::join({model, random_bytes(64, 3), tim}));
    const std::string timName = "pack-" + hex8(model.size() + 64) + ".tim";
    fixture::RunResult r = extract({"--gltf", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "    out/pack-00000000.glb\n  textured from " + timName + "\n" + timName + ", ")) << r.output;
    EXPECT_FALSE(has(r.output, "note: no TIM")) << r.output;
    // Every corner shows the texel the console reads there.
    EXPECT_EQ(corner_texels(fixture::read_file(dir / "out" / "pack-00000000.glb")),
              console_corners(c.shape, tim, c.bits, c.clutRow));
    const std::string stem = timName.substr(0, timName.size() - 4);
    EXPECT_EQ(everything(dir), (Names{"out/", "out/pack-00000000.glb", "out/pack-00000000.tmd", "out/" + stem + ".png",
                                      "out/" + timName, "pack.bin"}));
    r = extract({"--gltf", "--json", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, std::string(",\"lwoStatus\":null,\"textures\":[{") + c.pageJson + ",\"from\":[\"" +
                                  timName + "\"],\"over\":[]}],\"missingTextures\":[],\"written\":["))
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, TexturedFromAPackedFile,
    testing::Values(
        DepthCase{"FourBit", {0, 4, 4, 16, 1}, 0x05, clut_row(0),
                  "\"page\":{\"x\":320,\"y\":0,\"bits\":4},\"clut\":{\"x\":16,\"y\":480}", 4, 0},
        DepthCase{"FourBitSecondClutRow", {0, 4, 4, 16, 2}, 0x05, clut_row(1),
                  "\"page\":{\"x\":320,\"y\":0,\"bits\":4},\"clut\":{\"x\":16,\"y\":481}", 4, 1},
        DepthCase{"EightBit", {1, 8, 4, 256, 1}, 0x85, clut_row(0),
                  "\"page\":{\"x\":320,\"y\":0,\"bits\":8},\"clut\":{\"x\":16,\"y\":480}", 8, 0},
        DepthCase{"FifteenBit", {2, 16, 4, 0, 0}, 0x105, 0, "\"page\":{\"x\":320,\"y\":0,\"bits\":15},\"clut\":null", 15, 0},
        // A 24-bit image's words, read by a 15-bit page as the console reads them.
        DepthCase{"TwentyFourBitReadAsFifteen", {3, 16, 4, 0, 0}, 0x105, 0,
                  "\"page\":{\"x\":320,\"y\":0,\"bits\":15},\"clut\":null", 15, 0}),
    fixture::CaseName());

// ---------------------------------------------------------------- two TIMs over one area

// In one file's data, of two TIMs over the same words the nearer is
// chosen, whether it lies before the model or after it; the report and
// the JSON name the one passed over.
TEST_F(Textures, OfTwoTimsOverOneAreaTheNearestIsChosen) {
    const Bytes far = tim_bytes({0, 4, 4, 16, 1}, 11);
    const Bytes near = tim_bytes({0, 4, 4, 16, 1}, 12);
    const Bytes model = textured_model(0x05, clut_row(0));
    fixture::write_file(dir / "pack.bin", fixture::join({far, random_bytes(4000, 4), model, random_bytes(100, 5), near}));
    const std::string farName = "pack-00000000.tim";
    const std::string modelName = "pack-" + hex8(far.size() + 4000);
    const std::string nearName = "pack-" + hex8(far.size() + 4000 + model.size() + 100) + ".tim";
    fixture::RunResult r = extract({"--gltf", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "    out/" + modelName + ".glb\n  textured from " + nearName + ", chosen over " + farName +
                                  " (nearer the\n    model)\n"))
        << r.output;
    // The near TIM's texels are the ones the model shows.
    const TimShape shape{0, 4, 4, 16, 1};
    ASSERT_NE(console_corners(shape, near, 4, 0), console_corners(shape, far, 4, 0));
    EXPECT_EQ(corner_texels(fixture::read_file(dir / "out" / (modelName + ".glb"))), console_corners(shape, near, 4, 0));
    r = extract({"--gltf", "--json", "pack.bin", "out"});
    EXPECT_TRUE(has(r.output, "\"from\":[\"" + nearName + "\"],\"over\":[\"" + farName + "\"]}],\"missingTextures\":[]"))
        << r.output;
}

// A raw image of 2352-byte sectors: the model's TIM lies sectors after it
// and is found all the same, named by its offset in the raw file.
TEST_F(Textures, AModelInARawImageIsTexturedFromALaterSector) {
    Bytes data = random_bytes(8 * 2048, 61);
    const Bytes model = textured_model(0x85, clut_row(0));
    fixture::put_at(data, 2048, model);
    fixture::put_at(data, 6 * 2048 + 100, tim_bytes({1, 8, 4, 256, 1}, 62));
    const fixture::RawImage raw = fixture::raw_image(data, {fixture::Sector::mode1});
    fixture::write_file(dir / "disc.bin", raw.bytes);
    fixture::RunResult r = extract({"--gltf", "disc.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string modelName = "disc-" + hex8(fixture::raw_offset(raw, 2048));
    const std::string timName = "disc-" + hex8(fixture::raw_offset(raw, 6 * 2048 + 100)) + ".tim";
    EXPECT_TRUE(has(r.output, "    out/" + modelName + ".glb\n  textured from " + timName + "\n")) << r.output;
}

// An ISO image: the model in /MODELS, a TIM beside it there and one in the
// root, nearer the model, over the same words: the one in the model's
// folder is chosen.
TEST_F(Textures, OfTwoTimsOverOneAreaTheOneInTheModelsFolderIsChosen) {
    Bytes iso(24 * 2048, 0);
    const Bytes root = fixture::directory_record(18, 2048, fixture::folderFlag, std::string(1, '\0'), 0);
    const Bytes models = fixture::directory_record(19, 2048, fixture::folderFlag, "MODELS", 0);
    fixture::put_at(iso, 16 * 2048, fixture::primary_volume_descriptor("GAME", root));
    fixture::put_at(iso, 17 * 2048, fixture::descriptor_terminator());
    fixture::put_at(iso, 18 * 2048,
                    fixture::join({root, fixture::directory_record(18, 2048, fixture::folderFlag, std::string(1, '\1'), 0),
                                   models, fixture::directory_record(21, 2048, 0, "TEX.TIM;1", 0)}));
    fixture::put_at(iso, 19 * 2048,
                    fixture::join({fixture::directory_record(19, 2048, fixture::folderFlag, std::string(1, '\0'), 0),
                                   fixture::directory_record(18, 2048, fixture::folderFlag, std::string(1, '\1'), 0),
                                   fixture::directory_record(20, 2048, 0, "CAR.TMD;1", 0),
                                   fixture::directory_record(23, 2048, 0, "CAR.TIM;1", 0)}));
    fixture::put_at(iso, 20 * 2048, textured_model(0x05, clut_row(0)));
    fixture::put_at(iso, 21 * 2048, tim_bytes({0, 4, 4, 16, 1}, 21));
    fixture::put_at(iso, 23 * 2048, tim_bytes({0, 4, 4, 16, 1}, 23));
    fixture::write_file(dir / "game.iso", iso);
    fixture::RunResult r = extract({"--gltf", "game.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "    out/game-MODELS_CAR.TMD-00000000.glb\n"
                              "  textured from game-MODELS_CAR.TIM-00000000.tim, chosen over\n"
                              "    game-TEX.TIM-00000000.tim (in the model's folder)\n"))
        << r.output;
}

// A folder walk: the TIM in the model's folder is chosen over one in the
// folder before it, though it lies further on in the walk, after the
// model and after another file.
TEST_F(Textures, AWalkPrefersTheModelsFolderThenTheNearest) {
    std::filesystem::create_directories(dir / "top" / "a");
    std::filesystem::create_directories(dir / "top" / "b");
    fixture::write_file(dir / "top" / "a" / "t.tim", tim_bytes({0, 4, 4, 16, 1}, 31));
    fixture::write_file(dir / "top" / "b" / "m.tmd", textured_model(0x05, clut_row(0)));
    fixture::write_file(dir / "top" / "b" / "n.bin", random_bytes(512, 32));
    fixture::write_file(dir / "top" / "b" / "z.tim", tim_bytes({0, 4, 4, 16, 1}, 33));
    fixture::RunResult r = extract({"--gltf", "top", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "    out/b_m.tmd-00000000.glb\n  textured from b_z.tim-00000000.tim, chosen over "
                              "a_t.tim-00000000.tim (in the\n    model's folder)\n"))
        << r.output;
    EXPECT_EQ(corner_texels(fixture::read_file(dir / "out" / "b_m.tmd-00000000.glb")),
              console_corners({0, 4, 4, 16, 1}, tim_bytes({0, 4, 4, 16, 1}, 33), 4, 0));
    // Without the TIM in its folder, the nearest in walk order.
    std::filesystem::remove(dir / "top" / "b" / "z.tim");
    fixture::write_file(dir / "top" / "c.tim", tim_bytes({0, 4, 4, 16, 1}, 34));
    r = extract({"--gltf", "--json", "top", "out2"});
    EXPECT_TRUE(has(r.output, "\"from\":[\"a_t.tim-00000000.tim\"],\"over\":[\"c.tim-00000000.tim\"]")) << r.output;
}

// ---------------------------------------------------------------- what no TIM holds

// A model whose page no TIM covers (a TIM elsewhere in video memory, and
// one over its page without its CLUT): the note on its lines and the JSON
// name the page and the CLUT; its .glb is written all the same.
TEST_F(Textures, APageNoTimHoldsIsNamed) {
    const Bytes model = textured_model(0x06, clut_row(1));
    const Bytes elsewhere = tim_bytes({0, 4, 4, 16, 1, 640, 256}, 41);
    const Bytes noClutRow = tim_bytes({0, 4, 4, 16, 1, 384, 0}, 42);
    fixture::write_file(dir / "pack.bin", fixture::join({model, elsewhere, noClutRow}));
    fixture::RunResult r = extract({"--gltf", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "    out/pack-00000000.glb\n  note: no TIM holds texture page (384, 0) 4-bit with CLUT "
                              "(16, 481): its faces\n    keep their colours\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "textured from")) << r.output;
    // The .glb holds no texture: its face keeps its colour.
    const fixture::Glb glb = fixture::read_glb(fixture::read_file(dir / "out" / "pack-00000000.glb"));
    EXPECT_EQ(glb.fault, "");
    EXPECT_FALSE(fixture::has(glb.json, "images"));
    EXPECT_TRUE(corner_texels(fixture::read_file(dir / "out" / "pack-00000000.glb")).empty());
    r = extract({"--gltf", "--json", "pack.bin", "out"});
    EXPECT_TRUE(has(r.output, "\"textures\":[],\"missingTextures\":[{\"page\":{\"x\":384,\"y\":0,\"bits\":4},"
                              "\"clut\":{\"x\":16,\"y\":481}}],\"written\":"))
        << r.output;
}

#if !defined(_WIN32)
// TIMs kept for textures wait in a scratch file in TMPDIR: where none can be
// made, the input's notes say so, naming the folder, rather than leaving
// every textured model to say that no TIM holds its page.
TEST_F(Textures, ATemporaryFolderThatKeepsNoTimIsNamed) {
    fixture::write_file(dir / "pack.bin", fixture::join({textured_model(0x05, clut_row(0)), tim_bytes({0, 4, 4, 16, 1}, 61)}));
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    fixture::RunResult r = extract({"--gltf", "pack.bin", "out"});
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    // The note is wrapped where the folder's name falls: read it with its spaces run together.
    std::string said;
    for (const char c : r.output) {
        if (!(std::isspace(static_cast<unsigned char>(c)) && !said.empty() && said.back() == ' ')) {
            said += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        }
    }
    EXPECT_TRUE(has(said, "textures: TIM images cannot be kept in the temporary folder " + (dir / "missing").string() +
                              " (No such file or directory), so they texture no model"))
        << r.output;
}
#endif

// Without --gltf nothing is said of textures, and the JSON keeps its keys.
TEST_F(Textures, AreSaidOnlyWithGltf) {
    fixture::write_file(dir / "pack.bin", fixture::join({textured_model(0x05, clut_row(0)), tim_bytes({0, 4, 4, 16, 1}, 51)}));
    fixture::RunResult r = extract({"--json", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "textures")) << r.output;
    r = extract({"pack.bin", "out2"});
    EXPECT_FALSE(has(r.output, "textured")) << r.output;
}

// ---------------------------------------------------------------- memory

// Memory keeps at most maxTextureTims TIMs of an input: past them the
// input's notes say so, once, and the first ones are the ones kept.
TEST(TextureBook, KeepsAtMostTheCapOfTimsAndSaysSo) {
    const Bytes one = tim_bytes({2, 1, 1, 0, 0}, 71);  // 15-bit, one word: 22 bytes
    Bytes data;
    data.reserve((kesparo::maxTextureTims + 2) * 24);
    for (std::size_t k = 0; k < kesparo::maxTextureTims + 2; ++k) {
        data.insert(data.end(), one.begin(), one.end());
        data.insert(data.end(), {0, 0});  // TIMs start at whole words
    }
    std::FILE* file = fixture::stream_of(data);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(data.size()));
    const kesparo::FileSystem fileSystem = kesparo::read_file_system(image);
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    kesparo::ExtractRun run{};
    run.options.gltf = true;
    run.names.nameRoom = 255;
    kesparo::InputScan scanned{};
    scanned.input = kesparo::InputName{"pack.bin", "pack", false, nullptr, ""};
    scanned.image = &image;
    scanned.fileSystem = &fileSystem;
    kesparo::NameBook names = run.names;
    kesparo::InputNotes notes;
    kesparo::keep_image_tims(run, scanned, view, names, notes);
    EXPECT_EQ(run.textures.tims.size(), kesparo::maxTextureTims);
    EXPECT_EQ(run.textures.tims.back().start, (kesparo::maxTextureTims - 1) * 24);
    EXPECT_EQ(run.textures.tims.back().name, "pack-" + hex8((kesparo::maxTextureTims - 1) * 24) + ".tim");
    EXPECT_EQ(notes.notes, Names{"textures: only the first 65536 TIM images texture its models"});
    kesparo::forget_tims(run.textures);
    kesparo::close_image(image);
    std::fclose(file);
}

}  // namespace
