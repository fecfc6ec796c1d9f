// The gallery's picture of a whole model: every object in one drawing, in
// the model's one frame and at one scale, kesparo-extract's --up, which
// turns it as kesparo-inspect's turns the inspector's, and with --gltf the
// 3D view pages, their scripts and the model's bytes inline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "picture/picture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::Object;

namespace {

struct Corner {
    double x, y;
};
using Polygon = std::vector<Corner>;

std::vector<Polygon> polygons_of(const std::string& svg) {
    std::vector<Polygon> found;
    const std::regex shape("<polygon points=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), shape); it != std::sregex_iterator(); ++it) {
        Polygon polygon;
        const std::string points = (*it)[1];
        const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
        for (auto p = std::sregex_iterator(points.begin(), points.end(), pair); p != std::sregex_iterator(); ++p) {
            polygon.push_back(Corner{std::stod((*p)[1]), std::stod((*p)[2])});
        }
        found.push_back(polygon);
    }
    return found;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A triangle packet (mode 0x20) with its length byte as real files have it.
Bytes triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    Bytes packet = fixture::triangle_packet(a, b, c);
    packet[1] = 3;
    return packet;
}

Object triangle_object(std::vector<std::array<std::int16_t, 3>> vertices, std::int32_t scaleExponent) {
    return Object{.vertices = vertices, .primitives = triangle(0, 1, 2), .primitiveCount = 1,
                  .scaleExponent = scaleExponent};
}

std::string picture_of(const Bytes& tmd, char up) {
    std::FILE* in = fixture::stream_of(tmd);
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(kesparo::write_tmd_picture(in, "model.tmd", out, up));
    std::rewind(out);
    const Bytes bytes = fixture::read_stream(out);
    std::fclose(in);
    std::fclose(out);
    return std::string(bytes.begin(), bytes.end());
}

bool same_corners(const Polygon& a, const Polygon& b, Corner shift) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i].x + shift.x - b[i].x) > 0.02 || std::fabs(a[i].y + shift.y - b[i].y) > 0.02) {
            return false;
        }
    }
    return true;
}

// Object 2 is object 1 at half the units and twice the scale: the same
// place in the model's frame. Object 3 is object 1 moved along x. In one
// drawing at one scale, objects 1 and 2 fall on the same pixels, and
// object 3 is their shape moved aside, not fitted to a cell of its own.
TEST(GalleryPicture, DrawsEveryObjectInOneFrameAtOneScaleByItsOwnEntrysScale) {
    const Bytes tmd = fixture::make_tmd({triangle_object({{0, 0, 0}, {100, 0, 0}, {0, -100, 0}}, 0),
                                         triangle_object({{0, 0, 0}, {50, 0, 0}, {0, -50, 0}}, 1),
                                         triangle_object({{200, 0, 0}, {300, 0, 0}, {200, -100, 0}}, 0)});
    const std::string svg = picture_of(tmd, 'y');
    EXPECT_EQ(count_of(svg, "<g id=\"model\""), 1u) << svg;
    EXPECT_EQ(count_of(svg, "<g id=\"object-"), 0u) << "no cell per object: " << svg;
    EXPECT_NE(svg.find("3 objects, 9 points, 3 polygons"), std::string::npos) << svg;
    const std::vector<Polygon> faces = polygons_of(svg);
    ASSERT_EQ(faces.size(), 3u) << svg;
    // Objects 1 and 2 lie at the same depth; object 3 may be drawn before or after them.
    const std::size_t moved = same_corners(faces[0], faces[1], {0, 0}) ? 2 : same_corners(faces[1], faces[2], {0, 0}) ? 0 : 1;
    const Polygon& first = faces[(moved + 1) % 3];
    EXPECT_TRUE(same_corners(first, faces[(moved + 2) % 3], {0, 0})) << "objects 1 and 2 drawn apart: " << svg;
    const Corner shift{faces[moved][0].x - first[0].x, faces[moved][0].y - first[0].y};
    EXPECT_GT(std::hypot(shift.x, shift.y), 50) << svg;
    EXPECT_TRUE(same_corners(first, faces[moved], shift)) << "object 3 drawn at a scale of its own: " << svg;
}

// A flat triangle as real files lay it out: its header, its colour word,
// then (lit) its normal index before the vertex indices, or (unlit, flag
// 0x01) the indices and a pad.
Bytes coloured_triangle(bool lit, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (lit) {
        return Bytes{4, 3, 0x00, 0x20, r, g, b, 0x20, 0, 0, 0, 0, 1, 0, 2, 0};
    }
    return Bytes{3, 3, 0x01, 0x21, r, g, b, 0x21, 0, 0, 1, 0, 2, 0, 0, 0};
}

