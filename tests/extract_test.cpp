// kesparo-extract: every framing, models that span sectors or stand
// unaligned or back to back, names and file offsets on ISO 9660 discs
// (checked against isoinfo's listing where it is installed), a hostile file
// system, and every status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "disc_fixture.h"
#include "extract/scan/scan.h"
#include "scratch_dir.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using fixture::Bytes;
using fixture::directory_record;
using fixture::folderFlag;
using fixture::hand_iso;
using fixture::has;
using fixture::hex8;
using fixture::list_files;
using fixture::one_object_model;
using fixture::random_bytes;
using fixture::raw_image;
using fixture::raw_offset;
using fixture::RawImage;
using fixture::read_file;
using fixture::real_model;
using fixture::Sector;
using fixture::write_file;

namespace {

using fixture::unwrapped;

// Each test writes images into a scratch folder, runs the extractor there with names relative to
// that folder, and checks the exit status, the report text and the carved files byte for byte.
// Expected output names are computed from where a test put its models: the image's stem, a file
// name when the disc has one, and an offset in hex. The inputs must be on disk before a run
// starts, and folders left by an earlier run count in the next listing. Parameterised fixtures
// derive from this one, so their cases share the same scratch folder handling.
class Extract : public ExtractorInScratchDir {};

// Two models in the data: one that spans the boundary of the first and
// second sectors, and one unaligned further on, with filler between.
struct Layout {
    // The user data alone, without any sector framing; the offsets below index into it, so a
    // framed image needs them translated first.
    Bytes data;
    std::uint64_t first, second;
    // The exact bytes of the two models, kept so that the carved files can be compared with them.
    Bytes a, b;
};

// Builds filler, model, filler, model, filler, and records each model's start as the size of the
// data just before it is appended. The fillers have fixed seeds and odd lengths such as 5001 and
// 777, so nothing lines up with a sector.
Layout two_models() {
    Layout l;
    l.a = real_model(1, 2);
    l.b = real_model(2);
    // 2048 - 5 is 2043: five bytes of the model's 12-byte header lie in the first sector and seven
    // in the second, so a search that looks at one sector at a time would miss it.
    l.first = 2048 - 5;  // even its header spans two sectors
    l.data = random_bytes(l.first, 1);
    l.data.insert(l.data.end(), l.a.begin(), l.a.end());
    Bytes filler = random_bytes(5001, 2);
    l.data.insert(l.data.end(), filler.begin(), filler.end());
    l.second = l.data.size();
    l.data.insert(l.data.end(), l.b.begin(), l.b.end());
    Bytes tail = random_bytes(777, 3);
    l.data.insert(l.data.end(), tail.begin(), tail.end());
    return l;
}

// One way of wrapping the same data, with the words the report must use for it.
struct FramingCase {
    const char* name;
    // The kinds of sector, repeated in turn until the data is used up; sectors that carry no model
    // data take a place in the image but use none of the data.
    std::vector<Sector> pattern;  // empty: the data as it is
    // Passed on to raw_image; the case that sets it expects 2336-byte sectors, which have neither
    // sync nor header.
    bool mode2Only;
    const char* framingLine;
};

class Framings : public Extract, public testing::WithParamInterface<FramingCase> {};

// Wraps the two models in the case's framing and expects the same two files from each. The carved
// bytes must equal the models themselves, so headers and skipped sectors that fall inside a
// model's span in the image must not reach its file.
TEST_P(Framings, FindEveryModelAndCarveItsOwnBytes) {
    const FramingCase& c = GetParam();
    Layout l = two_models();
    Bytes image = l.data;
    std::uint64_t rawFirst = l.first, rawSecond = l.second;
    if (!c.pattern.empty()) {
        RawImage raw = raw_image(l.data, c.pattern, c.mode2Only);
        image = raw.bytes;
        // Without a file system the names carry offsets in the image as stored, not in the user
        // data. In raw Mode 1, for example, 16 bytes of sync and header come first, so data offset
        // 2043 stands at image offset 2059.
        rawFirst = raw_offset(raw, l.first);
        rawSecond = raw_offset(raw, l.second);
    }
    write_file(dir / "game.bin", image);
    fixture::RunResult r = extract({"game.bin", "models"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(unwrapped(r.output), "game.bin: " + std::to_string(image.size()) + " bytes, " + c.framingLine + "\n"))
        << r.output;
    const std::string nameA = "game-" + hex8(rawFirst) + ".tmd";
    const std::string nameB = "game-" + hex8(rawSecond) + ".tmd";
    EXPECT_TRUE(has(r.output, "\n" + nameA + ", " + std::to_string(l.a.size()) + " bytes")) << r.output;
    EXPECT_TRUE(has(r.output, "2 objects, 8 points, 6 packets"));
    EXPECT_TRUE(has(r.output, "\n2 models found in "));
    // The order is certain because both names have the same stem and nameA holds the smaller
    // offset in hex digits of fixed width.
    EXPECT_EQ(list_files(dir / "models"), (std::vector<std::string>{nameA, nameB}));
    EXPECT_EQ(read_file(dir / "models" / nameA), l.a);
    EXPECT_EQ(read_file(dir / "models" / nameB), l.b);
    // Without an output folder: the same report, nothing written.
    fixture::RunResult listed = extract({"game.bin"});
    EXPECT_EQ(listed.status, 0);
    // The image and the two models from the first run; a fourth file would mean that the run
    // without an output folder had written something.
    EXPECT_EQ(list_files(dir).size(), 3u);
}

using S = Sector;
// The data fills four data sectors in every framed case, and the other counts follow from the
// pattern. With Form 1, Form 2, audio, Form 1 it takes two rounds, giving 8 sectors: 4 Form 1, 2
// Form 2, 2 without sync. With alternating kinds the image ends at the fourth data sector, giving
// 7 sectors, 3 of them skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framings,
    testing::Values(
        FramingCase{"Plain", {}, false, "read as it is, without sector framing"},
        FramingCase{"RawMode1", {S::mode1}, false,
                    "raw CD sectors of 2352 bytes: 4 sectors, 4 Form 1, 0 Form 2 skipped, 0 without sync"},
        FramingCase{"RawMode2WithForm2AndAudioBetween", {S::mode2Form1, S::mode2Form2, S::audio, S::mode2Form1}, false,
                    "raw CD sectors of 2352 bytes: 8 sectors, 4 Form 1, 2 Form 2 skipped, 2 without sync"},
        FramingCase{"RawWithADamagedHeader", {S::mode1, S::damaged}, false,
                    "raw CD sectors of 2352 bytes: 7 sectors, 4 Form 1, 0 Form 2 skipped, 0 without sync, 3 damaged "
                    "skipped"},
        FramingCase{"Mode2Sectors2336", {S::mode2Form1, S::mode2Form2}, true,
                    "Mode 2 sectors of 2336 bytes, without sync or header: 7 sectors, 4 Form 1, 3 Form 2 skipped"}),
    fixture::CaseName());

// The models are 136 bytes long, so they start at 3, 139, 276 and 414. The second begins right
// where the first ends, which shows that the scan resumes at a model's end without skipping a
// byte.
TEST_F(Extract, ModelsBackToBackAndAtEveryAlignment) {
    Bytes data = random_bytes(3, 9);
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(data.size());
        Bytes m = real_model(10 + i);
        data.insert(data.end(), m.begin(), m.end());
        data.insert(data.end(), static_cast<std::size_t>(i), 0xEE);  // 0 to 3 bytes between
    }
    write_file(dir / "pack.dat", data);
    fixture::RunResult r = extract({"pack.dat"});
    EXPECT_EQ(r.status, 0);
    for (std::uint64_t start : starts) {
        EXPECT_TRUE(has(r.output, "\npack-" + hex8(start) + ".tmd, 136 bytes; 1 object, 4 points")) << r.output;
    }
    EXPECT_TRUE(has(r.output, "\n4 models found in "));
}

