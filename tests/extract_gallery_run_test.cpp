// kesparo-extract's gallery across a run: one run at a time in an OUTDIR,
// an earlier gallery's pages, the run's inputs where the gallery writes,
// pages titled by their own cards, several inputs with their framing and
// volume, models found more than once, and the marks and counts of models
// kesparo stops on whose convertible copy converts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "disc_fixture.h"
#include "extract/output/output.h"
#include "extract/source/source.h"
#include "platform.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::list_files;
using fixture::put_at;
using fixture::text_of;
using fixture::write_file;

namespace {

class GalleryRun : public ExtractorInScratchDir {};

Bytes converting_model() { return fixture::found_model(1); }

Bytes shipped_sample() {
    return fixture::read_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd");  // stops at object 1, packet 2
}

// `count` models kesparo converts, each unlike the others (salted), with a
// byte between them.
Bytes pack_of(int count, int salt = 0) {
    Bytes pack;
    for (int i = 0; i < count; ++i) {
        const Bytes model = fixture::found_model(salt + i);
        pack.insert(pack.end(), model.begin(), model.end());
        pack.push_back(0xEE);
    }
    return pack;
}

// A cooked ISO 9660 image named GAMEDISC: the sample in the system area and
// the converting model at 0x100 of the file MODEL.BIN (sector 19).
Bytes disc() {
    Bytes iso(20 * 2048, 0);
    put_at(iso, 0x40, shipped_sample());
    const Bytes root = fixture::directory_record(18, 2048, fixture::folderFlag, std::string(1, '\0'), 0);
    put_at(iso, 16 * 2048, fixture::primary_volume_descriptor("GAMEDISC", root));
    put_at(iso, 17 * 2048, fixture::descriptor_terminator());
    put_at(iso, 18 * 2048,
           fixture::join({root, fixture::directory_record(18, 2048, fixture::folderFlag, std::string(1, '\1'), 0),
                          fixture::directory_record(19, 2048, 0, "MODEL.BIN;1", 0)}));
    put_at(iso, 19 * 2048 + 0x100, converting_model());
    return iso;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string title_of(const std::string& page) {
    const std::size_t from = page.find("<title>") + 7;
    return page.substr(from, page.find("</title>") - from);
}

// ---------------------------------------------------------------- one run at a time

// While another run holds OUTDIR's gallery, a run writes nothing there; it
// goes on once the other lets go (removing the lock file, as a run does),
// and leaves no lock file behind.
TEST_F(GalleryRun, WaitsWhileAnotherRunHoldsTheOutputFoldersGallery) {
    write_file(dir / "m.tmd", converting_model());
    std::filesystem::create_directories(dir / "out");
    const std::string lockName = (dir / "out" / kesparo::galleryLockName).string();
    std::FILE* held = kesparo::open_shared_file(lockName.c_str()).stream;
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(kesparo::lock_stream(held, false), kesparo::LockOutcome::locked);
    std::vector<std::string> whileHeld;
    std::thread other;
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    options.started = [&](std::function<void()>) {
        other = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            whileHeld = list_files(dir / "out");
            kesparo::remove_name(lockName.c_str());
            std::fclose(held);
        });
    };
    fixture::RunResult r = fixture::run_program(dir, {"--gallery", "m.tmd", "out"}, options);
    other.join();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(whileHeld, (std::vector<std::string>{kesparo::galleryLockName})) << "nothing written while held";
    EXPECT_EQ(list_files(dir / "out"), (std::vector<std::string>{"index.html", "m-00000000.svg", "m-00000000.tmd"}));
    // Said when the run found the lock taken (it may have started after it
    // was let go, on a slow machine).
    std::string errors = r.errors;
    std::erase(errors, '\r');  // Windows line ends
    EXPECT_TRUE(errors.empty() || errors == "note: another run is writing a gallery in out; waiting for it\n") << errors;
}

// ---------------------------------------------------------------- an earlier gallery