std::vector<std::string> fills_of(const std::string& svg) {
    std::vector<std::string> found;
    const std::regex fill("<polygon [^>]*fill=\"(rgb\\([0-9,]*\\))\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// An unlit packet's face is its colour as stored, as the console draws it;
// a lit one's is its colour shaded, never another hue.
TEST(GalleryPicture, FillsFacesWithTheirPacketsColours) {
    Object unlit = triangle_object({{0, 0, 0}, {100, 0, 0}, {0, -100, 0}}, 0);
    unlit.primitives = coloured_triangle(false, 200, 40, 10);
    Object lit = triangle_object({{0, 0, 0}, {0, 0, 100}, {0, -100, 0}}, 0);
    lit.primitives = coloured_triangle(true, 0, 0, 200);
    const std::string svg = picture_of(fixture::make_tmd({unlit, lit}), 'y');
    EXPECT_NE(svg.find("kesparo converts 2 objects"), std::string::npos) << svg;
    std::vector<std::string> fills = fills_of(svg);
    std::sort(fills.begin(), fills.end());
    ASSERT_EQ(fills.size(), 2u) << svg;
    EXPECT_TRUE(std::regex_match(fills[0], std::regex("rgb\\(0,0,([6-9][0-9]|1[0-9][0-9]|2[0-5][0-9])\\)"))) << fills[0];
    EXPECT_EQ(fills[1], "rgb(200,40,10)");
}

// An object of `count` triangles over 3 points, each packet its length
// byte as real files have it: a .glb of tens of kilobytes.
Object many_triangles(std::uint32_t count) {
    Object object = triangle_object({{0, 0, 0}, {100, 0, 0}, {0, -100, 0}}, 0);
    object.primitives.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes packet = triangle(0, 1, 2);
        object.primitives.insert(object.primitives.end(), packet.begin(), packet.end());
    }
    object.primitiveCount = count;
    return object;
}

// The faces drawn stop at maxDrawnFaces over the whole model, not per
// object, and the label says how many of how many.
TEST(GalleryPicture, DrawsAtMostMaxDrawnFacesOverAllObjects) {
    const std::string svg = picture_of(fixture::make_tmd({many_triangles(12000), many_triangles(12000)}), 'y');
    EXPECT_EQ(count_of(svg, "<polygon "), kesparo::maxDrawnFaces);
    EXPECT_NE(svg.find("20000 of 24000 drawn"), std::string::npos);
}

// A stop keeps what the converter walked before it and says why, as the
// inspector's stop cell does, within the one drawing.
TEST(GalleryPicture, AStopIsSaidInTheOneDrawingWithTheObjectsBefore) {
    Object broken = triangle_object({{0, 0, 0}, {100, 0, 0}, {0, -100, 0}}, 0);
    broken.primitives = fixture::join({triangle(0, 1, 2), Bytes{0, 0, 0, 0xE0}});  // an undefined packet
    broken.primitiveCount = 2;
    const std::string svg =
        picture_of(fixture::make_tmd({triangle_object({{0, 0, 0}, {100, 0, 0}, {0, -100, 0}}, 0), broken}), 'y');
    EXPECT_EQ(count_of(svg, "<g id=\"model\""), 1u) << svg;
    EXPECT_NE(svg.find("kesparo stops here, with status 6 at packet 2"), std::string::npos) << svg;
    EXPECT_NE(svg.find("class=\"stop\""), std::string::npos) << svg;
    EXPECT_EQ(polygons_of(svg).size(), 2u) << "object 1 and the stop's first packet by its own length: " << svg;
}

// The bounds of every polygon corner in the picture.
struct Extent {
    double width, height;
};

Extent extent_of(const std::vector<Polygon>& faces) {
    double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9;
    for (const Polygon& face : faces) {
        for (Corner c : face) {
            lowX = std::min(lowX, c.x), highX = std::max(highX, c.x);
            lowY = std::min(lowY, c.y), highY = std::max(highY, c.y);
        }
    }
    return Extent{highX - lowX, highY - lowY};
}

struct UpCase {
    const char* name;
    std::vector<std::string> options;
    bool standing;  // the model's long side (the TMD's y) drawn upright
};

class GalleryUp : public ExtractorInScratchDir, public testing::WithParamInterface<UpCase> {};

// A tall, thin quadrilateral along the TMD's y stands in the gallery's
// picture by default and with --up y, and lies with x or z up.
TEST_P(GalleryUp, TurnsThePicture) {
    Bytes quad = fixture::quad_packet(0, 1, 2, 3);
    quad[1] = 4;  // the quadrilateral's length byte: 20 bytes
    const Object tall{.vertices = {{0, 0, 0}, {40, 0, 0}, {0, -1000, 0}, {40, -1000, 0}}, .primitives = quad,
                      .primitiveCount = 1, .scaleExponent = 0};
    fixture::write_file(dir / "m.tmd", fixture::make_tmd({tall}));
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"--gallery", "m.tmd", "out"});
    const fixture::RunResult r = extract(arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Polygon> faces = polygons_of(fixture::text_of(dir / "out" / "m-00000000.svg"));
    ASSERT_EQ(faces.size(), 1u);
    const Extent extent = extent_of(faces);
    EXPECT_EQ(extent.height > 2 * extent.width, GetParam().standing) << extent.width << " x " << extent.height;
}