// Candidates that pass the first tests but not the rest, and bytes that
// hold no model at all.
TEST_F(Extract, NoFalseModels) {
    // A fixed seed keeps the noise the same in each run, so a chance match could not come and go.
    Bytes data = random_bytes(1 << 20, 5);
    Bytes model = real_model(3);
    // 27 damaged copies, at 1000, 41000 and so on up to 1041000. The quotient at / 40000 counts 0,
    // 1, 2 and up, so the switch below goes through its five kinds of damage in turn, and each
    // kind occurs at least five times.
    for (std::size_t at = 1000; at + model.size() < data.size(); at += 40000) {
        Bytes bad = model;
        // Each case spoils one property and leaves the rest of the model valid, so the check for
        // that property alone has to reject it. Offsets from the end work because the line is the
        // last packet, 12 bytes long; 12 + 20 is the packet count in the first object's header.
        // Numbers are little-endian: 0x20, 0x4E is 0x4E20, or 20,000.
        switch (at / 40000 % 5) {
        case 0: bad[4] = 1; break;                          // flags 1: memory addresses
        case 1: bad[bad.size() - 12 + 1] = 9; break;         // the line's length byte
        case 2: bad[bad.size() - 2] = 4; break;              // the line names vertex 4 of 4
        case 3: bad[12 + 20] = 0; bad[12 + 21] = 0; break;   // no packets
        case 4: bad[8] = 0x20; bad[9] = 0x4E; break;         // 20,000 objects
        }
        std::copy(bad.begin(), bad.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    write_file(dir / "noise.bin", data);
    fixture::RunResult r = extract({"noise.bin", "out"});
    // Status 1 means that the input was read but held no model, unlike 66 for input that can't be
    // read.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "\n0 models found in 1048576 bytes scanned, "));
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"noise.bin"});
}

