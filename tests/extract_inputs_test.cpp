// kesparo-extract's inputs beyond a plain image: gzip files (save states
// with a header before the RAM, raw images, several members, damage, data
// that unpacks without end), CUE sheets in the forms they come in (with an
// audio track holding model bytes that must not be found) and the sheets
// that make no sense, and the packed image types it names instead of
// reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "disc_fixture.h"
#include "extract/unpack/unpack.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::gzip_of;
using fixture::has;
using fixture::hex8;
using fixture::list_files;
using fixture::raw_sectors;
using fixture::read_file;
using fixture::shipped_sample;
using fixture::Sector;
using fixture::write_file;

namespace {

Bytes filler(std::size_t count, unsigned salt) {
    Bytes bytes(count);
    std::uint32_t state = 0x9E3779B9u * (salt + 1);
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// count bytes of filler with the model at `at`.
Bytes with_model(std::size_t count, std::size_t at, unsigned salt = 1) {
    Bytes bytes = filler(count, salt);
    std::copy(shipped_sample().begin(), shipped_sample().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Inputs : public ExtractorInScratchDir {};

// --- gzip -----------------------------------------------------------------

struct GzipCase {
    const char* name;
    Bytes file;               // the gzip file
    std::string modelName;    // the one model found
    const char* line;         // the input's line, after "NAME: SIZE bytes, "
    const char* note;         // a note the report has, or ""
};

class Gzip : public Inputs, public testing::WithParamInterface<GzipCase> {};

TEST_P(Gzip, IsScannedAsItsUncompressedData) {
    const GzipCase& c = GetParam();
    write_file(dir / "save.gz", c.file);
    fixture::RunResult r = extract({"save.gz", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), "\nsave.gz: " + std::to_string(c.file.size()) + " bytes, " + c.line))
        << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), fixture::unwrapped(c.note))) << r.output;
    EXPECT_TRUE(has(r.output, "\n" + c.modelName + ", ")) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"models/" + c.modelName, "save.gz"}));
    EXPECT_EQ(read_file(dir / "models" / c.modelName), shipped_sample());
}

GzipCase save_state() {
    // A state file's own header, then the 2 MB of main RAM with a model in it.
    Bytes state = join(text("EMULATOR STATE v1"), Bytes(0x1000 - 17, 0));
    state = join(state, with_model(2 * 1024 * 1024, 0x5678));
    return {"SaveStateWithAHeaderBeforeTheRam", gzip_of(state), "save-00006678.tmd",
            "gzip of 2101248 bytes (offsets are in the uncompressed data), read as it is, without sector framing", ""};
}

GzipCase raw_image() {
    Bytes raw = raw_sectors(with_model(8 * 2048, 3000), Sector::mode2Form1);
    const std::uint64_t at = 2352 + 24 + (3000 - 2048);
    return {"RawImage", gzip_of(raw), "save-" + hex8(at) + ".tmd",
            "gzip of 18816 bytes (offsets are in the uncompressed data), raw CD sectors of 2352 bytes: 8 sectors, 8 "
            "Form 1, 0 Form 2 skipped, 0 without sync",
            ""};
}

GzipCase two_members() {
    // The model starts in the first member and ends in the second.
    Bytes data = with_model(10000, 5000 - 100);
    Bytes first(data.begin(), data.begin() + 5000), second(data.begin() + 5000, data.end());
    return {"TwoMembersAndZerosAfter", join(join(gzip_of(first), gzip_of(second)), Bytes(512, 0)),
            "save-00001324.tmd",
            "gzip of 10000 bytes (offsets are in the uncompressed data), read as it is, without sector framing",
            "\n  gzip: the last 512 bytes are not gzip data, and ignored\n"};
}

