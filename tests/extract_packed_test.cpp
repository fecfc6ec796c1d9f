// kesparo-extract's packed inputs read as the data they stand for: ECM
// images and the discs of PBP files, each decoded to the raw image it was
// made from and listed as that image is, model for model; zstd data and
// RetroArch's RZIP save states, read as gzip data is; and the damaged,
// cut and hostile forms of each, which end with a note and never a hang.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc_fixture.h"
#include "extract/source/source.h"
#include "packed_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::list_files;
using fixture::read_file;
using fixture::Sector;
using fixture::write_file;

namespace {

// 64 KB of data with four models, one across two sectors, in sectors of
// every kind an ECM record keeps (and audio, which it keeps as bytes).
fixture::RawImage game_image(int salt) {
    Bytes data(64 * 1024, 0);
    for (std::size_t k = 0; k < data.size(); ++k) {
        data[k] = static_cast<std::uint8_t>((k * 7 + static_cast<std::size_t>(salt)) % 251);
    }
    const std::size_t at[] = {100, 3 * 2048 - 40, 9 * 2048 + 500, 30 * 2048 + 8};
    for (std::size_t k = 0; k < 4; ++k) {
        fixture::put_at(data, at[k], fixture::found_model(salt * 10 + static_cast<int>(k)));
    }
    fixture::RawImage image = fixture::raw_image(
        data, {Sector::mode1, Sector::mode2Form1, Sector::mode2Form2, Sector::mode1, Sector::audio, Sector::mode2Form1});
    image.bytes = fixture::with_edc_and_ecc(image.bytes);
    return image;
}

// The report's lines for the models, and the files written, of one run
// into OUTDIR "out" (removed after), with the input's own name left out.
struct Listing {
    int status;
    std::vector<std::string> modelLines;
    std::vector<std::string> files;
    std::vector<Bytes> contents;
    std::string output;
};

class Packed : public ExtractorInScratchDir {
protected:
    Listing listing(const std::vector<std::string>& inputs) {
        std::vector<std::string> arguments = {"-o", "out"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        fixture::RunResult r = extract(arguments);
        Listing l{r.status, {}, list_files(dir / "out"), {}, r.output};
        std::size_t from = 0;
        while (from < r.output.size()) {
            const std::size_t end = std::min(r.output.find('\n', from), r.output.size());
            const std::string line = r.output.substr(from, end - from);
            if (line.find(".tmd") != std::string::npos || line.find(".tim") != std::string::npos) {
                l.modelLines.push_back(line);
            }
            from = end + 1;
        }
        for (const std::string& file : l.files) {
            l.contents.push_back(read_file(dir / "out" / file));
        }
        std::filesystem::remove_all(dir / "out");
        return l;
    }
    void expect_same_listing(const Listing& packed, const Listing& plain) {
        EXPECT_EQ(packed.status, plain.status) << packed.output;
        EXPECT_EQ(packed.modelLines, plain.modelLines) << packed.output << plain.output;
        EXPECT_EQ(packed.files, plain.files);
        EXPECT_TRUE(packed.contents == plain.contents);
        EXPECT_FALSE(plain.files.empty());
    }
};

// --- Decoded byte for byte -------------------------------------------------

Bytes decoded_ecm(const Bytes& file, kesparo::Unecming& work) {
    std::FILE* in = fixture::stream_of(file);
    kesparo::unecm_start(work, in, kesparo::gunzipLimit);
    while (kesparo::unecm_more(work, 1 << 20)) {
    }
    kesparo::Gunzipped data = kesparo::unecm_finish(work);
    Bytes bytes = data.stream != nullptr ? fixture::read_stream(data.stream) : Bytes{};
    bytes.resize(data.length);
    kesparo::close_gunzipped(data);
    std::fclose(in);
    return bytes;
}

// Every sector comes back as it was: sync, header, subheader, EDC and ECC
// rebuilt by the program's code as the fixture reckoned them on its own.
TEST_F(Packed, EcmDecodesToItsRawImageByteForByte) {
    const Bytes raw = game_image(1).bytes;
    const Bytes ecm = fixture::ecm_of(raw);
    // 16 Mode 1 and 16 Form 1 sectors, each about 300 bytes shorter as a record.
    ASSERT_LT(ecm.size(), raw.size() - 9000) << "each sector a record of its type";
    kesparo::Unecming work{};
    EXPECT_TRUE(decoded_ecm(ecm, work) == raw);
    EXPECT_FALSE(work.checkFails);
    EXPECT_TRUE(work.ended);
}

// --- Listed as the raw image -------------------------------------------------

struct SameCase {
    const char* name;
    const char* file;
    Bytes (*make)(const Bytes& raw);
};

class SameAsRaw : public Packed, public testing::WithParamInterface<SameCase> {};

TEST_P(SameAsRaw, ListsTheRawImagesModels) {
    const Bytes raw = game_image(2).bytes;
    write_file(dir / "game.bin", raw);
    const Listing plain = listing({"game.bin"});
    std::filesystem::remove(dir / "game.bin");
    write_file(dir / GetParam().file, GetParam().make(raw));
    const Listing packed = listing({GetParam().file});
    expect_same_listing(packed, plain);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{GetParam().file}));
    EXPECT_EQ(plain.modelLines.size(), 8u) << plain.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameAsRaw,
    testing::Values(SameCase{"Ecm", "game.ecm", [](const Bytes& raw) { return fixture::ecm_of(raw); }},
                    SameCase{"PbpDeflated", "game.pbp", [](const Bytes& raw) { return fixture::pbp_of({{raw}}); }},
                    SameCase{"PbpStored", "game.pbp",
                             [](const Bytes& raw) { return fixture::pbp_of({{raw, true}}); }},
                    // Without a lead-out the last block's padding is scanned too.
                    SameCase{"PbpWithoutItsSize", "game.pbp",
                             [](const Bytes& raw) { return fixture::pbp_of({{raw, false, false}}); }},
#if defined(KESPARO_HAVE_ZSTD)
                    SameCase{"Zstd", "game.zst", [](const Bytes& raw) { return fixture::zstd_of(raw); }},
                    SameCase{"ZstdFrames", "game.zst",
                             [](const Bytes& raw) {
                                 Bytes one = fixture::zstd_of(Bytes(raw.begin(), raw.begin() + 40000));
                                 const Bytes two = fixture::zstd_of(Bytes(raw.begin() + 40000, raw.end()));
                                 one.insert(one.end(), two.begin(), two.end());
                                 return one;
                             }},
#endif
                    SameCase{"Rzip", "game.state", [](const Bytes& raw) { return fixture::rzip_of(raw, 10000); }}),
    fixture::CaseName());

// A PBP of two discs lists each as its own raw image, named apart.
TEST_F(Packed, EachDiscOfAPbpIsNamedApart) {
    const Bytes one = game_image(3).bytes;
    const Bytes two = game_image(4).bytes;
    write_file(dir / "game-disc1.bin", one);
    write_file(dir / "game-disc2.bin", two);
    const Listing plain = listing({"game-disc1.bin", "game-disc2.bin"});
    std::filesystem::remove(dir / "game-disc1.bin");
    std::filesystem::remove(dir / "game-disc2.bin");
    write_file(dir / "game.pbp", fixture::pbp_of({{one}, {two}}));
    const Listing packed = listing({"game.pbp"});
    expect_same_listing(packed, plain);
    EXPECT_TRUE(has(packed.output, "\ngame.pbp: ")) << packed.output;
    EXPECT_TRUE(has(fixture::unwrapped(packed.output), "PBP disc 2 of 2, ")) << packed.output;
    EXPECT_EQ(plain.files.size(), 8u);
    EXPECT_TRUE(has(packed.files[4], "game-disc2-")) << packed.files[4];
}

}  // namespace