// The report's verdict says what the converter would do with the carved file, and doesn't affect
// the exit status: a model the converter stops at still counts as found and gives 0.
TEST_F(Extract, VerdictIsTheConvertersOwn) {
    // The unlit Gouraud quadrilateral is 28 bytes; the converter's fixed
    // widths take 22, so it reads packet 3's header from the wrong place.
    write_file(dir / "m.tmd", real_model(4));
    fixture::RunResult r = extract({"m.tmd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "\n  stops with status 6 at object 1, packet 3\n")) << r.output;
    Bytes plain = fixture::make_tmd({fixture::small_object()});
    // The triangle's packet starts at byte 64, after 12 bytes of file header, 28 of object header
    // and 24 of object data; its length byte is the second one, at 65.
    plain[12 + 28 + 24 + 1] = 3;  // the triangle's length byte as real files have it
    write_file(dir / "m.tmd", plain);
    r = extract({"m.tmd"});
    EXPECT_TRUE(has(r.output, "; converts\n")) << r.output;
}

// One command line with the exit status and a piece of the report it must give. The arguments name
// files that the test body creates, or names it leaves missing on purpose.
struct StatusCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* says;
};

class Statuses : public Extract, public testing::WithParamInterface<StatusCase> {};

// Creates the same three entries for every case: a file with one model, an empty file and an empty
// folder. Names such as none.bin and missing must stay uncreated, since cases rely on their
// absence.
TEST_P(Statuses, AreGivenWithAClearReport) {
    const StatusCase& c = GetParam();
    write_file(dir / "m.tmd", real_model(1));
    write_file(dir / "empty.bin", {});
    std::filesystem::create_directory(dir / "folder");
    fixture::RunResult r = extract(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
}

// The failure codes are those of sysexits.h: 64 for wrong usage, 66 for input that can't be
// opened, 73 for output that can't be created. With several inputs an empty file counts as read,
// so empty.bin, an empty folder and a missing name together give 1, not 66.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statuses,
    testing::Values(StatusCase{"Found", {"m.tmd"}, 0, "\n1 model found in 136 bytes scanned"},
                    StatusCase{"EmptyFile", {"empty.bin"}, 1, "\n0 models found in 0 bytes scanned"},
                    StatusCase{"NoArguments", {}, 64, "Usage:  kesparo-extract [OPTIONS] INPUT [OUTDIR]"},
                    StatusCase{"TooManyArguments", {"a", "b", "c"}, 64, "Usage:  kesparo-extract [OPTIONS] INPUT [OUTDIR]"},
                    StatusCase{"Missing", {"none.bin"}, 66, "\nERROR opening none.bin\n"},
                    StatusCase{"EmptyFolder", {"folder"}, 1, "\n0 models found in 0 files, 0 bytes scanned"},
                    // Of several inputs: 0 when any model was found, 66 only
                    // when none could be read at all.
                    StatusCase{"OneOfSeveralFound", {"-o", "out", "empty.bin", "m.tmd"}, 0, "\n1 model found in 2 files, "},
                    StatusCase{"NoneOfSeveralFound", {"-o", "out", "empty.bin", "folder", "none"}, 1,
                               "\n0 models found in 1 file (1 unreadable), 0 bytes scanned, "},
                    StatusCase{"NoneOfSeveralReadable", {"-o", "out", "none", "none2"}, 66, "\nERROR opening none2\n"},
                    StatusCase{"OutdirInAMissingFolder", {"m.tmd", "missing/out"}, 73, "\nERROR: Can't create missing/out\n"},
                    StatusCase{"OutdirIsAFile", {"m.tmd", "empty.bin"}, 73, "\nERROR: Can't create empty.bin\n"}),
    fixture::CaseName());

// The model is at offset 0, so its output name is m-00000000.tmd, which here is a hard link to the
// image. The two paths differ but name the same file, so comparing paths would not reveal it, and
// opening the output for writing would destroy the input during the scan.
TEST_F(Extract, ANameThatIsTheImageItselfIsRefused) {
    const Bytes model = real_model(1);
    write_file(dir / "m.tmd", model);
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_hard_link(dir / "m.tmd", dir / "out" / "m-00000000.tmd");
    fixture::RunResult r = extract({"m.tmd", "out"});
    EXPECT_EQ(r.status, 73);
    EXPECT_TRUE(has(r.output, "\nERROR: out/m-00000000.tmd would overwrite m.tmd\n")) << r.output;
    EXPECT_EQ(read_file(dir / "m.tmd"), model);
    // Both names must still be there: the link may be neither replaced nor removed.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "out/m-00000000.tmd"}));
}

#if !defined(_WIN32)
// A pipe has no positions to seek to, so it counts as unreadable input, status 66. Nothing ever
// writes to this one, so the test would hang if the tool waited for a writer or for data.
TEST_F(Extract, APipeCannotBeScanned) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fixture::RunResult r = extract({"pipe"});
    EXPECT_EQ(r.status, 66);
    EXPECT_TRUE(has(r.output, "\nERROR: pipe cannot be read at random positions (a pipe?)\n"));
}
#endif