GzipCase damaged() {
    // The model lies early; bytes changed further on stop the inflation.
    std::string words;
    for (int i = 0; words.size() < 600000; ++i) {
        words += std::to_string(i * 7919 % 1000) + " models in memory ";
    }
    Bytes data = join(with_model(4096, 100), text(words));
    Bytes file = gzip_of(data);
    for (std::size_t i = file.size() / 2; i < file.size() / 2 + 64; ++i) {
        file[i] = static_cast<std::uint8_t>(file[i] ^ 0xA5);
    }
    return {"DamagedHalfWay", file, "save-00000064.tmd", "gzip of ", "\n  gzip: the gzip data is damaged at byte "};
}

// A stored member of exactly `size` bytes, of filler.
Bytes member_of_size(std::size_t size, std::size_t& unpacked) {
    unpacked = size - 30;
    for (;;) {
        Bytes member = gzip_of(filler(unpacked, 6), 0);
        if (member.size() == size) {
            return member;
        }
        unpacked = unpacked + size - member.size();
    }
}

// The reader takes the file in blocks of 64 KiB: a second member whose
// header starts at the last byte of a block, the rest in the next.
GzipCase member_at_a_blocks_last_byte(const char* name, std::size_t firstSize) {
    std::size_t unpacked = 0;
    Bytes first = member_of_size(firstSize, unpacked);
    return {name, join(first, gzip_of(with_model(3000, 100))), "save-" + hex8(unpacked + 100) + ".tmd",
            "gzip of ", ""};
}

GzipCase cut_inside_the_compressed_data() {
    std::string words;
    for (int i = 0; words.size() < 200000; ++i) {
        words += std::to_string(i * 7919 % 1000) + " models in memory ";
    }
    Bytes file = gzip_of(join(with_model(4096, 100), text(words)));
    file.resize(file.size() / 2);
    return {"CutInsideTheCompressedData", file, "save-00000064.tmd", "gzip of ",
            "\n  gzip: the gzip data is damaged at byte "};
}

INSTANTIATE_TEST_SUITE_P(Cases, Gzip,
                         testing::Values(save_state(), raw_image(), two_members(), damaged(),
                                         member_at_a_blocks_last_byte("SecondMemberAtByte65535", 65535),
                                         member_at_a_blocks_last_byte("SecondMemberAtByte131071", 131071),
                                         cut_inside_the_compressed_data()),
                         fixture::CaseName());

// A gzip header over data that does not inflate from its start: the file's
// own bytes are scanned, and the note says why.
TEST_F(Inputs, GzipDamagedFromItsStartIsScannedAsItIs) {
    write_file(dir / "bad.gz", join(Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}, with_model(4096, 90, 3)));
    fixture::RunResult r = extract({"bad.gz", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nbad.gz: 4106 bytes, read as it is, without sector framing\n  gzip: nothing unpacks "
                              "(at byte "))
        << r.output;
    EXPECT_TRUE(has(r.output, " scanned as it is\n")) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"bad.gz", "models/bad-" + hex8(100) + ".tmd"}));
}

#if !defined(_WIN32)
// Past the 8 MB kept in memory the data goes to a scratch file in TMPDIR,
// which has no name while the run lasts and none after it.
TEST_F(Inputs, LargeGzipGoesThroughAScratchFileThatIsGoneAfter) {
    const std::size_t size = 20 * 1024 * 1024, at = 19 * 1024 * 1024 + 7;
    Bytes data(size, 0);
    std::copy(shipped_sample().begin(), shipped_sample().end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    write_file(dir / "big.gz", gzip_of(data));
    std::filesystem::create_directory(dir / "tmp");
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fixture::RunResult r = extract({"big.gz"});
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nbig-" + hex8(at) + ".tmd, ")) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.gz"}));
    // A TMPDIR where nothing can be made: the folder and what is wrong with it.
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    fixture::RunResult noRoom = extract({"big.gz"});
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(noRoom.status, 73);
    EXPECT_TRUE(has(fixture::unwrapped(noRoom.output), "\nERROR: cannot unpack big.gz in the temporary folder " +
                                                           (dir / "missing").string() +
                                                           ": No such file or directory\n"))
        << noRoom.output;
}

