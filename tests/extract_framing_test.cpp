// How kesparo-extract decides what an input is before it scans it: the
// sector framing told from the bytes (never from runs of one byte that
// only look like Mode 2 subheaders), the packed formats told by the fields
// their headers fix (never by a magic number alone), a CUE track whose
// sheet gives a mode its sectors do not have, and the holes of a sparse
// raw image, which framed reading jumps as plain reading does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "disc_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::hex8;
using fixture::list_files;
using fixture::raw_sectors;
using fixture::random_bytes;
using fixture::read_file;
using fixture::shipped_sample;
using fixture::Sector;
using fixture::write_file;

namespace {

// `bytes` with the model laid over them at `at`.
Bytes with_model_at(Bytes bytes, std::size_t at) {
    std::copy(shipped_sample().begin(), shipped_sample().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytes_of(const char* magic, std::size_t size) { return Bytes(magic, magic + size); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const char* const plainLine = "read as it is, without sector framing";

class Framing : public ExtractorInScratchDir {};

// --- Runs of one byte are no Mode 2 sectors ---------------------------------

// RAM filled with 0xFF, as a console's memory and its save states often
// are: every 2336 bytes stand eight bytes of 0xFF whose copies agree, yet
// no disc writes that subheader, and every model in it is found.
TEST_F(Framing, RamFilledWithFFIsPlainDataAndKeepsItsModels) {
    Bytes ram(2 * 1024 * 1024, 0xFF);
    const std::size_t places[] = {200000, 0x100000 + 3, 0x1C0000 + 1};
    for (std::size_t at : places) {
        ram = with_model_at(ram, at);
    }
    write_file(dir / "ram.bin", ram);
    write_file(dir / "save.gz", fixture::gzip_of(ram));
    fixture::RunResult r = extract({"-o", "out", "ram.bin", "save.gz"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nram.bin: 2097152 bytes, " + std::string(plainLine) + "\n")) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output),
                    "gzip of 2097152 bytes (offsets are in the uncompressed data), " + std::string(plainLine) + "\n"))
        << r.output;
    std::vector<std::string> written;
    for (std::size_t at : places) {
        written.push_back("out/ram-" + hex8(at) + ".tmd");
        written.push_back("out/save-" + hex8(at) + ".tmd");
    }
    written.push_back("ram.bin");
    written.push_back("save.gz");
    std::sort(written.begin(), written.end());
    EXPECT_EQ(list_files(dir), written) << r.output;
}

struct SubheaderCase {
    const char* name;
    Bytes subheader;  // the first four bytes; the copy follows
    bool framed;      // a disc writes it: the file is read as 2336-byte sectors
};

class Subheaders : public Framing, public testing::WithParamInterface<SubheaderCase> {};

// Twenty 2336-byte sectors, each opening with the subheader, the model in
// the data of the first: framed, it lies at 8; plain, at 8 of the file too,
// but the line says which the file was taken for.
TEST_P(Subheaders, AreTakenForSectorsOnlyWhenADiscWritesThem) {
    const SubheaderCase& c = GetParam();
    Bytes image;
    for (unsigned n = 0; n < 20; ++n) {
        Bytes sector = join(join(c.subheader, c.subheader), random_bytes(2328, n));
        image = join(image, sector);
    }
    write_file(dir / "s.bin", with_model_at(image, 8));
    fixture::RunResult r = extract({"s.bin"});
    const std::string line = c.framed ? "\ns.bin: 46720 bytes, Mode 2 sectors of 2336 bytes"
                                      : "\ns.bin: 46720 bytes, " + std::string(plainLine) + "\n";
    EXPECT_TRUE(has(r.output, line)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Subheaders,
    testing::Values(SubheaderCase{"AllFF", Bytes(4, 0xFF), false},
                    SubheaderCase{"ChannelAbove31", Bytes{0, 32, 0x08, 0}, false},
                    SubheaderCase{"VideoAndData", Bytes{0, 1, 0x0A, 0}, false},
                    SubheaderCase{"AudioAndVideoInForm2", Bytes{1, 1, 0x26, 1}, false},
                    SubheaderCase{"DataWithACoding", Bytes{0, 0, 0x08, 1}, false},
                    SubheaderCase{"RunOf08", Bytes(4, 0x08), false},
                    SubheaderCase{"RunOf19", Bytes(4, 0x19), false},
                    SubheaderCase{"Data", Bytes{0, 0, 0x08, 0}, true},
                    SubheaderCase{"DataEndOfRecordOnChannel31", Bytes{1, 31, 0x89, 0}, true},
                    SubheaderCase{"RealTimeAudioInForm2", Bytes{1, 1, 0x64, 1}, true},
                    SubheaderCase{"VideoInForm2", Bytes{1, 2, 0x62, 0x0F}, true}),
    fixture::CaseName());

// 400 sectors of 2336 bytes are read 512 KiB at a time, about 224 sectors
// a read: sector numbers run on from one read to the next, so a model in
// sector 300 is named by its offset in the file and placed in sector 300.
TEST_F(Framing, Mode2SectorNumbersRunOnAcrossReads) {
    const std::size_t at = 300 * 2048 + 100;
    write_file(dir / "m.bin", fixture::mode2_sectors(with_model_at(random_bytes(400 * 2048, 3), at)));
    fixture::RunResult r = extract({"m.bin"});
    EXPECT_TRUE(has(r.output, "\nm.bin: 934400 bytes, Mode 2 sectors of 2336 bytes")) << r.output;
    EXPECT_TRUE(has(r.output, "\nm-" + hex8(300 * 2336 + 8 + 100) + ".tmd, 340 bytes  sector 300;")) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in ")) << r.output;
}

// --- A magic number alone makes no packed image -----------------------------

struct MagicCase {
    const char* name;
    Bytes head;  // the file's first bytes, before the data holding the model
};

class MagicAlone : public Framing, public testing::WithParamInterface<MagicCase> {};

// Plain data that merely opens with a format's magic number is scanned as
// any file is, given and in a folder's walk alike.
TEST_P(MagicAlone, IsScannedAsPlainData) {
    const MagicCase& c = GetParam();
    std::filesystem::create_directory(dir / "walk");
    const Bytes file = join(c.head, with_model_at(random_bytes(4096, 7), 100));
    write_file(dir / "walk" / "x.bin", file);
    const std::string name = "x-" + hex8(c.head.size() + 100) + ".tmd";
    fixture::RunResult given = extract({"walk/x.bin", "out"});
    EXPECT_EQ(given.status, 0) << given.output;
    EXPECT_TRUE(has(given.output, "\n" + name + ", ")) << given.output;
    fixture::RunResult walked = extract({"walk", "walked"});
    EXPECT_EQ(walked.status, 0) << walked.output;
    EXPECT_FALSE(has(walked.output, "skipped")) << walked.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"out/" + name, "walk/x.bin", "walked/x.bin-" + hex8(c.head.size() + 100) + ".tmd"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MagicAlone,
    testing::Values(
        MagicCase{"GzipOfAnotherMethod", Bytes{0x1F, 0x8B, 0x07, 0x00}},
        MagicCase{"GzipWithReservedFlags", Bytes{0x1F, 0x8B, 0x08, 0xE0}},
        MagicCase{"ZipOfAnUndefinedMethod", bytes_of("PK\3\4\x14\0\0\0\x7F\x7F", 10)},
        MagicCase{"ZipOfAnImpossibleVersion", bytes_of("PK\3\4\xFF\xFF\0\0\x08\0", 10)},
        MagicCase{"ZipWithReservedFlags", bytes_of("PK\3\4\x14\0\0\xC0\x08\0", 10)},
        MagicCase{"ZipStoredOfTwoSizes",
                  bytes_of("PK\3\4\x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\0\0\0\x20\0\0\0\1\0\0\0x", 31)},
        MagicCase{"ZipEntryRunningPastTheEnd",
                  bytes_of("PK\3\4\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\x7F\0\0\0\x7F\1\0\0\0x", 31)},
        MagicCase{"ZipEntryWithoutAName", bytes_of("PK\3\4\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\1\0\0\0\1\0\0\0\0\0\0\0", 30)},
        MagicCase{"EmptyZipWithEntries", bytes_of("PK\5\6\0\0\0\0\1\0\1\0\0\0\0\0\0\0\0\0\0\0", 22)},
        MagicCase{"EmptyZipWithDataAfterIt", bytes_of("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22)},
        MagicCase{"SpanningMarkerAlone", bytes_of("PK\7\x08junk", 8)},
        MagicCase{"PbpOfNoVersion", join(bytes_of("\0PBP\xFF\xFF\xFF\xFF", 8), Bytes(32, 0x28))},
        MagicCase{"PbpPartPastTheEnd",
                  join(bytes_of("\0PBP\0\0\1\0\x28\0\0\0", 12), join(Bytes(24, 0x30), bytes_of("\0\0\0\x7F", 4)))},
        MagicCase{"EcmWithoutItsEnd", bytes_of("ECM\0\1", 5)},
        MagicCase{"ZstdWithItsReservedBit", bytes_of("\x28\xB5\x2F\xFD\x08", 5)}),
    fixture::CaseName());

// --- A CUE track whose mode its sectors contradict --------------------------

struct ModeCase {
    const char* name;
    const char* mode;  // as the sheet gives it
    Bytes bin;
    std::uint64_t at;  // where the model lies in the BIN
    const char* note;
};

class ContradictedModes : public Framing, public testing::WithParamInterface<ModeCase> {};

// The track is read in the framing its sectors show, with a note; in a
// folder's walk too, where the BIN is scanned through its sheet only. Each
// model spans two sectors, so that only the framing found puts it back
// together.
TEST_P(ContradictedModes, AreReadAsTheSectorsShowWithANote) {
    const ModeCase& c = GetParam();
    std::filesystem::create_directory(dir / "disc");
    write_file(dir / "disc" / "game.cue",
               text(std::string("FILE \"game.bin\" BINARY\n  TRACK 01 ") + c.mode + "\n    INDEX 01 00:00:00\n"));
    write_file(dir / "disc" / "game.bin", c.bin);
    const std::string name = "game-" + hex8(c.at) + ".tmd";
    const std::string note = std::string("\n  the sheet says ") + c.mode + ", but the sectors are " + c.note;
    fixture::RunResult r = extract({"disc/game.cue", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, note)) << r.output;
    fixture::RunResult walked = extract({"disc", "walked"});
    EXPECT_EQ(walked.status, 0) << walked.output;
    EXPECT_TRUE(has(walked.output, note)) << walked.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"disc/game.bin", "disc/game.cue", "models/" + name,
                                                         "walked/game.bin-" + hex8(c.at) + ".tmd"}))
        << walked.output;
    EXPECT_EQ(read_file(dir / "models" / name), shipped_sample());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContradictedModes,
    testing::Values(ModeCase{"Mode1CookedOverRawMode2", "MODE1/2048",
                             raw_sectors(with_model_at(random_bytes(10 * 2048, 1), 2048 - 100), Sector::mode2Form1),
                             24 + 2048 - 100, "raw CD sectors of 2352 bytes"},
                    ModeCase{"RawOverCooked", "MODE2/2352", with_model_at(random_bytes(10 * 2048, 2), 2352 - 100),
                             2352 - 100, "2048 bytes of data each"},
                    ModeCase{"Mode2Of2336OverRawMode1", "MODE2/2336",
                             raw_sectors(with_model_at(random_bytes(10 * 2048, 3), 2048 - 100), Sector::mode1),
                             16 + 2048 - 100, "raw CD sectors of 2352 bytes"}),
    fixture::CaseName());

// --- Holes in a sparse raw image --------------------------------------------

#if !defined(_WIN32)
// 100 GB of hole between two raw tracks' worth of sectors: framed reading
// counts the hole's sectors as sectors without sync without reading them,
// so the run takes no longer than the data around the hole does, and the
// model after it is placed by its offset past the hole.
TEST_F(Framing, ASparseRawImagesHoleIsJumped) {
    const Bytes head = raw_sectors(with_model_at(random_bytes(64 * 2048, 4), 300), Sector::mode1);
    const Bytes tail = raw_sectors(with_model_at(random_bytes(4 * 2048, 5), 700), Sector::mode1);
    const std::uint64_t holeSectors = (100ull << 30) / 2352;
    const std::uint64_t tailAt = head.size() + holeSectors * 2352;
    write_file(dir / "sparse.bin", head);
    std::filesystem::resize_file(dir / "sparse.bin", tailAt);
    std::FILE* out = std::fopen((dir / "sparse.bin").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fseek(out, 0, SEEK_END), 0);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), out), tail.size());
    ASSERT_EQ(std::fclose(out), 0);
    const auto started = std::chrono::steady_clock::now();
    fixture::RunResult r = extract({"sparse.bin"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), ", raw CD sectors of 2352 bytes: " + std::to_string(68 + holeSectors) +
                                  " sectors, 68 Form 1, 0 Form 2 skipped, " + std::to_string(holeSectors) +
                                  " without sync"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\nsparse-" + hex8(16 + 300) + ".tmd, ")) << r.output;
    EXPECT_TRUE(has(r.output, "\nsparse-" + hex8(tailAt + 16 + 700) + ".tmd, ")) << r.output;
    EXPECT_LT(seconds, 10.0) << "the hole was read";
}
#endif

}  // namespace