// Offsets past 4 GiB, in a sparse file that costs no disk.
TEST_F(Extract, AnImageOverFourGibibytes) {
    // The offset is 0x100001234. Cut to 32 bits anywhere on the way it would become 0x1234, and
    // the name or the carved bytes would be wrong.
    const std::uint64_t at = (1ull << 32) + 0x1234;
    const Bytes model = real_model(7);
    {
        // The stream is closed at the end of this block, so the model has reached the file before
        // the extractor opens it.
        std::ofstream out(dir / "big.iso", std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
    }
    fixture::RunResult r = extract({"big.iso", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "\nbig-" + hex8(at) + ".tmd, 136 bytes; ")) << r.output;
    EXPECT_EQ(read_file(dir / "out" / ("big-" + hex8(at) + ".tmd")), model);
}

// The first model's name is free and the second's is taken by a folder, so the run fails halfway.
// The file already written must stay, and the status must be 73 although a model was carved.
TEST_F(Extract, AFileThatCannotBeWrittenStopsTheRunAndKeepsTheEarlierOnes) {
    Layout l = two_models();
    write_file(dir / "game.bin", l.data);
    std::filesystem::create_directories(dir / "out" / ("game-" + hex8(l.second) + ".tmd"));  // a folder at the name
    fixture::RunResult r = extract({"game.bin", "out"});
    EXPECT_EQ(r.status, 73);
    EXPECT_TRUE(has(r.output, "\nERROR: Can't create out/game-" + hex8(l.second) + ".tmd\n")) << r.output;
    EXPECT_EQ(list_files(dir / "out"), std::vector<std::string>{"game-" + hex8(l.first) + ".tmd"});
}

// The root directory is in sector 18 and the three extra blocks follow in sectors 19, 20 and 21,
// with the model in the last. Each bad record must give a note and be passed over, without ending
// the scan or hiding the model.
TEST_F(Extract, AHostileFileSystemGivesNotesAndEveryModel) {
    Bytes model = real_model(5);
    Bytes badRecord(2048, 0);
    badRecord[0] = 20;  // shorter than any record can be
    // LOOP points at the root's sector but gives 4096 bytes where the root's own record gives
    // 2048, so a loop check that needed equal lengths would miss it.
    Bytes iso = hand_iso({directory_record(18, 2048, folderFlag, std::string(1, '\0')),
                          directory_record(18, 2048, folderFlag, std::string(1, '\1')),
                          directory_record(18, 4096, folderFlag, "LOOP"),          // the root again
                          directory_record(19, 2048, folderFlag, "BAD"),           // a record past its sector
                          directory_record(20, 5000, 0, "../..\x07/ETC;1"),
                          directory_record(999999, 10, 0, "GONE;1")},
                         {badRecord, Bytes(2048, 0), model});
    write_file(dir / "evil.iso", iso);
    fixture::RunResult r = extract({"evil.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "ISO 9660 volume \"EVIL_DISC\", 2 files\n")) << r.output;
    EXPECT_TRUE(has(r.output, "  file system: directory /LOOP loops back to one already read\n"));
    EXPECT_TRUE(has(r.output, "  file system: a record of directory /BAD has a bad length\n"));
    EXPECT_TRUE(has(r.output, "  file system: file /GONE lies past the end of the image\n"));
    // "../..", a control character and "/" all become "_".
    const std::string safe = "evil-_______ETC-00000800.tmd";
    // The report keeps the path's dots and slashes and replaces the control character, while the
    // output name replaces all seven characters before ETC. The version suffix ;1 is dropped from
    // both.
    EXPECT_TRUE(has(r.output, "\n" + safe + ", 136 bytes  sector 21, /../.._/ETC\n"))
        << r.output;
    EXPECT_EQ(list_files(dir / "out"), std::vector<std::string>{safe}) << "nothing outside the folder";
    EXPECT_EQ(read_file(dir / "out" / safe), model);
}

// A directory of 2048 + 34 bytes in two sectors: the first filled to its
// last byte, its last record ending exactly at byte 2048, and one
// 34-byte record in the second. Both records' files are listed with the
// models in them; the volume's name keeps none of ':' and '\\'.
TEST_F(Extract, DirectoryRecordsUpToTheSectorsLastByteAndASafeVolumeName) {
    using fixture::put_at;
    // 24 sectors: descriptors in 16 and 17, the root in 18, SUB in 19 and 20, a model each in 21
    // and 22, and the fillers' shared data in 23.
    Bytes iso(24 * 2048, 0);
    const Bytes root = directory_record(18, 2048, folderFlag, std::string(1, '\0'), 0);
    put_at(iso, 16 * 2048, fixture::primary_volume_descriptor("A:B\\C", root));
    put_at(iso, 17 * 2048, fixture::descriptor_terminator());
    put_at(iso, 18 * 2048,
           fixture::join({root, directory_record(18, 2048, folderFlag, std::string(1, '\1'), 0),
                          directory_record(19, 2048 + 34, folderFlag, "SUB", 0)}));
    Bytes sub = fixture::join({directory_record(19, 2048 + 34, folderFlag, std::string(1, '\0'), 0),
                               directory_record(18, 2048, folderFlag, std::string(1, '\1'), 0)});
    int fillers = 0;
    // The two opening records take 68 bytes and 36 fillers bring that to 1940, leaving 108. The
    // numbers F10 to F45 all have two digits, which keeps every filler at 52 bytes. The test also
    // keeps the unsigned subtraction from wrapping, as it stops with at least 96 bytes left.
    while (2048 - sub.size() - 52 >= 44 + 52) {  // each filler 52 bytes; room left for the last record
        Bytes filler = directory_record(23, 10, 0, "F" + std::to_string(10 + fillers++) + ";1", 14);
        sub.insert(sub.end(), filler.begin(), filler.end());
    }
    // The name needs a 44-byte record, so the last argument stretches it over the rest of the
    // sector: 2048 - 1940 - 44 is 64 extra bytes, for a record of 108.
    const Bytes last = directory_record(21, 2048, 0, "LAST.BIN;1", 2048 - sub.size() - 44);
    sub.insert(sub.end(), last.begin(), last.end());
    ASSERT_EQ(sub.size(), 2048u);
    sub = fixture::join({sub, directory_record(22, 2048, 0, "T", 0)});
    ASSERT_EQ(sub.size(), 2048u + 34u);
    put_at(iso, 19 * 2048, sub);
    put_at(iso, 21 * 2048, real_model(1));
    put_at(iso, 22 * 2048, real_model(2));
    write_file(dir / "disc.iso", iso);
    fixture::RunResult r = extract({"disc.iso"});
    EXPECT_EQ(r.status, 0) << r.output;
    // 36 fillers, LAST.BIN and T make 38 files; a reader that dropped the record touching the
    // sector's end, or stopped after the first sector, would report fewer.
    EXPECT_TRUE(has(r.output, "ISO 9660 volume \"A_B_C\", " + std::to_string(fillers + 2) + " files\n")) << r.output;
    EXPECT_TRUE(has(r.output, "  sector 21, /SUB/LAST.BIN\n")) << r.output;
    EXPECT_TRUE(has(r.output, "  sector 22, /SUB/T\n")) << r.output;
}

#if !defined(_WIN32)
// Images that genisoimage builds, with a model in the system area, in a
// packed file, in a loose file and deep in the tree; each model's file and
// offset in it are checked against isoinfo's listing, cooked and as raw
// Mode 2 sectors.
std::string run_command(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// The first sector of each file, as isoinfo -l lists it ("[ 28 00]  NAME;1").
std::map<std::string, std::uint64_t> isoinfo_extents(const std::filesystem::path& iso) {
    std::map<std::string, std::uint64_t> extents;
    std::istringstream listing(run_command("isoinfo -l -i '" + iso.string() + "'"));
    std::string folder;
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            folder = line.substr(21);
            continue;
        }
        std::size_t open = line.find('[');
        std::size_t close = line.find(']', open);
        // An empty line has no bracket, so the test ends before line[0] is read. Entries that
        // start with d are directories and are left out.
        if (open == std::string::npos || close == std::string::npos || line[0] == 'd') {
            continue;
        }
        // Skips the bracket and the two spaces after it. The number is read from just after the
        // opening bracket, and stoull stops at the next space, so "[ 28 00]" gives 28.
        std::string name = line.substr(close + 3);
        name = name.substr(0, name.find(';'));
        extents[folder + name] = std::stoull(line.substr(open + 1));
    }
    return extents;
}