// A model that is written goes through a scratch copy in TMPDIR too, never
// in a folder the user did not name.
TEST_F(Inputs, AWrittenModelsScratchCopyIsMadeInTmpdir) {
    write_file(dir / "p.bin", with_model(4096, 100));
    std::filesystem::create_directory(dir / "tmp");
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fixture::RunResult r = extract({"p.bin", "models"});
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    fixture::RunResult noRoom = extract({"p.bin", "again"});
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"models/p-" + hex8(100) + ".tmd", "p.bin"}));
    EXPECT_EQ(noRoom.status, 73);
    EXPECT_TRUE(has(noRoom.output, "\nERROR: no room for a scratch copy of p-" + hex8(100) + ".tmd\n"))
        << noRoom.output;
}
#endif

// The limit cuts off data that unpacks without end; the run's own limit is
// 16 GiB, so a smaller one stands in for it here.
TEST(GzipLimit, CutsTheDataOffAndSaysSo) {
    const Bytes zeros(3 * 1024 * 1024 + 5, 0);
    std::FILE* in = fixture::stream_of(gzip_of(zeros));
    kesparo::Gunzipped data = kesparo::gunzip(in, 1024 * 1024);
    std::fclose(in);
    EXPECT_TRUE(data.cutOff);
    EXPECT_FALSE(data.damaged);
    EXPECT_EQ(data.length, 1024u * 1024u);
    ASSERT_NE(data.stream, nullptr);
    EXPECT_EQ(fixture::read_stream(data.stream), Bytes(1024 * 1024, 0));
    kesparo::close_gunzipped(data);
    EXPECT_EQ(kesparo::gunzip_limit_note(kesparo::gunzipLimit),
              "the data unpacks to more than 16 GiB, more than any disc or RAM image holds: it is scanned no further");
}

// --- Images it cannot read -------------------------------------------------

struct PackedCase {
    const char* name;
    const char* file;
    Bytes head;
    int status;
    const char* says;
    Bytes tail = {};  // after the filler: an ECM image's end record
};

class Packed : public Inputs, public testing::WithParamInterface<PackedCase> {};

TEST_P(Packed, IsNamedWithTheProgramThatUnpacksIt) {
    const PackedCase& c = GetParam();
    std::filesystem::create_directory(dir / "dl");
    write_file(dir / "dl" / c.file, join(join(c.head, filler(3000, 5)), c.tail));
    fixture::RunResult r = extract({std::string("dl/") + c.file, "models"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    if (c.status == 65) {
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{std::string("dl/") + c.file}));  // no folder made
    }
}

Bytes bytes_of(const char* magic, std::size_t size) { return Bytes(magic, magic + size); }

// A zip entry's local header: version 2.0, deflated, 100 bytes of data
// for 200, named game.bin.
const Bytes zipEntry = bytes_of("PK\3\4\x14\0\0\0\x08\0\0\0\0\0\0\0\0\0\x64\0\0\0\xC8\0\0\0\x08\0\0\0game.bin", 38);
// A PBP header: version 1.0, PARAM.SFO right after it, the other parts after that.
const Bytes pbpHeader = bytes_of("\0PBP\0\0\1\0\x28\0\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0\2\0\0", 40);

