// CHD CD images as MAME's chdman makes them from the tests' own raw
// images: each codec chdman offers lists the same models as the CUE/BIN it
// was made from, at the same offsets and sectors; a damaged hunk is noted
// and the rest scanned; images kesparo-extract cannot read (a hard disk,
// another version, a parent, a size no CD has, a cut header) end with 65.
// Skipped, and said, where chdman is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "disc_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::random_bytes;
using fixture::read_file;
using fixture::Sector;
using fixture::shipped_sample;
using fixture::write_file;

namespace {

bool chdman_there() { return std::system("chdman --help > /dev/null 2>&1") != 127; }

int shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// Data holding the sample model at each place given.
Bytes data_with_models(std::size_t size, const std::vector<std::size_t>& places, unsigned seed) {
    Bytes data = random_bytes(size, seed);
    for (std::size_t at : places) {
        std::copy(shipped_sample().begin(), shipped_sample().end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return data;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The listing from the first model on, without the summary's time.
std::string models_part(const std::string& output) {
    const std::size_t from = output.find("\ngame-");
    const std::size_t to = output.rfind(" scanned, ");
    return from == std::string::npos || to == std::string::npos || to < from ? "" : output.substr(from, to - from);
}

// An audio track chdman compresses as any sound: a slow wave.
Bytes audio_track(std::size_t sectors) {
    Bytes bytes(sectors * 2352);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<std::uint8_t>((k / 2) % 64 < 32 ? (k / 2) % 32 : 31 - (k / 2) % 32);
    }
    return bytes;
}

// The error-correcting codes of each raw sector (ECMA-130 annex A: P over
// 86 columns of 24 bytes, Q over 52 diagonals of 43, from byte 12, a Mode
// 2 header taken as zeros), which chdman leaves out of a sector whose
// codes hold and the reader must make again for the hunk's CRC16.
void put_ecc(std::uint8_t* sector) {
    std::uint8_t forward[256];
    std::uint8_t backward[256];
    for (unsigned k = 0; k < 256; ++k) {
        forward[k] = static_cast<std::uint8_t>((k << 1) ^ ((k & 0x80) != 0 ? 0x11D : 0));
        backward[k ^ forward[k]] = static_cast<std::uint8_t>(k);
    }
    std::uint8_t header[4];
    std::copy_n(sector + 12, 4, header);
    if (sector[15] == 2) {
        std::fill_n(sector + 12, 4, 0);
    }
    struct Code { unsigned majors, minors, majorStep, minorStep, at; };
    for (const Code code : {Code{86, 24, 2, 86, 2076}, Code{52, 43, 86, 88, 2248}}) {
        for (unsigned major = 0; major < code.majors; ++major) {
            std::uint8_t a = 0;
            std::uint8_t b = 0;
            for (unsigned minor = 0; minor < code.minors; ++minor) {
                const unsigned index = ((major >> 1) * code.majorStep + (major & 1) + minor * code.minorStep) %
                                       (code.majors * code.minors);
                a = forward[a ^ sector[12 + index]];
                b ^= sector[12 + index];
            }
            a = backward[forward[a] ^ b];
            sector[code.at + major] = a;
            sector[code.at + code.majors + major] = static_cast<std::uint8_t>(a ^ b);
        }
    }
    std::copy_n(header, 4, sector + 12);
}

class Chd : public ExtractorInScratchDir {
protected:
    void SetUp() override {
        ExtractorInScratchDir::SetUp();
        if (!chdman_there()) {
            GTEST_SKIP() << "chdman (Debian package mame-tools) is not installed: no CHD fixtures";
        }
    }

    // game.bin (and audio.bin) with their sheet game.cue, and game.chd made
    // from them. chdman 0.251 writes some maps it cannot read back itself
    // (its own `chdman info` fails on them), mostly short ones: the data
    // track grows by a hunk of sectors until chdman can.
    bool make_disc(const Bytes& data, const std::vector<Sector>& pattern, const std::string& codecs,
                   std::size_t audioSectors = 0) {
        std::string sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 " +
                            std::string(pattern[0] == Sector::mode1 ? "MODE1/2352" : "MODE2/2352") +
                            "\n    INDEX 01 00:00:00\n";
        if (audioSectors > 0) {
            sheet += "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
            write_file(dir / "audio.bin", audio_track(audioSectors));
        }
        write_file(dir / "game.cue", text(sheet));
        for (std::size_t pad = 0; pad < 16; ++pad) {
            Bytes padded = data;
            padded.resize(data.size() + pad * 8 * 2048);
            write_file(dir / "game.bin", fixture::raw_image(padded, pattern).bytes);
            const std::string chd = (dir / "game.chd").string();
            if (shell("chdman createcd -f -i " + (dir / "game.cue").string() + " -o " + chd + " -c " + codecs) != 0) {
                return false;
            }
            if (shell("chdman info -i " + chd) == 0) {
                return true;
            }
        }
        ADD_FAILURE() << "chdman cannot read any CHD it made of these tracks";
        return false;
    }

    // The CHD's listing against the sheet's.
    void expect_same_listing(std::size_t models) {
        fixture::RunResult sheet = extract({"game.cue"});
        fixture::RunResult chd = extract({"game.chd"});
        EXPECT_EQ(sheet.status, 0) << sheet.output;
        EXPECT_EQ(chd.status, 0) << chd.output;
        EXPECT_FALSE(has(chd.output, "\n  chd: ")) << chd.output;
        EXPECT_TRUE(has(chd.output, "\n" + std::to_string(models) + " models found in ")) << chd.output;
        EXPECT_EQ(models_part(chd.output), models_part(sheet.output)) << chd.output << sheet.output;
    }

    std::uint64_t field(const Bytes& bytes, std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int k = 0; k < count; ++k) {
            value = value << 8 | bytes[at + static_cast<std::size_t>(k)];
        }
        return value;
    }
};

struct CodecCase {
    const char* name;
    const char* codecs;
    std::vector<Sector> pattern;
    std::size_t audioSectors;
};

class ChdCodecs : public Chd, public testing::WithParamInterface<CodecCase> {};

// Models that span sectors and hunks (of 8 sectors), in Mode 1 and Mode 2
// Form 1 tracks, Form 2 sectors between; and after the data, an audio track
// that chdman compresses with FLAC and that is not scanned.
TEST_P(ChdCodecs, ListTheModelsOfTheImageTheyWereMadeFrom) {
    const CodecCase& c = GetParam();
    const Bytes data = data_with_models(40 * 2048, {100, 2048 * 7 + 1900, 2048 * 20 + 5, 2048 * 39 - 400}, 11);
    if (!make_disc(data, c.pattern, c.codecs, c.audioSectors)) {
        GTEST_SKIP() << "this chdman does not offer " << c.codecs;
    }
    expect_same_listing(4);
    if (c.audioSectors > 0) {
        EXPECT_TRUE(has(extract({"game.chd"}).output, "\n  track 02 AUDIO: not data, skipped\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChdCodecs,
    testing::Values(CodecCase{"CdlzMode2", "cdlz", {Sector::mode2Form1, Sector::mode2Form2}, 0},
                    CodecCase{"CdzlMode1", "cdzl", {Sector::mode1}, 0},
                    CodecCase{"CdzsMode2", "cdzs", {Sector::mode2Form1}, 0},
                    CodecCase{"Uncompressed", "none", {Sector::mode1}, 0},
                    CodecCase{"AllWithFlacAudio", "cdlz,cdzl,cdfl", {Sector::mode2Form1}, 64}),
    fixture::CaseName());

// A Mode 2 track, an audio track and a Mode 1 track with a pregap of 10
// sectors in its BIN: each data track is read with its own framing, from
// its INDEX 01, offsets in its own BIN's sectors; the second data track's
// models are named game-track03 where its BIN names them game2.
TEST_F(Chd, EachDataTrackIsReadAsItsBin) {
    write_file(dir / "game2.bin", fixture::raw_image(data_with_models(30 * 2048, {2048 * 12 + 9, 2048 * 25}, 16),
                                                     {Sector::mode1})
                                      .bytes);
    write_file(dir / "audio.bin", audio_track(150 + 64));
    bool made = false;
    for (std::size_t pad = 0; pad < 16 && !made; ++pad) {
        write_file(dir / "game.bin", fixture::raw_image(data_with_models((40 + 8 * pad) * 2048, {5000}, 15),
                                                        {Sector::mode2Form1}).bytes);
        write_file(dir / "game.cue",
                   text("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                        "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                        "FILE \"game2.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 00 00:00:00\n"
                        "    INDEX 01 00:00:10\n"));
        const std::string chd = (dir / "game.chd").string();
        ASSERT_EQ(shell("chdman createcd -f -i " + (dir / "game.cue").string() + " -o " + chd), 0);
        made = shell("chdman info -i " + chd) == 0;
    }
    ASSERT_TRUE(made) << "chdman cannot read any CHD it made of these tracks";
    fixture::RunResult sheet = extract({"game.cue"});
    fixture::RunResult chd = extract({"game.chd"});
    EXPECT_EQ(chd.status, 0) << chd.output;
    EXPECT_TRUE(has(chd.output, "\n3 models found in ")) << chd.output;
    EXPECT_TRUE(has(chd.output, "CHD track 03 MODE1_RAW of 20 sectors after a pregap of\n  10 (")) << chd.output;
    std::string expected = models_part(sheet.output);
    for (std::size_t at = expected.find("game2-"); at != std::string::npos; at = expected.find("game2-", at)) {
        expected.replace(at, 6, "game-track03-");
    }
    std::string found = models_part(chd.output);
    EXPECT_EQ(found.substr(found.rfind("\ngame-track03-")), expected.substr(expected.rfind("\ngame-track03-")))
        << chd.output << sheet.output;
    EXPECT_EQ(found.substr(0, found.find("\n", 1)), expected.substr(0, expected.find("\n", 1)));
}

// One game kept twice in a folder, as CUE/BIN and as CHD: a walk lists
// its models once for each, named after each file.
TEST_F(Chd, AWalkListsTheGameOnceAsCueBinAndOnceAsChd) {
    const Bytes data = data_with_models(40 * 2048, {100, 2048 * 20 + 5}, 17);
    ASSERT_TRUE(make_disc(data, {Sector::mode2Form1}, "cdlz"));
    std::filesystem::create_directory(dir / "games");
    for (const char* name : {"game.bin", "game.cue", "game.chd"}) {
        std::filesystem::rename(dir / name, dir / "games" / name);
    }
    fixture::RunResult r = extract({"games", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\n4 models found in 2 files, ")) << r.output;
    const std::vector<std::string> written = fixture::list_files(dir / "out");
    ASSERT_EQ(written.size(), 4u) << r.output;
    EXPECT_EQ(written[0].substr(0, 9), "game.bin-");
    EXPECT_EQ(written[2].substr(0, 9), "game.chd-");
    EXPECT_EQ(written[0].substr(9), written[2].substr(9));
    EXPECT_EQ(written[1].substr(9), written[3].substr(9));
}

// Sectors whose codes hold, which chdman stores without sync and codes
// (the first hunk's flags say so): rebuilt, they pass the hunks' checks,
// and the listing is the BIN's.
TEST_F(Chd, SectorsChdmanStoresWithoutTheirCodesAreRebuilt) {
    for (const Sector kind : {Sector::mode1, Sector::mode2Form1}) {
        const Bytes data = data_with_models(200 * 2048, {100, 2048 * 90 + 7, 2048 * 150 + 2040}, 18);
        ASSERT_TRUE(make_disc(data, {kind}, "cdlz"));
        Bytes bin = read_file(dir / "game.bin");
        for (std::size_t at = 0; at < bin.size(); at += 2352) {
            put_ecc(&bin[at]);
        }
        write_file(dir / "game.bin", bin);
        ASSERT_EQ(shell("chdman createcd -f -i " + (dir / "game.cue").string() + " -o " + (dir / "game.chd").string() +
                        " -c cdlz"), 0);
        const Bytes chd = read_file(dir / "game.chd");
        const std::size_t firstHunk = static_cast<std::size_t>(field(chd, static_cast<std::size_t>(field(chd, 40, 8)) + 4, 6));
        EXPECT_EQ(chd[firstHunk], 0xFF) << "chdman kept the codes of the first hunk's sectors";
        expect_same_listing(3);
    }
}

// A byte changed in the first hunk's compressed data: that hunk is noted,
// naming the file, and the models of the hunks after it are all found.
TEST_F(Chd, DamagedHunkIsNotedAndTheRestScanned) {
    const Bytes data = data_with_models(40 * 2048, {100, 2048 * 20 + 5, 2048 * 30}, 12);
    ASSERT_TRUE(make_disc(data, {Sector::mode1}, "cdzl"));
    Bytes chd = read_file(dir / "game.chd");
    const std::size_t firstHunk = static_cast<std::size_t>(field(chd, static_cast<std::size_t>(field(chd, 40, 8)) + 4, 6));
    chd[firstHunk + 40] ^= 0x55;
    write_file(dir / "game.chd", chd);
    fixture::RunResult r = extract({"game.chd"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "game.chd: ")) << r.output;
    EXPECT_TRUE(has(r.output, "  chd: hunk 0 (sectors 0-7) ")) << r.output;
    EXPECT_TRUE(has(r.output, "\n2 models found in ")) << r.output;
}

// A file cut inside its hunks: what lies in the file is scanned, the rest
// is noted as past its end.
TEST_F(Chd, CutFileScansWhatItHolds) {
    const Bytes data = data_with_models(64 * 2048, {100, 2048 * 60}, 13);
    ASSERT_TRUE(make_disc(data, {Sector::mode1}, "none"));
    Bytes chd = read_file(dir / "game.chd");
    chd.resize(chd.size() / 2);
    write_file(dir / "game.chd", chd);
    fixture::RunResult r = extract({"game.chd"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "lies past the file's end")) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in ")) << r.output;
}

struct RefusedCase {
    const char* name;
    std::size_t at;   // a field of the header changed, with the bytes given
    Bytes bytes;
    std::size_t cutTo;  // 0: not cut
    const char* says;
};

class ChdRefused : public Chd, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ChdRefused, EndsWith65SayingWhy) {
    const RefusedCase& c = GetParam();
    ASSERT_TRUE(make_disc(data_with_models(16 * 2048, {100}, 14), {Sector::mode1}, "cdlz"));
    Bytes chd = read_file(dir / "game.chd");
    std::copy(c.bytes.begin(), c.bytes.end(), chd.begin() + static_cast<std::ptrdiff_t>(c.at));
    if (c.cutTo > 0) {
        chd.resize(c.cutTo);
    }
    write_file(dir / "game.chd", chd);
    fixture::RunResult r = extract({"game.chd", "out"});
    EXPECT_EQ(r.status, 65) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    EXPECT_TRUE(fixture::list_files(dir / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChdRefused,
    testing::Values(
        RefusedCase{"Version4", 12, {0, 0, 0, 4}, 0,
                    "\nERROR: game.chd is a CHD image of version 4; kesparo-extract reads version 5,"},
        RefusedCase{"Parent", 110, {1}, 0, "\nERROR: game.chd is a CHD image that holds only what differs from its"},
        RefusedCase{"LogicalSizePastAnyCd", 32, {0, 0, 1, 0, 0, 0, 0, 0}, 0,
                    "\nERROR: game.chd is a CHD image that cannot be read: it claims 1099511627776\n  bytes in "
                    "hunks of 19584, more than any CD holds\n"},
        RefusedCase{"MapPastTheFile", 40, {0, 0, 0, 0, 0x7F, 0, 0, 0}, 0, "cannot be read: its hunk map lies past the"},
        RefusedCase{"CutHeader", 0, {}, 100,
                    "\nERROR: game.chd is a CHD image that cannot be read: its header ends early\n"}),
    fixture::CaseName());

TEST_F(Chd, HardDiskImageEndsWith65) {
    ASSERT_EQ(shell("chdman createhd -f -s 1048576 -c none -o " + (dir / "disk.chd").string()), 0);
    fixture::RunResult r = extract({"disk.chd"});
    EXPECT_EQ(r.status, 65) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR: disk.chd is a hard-disk CHD image; kesparo-extract reads CD images")) << r.output;
}

}  // namespace