// The models genisoimage is given: one in the system area, one in a packed
// file, one loose and one deep in the tree.
struct TreeModels {
    Bytes boot, packed, loose, deep;
    std::uint64_t packedAt;  // in /DATA/PACK.BIN
};

// Writes the input for genisoimage: system.bin for the system area and the tree under root. The
// packed model starts at 3001, between two fillers, so it is in its file's second sector, at byte
// 953, and its name must carry an offset other than 0.
TreeModels write_disc_tree(const std::filesystem::path& dir) {
    TreeModels m{real_model(20), real_model(21, 3), real_model(22), real_model(23), 0};
    Bytes systemArea = random_bytes(777, 4);
    systemArea.insert(systemArea.end(), m.boot.begin(), m.boot.end());
    // The system area is the first 16 sectors of a disc, 32768 bytes; zeros fill what the model
    // leaves.
    systemArea.resize(16 * 2048, 0);
    write_file(dir / "system.bin", systemArea);
    std::filesystem::create_directories(dir / "root" / "DATA");
    std::filesystem::create_directories(dir / "root" / "A" / "B" / "C");
    Bytes pack = random_bytes(3001, 5);
    m.packedAt = pack.size();
    pack.insert(pack.end(), m.packed.begin(), m.packed.end());
    Bytes tail = random_bytes(2500, 6);
    pack.insert(pack.end(), tail.begin(), tail.end());
    write_file(dir / "root" / "DATA" / "PACK.BIN", pack);
    write_file(dir / "root" / "LOOSE.TMD", m.loose);
    write_file(dir / "root" / "A" / "B" / "C" / "DEEP.TMD", m.deep);
    return m;
}