INSTANTIATE_TEST_SUITE_P(Axes, GalleryUp,
                         testing::Values(UpCase{"Default", {}, true}, UpCase{"Y", {"--up", "y"}, true},
                                         UpCase{"Z", {"--up", "z"}, false}, UpCase{"X", {"--up", "x"}, false}),
                         fixture::CaseName());

TEST_F(ExtractorInScratchDir, UpTakesOnlyXYOrZ) {
    fixture::write_file(dir / "m.tmd", fixture::found_model(1));
    for (const char* wrong : {"w", "xy", ""}) {
        const fixture::RunResult r = extract({"--up", wrong, "--gallery", "m.tmd", "out"});
        EXPECT_EQ(r.status, 64) << wrong;
        EXPECT_NE(r.output.find("ERROR: --up needs x, y or z after it"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// ---------------------------------------------------------------- 3D views

// Sets KESPARO_THREE_DIR for the programs a test runs, and unsets it after.
void set_three_folder(const std::string& folder) {
#if defined(_WIN32)
    _putenv_s("KESPARO_THREE_DIR", folder.c_str());
#else
    if (folder.empty()) {
        unsetenv("KESPARO_THREE_DIR");
    } else {
        setenv("KESPARO_THREE_DIR", folder.c_str(), 1);
    }
#endif
}

// The bytes the page's modelParts hold, decoded, and the modelSize it states.
Bytes page_model(const std::string& page, long long& size) {
    const std::size_t at = page.find("const modelSize = ");
    size = at == std::string::npos ? -1 : std::stoll(page.substr(at + 18));
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    const std::string open = "modelParts.push(\"";
    for (std::size_t from = page.find(open); from != std::string::npos; from = page.find(open, from + 1)) {
        const std::size_t end = page.find("\");\n", from);
        const std::string text = page.substr(from + open.size(), end - from - open.size());
        EXPECT_EQ(text.find_first_not_of(digits + "="), std::string::npos);
        EXPECT_EQ(text.size() % 4, 0u);
        for (std::size_t i = 0; i + 3 < text.size(); i += 4) {
            std::uint32_t value = 0;
            int pad = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                pad += text[i + j] == '=' ? 1 : 0;
                value = value << 6 | static_cast<std::uint32_t>(text[i + j] == '=' ? 0 : digits.find(text[i + j]));
            }
            for (int k = 0; k < 3 - pad; ++k) {
                bytes.push_back(static_cast<std::uint8_t>(value >> (16 - 8 * k)));
            }
        }
    }
    return bytes;
}

class GalleryViews : public ExtractorInScratchDir {
protected:
    void TearDown() override {
        set_three_folder("");
        ExtractorInScratchDir::TearDown();
    }
    // A stand-in for three.js, laid out as Debian's libjs-three.
    std::filesystem::path fake_three() {
        const std::filesystem::path three = dir / "three.js";
        for (const char* script : {"build/three.min.js", "examples/js/loaders/GLTFLoader.js",
                                   "examples/js/controls/OrbitControls.js"}) {
            std::filesystem::create_directories((three / script).parent_path());
            fixture::write_file(three / script, Bytes(script, script + std::strlen(script)));
        }
        return three;
    }
};

// Each card links NAME.html, whose inline bytes are NAME.glb's exactly, in
// as many parts as its size takes (the last cut short, padded); the
// scripts are in OUTDIR as they are in three.js's folder.
TEST_F(GalleryViews, EachCardLinksAViewPageHoldingItsModelsBytes) {
    const std::filesystem::path three = fake_three();
    set_three_folder(three.string());
    std::filesystem::create_directories(dir / "in");
    fixture::write_file(dir / "in" / "big.tmd", fixture::make_tmd({many_triangles(700)}));
    fixture::write_file(dir / "in" / "small.tmd", fixture::found_model(1));
    const fixture::RunResult r = extract({"--gltf", "--gallery", "-o", "out", "in"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> listed = fixture::list_files(dir / "out");
    const std::vector<std::string> expected = {"big.tmd-00000000.glb", "big.tmd-00000000.html", "big.tmd-00000000.svg",
                                               "big.tmd-00000000.tmd", "index.html", "small.tmd-00000000.glb",
                                               "small.tmd-00000000.html", "small.tmd-00000000.svg", "small.tmd-00000000.tmd",
                                               "three-GLTFLoader.js", "three-OrbitControls.js", "three.min.js"};
    EXPECT_EQ(listed, expected) << r.output;
    const std::string index = fixture::text_of(dir / "out" / "index.html");
    for (const std::string model : {"big.tmd-00000000", "small.tmd-00000000"}) {
        EXPECT_NE(index.find("<a href=\"" + model + ".html\">3D view</a>"), std::string::npos) << index;
        const std::string page = fixture::text_of(dir / "out" / (model + ".html"));
        const Bytes glb = fixture::read_file(dir / "out" / (model + ".glb"));
        long long size = 0;
        EXPECT_TRUE(page_model(page, size) == glb) << model;
        EXPECT_EQ(size, static_cast<long long>(glb.size()));
        EXPECT_EQ(count_of(page, "modelParts.push("), (glb.size() + 49151) / 49152) << model;
        for (const char* script : {"three.min.js", "three-GLTFLoader.js", "three-OrbitControls.js"}) {
            EXPECT_NE(page.find(std::string("<script src=\"") + script + "\"></script>"), std::string::npos);
        }
    }
    EXPECT_GT(fixture::read_file(dir / "out" / "big.tmd-00000000.glb").size(), 49152u) << "more than one part";
    EXPECT_EQ(fixture::text_of(dir / "out" / "three-GLTFLoader.js"), "examples/js/loaders/GLTFLoader.js");
    // JSON lists each view with its model's files, the scripts with the pages.
    const fixture::RunResult json = extract({"--json", "--gltf", "--gallery", "-o", "out", "in"});
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"small.tmd-00000000.glb\",\"small.tmd-00000000.svg\",\"small.tmd-00000000.html\"]"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"written\":[\"index.html\",\"three.min.js\",\"three-GLTFLoader.js\","
                               "\"three-OrbitControls.js\"]"),
              std::string::npos)
        << json.output;
}

// Without three.js the gallery is written all the same, with no view
// pages, and says which package gives them.
TEST_F(GalleryViews, WithoutThreeJsTheGallerySaysWhichPackageGivesTheViews) {
    std::filesystem::create_directories(dir / "empty");
    set_three_folder((dir / "empty").string());
    fixture::write_file(dir / "m.tmd", fixture::found_model(1));
    const fixture::RunResult r = extract({"--gltf", "--gallery", "m.tmd", "out"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"),
              (std::vector<std::string>{"index.html", "m-00000000.glb", "m-00000000.svg", "m-00000000.tmd"}));
    const std::string index = fixture::text_of(dir / "out" / "index.html");
    EXPECT_NE(index.find("No 3D views: three.js is not in "), std::string::npos) << index;
    EXPECT_NE(index.find("the package libjs-three"), std::string::npos) << index;
    EXPECT_EQ(index.find("3D view</a>"), std::string::npos) << index;
}

// Views come with --gltf only: a gallery without it has no page and no
// script more, and no word of three.js.
TEST_F(GalleryViews, AGalleryWithoutGltfHasNoViews) {
    set_three_folder(fake_three().string());
    fixture::write_file(dir / "m.tmd", fixture::found_model(1));
    const fixture::RunResult r = extract({"--gallery", "m.tmd", "out"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"),
              (std::vector<std::string>{"index.html", "m-00000000.svg", "m-00000000.tmd"}));
    EXPECT_EQ(fixture::text_of(dir / "out" / "index.html").find("3D view"), std::string::npos);
}

}  // namespace
