// TIM images found by kesparo-extract's scan: the rule that takes them,
// where they are placed in every kind of input, the files written for each
// (the TIM carved, its PNG decoded the console's way) and no false ones in
// noise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "disc_fixture.h"
#include "extract/output/output.h"
#include "extract/scan/scan.h"
#include "png/png.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tim/tim.h"

using fixture::Bytes;
using fixture::has;
using fixture::hex8;
using fixture::random_bytes;

namespace {

// ---------------------------------------------------------------- TIMs built here

struct TimShape {
    std::uint32_t mode;
    std::uint16_t width;   // words
    std::uint16_t height;
    bool clut;
    std::uint16_t clutWidth;
    std::uint16_t clutRows;
};

void put_block_header(Bytes& out, std::uint32_t length, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h) {
    fixture::put_u32le(out, length);
    fixture::put_u16le(out, x);
    fixture::put_u16le(out, y);
    fixture::put_u16le(out, w);
    fixture::put_u16le(out, h);
}

// A TIM with pixels and colours of noise (the seed's), the image at
// (320, 0) and its CLUT at (16, 480); the CLUT's rows after the first are
// noise of their own.
Bytes tim_bytes(const TimShape& s, unsigned seed) {
    Bytes out;
    fixture::put_u32le(out, 0x10);
    fixture::put_u32le(out, s.mode | (s.clut ? 8u : 0u));
    if (s.clut) {
        const std::uint32_t words = std::uint32_t{s.clutWidth} * s.clutRows;
        put_block_header(out, 12 + 2 * words, 16, 480, s.clutWidth, s.clutRows);
        const Bytes colours = random_bytes(2 * words, seed + 1000);
        out.insert(out.end(), colours.begin(), colours.end());
    }
    const std::uint32_t words = std::uint32_t{s.width} * s.height;
    put_block_header(out, 12 + 2 * words, 320, 0, s.width, s.height);
    const Bytes pixels = random_bytes(2 * words, seed);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The test's own decoder, from the format's description: RGBA rows, top first.
Bytes rgba_colour(std::uint16_t c) {
    auto expand = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
    const std::uint8_t alpha = c == 0 ? 0 : (c & 0x8000) ? 254 : 255;
    return {expand(c & 31), expand((c >> 5) & 31), expand((c >> 10) & 31), alpha};
}

Bytes decoded(const TimShape& s, const Bytes& tim) {
    const std::size_t clutAt = 8 + 12;
    const std::size_t imageAt = 8 + (s.clut ? 12 + 2 * std::size_t{s.clutWidth} * s.clutRows : 0) + 12;
    const std::size_t rowBytes = 2 * std::size_t{s.width};
    Bytes out;
    for (std::size_t y = 0; y < s.height; ++y) {
        const std::size_t row = imageAt + y * rowBytes;
        if (s.mode == 3) {
            for (std::size_t x = 0; x + 3 <= rowBytes; x += 3) {
                out.insert(out.end(), {tim[row + x], tim[row + x + 1], tim[row + x + 2], 255});
            }
            continue;
        }
        const std::size_t pixels = s.mode == 0 ? 4 * s.width : s.mode == 1 ? 2 * s.width : s.width;
        for (std::size_t x = 0; x < pixels; ++x) {
            std::uint16_t colour = 0;
            if (s.mode == 0) {
                const unsigned word = u16(tim, row + 2 * (x / 4));
                colour = u16(tim, clutAt + 2 * ((word >> (4 * (x % 4))) & 15));
            } else if (s.mode == 1) {
                colour = u16(tim, clutAt + 2 * tim[row + x]);
            } else {
                colour = u16(tim, row + 2 * x);
            }
            const Bytes rgba = rgba_colour(colour);
            out.insert(out.end(), rgba.begin(), rgba.end());
        }
    }
    return out;
}

// ---------------------------------------------------------------- PNG read back

std::uint32_t u32be(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Png {
    bool valid;
    std::uint32_t width, height;
    Bytes rgba;  // rows without their filter bytes
};

// Reads a PNG as any reader does: the signature, each chunk's CRC, IHDR
// first and IEND last, the IDATs' data joined and inflated by zlib, each
// row's filter byte (all 0 here) taken off.
Png read_png(const Bytes& file) {
    Png png{false, 0, 0, {}};
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) {
        return png;
    }
    Bytes idat;
    std::string types;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = u32be(file, at);
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        if (at + 12 + length > file.size() ||
            crc32(crc32(0, nullptr, 0), file.data() + at + 4, 4 + length) != u32be(file, at + 8 + length)) {
            return png;
        }
        types += type + " ";
        if (type == "IHDR") {
            png.width = u32be(file, at + 8);
            png.height = u32be(file, at + 12);
            EXPECT_EQ(file[at + 16], 8) << "bit depth";
            EXPECT_EQ(file[at + 17], 6) << "RGBA";
        }
        if (type == "IDAT") {
            idat.insert(idat.end(), file.begin() + static_cast<long>(at) + 8,
                        file.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(types.substr(0, 5), "IHDR ");
    EXPECT_EQ(types.substr(types.size() - 5), "IEND ");
    const std::size_t stride = 1 + 4 * std::size_t{png.width};
    Bytes raw(stride * png.height + 1);
    uLongf rawLength = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawLength, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        rawLength != stride * png.height) {
        return png;
    }
    for (std::size_t y = 0; y < png.height; ++y) {
        EXPECT_EQ(raw[y * stride], 0) << "filter of row " << y;
        png.rgba.insert(png.rgba.end(), raw.begin() + static_cast<long>(y * stride + 1),
                        raw.begin() + static_cast<long>((y + 1) * stride));
    }
    png.valid = true;
    return png;
}

// ---------------------------------------------------------------- the rule over the data

std::vector<kesparo::Tim> tims_in(const Bytes& bytes) {
    std::FILE* file = fixture::stream_of(bytes);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(bytes.size()));
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    std::vector<kesparo::Tim> found;
    for (std::uint64_t from = 0;;) {
        const kesparo::Tim tim = kesparo::find_tim(view, from, UINT64_MAX);
        if (!tim.found) {
            break;
        }
        found.push_back(tim);
        from = tim.end;
    }
    kesparo::close_image(image);
    std::fclose(file);
    return found;
}

kesparo::TimFault fault_of(const Bytes& bytes) {
    std::FILE* file = fixture::stream_of(bytes);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(bytes.size()));
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    kesparo::TimFault fault = kesparo::TimFault::none;
    (void)kesparo::check_tim(view, 0, &fault);
    kesparo::close_image(image);
    std::fclose(file);
    return fault;
}

const TimShape eightBit{1, 8, 4, true, 256, 1};
const TimShape fourBit{0, 4, 4, true, 16, 1};
const TimShape direct15{2, 8, 4, false, 0, 0};

void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
void set_u16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Where a TIM of the shape has its image block's header.
std::size_t image_block(const TimShape& s) {
    return 8 + (s.clut ? 12 + 2 * std::size_t{s.clutWidth} * s.clutRows : 0);
}

struct RefusalCase {
    const char* name;
    TimShape shape;
    void (*spoil)(Bytes&, const TimShape&);
    kesparo::TimFault fault;
};

// The PNG of the 8-bit TIM of seed 61 (64 x 64 words, 128 x 64 pixels).
constexpr std::uint64_t pngDigest = 6402261902710878438u;

class TimRule : public testing::TestWithParam<RefusalCase> {};

TEST_P(TimRule, RefusesWhatTheConsoleWouldNotLoad) {
    const RefusalCase& c = GetParam();
    Bytes tim = tim_bytes(c.shape, 5);
    ASSERT_EQ(fault_of(tim), kesparo::TimFault::none) << "the TIM as built";
    c.spoil(tim, c.shape);
    EXPECT_EQ(fault_of(tim), c.fault);
    // Among other bytes too (at the end, so that a TIM cut by it stays cut).
    EXPECT_TRUE(tims_in(fixture::join({random_bytes(100, 1), tim})).empty());
}

using kesparo::TimFault;
INSTANTIATE_TEST_SUITE_P(
    Cases, TimRule,
    testing::Values(
        RefusalCase{"VersionByteSet", eightBit, [](Bytes& b, const TimShape&) { b[1] = 1; }, TimFault::notTim},
        RefusalCase{"FlagBitAboveTheClutFlag", eightBit, [](Bytes& b, const TimShape&) { b[4] |= 0x10; },
                    TimFault::flagBits},
        RefusalCase{"FlagBitInTheHighBytes", direct15, [](Bytes& b, const TimShape&) { b[6] = 1; }, TimFault::flagBits},
        RefusalCase{"MixedMode", direct15, [](Bytes& b, const TimShape&) { b[4] = 4; }, TimFault::mixedMode},
        RefusalCase{"ModeSeven", direct15, [](Bytes& b, const TimShape&) { b[4] = 7; }, TimFault::mixedMode},
        RefusalCase{"EightBitWithoutItsClutFlag", eightBit, [](Bytes& b, const TimShape&) { b[4] = 1; },
                    TimFault::noClut},
        RefusalCase{"ClutLengthOneWordShort", eightBit,
                    [](Bytes& b, const TimShape&) { set_u32(b, 8, 12 + 2 * 256 - 2); }, TimFault::badLength},
        RefusalCase{"ImageLengthOneByteLong", direct15,
                    [](Bytes& b, const TimShape& s) { set_u32(b, image_block(s), 12 + 2 * 32 + 1); },
                    TimFault::badLength},
        RefusalCase{"ImageOfNoLines", direct15,
                    [](Bytes& b, const TimShape& s) {
                        set_u32(b, image_block(s), 12);
                        set_u16(b, image_block(s) + 10, 0);
                    },
                    TimFault::empty},
        RefusalCase{"ImagePastTheRightOfVideoMemory", direct15,
                    [](Bytes& b, const TimShape& s) { set_u16(b, image_block(s) + 4, 1024 - 7); },
                    TimFault::outsideVram},
        RefusalCase{"ImagePastTheBottomOfVideoMemory", direct15,
                    [](Bytes& b, const TimShape& s) { set_u16(b, image_block(s) + 6, 509); }, TimFault::outsideVram},
        RefusalCase{"ClutPastTheBottomOfVideoMemory", fourBit, [](Bytes& b, const TimShape&) { set_u16(b, 14, 512); },
                    TimFault::outsideVram},
        RefusalCase{"ClutWhereNoFaceCanNameIt", fourBit, [](Bytes& b, const TimShape&) { set_u16(b, 12, 8); },
                    TimFault::clutX},
        RefusalCase{"ImageCutByTheEndOfTheData", direct15, [](Bytes& b, const TimShape&) { b.resize(b.size() - 1); },
                    TimFault::pastEnd}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// The console reads a TIM a word at a time: one that does not start at a
// multiple of 4 in the data is none, plain or in sectors.
TEST(TimRule, LooksOnlyAtWordPositions) {
    const Bytes tim = tim_bytes(eightBit, 8);
    // 4088 and 4092 start in the last bytes of a sector, the header running on.
    for (std::size_t at : {4088u, 4092u, 4093u, 4094u, 4095u, 4096u}) {
        Bytes data = random_bytes(3 * 4096, 6);
        fixture::put_at(data, at, tim);
        EXPECT_EQ(tims_in(data).size(), at % 4 == 0 ? 1u : 0u) << at;
        EXPECT_EQ(tims_in(fixture::raw_sectors(data, fixture::Sector::mode1)).size(), at % 4 == 0 ? 1u : 0u) << at;
    }
}

// Shapes the rule refuses as they are built: CLUT rows that are no whole
// number of tables, a 24-bit image narrower than a pixel.
TEST(TimRule, ShapesTheConsoleHasNoUseForAreRefusedAsBuilt) {
    const std::pair<TimShape, TimFault> cases[] = {{TimShape{0, 4, 4, true, 12, 1}, TimFault::clutWidth},
                                                   {TimShape{1, 8, 4, true, 16, 1}, TimFault::clutWidth},
                                                   {TimShape{3, 1, 4, false, 0, 0}, TimFault::noPixels}};
    for (const auto& [shape, fault] : cases) {
        EXPECT_EQ(fault_of(tim_bytes(shape, 3)), fault) << "mode " << shape.mode;
    }
}

TEST(TimRule, TakesEveryDepthAndClutsOfSeveralTables) {
    for (const TimShape& s : {fourBit, eightBit, direct15, TimShape{3, 9, 3, false, 0, 0},
                              TimShape{0, 4, 4, true, 48, 3}, TimShape{1, 2, 2, true, 512, 2},
                              TimShape{2, 4, 4, true, 16, 1}}) {
        const Bytes tim = tim_bytes(s, 9);
        const std::vector<kesparo::Tim> found = tims_in(fixture::join({random_bytes(332, 4), tim, random_bytes(50, 5)}));
        ASSERT_EQ(found.size(), 1u) << "mode " << s.mode << " clut width " << s.clutWidth;
        EXPECT_EQ(found[0].start, 332u);
        EXPECT_EQ(found[0].end, 332u + tim.size());
    }
}

// ---------------------------------------------------------------- no false TIMs

// Noise, plain and as raw sectors, holds no TIM; nor does noise where
// every 97th position opens like one (its id and a flags word of each
// kind) and what follows is noise.
TEST(FalseTims, NoneInNoise) {
    Bytes noise = random_bytes(4 << 20, 21);
    EXPECT_TRUE(tims_in(noise).empty());
    for (std::size_t at = 0; at + 8 <= noise.size(); at += 97) {
        set_u32(noise, at, 0x10);
        set_u32(noise, at + 4, static_cast<std::uint32_t>(at / 97 % 16));
    }
    EXPECT_TRUE(tims_in(noise).empty());
    EXPECT_TRUE(tims_in(fixture::raw_sectors(noise, fixture::Sector::mode2Form1)).empty());
}

// ---------------------------------------------------------------- the run

class TimsInARun : public ExtractorInScratchDir {};

// Every depth, written and decoded: the .tim is the TIM's own bytes, the
// .png decodes as the test's own decoder does, through the CLUT's first
// row only (the second row is other noise).
TEST_F(TimsInARun, EveryDepthIsCarvedAndDecoded) {
    const TimShape shapes[] = {{0, 5, 3, true, 16, 2}, {1, 7, 2, true, 256, 2}, {2, 9, 5, false, 0, 0},
                               {3, 10, 4, false, 0, 0}};
    Bytes data = random_bytes(1000, 30);
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < 4; ++k) {
        starts.push_back(data.size());
        const Bytes tim = tim_bytes(shapes[k], 40 + static_cast<unsigned>(k));
        data = fixture::join({data, tim, random_bytes(76 + (4 - tim.size() % 4) % 4, 50)});
    }
    fixture::write_file(dir / "pack.bin", data);
    const fixture::RunResult result = extract({"pack.bin", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(has(result.output, "0 models and 4 TIMs found in ")) << result.output;
    for (std::size_t k = 0; k < 4; ++k) {
        const TimShape& s = shapes[k];
        const std::string stem = "pack-" + hex8(starts[k]);
        const Bytes tim = tim_bytes(s, 40 + static_cast<unsigned>(k));
        EXPECT_EQ(fixture::read_file(dir / "out" / (stem + ".tim")), tim) << stem;
        const Png png = read_png(fixture::read_file(dir / "out" / (stem + ".png")));
        ASSERT_TRUE(png.valid) << stem;
        const std::uint32_t pixels = kesparo::tim_pixel_width(s.mode, s.width);
        EXPECT_EQ(png.width, pixels);
        EXPECT_EQ(png.height, s.height);
        EXPECT_EQ(png.rgba, decoded(s, tim)) << stem;
        const std::string bits[] = {"4", "8", "15", "24"};
        EXPECT_TRUE(has(result.output, stem + ".tim, " + std::to_string(tim.size()) + " bytes; TIM " + bits[k] +
                                           "-bit, " + std::to_string(pixels) + " x " + std::to_string(s.height) +
                                           " pixels; video memory (320, 0)"))
            << result.output;
    }
}

// Data read as it is has the candidates of each stretch the scan goes
// through (256 KB) noted for models and TIMs in one pass: models and TIMs
// across the stretches' and blocks' ends are found, and so are those of a stretch of
// more header ids than are noted (a run of 41 00 00 00), which each
// search then reads itself.
TEST_F(TimsInARun, ModelsAndTimsAtTheEndsOfStretchesAreFoundInPlainData) {
    constexpr std::size_t stretch = 256 * 1024;
    Bytes data = random_bytes(3 * stretch, 90);
    for (std::size_t at = 0; at < stretch; at += 4) {
        set_u32(data, at, 0x41);
    }
    const Bytes model = fixture::sound_model(91);
    const Bytes tim = tim_bytes(eightBit, 92);
    const std::size_t models[] = {200000, 2 * stretch - 20};
    // The third across the end of a block of 64 KB the view reads, the
    // fourth at the data's end.
    const std::size_t tims[] = {stretch - 4096, stretch - 8, 2 * stretch + 65536 - 200, 3 * stretch - tim.size()};
    for (const std::size_t at : models) {
        fixture::put_at(data, at, model);
    }
    for (const std::size_t at : tims) {
        fixture::put_at(data, at, tim);
    }
    fixture::write_file(dir / "pack.bin", data);
    const fixture::RunResult result = extract({"pack.bin"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(has(result.output, "2 models and 4 TIMs found in ")) << result.output;
    for (const std::size_t at : models) {
        EXPECT_TRUE(has(result.output, "pack-" + hex8(at) + ".tmd")) << at << result.output;
    }
    for (const std::size_t at : tims) {
        EXPECT_TRUE(has(result.output, "pack-" + hex8(at) + ".tim")) << at << result.output;
    }
}

// The console's transparency: 0x0000 clear, 0x8000 opaque black with its
// STP bit kept in alpha (254), any other colour opaque (255).
TEST(TimPixels, TransparencyIsTheConsoles) {
    const Bytes row{0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0x1F, 0x80};
    std::uint8_t rgba[16];
    kesparo::decode_tim_row(2, row.data(), 4, nullptr, rgba);
    EXPECT_EQ(Bytes(rgba, rgba + 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 254, 255, 255, 255, 255, 255, 0, 0, 254}));
}

// The PNG's bytes depend only on the pixels and zlib's deflate: the same
// on every system (Windows under Wine too).
TEST(TimPixels, ThePngIsTheSameOnEverySystem) {
    const Bytes tim = tim_bytes(TimShape{1, 64, 64, true, 256, 1}, 61);
    std::FILE* file = fixture::stream_of(tim);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(tim.size()));
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    const kesparo::Tim found = kesparo::check_tim(view, 0);
    ASSERT_TRUE(found.found);
    std::FILE* out = fixture::stream_of({});
    ASSERT_TRUE(kesparo::write_tim_picture(view, found, out));
    const Bytes png = fixture::read_stream(out);
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::uint8_t b : png) {
        hash = (hash ^ b) * 0x100000001b3u;
    }
    EXPECT_EQ(hash, pngDigest) << png.size() << " bytes";
    std::fclose(out);
    kesparo::close_image(image);
    std::fclose(file);
}

// A TIM across a sector's end in a raw disc image is placed by its sector
// and raw offset; one in gzip data by its offset in the data unpacked.
TEST_F(TimsInARun, ArePlacedInRawImagesAndGzipData) {
    const Bytes tim = tim_bytes(eightBit, 70);
    Bytes data = random_bytes(6 * 2048, 71);
    fixture::put_at(data, 2 * 2048 - 100, tim);
    const fixture::RawImage raw = fixture::raw_image(data, {fixture::Sector::mode2Form1});
    fixture::write_file(dir / "disc.bin", raw.bytes);
    fixture::write_file(dir / "data.gz", fixture::gzip_of(data));
    const std::uint64_t rawAt = fixture::raw_offset(raw, 2 * 2048 - 100);
    fixture::RunResult result = extract({"--json", "disc.bin"});
    EXPECT_TRUE(has(result.output, "{\"tim\":{\"name\":\"disc-" + hex8(rawAt) + ".tim\",\"input\":\"disc.bin\","
                                   "\"rawOffset\":" + std::to_string(rawAt) + ",\"sector\":" +
                                   std::to_string(rawAt / 2352) + ",\"path\":null,\"fileOffset\":null,"
                                   "\"systemArea\":false,\"bytes\":" + std::to_string(tim.size()) +
                                   ",\"bits\":8,\"width\":16,\"height\":4,\"vramX\":320,\"vramY\":0,"
                                   "\"clutX\":16,\"clutY\":480,"))
        << result.output;
    result = extract({"data.gz", "out"});
    const std::string name = "data-" + hex8(2 * 2048 - 100) + ".tim";
    EXPECT_TRUE(has(result.output, name + ", " + std::to_string(tim.size()) + " bytes; TIM 8-bit")) << result.output;
    EXPECT_EQ(fixture::read_file(dir / "out" / name), tim);
}

// In an ISO image a TIM is placed in the disc's file that holds it; the
// gallery gives it a card with its picture.
TEST_F(TimsInARun, ArePlacedInTheDiscsFilesAndCardedInTheGallery) {
    const Bytes tim = tim_bytes(fourBit, 80);
    Bytes file = random_bytes(2 * 2048, 81);
    fixture::put_at(file, 1024, tim);
    const Bytes iso = fixture::hand_iso({fixture::directory_record(19, 2 * 2048, 0, "TEX.BIN;1")},
                                        {Bytes(file.begin(), file.begin() + 2048), Bytes(file.begin() + 2048, file.end())});
    fixture::write_file(dir / "game.iso", iso);
    const fixture::RunResult result = extract({"--gallery", "game.iso", "out"});
    EXPECT_EQ(result.status, 0);
    const std::string name = "game-TEX.BIN-" + hex8(1024);
    EXPECT_TRUE(has(result.output, name + ".tim, " + std::to_string(tim.size()) + " bytes  sector 19, /TEX.BIN\n"
                                   "  TIM 4-bit, 16 x 4 pixels; video memory (320, 0); CLUT (16, 480)\n"))
        << result.output;
    const std::string index = fixture::text_of(dir / "out" / "index.html");
    EXPECT_TRUE(has(index, "<img src=\"" + name + ".png\"")) << index;
    EXPECT_TRUE(has(index, "TIM 4-bit, 16 &times; 4 pixels")) << index;
    EXPECT_TRUE(read_png(fixture::read_file(dir / "out" / (name + ".png"))).valid);
}

// A gallery of two inputs, one holding only a TIM: the TIM's input is
// listed with its card, each input's TIMs apart from its models, and the
// header counts both.
TEST_F(TimsInARun, AnInputOfOnlyATimKeepsItsPlaceInTheGallery) {
    Bytes data = random_bytes(4096, 90);
    fixture::put_at(data, 1024, tim_bytes(fourBit, 91));
    fixture::write_file(dir / "tex.bin", data);
    fixture::write_file(dir / "m.tmd", fixture::found_model(1));
    const fixture::RunResult result = extract({"--gallery", "-o", "out", "tex.bin", "m.tmd"});
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string index = fixture::text_of(dir / "out" / "index.html");
    EXPECT_TRUE(has(index, "<li>tex.bin: ")) << index;
    EXPECT_TRUE(has(index, "; 0 models, 1 TIM</li>")) << index;
    EXPECT_TRUE(has(index, "; 1 model</li>")) << index;
    EXPECT_TRUE(has(index, "<p>1 model and 1 TIM found")) << index;
}

}  // namespace