struct ExpectedModel {
    std::string name;
    std::uint64_t sector, inSector;  // where the model's first byte is
    std::string where;
    // Points into the TreeModels that the list was made from, which must outlive it.
    const Bytes* model;
};

// Turns each model's place in its file into a disc sector, using the file's first sector from
// isoinfo: for the packed model that is the first sector plus 1, byte 953. The map is taken by
// value because operator[] isn't const; a path missing from it would give sector 0.
std::vector<ExpectedModel> expected_models(const TreeModels& m, std::map<std::string, std::uint64_t> extents) {
    return {
        {"", 0, 777, ", system area (licence data and logo)\n", &m.boot},  // named by its raw offset
        {"disc-DATA_PACK.BIN-" + hex8(m.packedAt) + ".tmd", extents["/DATA/PACK.BIN"] + m.packedAt / 2048,
         m.packedAt % 2048, ", /DATA/PACK.BIN\n", &m.packed},
        {"disc-LOOSE.TMD-00000000.tmd", extents["/LOOSE.TMD"], 0, ", /LOOSE.TMD\n", &m.loose},
        {"disc-A_B_C_DEEP.TMD-00000000.tmd", extents["/A/B/C/DEEP.TMD"], 0, ", /A/B/C/DEEP.TMD\n", &m.deep},
    };
}

// Each model listed at its sector and in its file, carved whole, and
// nothing else written.
void expect_models_listed(const fixture::RunResult& r, const std::vector<ExpectedModel>& expected,
                          const RawImage* raw, const std::filesystem::path& out) {
    std::vector<std::string> names;
    for (const ExpectedModel& e : expected) {
        // The system area model belongs to no file, so its name depends on the framing: 777 is
        // 0x309, giving disc-00000309.tmd for the cooked image, while the raw image adds the bytes
        // before the sector's data. The sector number in the report is the same for both.
        std::uint64_t rawOffset = raw != nullptr ? raw->dataAt[e.sector] + e.inSector : e.sector * 2048 + e.inSector;
        std::string name = e.name.empty() ? "disc-" + hex8(rawOffset) + ".tmd" : e.name;
        EXPECT_TRUE(has(r.output, "\n" + name + ", " + std::to_string(e.model->size()) + " bytes  sector " +
                                      std::to_string(e.sector) + e.where))
            << r.output;
        EXPECT_EQ(read_file(out / name), *e.model) << name;
        names.push_back(name);
    }
    // The whole folder is compared in sorted order, so one extra file fails the test as surely as
    // a missing one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_files(out), names);
}