INSTANTIATE_TEST_SUITE_P(
    Cases, Packed,
    testing::Values(
        // CHD images are read (extract_chd_test.cpp), but not those before version 5.
        PackedCase{"Chd", "Game One.chd", bytes_of("MComprHD\0\0\0\x6C\0\0\0\4", 16), 65,
                   "\nERROR: dl/Game One.chd is a CHD image of version 4; kesparo-extract reads\n"
                   "  version 5, which chdman has written since MAME 0.146 (chdman copy makes one\n"
                   "  from it)\n\n"},
        PackedCase{"Zip", "game.zip", zipEntry, 65, "    unzip dl/game.zip\n"},
        // The end record alone, its comment the 3000 bytes after it.
        PackedCase{"EmptyZip", "empty.zip", join(bytes_of("PK\5\6", 4), join(Bytes(16, 0), Bytes{0xB8, 0x0B})), 65,
                   "    unzip dl/empty.zip\n"},
        PackedCase{"SpannedZip", "part.zip", join(bytes_of("PK\7\x08", 4), zipEntry), 65, "    unzip dl/part.zip\n"},
        PackedCase{"SevenZip", "game.7z", bytes_of("7z\xBC\xAF\x27\x1C\0\4", 8), 65, "    7z x dl/game.7z\n"},
        PackedCase{"Rar4", "game.rar", bytes_of("Rar!\x1A\x07\0", 7), 65, "    unrar x dl/game.rar\n"},
        PackedCase{"Rar5", "game5.rar", bytes_of("Rar!\x1A\x07\1\0", 8), 65, "    unrar x dl/game5.rar\n"},
        PackedCase{"Xz", "game.bin.xz", bytes_of("\xFD" "7zXZ\0\0\4", 8), 65,
                   "    unxz -c dl/game.bin.xz > dl/game.bin\n    kesparo-extract dl/game.bin\n"},
#if !defined(KESPARO_HAVE_ZSTD)
        // Built without libzstd (Windows), zstd data is named with its unpacker.
        PackedCase{"Zstd", "game.bin.zst", bytes_of("\x28\xB5\x2F\xFD\x24\0", 6), 65,
                   "ERROR: dl/game.bin.zst is zstd data, which kesparo-extract does not read. Unpack\n  it first, "
                   "then scan what it holds:\n    zstd -d -c dl/game.bin.zst > dl/game.bin\n    kesparo-extract "
                   "dl/game.bin\n"},
#endif
        PackedCase{"Bzip2", "game.bz2", bytes_of("BZh91AY&SY", 10), 65,
                   "    bunzip2 -c dl/game.bz2 > dl/game\n    kesparo-extract dl/game\n"},
        // DATA.PSAR holds neither PSISOIMG nor PSTITLEIMG.
        PackedCase{"PbpOfNoDisc", "EBOOT.PBP", pbpHeader, 65,
                   "ERROR: dl/EBOOT.PBP is a PBP file that holds no PlayStation disc image (a\n"
                   "  PlayStation Portable program), which kesparo-extract does not read. There is\n"
                   "  no disc image in it to scan.\n"},
        // A quote in the name is closed, escaped and opened again.
        PackedCase{"QuoteInTheName", "Bob's.7z", bytes_of("7z\xBC\xAF\x27\x1C\0\4", 8), 65,
                   "    7z x 'dl/Bob'\\''s.7z'\n"},
        // Near misses are scanned as any file is.
        PackedCase{"ThreeLettersOfBzip2", "bzh.bin", bytes_of("BZh9 not bzip2", 14), 1, "\n0 models found in "},
        PackedCase{"RarOfAnotherVersion", "rar.bin", bytes_of("Rar!\x1A\x07\x02", 7), 1, "\n0 models found in "}),
    fixture::CaseName());