TEST_F(GalleryRun, ARunRemovesThePagesAnEarlierGalleryHasPastItsLast) {
    write_file(dir / "many.bin", pack_of(450));
    ASSERT_EQ(extract({"--gallery", "many.bin", "out"}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "out" / "page-003.html"));
    write_file(dir / "some.bin", pack_of(201, 1000));
    fixture::RunResult r = extract({"--gallery", "some.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "page-002.html"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "page-003.html")) << "unlinked, left from the earlier run";
    EXPECT_TRUE(has(title_of(text_of(dir / "out" / "page-002.html")), "some.bin")) << "this run's page";
    EXPECT_EQ(list_files(dir / "out").size(), 2 * 450u + 2 * 201u + 2);
}

// ---------------------------------------------------------------- inputs in OUTDIR

struct InOutdirCase {
    const char* name;
    const char* inputAt;    // in OUTDIR, holding no model
    int status;
    const char* message;    // in the output; empty for none
};

class InputsInOutdir : public ExtractorInScratchDir, public testing::WithParamInterface<InOutdirCase> {};

TEST_P(InputsInOutdir, AreNeverReplacedOrRemoved) {
    const InOutdirCase& c = GetParam();
    write_file(dir / "many.bin", pack_of(450));
    ASSERT_EQ(extract({"--gallery", "many.bin", "out"}).status, 0) << "an earlier gallery of three pages";
    const Bytes input(3000, 0x5A);
    write_file(dir / "out" / c.inputAt, input);
    write_file(dir / "m.tmd", converting_model());
    const std::string shown = std::string("out/") + c.inputAt;
    fixture::RunResult r = extract({"--gallery", "-o", "out", "m.tmd", shown});
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(fixture::read_file(dir / "out" / c.inputAt), input) << "the input is as it was";
    if (*c.message != '\0') {
        EXPECT_TRUE(has(r.output, c.message)) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputsInOutdir,
    testing::Values(
        InOutdirCase{"AtTheIndex", "index.html", 73, "\nERROR: out/index.html would overwrite out/index.html\n"},
        // A page past this run's last, which an earlier gallery's would be removed.
        InOutdirCase{"AtAnEarlierGallerysLaterPage", "page-002.html", 0, ""}),
    fixture::CaseName());

// ---------------------------------------------------------------- titles

// Each page is titled by the input its own cards come from: page 2 holds
// only a.bin's, though b.bin's first card comes right after it.
TEST_F(GalleryRun, EachPageIsTitledByTheInputsOfItsCards) {
    write_file(dir / "a.bin", pack_of(400));
    write_file(dir / "b.bin", pack_of(2, 1000));
    fixture::RunResult r = extract({"--gallery", "-o", "out", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(title_of(text_of(dir / "out" / "page-002.html")), "a.bin: models 201 to 400");
    EXPECT_EQ(title_of(text_of(dir / "out" / "page-003.html")), "b.bin: models 401 to 402");
    EXPECT_EQ(title_of(text_of(dir / "out" / "index.html")), "2 inputs: TMD models");

    write_file(dir / "c.bin", pack_of(150, 2000));
    r = extract({"--gallery", "-o", "out2", "c.bin", "b.bin"});
    EXPECT_EQ(title_of(text_of(dir / "out2" / "index.html")), "2 inputs: TMD models");
    EXPECT_TRUE(has(text_of(dir / "out2" / "index.html"), "<li>c.bin: ")) << "one page, two inputs";
}

// ---------------------------------------------------------------- several inputs

// Each input that holds a model with its framing and volume, the others
// counted; each card names its input; a model whose bytes are found again
// says how often, and links the first.
TEST_F(GalleryRun, SeveralInputsGiveEachInputsFramingAndMarkAModelFoundAgain) {
    write_file(dir / "disc.iso", disc());
    write_file(dir / "m.tmd", converting_model());
    write_file(dir / "empty.bin", Bytes(4096, 0));
    fixture::RunResult r = extract({"--gallery", "-o", "out", "disc.iso", "empty.bin", "m.tmd"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string index = text_of(dir / "out" / "index.html");
    EXPECT_TRUE(has(index, "<header><h1>3 inputs</h1>\n<ul class=\"inputs\">\n"
                           "<li>disc.iso: read as it is, without sector framing; ISO 9660 volume "
                           "&quot;GAMEDISC&quot;; 2 models</li>\n"
                           "<li>m.tmd: read as it is, without sector framing; 1 model</li>\n</ul>\n"
                           "<p>1 more input holds no model</p>\n"))
        << index;
    EXPECT_EQ(count_of(index, "<p class=\"input\">from disc.iso</p>"), 2u) << index;
    EXPECT_EQ(count_of(index, "<p class=\"input\">from m.tmd</p>"), 1u) << index;
    const std::string first = "disc-MODEL.BIN-00000100.tmd";
    EXPECT_TRUE(has(index, "<p class=\"again\">the same bytes are found 2 times in this run</p>")) << index;
    EXPECT_TRUE(has(index, "<p class=\"input\">from m.tmd</p>\n<p class=\"again\">the same bytes as <a href=\"" +
                               first + "\">" + first + "</a>, found 2 times in this run</p>"))
        << index;
    EXPECT_EQ(count_of(index, "class=\"again\""), 2u) << "the sample is found once";
}

// The hash is 64-bit FNV-1a over the bytes as carved: the same wherever the
// model lies, another for a model one byte apart.
TEST(ModelHash, IsFnv1aOfTheCarvedBytesWhereverTheyLie) {
    auto hash_at = [](const Bytes& data, std::uint64_t at) {
        std::FILE* stream = fixture::stream_of(data);
        kesparo::Image image = kesparo::open_image(stream, static_cast<std::int64_t>(data.size()));
        kesparo::DataView view{};
        kesparo::start_view(view, image);
        const kesparo::Model model = kesparo::find_model(view, 0);
        EXPECT_TRUE(model.found && model.start == at);
        const std::uint64_t hash = kesparo::model_hash(view, model);
        std::fclose(stream);
        return hash;
    };
    const Bytes model = converting_model();
    std::uint64_t expected = 0xCBF29CE484222325u;
    for (std::uint8_t byte : model) {
        expected = (expected ^ byte) * 0x100000001B3u;
    }
    Bytes later(1000, 0xEE);
    later.insert(later.end(), model.begin(), model.end());
    EXPECT_EQ(hash_at(model, 0), expected);
    EXPECT_EQ(hash_at(later, 1000), expected);
    EXPECT_NE(hash_at(fixture::found_model(2), 0), expected);
}

// ---------------------------------------------------------------- stops and copies

// A card's LightWave files go by their numbers.
TEST_F(GalleryRun, ACardListsItsLightWaveFilesByNumber) {
    const Bytes triangle = fixture::three_packets()[0];
    write_file(dir / "m.tmd", fixture::model_of({fixture::ModelObject{4, 1, {triangle}}, fixture::ModelObject{4, 1, {triangle}}}));
    fixture::RunResult r = extract({"--gallery", "--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(text_of(dir / "out" / "index.html"),
                    "<p class=\"files\">LightWave objects <a href=\"m-00000000_001.lwo\">1</a> "
                    "<a href=\"m-00000000_002.lwo\">2</a></p>"))
        << text_of(dir / "out" / "index.html");
}

// --lwo on a model kesparo stops on hints at --convertible; with it, the
// copies that convert are counted, and the card is not marked a stop.
TEST_F(GalleryRun, AStopWhoseCopyConvertsIsHintedCountedAndNotMarked) {
    write_file(dir / "s.tmd", shipped_sample());
    fixture::RunResult r = extract({"--lwo", "s.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "  stops with status 6 at object 1, packet 2\n    out/s-00000000.tmd\n"
                              "  note: --convertible writes a copy of it that kesparo converts whole\n"))
        << r.output;

    r = extract({"--lwo", "--convertible", "--gallery", "s.tmd", "out2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "note: --convertible")) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), ": 1 stops with status 6; 1 copy converts\n")) << r.output;
    const std::string index = text_of(dir / "out2" / "index.html");
    EXPECT_TRUE(has(index, "<article class=\"card converts\">")) << index;
    EXPECT_FALSE(has(index, "card stops")) << index;
    EXPECT_TRUE(has(index, "<p class=\"verdict\">the copy converts</p>")) << index;
    EXPECT_TRUE(has(index, "<p>1 model found: 1 stops with status 6; 1 copy converts</p>")) << index;
}

// A run that could read no input writes no gallery and says nothing of one.
TEST_F(GalleryRun, NoGalleryWhenNoInputIsThere) {
    fixture::RunResult r = extract({"--gallery", "missing.tmd", "out"});
    EXPECT_EQ(r.status, 66) << r.output;
    EXPECT_FALSE(has(r.output, "ERROR writing")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