TEST_F(Extract, DiscFilesAndOffsetsAsIsoinfoListsThem) {
    // The shell returns nonzero when either tool is absent, and the test is then skipped rather
    // than failed.
    if (std::system("genisoimage -version >/dev/null 2>&1 && isoinfo -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs genisoimage and isoinfo (Debian package genisoimage)";
    }
    const TreeModels models = write_disc_tree(dir);
    std::string build = "cd '" + dir.string() + "' && genisoimage -quiet -V GAMEDISC -G system.bin -o disc.iso root";
    ASSERT_EQ(std::system(build.c_str()), 0);
    // isoinfo reads the cooked image alone; its sector numbers hold for the raw copy too, which
    // wraps the same sectors in the same order.
    std::map<std::string, std::uint64_t> extents = isoinfo_extents(dir / "disc.iso");
    ASSERT_EQ(extents.count("/DATA/PACK.BIN"), 1u);
    ASSERT_EQ(extents.count("/A/B/C/DEEP.TMD"), 1u);
    const std::vector<ExpectedModel> expected = expected_models(models, extents);
    RawImage raw = raw_image(read_file(dir / "disc.iso"), {Sector::mode2Form1});
    write_file(dir / "disc.bin", raw.bytes);
    for (const char* image : {"disc.iso", "disc.bin"}) {
        SCOPED_TRACE(image);
        const bool framed = std::string(image) == "disc.bin";
        // The system area model has a different name in each framing, so a file left from the
        // first round would fail the second round's folder check.
        std::filesystem::remove_all(dir / "out");
        fixture::RunResult r = extract({image, "out"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "ISO 9660 volume \"GAMEDISC\", 3 files\n")) << r.output;
        expect_models_listed(r, expected, framed ? &raw : nullptr, dir / "out");
    }
}
#endif

// The converter would stop at this sample's second packet, yet the model is found, carved in full
// and reported with status 0.
TEST_F(Extract, TheShippedSampleIsFoundWhole) {
    const std::string sample = fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd";
    fixture::RunResult r = extract({sample, "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "\nsample-00000000.tmd, 340 bytes; 1 object, 12 points, 9 packets\n"
                              "  stops with status 6 at object 1, packet 2\n"))
        << r.output;
    EXPECT_EQ(read_file(dir / "out" / "sample-00000000.tmd"), read_file(sample));
}

// The POLS records of an LWOB file of five points, as corner lists.
std::vector<std::vector<std::uint16_t>> polygons_of(const Bytes& lwo) {
    std::vector<std::vector<std::uint16_t>> polygons;
    auto u16 = [&lwo](std::size_t at) { return static_cast<std::uint16_t>(lwo.at(at) << 8 | lwo.at(at + 1)); };
    for (std::size_t at = 44 + 12 * 5; at < lwo.size();) {
        std::vector<std::uint16_t> corners;
        for (std::uint16_t j = 0, n = u16(at); j < n; ++j) {
            corners.push_back(u16(at + 2 + 2 * j));
        }
        at += 2 + 2 * corners.size() + 2;
        polygons.push_back(corners);
    }
    return polygons;
}

class ConvertibleLayout : public Extract, public testing::WithParamInterface<fixture::LengthLayoutCase> {};

// Every layout real files have: the copy converts whole, and its corners
// are those the real layout gives, quadrilaterals in loop order.
TEST_P(ConvertibleLayout, ConvertsWithTheRealLayoutsCorners) {
    const fixture::LengthLayoutCase& c = GetParam();
    write_file(dir / "m.tmd", one_object_model({fixture::length_packet(c, {1, 2, 3, 4})}));
    fixture::RunResult r = extract({"--convertible", "--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nm-00000000.convertible.tmd, ")) << r.output;
    EXPECT_TRUE(has(r.output, " bytes written; 1 object, 5 points, 1 packet")) << r.output;
    EXPECT_TRUE(has(r.output, "; the copy converts\n")) << r.output;
    std::vector<std::vector<std::uint16_t>> expected;
    if (c.corners == 4) {
        expected = {{1, 2, 4, 3}};
    } else if (c.corners == 3) {
        expected = {{1, 2, 3}};
    } else if (c.corners == 2) {
        expected = {{1, 2}};
    }
    EXPECT_EQ(polygons_of(read_file(dir / "out" / "m-00000000.convertible_001.lwo")), expected);
}

INSTANTIATE_TEST_SUITE_P(Every, ConvertibleLayout, testing::ValuesIn(fixture::every_length_layout()), fixture::CaseName());

// A repeated corner is dropped after the corners are put in loop order, so the triangle keeps the
// direction the quadrilateral had: 1 1 2 3 becomes the loop 1 1 3 2 and then 1 3 2, not 1 2 3.
// With just two different points no triangle is left, and the four corners stay.
TEST_F(Extract, AQuadrilateralOfThreePointsBecomesThatTriangle) {
    const fixture::LengthLayoutCase quad = fixture::every_length_layout()[0];  // lit flat quadrilateral
    write_file(dir / "m.tmd", one_object_model({fixture::length_packet(quad, {1, 2, 3, 3}),  // loop 1 2 3 3
                                                fixture::length_packet(quad, {1, 1, 2, 3}),  // loop 1 1 3 2
                                                fixture::length_packet(quad, {1, 1, 2, 2}),  // two points: kept
                                                fixture::length_packet(quad, {0, 1, 2, 3})}));
    fixture::RunResult r = extract({"--convertible", "--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(polygons_of(read_file(dir / "out" / "m-00000000.convertible_001.lwo")),
              (std::vector<std::vector<std::uint16_t>>{{1, 2, 3}, {1, 3, 2}, {1, 1, 2, 2}, {0, 1, 3, 2}}));
}

// A lit packet needs a normal to refer to, so the copy of an object that has none gains one, and
// the packet's index 0 points at it.
TEST_F(Extract, AnObjectWithoutNormalsGetsOnePointingUp) {
    const fixture::LengthLayoutCase triangle = fixture::every_length_layout()[1];  // lit flat triangle
    write_file(dir / "m.tmd", one_object_model({fixture::length_packet(triangle, {0, 1, 2, 0})}, false));
    fixture::RunResult r = extract({"--convertible", "m.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    Bytes copy = read_file(dir / "out" / "m-00000000.convertible.tmd");
    // File header, object header, five points, the added normal and one packet: 104 bytes. The
    // normal is therefore at 80 to 87 and the packet at 88 to 103.
    ASSERT_EQ(copy.size(), 12u + 28 + 5 * 8 + 8 + 16);
    EXPECT_EQ(copy[12 + 12], 1) << "normal count";
    // Four little-endian 16-bit numbers; the bytes 0, 0xF0 are 0xF000, which is -4096 as a signed
    // number.
    EXPECT_EQ(Bytes(copy.begin() + 80, copy.begin() + 88), (Bytes{0, 0, 0, 0xF0, 0, 0, 0, 0})) << "(0, -4096, 0)";
    // Its colour (length_packet's filler at offsets 4 to 6) and normal index
    // 0, in the lit flat layout.
    EXPECT_EQ(Bytes(copy.begin() + 88, copy.end()),
              (Bytes{4, 3, 0x00, 0x20, 0x34, 0x35, 0x36, 0x20, 0, 0, 0, 0, 1, 0, 2, 0}));
}

// Wrong usage is refused with 64: --lwo without an output folder, and an option that doesn't
// exist. The last run fails later, in the conversion, and gives 73.
TEST_F(Extract, LwoNeedsAnOutputFolderAndKeepsTheConvertersFileRules) {
    write_file(dir / "m.tmd", real_model(1));
    EXPECT_EQ(extract({"--lwo", "m.tmd"}).status, 64);
    EXPECT_EQ(extract({"--sideways", "m.tmd", "out"}).status, 64);
    // A folder at the staging name: kesparo stops with 5, and so does the run.
    std::filesystem::create_directory(dir / "temp.quorvex");
    fixture::RunResult r = extract({"--convertible", "--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, 73);
    EXPECT_TRUE(has(r.output, "; the copy converts; kesparo status 5\n")) << r.output;
    // The copy was written before the conversion failed and is kept; no LWO file is left beside
    // it.
    EXPECT_EQ(list_files(dir / "out"), std::vector<std::string>{"m-00000000.convertible.tmd"});
}

}  // namespace