// In a folder's walk each input is taken as it would be alone, but an image
// it cannot read or a sheet that makes no sense gets a note and the walk
// goes on; a file a sheet names is scanned through the sheet only, named as
// a file met in the walk is.
TEST_F(Inputs, AWalkNotesWhatItCannotReadAndScansASheetsFilesOnce) {
    std::filesystem::create_directories(dir / "discs" / "sub");
    write_file(dir / "discs" / "sub" / "game.bin", join(with_model(4096, 100), filler(2352 * 2, 4)));
    write_file(dir / "discs" / "sub" / "game.cue",
               text("FILE game.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n"
                    "  INDEX 01 00:00:02\n"));
    write_file(dir / "discs" / "a.chd", bytes_of("MComprHD\0\0\0\x7C", 12));
    write_file(dir / "discs" / "b.gz", gzip_of(with_model(3000, 7)));
    write_file(dir / "discs" / "broken.cue", text("TRACK 01 AUDIO\n"));
    fixture::RunResult r = extract({"discs", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\ndiscs/a.chd: a CHD image that cannot be read: its header ends early, skipped\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\ndiscs/broken.cue: a CUE sheet whose line 1 makes no sense (a TRACK before any\n"
                              "  FILE), skipped\n"));
    EXPECT_FALSE(has(r.output, "\ndiscs/sub/game.bin: 8800 bytes")) << "scanned on its own too";
    EXPECT_TRUE(has(r.output, "\n2 models found in 2 files (2 unreadable), 7096 bytes scanned")) << r.output;
    EXPECT_EQ(list_files(dir / "out"), (std::vector<std::string>{"b.gz-00000007.tmd", "sub_game.bin-00000064.tmd"}));
}

// Of several inputs given, an image that cannot be read is an error for
// that input only; the run's status is the scan's.
TEST_F(Inputs, APackedImageAmongSeveralInputsLeavesTheRunItsStatus) {
    write_file(dir / "a.7z", bytes_of("7z\xBC\xAF\x27\x1C\0\4", 8));
    write_file(dir / "b.bin", with_model(5000, 40));
    fixture::RunResult r = extract({"-o", "out", "a.7z", "b.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR: a.7z is a 7z archive, which kesparo-extract does not read. Unpack it\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in 1 file (1 unreadable), 5000 bytes scanned")) << r.output;
}

// --- CUE sheets ------------------------------------------------------------

struct SheetFile {
    const char* name;
    Bytes bytes;
};

struct CueCase {
    const char* name;
    std::string sheet;
    std::vector<SheetFile> files;  // beside the sheet, in disc/
    std::vector<std::string> models;
    std::vector<std::string> says;
};

class CueSheets : public Inputs, public testing::WithParamInterface<CueCase> {};

TEST_P(CueSheets, ScanTheDataTracksOnlyWithTheirFraming) {
    const CueCase& c = GetParam();
    std::filesystem::create_directory(dir / "disc");
    write_file(dir / "disc" / "game.cue", text(c.sheet));
    std::vector<std::string> left{"disc/game.cue"};
    for (const SheetFile& file : c.files) {
        write_file(dir / "disc" / file.name, file.bytes);
        left.push_back(std::string("disc/") + file.name);
    }
    fixture::RunResult r = extract({"disc/game.cue", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : c.says) {
        EXPECT_TRUE(has(fixture::unwrapped(r.output), fixture::unwrapped(line))) << line << "\n" << r.output;
    }
    for (const std::string& name : c.models) {
        left.push_back("models/" + name);
        EXPECT_EQ(read_file(dir / "models" / name), shipped_sample()) << name;
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_files(dir), left) << r.output;
}

// Audio that holds a model's bytes, laid out as a raw Mode 1 sector would
// be: read by its looks it would be data.
Bytes audio_with_model(std::size_t sectors) {
    Bytes audio = raw_sectors(with_model(2048, 0, 9), Sector::mode1);
    return join(audio, filler((sectors - 1) * 2352, 8));
}

CueCase raw_mode2_and_audio() {
    Bytes bin = join(raw_sectors(with_model(10 * 2048, 2048 + 100), Sector::mode2Form1), audio_with_model(4));
    return {"RawMode2ThenAudioInOneFile",
            "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
            "    INDEX 00 00:00:08\n    INDEX 01 00:00:10\n",
            {{"game.bin", bin}},
            {"game-" + hex8(2352 + 24 + 100) + ".tmd"},
            {"\ndisc/game.cue: 128 bytes, CUE sheet of 1 file and 2 tracks\n  track 02 AUDIO of disc/game.bin: not "
             "data, skipped\n\ndisc/game.bin: 23520 bytes, track 01 MODE2/2352 from byte 0, raw CD sectors of 2352 "
             "bytes: 10 sectors, 10 Form 1, 0 Form 2 skipped, 0 without sync\n",
             "\n1 model found in 20480 bytes scanned, "}};
}

CueCase cooked_then_audio_crlf() {
    // Five 2048-byte sectors, then audio: the audio track starts at frame 5,
    // byte 5 x 2048.
    Bytes bin = join(with_model(5 * 2048, 5000), join(text("RIFF"), audio_with_model(3)));
    return {"CookedMode1ThenAudioWithCrLfUnquotedAndLowerCase",
            "REM made by hand\r\nCATALOG 0000000000000\r\nfile game.bin binary\r\n  track 01 mode1/2048\r\n"
            "    index 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    PREGAP 00:02:00\r\n"
            "    INDEX 01 00:00:05\r\n",
            {{"game.bin", bin}},
            {"game-00001388.tmd"},
            {"\ndisc/game.bin: 10240 bytes, track 01 MODE1/2048 from byte 0, read as it is, without sector framing\n",
             "\n1 model found in 10240 bytes scanned, "}};
}

CueCase track_per_file() {
    return {"ATrackPerFileWithSpacesAWaveAndMode2Sectors",
            "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
            "FILE \"Game (Track 2).wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE Game Track 3.bin BINARY\n  TRACK 03 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n",
            {{"Game (Track 1).bin", fixture::mode2_sectors(with_model(3 * 2048, 10))},
             {"Game Track 3.bin", join(audio_with_model(2), raw_sectors(with_model(2048, 20), Sector::mode1))}},
            {"Game (Track 1)-00000012.tmd", "Game Track 3-" + hex8(2 * 2352 + 16 + 20) + ".tmd"},
            {"\n  disc/Game (Track 2).wav: a WAVE file, skipped\n",
             "\ndisc/Game (Track 1).bin: 7008 bytes, track 01 MODE2/2336 from byte 0, Mode 2 sectors of 2336 bytes",
             "\ndisc/Game Track 3.bin: 2352 bytes, track 03 MODE1/2352 from byte 4704, raw CD sectors of 2352 bytes: 1 "
             "sector, 1 Form 1"}};
}

CueCase byte_order_mark() {
    return {"AUtf8ByteOrderMarkIsSkipped",
            "\xEF\xBB\xBF" "FILE game.bin BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
            {{"game.bin", with_model(4 * 2048, 300)}},
            {"game-0000012c.tmd"},
            {"\ndisc/game.bin: 8192 bytes, track 01 MODE1/2048 from byte 0, read as it is"}};
}

INSTANTIATE_TEST_SUITE_P(Forms, CueSheets,
                         testing::Values(raw_mode2_and_audio(), cooked_then_audio_crlf(), track_per_file(),
                                         byte_order_mark()),
                         fixture::CaseName());

// A sheet's name ends in .cue in any case.
TEST_F(Inputs, ASheetNamedInCapitalsIsReadAsOne) {
    write_file(dir / "GAME.CUE", text("FILE game.bin BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"));
    write_file(dir / "game.bin", with_model(4 * 2048, 300));
    fixture::RunResult r = extract({"GAME.CUE", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nGAME.CUE: 65 bytes, CUE sheet of 1 file and 1 track\n")) << r.output;
    EXPECT_EQ(list_files(dir / "models"), (std::vector<std::string>{"game-0000012c.tmd"}));
}

// In a walk, the files a sheet names are scanned through it alone; a sheet
// that cannot be read claims none of them, and a file the sheet skips (a
// WAVE file) is still met in the walk.
TEST_F(Inputs, AWalkScansOnItsOwnWhatASheetDoesNotRead) {
    std::filesystem::create_directory(dir / "discs");
    write_file(dir / "discs" / "a.bin", with_model(4096, 100));
    write_file(dir / "discs" / "broken.cue",
               text("FILE a.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                    "FILE none.bin BINARY\n TRACK 02 MODE1/2048\n  INDEX 01 00:00:00\n"));
    write_file(dir / "discs" / "b.bin", with_model(4096, 200));
    write_file(dir / "discs" / "music.wav", with_model(4096, 300));
    write_file(dir / "discs" / "good.cue",
               text("FILE b.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                    "FILE music.wav WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"));
    fixture::RunResult r = extract({"discs", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\ndiscs/broken.cue: ")) << r.output;
    EXPECT_EQ(list_files(dir / "out"), (std::vector<std::string>{"a.bin-00000064.tmd", "b.bin-000000c8.tmd",
                                                                 "music.wav-0000012c.tmd"}))
        << r.output;
}

struct BadSheetCase {
    const char* name;
    std::string sheet;
    int status;
    std::string says;
};

class BadSheets : public Inputs, public testing::WithParamInterface<BadSheetCase> {};

TEST_P(BadSheets, StopBeforeAnythingIsWritten) {
    const BadSheetCase& c = GetParam();
    write_file(dir / "game.cue", text(c.sheet));
    write_file(dir / "game.bin", with_model(4096, 0));
    fixture::RunResult r = extract({"game.cue", "models"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"game.bin", "game.cue"}));
}

std::string many_tracks() {
    std::string sheet = "FILE game.bin BINARY\n";
    for (int n = 1; n <= 100; ++n) {
        sheet += "TRACK " + std::to_string(n % 100 == 0 ? 99 : n) + " MODE1/2048\nINDEX 01 " + std::to_string(n) +
                 ":00:00\n";
    }
    return sheet;
}

const std::string goodStart = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2048\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSheets,
    testing::Values(
        BadSheetCase{"MissingBin", "FILE \"none.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 66,
                     "\nERROR opening none.bin (named in game.cue line 1)\n"},
        BadSheetCase{"TrackBeforeFile", "REM x\nTRACK 01 MODE1/2352\n", 65,
                     "\nERROR: game.cue line 2 makes no sense: a TRACK before any FILE\n  TRACK 01 MODE1/2352\n"},
        BadSheetCase{"UnknownMode", "FILE game.bin BINARY\nTRACK 01 MODE3/2352\n", 65,
                     "line 2 makes no sense: an unknown track mode MODE3/2352\n"},
        BadSheetCase{"SixtyOneSeconds", goodStart + "INDEX 01 00:61:00\n", 65, "line 3 makes no sense: an INDEX line"},
        BadSheetCase{"SixtySeconds", goodStart + "INDEX 01 00:60:00\n", 65, "line 3 makes no sense: an INDEX line"},
        BadSheetCase{"NoIndex01", goodStart + "INDEX 00 00:00:00\n", 65,
                     "line 2 makes no sense: a TRACK without INDEX 01, which says\n  where it starts\n"},
        BadSheetCase{"TracksOutOfOrder",
                     goodStart + "INDEX 01 00:00:09\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n", 65,
                     "line 5 makes no sense: a track that starts before the one before\n  it\n"},
        BadSheetCase{"QuoteNeverClosed", "FILE \"game.bin BINARY\n", 65, "line 1 makes no sense: a quote"},
        BadSheetCase{"NoFileAtAll", "REM nothing here\n", 65,
                     "\nERROR: game.cue makes no sense as a CUE sheet: no FILE line\n"},
        BadSheetCase{"BinaryBytes", std::string("\x41\0\0\0\x01\0", 6), 65,
                     "line 1 makes no sense: a control character: this is not text\n"},
        BadSheetCase{"HundredTracks", many_tracks(), 65, "line 200 makes no sense: more than 99 tracks\n"},
        BadSheetCase{"OverAMegabyte", std::string(kesparo::cueMaxBytes + 1, '\n'), 65,
                     "makes no sense as a CUE sheet: over 1 MB, more than any CUE\n  sheet holds\n"}),
    fixture::CaseName());

#if !defined(_WIN32)
// On a file system where case counts, the file the sheet meant is there
// under another case: the message says so.
TEST_F(Inputs, ASheetNamingItsBinInAnotherCaseIsToldOfIt) {
    write_file(dir / "game.cue", text("FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"));
    write_file(dir / "game.bin", with_model(4096, 0));
    fixture::RunResult r = extract({"game.cue", "models"});
    EXPECT_EQ(r.status, 66);
    EXPECT_TRUE(has(r.output, "\nERROR opening GAME.BIN (named in game.cue line 1)\n  game.bin is there: names must "
                              "match in case\n"))
        << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"game.bin", "game.cue"}));
}
#endif

}  // namespace
