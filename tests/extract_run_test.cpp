// kesparo-extract's run: its arguments, folders walked as input, several
// inputs into one folder, the names models get (taken names, names too long
// or refused by Windows, nameless disc files), --lwo's files, and the
// statuses. Every case checks the status, what is printed and every file
// and folder left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "disc_fixture.h"
#include "driver/driver.h"
#include "folders.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::found_model;
using fixture::has;
using fixture::read_file;
using fixture::write_file;

namespace {

// Every file and folder under dir, relative to it, folders ending in "/".
std::vector<std::string> everything(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = item.path().lexically_relative(dir).generic_string();
        names.push_back(item.is_directory() && !item.is_symlink() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

class ExtractRun : public ExtractorInScratchDir {};

// A disc whose root directory is the first of the sectors given (at
// sector 18), the others following from sector 19.
Bytes disc(const std::vector<Bytes>& sectors) {
    return fixture::hand_iso({sectors.front()}, std::vector<Bytes>(sectors.begin() + 1, sectors.end()));
}

// One directory record; a file of 2048 bytes or a folder of one sector.
Bytes record(std::uint32_t extent, bool folder, const std::string& name) {
    return fixture::directory_record(extent, 2048, folder ? fixture::folderFlag : 0, name);
}

// ---------------------------------------------------------------- arguments

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* says;
    Names left;  // besides m.tmd
};

class Arguments : public ExtractRun, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(Arguments, AreOptionsWhereverTheyStand) {
    const ArgumentCase& c = GetParam();
    write_file(dir / "m.tmd", found_model(1));
    write_file(dir / "-m.tmd", found_model(2));
    fixture::RunResult r = extract(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    Names left = c.left;
    left.insert(left.end(), {"-m.tmd", "m.tmd"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
}

const char* const usageLine = "\nUsage:  kesparo-extract [OPTIONS] INPUT [OUTDIR]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(
        ArgumentCase{"HelpAfterTheInput", {"m.tmd", "--help"}, 0, usageLine, {}},
        ArgumentCase{"ShortHelp", {"-h"}, 0, usageLine, {}},
        ArgumentCase{"Version", {"m.tmd", "--version"}, 0, "kesparo-extract " KESPARO_VERSION "\n", {}},
        ArgumentCase{"AMistypedOption", {"m.tmd", "--convertable"}, 64, "\nERROR: unknown option --convertable\n", {}},
        ArgumentCase{"AnUnknownShortOption", {"m.tmd", "out", "-x"}, 64, "\nERROR: unknown option -x\n", {}},
        ArgumentCase{"AMistypedOptionGetsTheNearest", {"m.tmd", "--convertable"}, 64,
                     "\nERROR: unknown option --convertable\n  did you mean --convertible?\n\nUsage:", {}},
        ArgumentCase{"ASingleDashForTwo", {"-json", "m.tmd"}, 64,
                     "\nERROR: unknown option -json\n  did you mean --json?\n", {}},
        ArgumentCase{"AMistypedOutWithItsFolder", {"--ot=out", "m.tmd"}, 64,
                     "\nERROR: unknown option --ot=out\n  did you mean --out?\n", {}},
        ArgumentCase{"AnOptionNearNoneGetsNoHint", {"m.tmd", "--zzzzzz"}, 64,
                     "\nERROR: unknown option --zzzzzz\n\nUsage:", {}},
        ArgumentCase{"TwoInputsWithoutOutAreToldOfIt", {"m.tmd", "--", "-m.tmd"}, 73,
                     "\nERROR: Can't create -m.tmd\n  (the second of two names is OUTDIR; several INPUTs need -o "
                     "OUTDIR)\n",
                     {}},
        ArgumentCase{"OutWithoutItsFolder", {"m.tmd", "-o"}, 64, "\nERROR: -o needs the output folder after it\n", {}},
        ArgumentCase{"ThreeNamesWithoutOut", {"m.tmd", "m.tmd", "out"}, 64,
                     "\nERROR: more than two arguments need -o OUTDIR\n", {}},
        ArgumentCase{"AnEmptyOutdir", {"m.tmd", ""}, 64, "\nERROR: the name of OUTDIR is empty\n", {}},
        ArgumentCase{"AnEmptyInput", {"-o", "out", "m.tmd", ""}, 64, "\nERROR: the name of an INPUT is empty\n", {}},
        ArgumentCase{"LwoWithoutOutdir", {"--lwo", "m.tmd"}, 64, "\nERROR: --lwo needs OUTDIR\n", {}},
        ArgumentCase{"DashDashEndsTheOptions", {"--", "-m.tmd", "out"}, 0, "\n-m-00000000.tmd, ",
                     {"out/", "out/-m-00000000.tmd"}},
        ArgumentCase{"OptionsAfterTheNames", {"m.tmd", "out", "--convertible"}, 0, "\nm-00000000.convertible.tmd, ",
                     {"out/", "out/m-00000000.convertible.tmd"}},
        ArgumentCase{"OutBeforeSeveralInputs", {"-o", "out", "m.tmd", "--", "-m.tmd"}, 0,
                     "\n2 models found in 2 files, 160 bytes scanned, ",
                     {"out/", "out/-m-00000000.tmd", "out/m-00000000.tmd"}},
        ArgumentCase{"MissingInputsMakeNoFolder", {"-o", "out", "none", "none2"}, 66, "\nERROR opening none2\n", {}},
        ArgumentCase{"LongOutWithEquals", {"--out=out", "m.tmd"}, 0, "\n1 model found in 80 bytes scanned, ",
                     {"out/", "out/m-00000000.tmd"}}),
    fixture::CaseName());

TEST_F(ExtractRun, HelpNamesEveryKindOfInput) {
    const std::string help = fixture::unwrapped(extract({"--help"}).output);
    for (const char* kind : {"disc image", "CUE sheet", "gzip file", "PBP", "ECM", "zstd", "RZIP", "RAM dump", "save state",
                             "folder"}) {
        EXPECT_TRUE(has(help, kind)) << kind << "\n" << help;
    }
}

// On Linux, where the folder's room is 255 bytes whatever its path and the
// test's file name reaches the file system as the same bytes; Windows
// counts a path's UTF-16 units (windows_test.cpp covers its names).
#if !defined(_WIN32)
// A name too long for the folder is cut between characters, never inside
// one: "x" and 127 two-byte characters (255 bytes) and the offset make
// more than 255 bytes, and the room left is an even number of bytes.
TEST_F(ExtractRun, ANameCutToFitKeepsEveryCharacterWhole) {
    std::string long_name = "x";
    for (int i = 0; i < 127; ++i) {
        long_name += "\xC3\xA9";
    }
    write_file(dir / long_name, found_model(1));
    fixture::RunResult r = extract({long_name, "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const Names written = fixture::list_files(dir / "out");
    ASSERT_EQ(written.size(), 1u) << r.output;
    const std::string& name = written[0];
    EXPECT_LE(name.size(), 255u);
    const std::string tail = "-00000000.tmd";
    ASSERT_GT(name.size(), tail.size());
    ASSERT_EQ(name.substr(name.size() - tail.size()), tail) << name;
    const std::string head = name.substr(0, name.size() - tail.size());
    ASSERT_EQ(head.substr(0, 1), "x");
    EXPECT_EQ(head.size() % 2, 1u) << "a character split: " << head;
    for (std::size_t at = 1; at + 1 < head.size(); at += 2) {
        EXPECT_EQ(head.substr(at, 2), "\xC3\xA9") << "at byte " << at;
    }
}
#endif

TEST_F(ExtractRun, VersionIsOneLine) {
    fixture::RunResult r = extract({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "kesparo-extract " KESPARO_VERSION "\n");
}

#if !defined(_WIN32)
TEST_F(ExtractRun, AReportThatCannotBeWrittenGives74) {
    write_file(dir / "m.tmd", found_model(1));
    fixture::RunOptions options;
    options.standardOutput = "/dev/full";
    fixture::RunResult r = extract({"m.tmd", "out"}, options);
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(read_file(dir / "out" / "m-00000000.tmd"), found_model(1)) << "the files are still written";
}
#endif

// ---------------------------------------------------------------- names

// Names that one file system would make one: /A/B and /A_B, X..Y and X__Y,
// P/Q, P:Q and P\Q. Each model keeps a file of its own.
TEST_F(ExtractRun, NamesThatCollideGetASuffixAndNoFileIsWrittenOver) {
    std::vector<Bytes> sectors = {
        fixture::join({record(19, true, "A"), record(20, true, "P"), record(21, false, "A_B;1"),
                       record(22, false, "X..Y;1"), record(23, false, "X__Y;1"), record(24, false, "P:Q;1"),
                       record(25, false, "P\\Q;1")}),
        record(26, false, "B;1"),
        record(27, false, "Q;1"),
    };
    for (int n = 21; n <= 27; ++n) {
        sectors.push_back(found_model(n));
    }
    write_file(dir / "disc.iso", disc(sectors));
    fixture::RunResult r = extract({"disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const Names names = {"disc-A_B-00000000.tmd",   "disc-X__Y-00000000.tmd", "disc-X__Y_2-00000000.tmd",
                         "disc-P_Q-00000000.tmd",   "disc-P_Q_2-00000000.tmd", "disc-A_B_2-00000000.tmd",
                         "disc-P_Q_3-00000000.tmd"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read_file(dir / "out" / names[i]), found_model(21 + static_cast<int>(i))) << names[i];
    }
    EXPECT_TRUE(has(r.output, "\ndisc-P_Q_3-00000000.tmd, 80 bytes  sector 27, /P/Q; 1 object, 3 points, 1 packet\n"
                              "  converts\n    out/disc-P_Q_3-00000000.tmd\n  note: disc-P_Q-00000000.tmd is taken by "
                              "another file's models in this run;\n    this file's are named like "
                              "disc-P_Q_3-00000000.tmd\n"))
        << r.output;
    Names left = {"disc.iso", "out/"};
    for (const std::string& name : names) {
        left.push_back("out/" + name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
    // Listing names them alike.
    fixture::RunResult listed = extract({"disc.iso"});
    EXPECT_TRUE(has(listed.output, "\ndisc-P_Q_3-00000000.tmd, 80 bytes  sector 27, /P/Q;")) << listed.output;
}

// A suffix that keeps a name apart counts against the 255 bytes as the
// rest does: two inputs of one 246-byte name give a 255-byte name and one
// whose head is cut by the suffix's two bytes.
TEST_F(ExtractRun, ASuffixKeepsANameWithinTwoHundredFiftyFiveBytes) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows paths of this length need more than the test's folder gives";
#endif
    const std::string base(242, 'y');
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    write_file(dir / "a" / (base + ".bin"), found_model(1));
    write_file(dir / "b" / (base + ".bin"), found_model(2));
    fixture::RunResult r = extract({"-o", "out", "a/" + base + ".bin", "b/" + base + ".bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string first = base + "-00000000.tmd";
    const std::string second = base.substr(0, 240) + "_2-00000000.tmd";
    ASSERT_EQ(second.size(), 255u);
    EXPECT_EQ(fixture::list_files(dir / "out"), (Names{second, first}));
    EXPECT_EQ(read_file(dir / "out" / second), found_model(2));
}

// Only the last ".tmd" of a model's name gives way to ".svg": the input
// x.tmd.bin gives models x.tmd-..., and their pictures keep the x.tmd.
TEST_F(ExtractRun, APicturesNameKeepsATmdInTheInputsName) {
    write_file(dir / "x.tmd.bin", found_model(1));
    fixture::RunResult r = extract({"--gallery", "x.tmd.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const Names written = fixture::list_files(dir / "out");
    EXPECT_NE(std::find(written.begin(), written.end(), "x.tmd-00000000.svg"), written.end()) << r.output;
    EXPECT_EQ(std::find(written.begin(), written.end(), "x.svg"), written.end());
    EXPECT_TRUE(has(fixture::text_of(dir / "out" / "index.html"), "x.tmd-00000000.svg"));
}

TEST_F(ExtractRun, NamesThatDifferOnlyInCaseCollideOnWindows) {
    write_file(dir / "disc.iso", disc({fixture::join({record(19, false, "ab;1"), record(20, false, "AB;1")}),
                                       found_model(1), found_model(2)}));
    fixture::RunResult r = extract({"disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
#if defined(_WIN32)
    const Names written = {"disc-AB_2-00000000.tmd", "disc-ab-00000000.tmd"};
#else
    const Names written = {"disc-AB-00000000.tmd", "disc-ab-00000000.tmd"};
#endif
    EXPECT_EQ(fixture::list_files(dir / "out"), written);
}

// A root record whose name is empty, or only its version.
TEST_F(ExtractRun, ANamelessDiscFileGetsANoteAndItsSectorsName) {
    write_file(dir / "disc.iso", disc({fixture::join({record(19, false, ""), record(20, false, ";1")}),
                                       found_model(1), found_model(2)}));
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing);
        fixture::RunResult r = writing ? extract({"disc.iso", "out"}) : extract({"disc.iso"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "\n  note: the disc file at sector 19 has no name; its models are named after that\n"
                                  "    sector\ndisc-unnamed_sector_19-00000000.tmd, 80 bytes  sector 19, /\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "\ndisc-unnamed_sector_20-00000000.tmd, 80 bytes  sector 20, /\n")) << r.output;
    }
    EXPECT_EQ(fixture::list_files(dir / "out"),
              (Names{"disc-unnamed_sector_19-00000000.tmd", "disc-unnamed_sector_20-00000000.tmd"}));
}

// Every byte Windows refuses in a name becomes "_", on every platform.
TEST_F(ExtractRun, ANameHoldsNothingWindowsRefuses) {
    write_file(dir / "disc.iso", disc({record(19, false, "A*?<>|\"\x01.TMD;1"), found_model(1)}));
    fixture::RunResult r = extract({"disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"), Names{"disc-A_______.TMD-00000000.tmd"});
}

#if !defined(_WIN32)
struct DeviceNameCase {
    const char* name;
    const char* input;
    const char* written;
};

class DeviceNames : public ExtractRun, public testing::WithParamInterface<DeviceNameCase> {};

// Windows takes a name whose part before the first dot is a device's for
// the device; only an input's own name can give such a part.
TEST_P(DeviceNames, NeverStartAName) {
    write_file(dir / GetParam().input, found_model(1));
    fixture::RunResult r = extract({GetParam().input, "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"), Names{GetParam().written});
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceNames,
                         testing::Values(DeviceNameCase{"Console", "CON.x.bin", "CON_.x-00000000.tmd"},
                                         DeviceNameCase{"LowerCasePrinterPort", "lpt1.a.b", "lpt1_.a-00000000.tmd"},
                                         DeviceNameCase{"TrailingSpace", "NUL .x.bin", "NUL _.x-00000000.tmd"},
                                         DeviceNameCase{"NotADevice", "COM10.x.bin", "COM10.x-00000000.tmd"},
                                         DeviceNameCase{"WindowsCharacters", "a*b?c.bin", "a_b_c-00000000.tmd"}),
                         fixture::CaseName());
#endif

// The longest name a file in the folder may have: on Windows a path has
// at most 259 characters.
std::size_t name_room(const std::filesystem::path& folder) {
#if defined(_WIN32)
    return std::min<std::size_t>(255, 259 - std::filesystem::absolute(folder).string().size() - 1);
#else
    (void)folder;
    return 255;
#endif
}

struct LongNameCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t inputLength;  // of the input's name, ".bin" included
    Names endings;            // what follows the kept base in each file written
    std::size_t reserved;     // what the longest file a model may make adds to the base
};

class LongNames : public ExtractRun, public testing::WithParamInterface<LongNameCase> {};

// The base is cut, the offset kept, so that every file of the model fits
// in 255 bytes; the report says so.
TEST_P(LongNames, AreShortenedToFitKeepingTheOffset) {
    const LongNameCase& c = GetParam();
    const std::string input = std::string(c.inputLength - 4, 'L') + ".bin";
    write_file(dir / input, found_model(1));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {input, "out"});
    fixture::RunResult r = extract(arguments);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::size_t room = name_room(dir / "out");
    const std::size_t kept = std::min(c.inputLength - 4, room - c.reserved);
    Names written;
    for (const std::string& ending : c.endings) {
        written.push_back(std::string(kept, 'L') + ending);
        EXPECT_LE(written.back().size(), room);
    }
    EXPECT_EQ(fixture::list_files(dir / "out"), written);
    EXPECT_EQ(has(r.output, "\n  note: the name is shortened to keep its files within " + std::to_string(room) +
                                " bytes\n"),
              kept < c.inputLength - 4)
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongNames,
    testing::Values(LongNameCase{"FitsWhole", {}, 246, {"-00000000.tmd"}, 13},
                    LongNameCase{"OneByteTooLong", {}, 247, {"-00000000.tmd"}, 13},
                    LongNameCase{"LongestInputName", {}, 255, {"-00000000.tmd"}, 13},
                    // "-00000000.convertible_10000.lwo": as many objects as a model may have
                    LongNameCase{"ConvertibleAndLightWave",
                                 {"--convertible", "--lwo"},
                                 255,
                                 {"-00000000.convertible.tmd", "-00000000.convertible_001.lwo"},
                                 31}),
    fixture::CaseName());

// A disc path that makes a name far past 255 bytes.
TEST_F(ExtractRun, ADeepDiscPathIsShortenedKeepingTheOffset) {
    const std::string folder(200, 'F'), file(200, 'G');
    write_file(dir / "disc.iso", disc({record(19, true, folder), record(20, false, file + ";1"), found_model(1)}));
    fixture::RunResult r = extract({"--lwo", "disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string stem = ("disc-" + folder + "_" + file).substr(0, name_room(dir / "out") - 9 - 10) + "-00000000";
    EXPECT_EQ(fixture::list_files(dir / "out"), (Names{stem + ".tmd", stem + "_001.lwo"}));
}

// "outside any file" only where there is a file system to be outside of.
TEST_F(ExtractRun, APlaceOutsideAnyFileIsSaidOnlyOfADisc) {
    Bytes data(4 * 2048, 0);
    const Bytes model = found_model(1);
    std::copy(model.begin(), model.end(), data.begin() + 2 * 2048);
    write_file(dir / "raw.bin", fixture::raw_sectors(data, fixture::Sector::mode1));
    fixture::RunResult r = extract({"raw.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nraw-00001270.tmd, 80 bytes  sector 2; 1 object, ")) << r.output;
    write_file(dir / "disc.iso", disc({record(20, false, "F;1"), model}));
    r = extract({"disc.iso"});
    EXPECT_TRUE(has(r.output, "\ndisc-00009800.tmd, 80 bytes  sector 19, outside any file\n  1 object, "))
        << r.output;
}

// ---------------------------------------------------------------- folders and several inputs

// The folder walked: in/a.bin, in/b/c.bin (two models), in/b/d.txt, an
// empty in/z, and where links can be made a link to a file and one to a
// folder outside. The links made, and the model file the one to a file gives.
Names make_walked_folder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "in" / "b");
    std::filesystem::create_directories(dir / "in" / "z");
    std::filesystem::create_directories(dir / "elsewhere");
    write_file(dir / "in" / "a.bin", found_model(1));
    Bytes two = found_model(2);
    two.resize(100, 0xEE);
    Bytes three = found_model(3);
    two.insert(two.end(), three.begin(), three.end());
    write_file(dir / "in" / "b" / "c.bin", two);
    write_file(dir / "in" / "b" / "d.txt", Bytes(500, 0x41));
    write_file(dir / "elsewhere" / "e.bin", found_model(4));
    Names links;
#if !defined(_WIN32)
    std::filesystem::create_symlink("../elsewhere/e.bin", dir / "in" / "link-file");
    std::filesystem::create_directory_symlink("../elsewhere", dir / "in" / "link-folder");
    links = {"in/link-file", "in/link-folder", "out/link-file-00000000.tmd"};
#endif
    return links;
}

// The walk's report: each file and its models in name order, nothing from
// OUTDIR nor through the link to a folder.
void expect_walked_in_order(const std::string& output, bool withLinks) {
    const std::vector<std::string> order = {"\nin/a.bin: 80 bytes, ", "\na.bin-00000000.tmd, ",
                                            "\nin/b/c.bin: 180 bytes, ", "\nb_c.bin-00000000.tmd, ",
                                            "\nb_c.bin-00000064.tmd, ", "\nin/b/d.txt: 500 bytes, "};
    std::size_t at = 0;
    for (const std::string& part : order) {
        std::size_t found = output.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in order in\n" << output;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_FALSE(has(output, "\nin/out/")) << output;
    EXPECT_FALSE(has(output, "e.bin")) << output;
    EXPECT_TRUE(has(output, withLinks ? "\n4 models found in 4 files, 840 bytes scanned, "
                                      : "\n3 models found in 3 files, 760 bytes scanned, "))
        << output;
}

// A folder is walked whole in name order; OUTDIR inside it is not walked
// into, links to files are read and links to folders are not followed.
TEST_F(ExtractRun, AFolderIsWalkedWholeInNameOrder) {
    const Names links = make_walked_folder(dir);
    fixture::RunResult first = extract({"in", "in/out"});
    EXPECT_EQ(first.status, 0) << first.output;
    // Again, with OUTDIR now full of models inside the folder walked.
    fixture::RunResult r = extract({"in", "in/out"});
    EXPECT_EQ(r.status, 0) << r.output;
    expect_walked_in_order(r.output, !links.empty());
    Names left = {"elsewhere/",
                  "elsewhere/e.bin",
                  "in/",
                  "in/a.bin",
                  "in/b/",
                  "in/b/c.bin",
                  "in/b/d.txt",
                  "in/out/",
                  "in/out/a.bin-00000000.tmd",
                  "in/out/b_c.bin-00000000.tmd",
                  "in/out/b_c.bin-00000064.tmd",
                  "in/z/"};
    for (const std::string& link : links) {
        left.push_back(link.rfind("out/", 0) == 0 ? "in/" + link : link);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
    EXPECT_EQ(read_file(dir / "in" / "out" / "b_c.bin-00000064.tmd"), found_model(3));
}

TEST_F(ExtractRun, SeveralInputsGoToOneFolderWithoutOverwritingEachOther) {
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    write_file(dir / "a" / "x.bin", found_model(1));
    write_file(dir / "b" / "x.bin", found_model(2));
    fixture::RunResult r = extract({"-o", "out", "a/x.bin", "missing.bin", "b/x.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR opening missing.bin\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\nx_2-00000000.tmd, 80 bytes; 1 object, 3 points, 1 packet; converts\n"
                              "    out/x_2-00000000.tmd\n  note: x-00000000.tmd is taken by another file's models in "
                              "this run; this\n    file's are named like x_2-00000000.tmd\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\n2 models found in 2 files (1 unreadable), 160 bytes scanned, ")) << r.output;
    EXPECT_EQ(read_file(dir / "out" / "x-00000000.tmd"), found_model(1));
    EXPECT_EQ(read_file(dir / "out" / "x_2-00000000.tmd"), found_model(2));
    EXPECT_EQ(everything(dir), (Names{"a/", "a/x.bin", "b/", "b/x.bin", "out/", "out/x-00000000.tmd",
                                      "out/x_2-00000000.tmd"}));
}

#if !defined(_WIN32)
// A file in the walk that cannot be read gets a note; the walk goes on.
TEST_F(ExtractRun, AnUnreadableFileInTheWalkIsNotedAndSkipped) {
    using std::filesystem::perms;
    std::filesystem::create_directories(dir / "in");
    write_file(dir / "in" / "a.bin", found_model(1));
    write_file(dir / "in" / "b.bin", found_model(2));
    std::filesystem::permissions(dir, perms::all);
    std::filesystem::permissions(dir / "in", perms::all);
    std::filesystem::permissions(dir / "in" / "a.bin", perms::none);
    fixture::RunOptions options;
    options.unprivileged = true;
    fixture::RunResult r = extract({"in", "out"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nin/a.bin: a file that cannot be read, skipped\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in 1 file (1 unreadable), 80 bytes scanned, ")) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"), Names{"b.bin-00000000.tmd"});
}
#endif

// ---------------------------------------------------------------- inputs

// No input of the run is written over, whether it comes before the model
// or after it; with --lwo neither by a LightWave file.
struct ProtectedCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* inTheWay;  // the input the first model's file would replace
    const char* says;
    Names writtenToo;      // besides what stood there
    const char* walkedLink = nullptr;  // a link to inTheWay, met in a walk after ov/in/a.tmd
    bool hard = false;                 // a hard link, not a symbolic one
};

class InputsKept : public ExtractRun, public testing::WithParamInterface<ProtectedCase> {};

TEST_P(InputsKept, AreNeverWrittenOver) {
    const ProtectedCase& c = GetParam();
    std::filesystem::create_directories(dir / "ov" / "in");
    std::filesystem::create_directories(dir / "ov" / "out");
    write_file(dir / "ov" / "in" / "a.tmd", found_model(1));
    write_file(dir / c.inTheWay, found_model(2));
    if (c.walkedLink != nullptr && c.hard) {
        std::filesystem::create_hard_link(dir / c.inTheWay, dir / c.walkedLink);
    } else if (c.walkedLink != nullptr) {
        std::filesystem::create_symlink(std::filesystem::absolute(dir / c.inTheWay), dir / c.walkedLink);
    }
    fixture::RunResult r = extract(c.arguments);
    EXPECT_EQ(r.status, 73) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    EXPECT_EQ(read_file(dir / c.inTheWay), found_model(2));
    Names left = {"ov/", "ov/in/", "ov/in/a.tmd", "ov/out/", c.inTheWay};
    if (c.walkedLink != nullptr) {
        left.push_back(c.walkedLink);
    }
    left.insert(left.end(), c.writtenToo.begin(), c.writtenToo.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputsKept,
    testing::Values(
        ProtectedCase{"ALaterInput",
                      {"-o", "ov/out", "ov/in/a.tmd", "ov/out/a-00000000.tmd"},
                      "ov/out/a-00000000.tmd",
                      "\nERROR: ov/out/a-00000000.tmd would overwrite ov/out/a-00000000.tmd\n",
                      {}},
        ProtectedCase{"AnEarlierInput",
                      {"-o", "ov/out", "ov/out/a-00000000.tmd", "ov/in/a.tmd"},
                      "ov/out/a-00000000.tmd",
                      "\nERROR: ov/out/a-00000000.tmd would overwrite ov/out/a-00000000.tmd\n",
                      {"ov/out/a-00000000-00000000.tmd"}},
        ProtectedCase{"ALaterInputAtALightWaveName",
                      {"--lwo", "-o", "ov/out", "ov/in/a.tmd", "ov/out/a-00000000_001.lwo"},
                      "ov/out/a-00000000_001.lwo",
                      "\nERROR: ov/out/a-00000000_001.lwo would overwrite ov/out/a-00000000_001.lwo\n",
                      {}}),
    fixture::CaseName());

#ifndef _WIN32
// A file a folder's walk comes to later through a link, symbolic or hard,
// is kept from the start of the run, OUTDIR inside the walked folder or not.
INSTANTIATE_TEST_SUITE_P(
    Walked, InputsKept,
    testing::Values(ProtectedCase{"ASymbolicLinkLaterInTheWalk",
                                  {"-o", "ov/out", "ov/in"},
                                  "ov/out/a.tmd-00000000.tmd",
                                  "\nERROR: ov/out/a.tmd-00000000.tmd would overwrite ov/in/z.tmd\n",
                                  {},
                                  "ov/in/z.tmd",
                                  false},
                    ProtectedCase{"AHardLinkLaterInAWalkHoldingOutdir",
                                  {"-o", "ov/out", "ov"},
                                  "ov/out/in_a.tmd-00000000.tmd",
                                  "\nERROR: ov/out/in_a.tmd-00000000.tmd would overwrite ov/in/z.tmd\n",
                                  {},
                                  "ov/in/z.tmd",
                                  true}),
    fixture::CaseName());
#endif

// A file is scanned once in a run, however many arguments, names or CUE
// sheets lead to it: its models are found and written once, and the
// others are noted.
struct OnceCase {
    const char* name;
    const char* sheet;  // game.cue's text, naming bins/game.bin; none without
    bool hardLink;      // bins/again.bin is another name of bins/game.bin
    std::vector<std::string> arguments;
    const char* says;
    const char* summary;
};

class ScannedOnce : public ExtractRun, public testing::WithParamInterface<OnceCase> {};

TEST_P(ScannedOnce, IsEveryFileHoweverManyNamesLeadToIt) {
    const OnceCase& c = GetParam();
    std::filesystem::create_directories(dir / "in" / "bins");
    Bytes bin = found_model(1);
    bin.resize(2048);
    write_file(dir / "in" / "bins" / "game.bin", bin);
    if (c.sheet != nullptr) {
        const std::string text = c.sheet;
        write_file(dir / "in" / "game.cue", Bytes(text.begin(), text.end()));
    }
    if (c.hardLink) {
        std::filesystem::create_hard_link(dir / "in" / "bins" / "game.bin", dir / "in" / "bins" / "again.bin");
    }
    fixture::RunResult r = extract(c.arguments);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    EXPECT_TRUE(has(r.output, c.summary)) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out").size(), 1u) << r.output;
}

const char* const sheetOfTwoNames =
    "FILE bins/game.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
    "FILE bins/../bins/game.bin BINARY\n TRACK 02 MODE1/2048\n  INDEX 01 00:00:00\n";
const char* const sheetOfOne = "FILE bins/game.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScannedOnce,
    testing::Values(
        OnceCase{"GivenTwice", nullptr, false, {"-o", "out", "in/bins/game.bin", "in/bins/game.bin"},
                 "\nin/bins/game.bin: a file this run has scanned already, skipped\n",
                 "\n1 model found in 2048 bytes scanned, "},
        OnceCase{"UnderTwoNames", nullptr, true, {"-o", "out", "in/bins/game.bin", "in/bins/again.bin"},
                 "\nin/bins/again.bin: a file this run has scanned already, skipped\n",
                 "\n1 model found in 2048 bytes scanned, "},
        OnceCase{"NamedTwiceInASheet", sheetOfTwoNames, false, {"in/game.cue", "out"},
                 "\n  in/bins/../bins/game.bin: named before in the sheet, scanned once\n",
                 "\n1 model found in 2048 bytes scanned, "},
        OnceCase{"GivenAndNamedInASheet", sheetOfOne, false, {"-o", "out", "in/bins/game.bin", "in/game.cue"},
                 "\n  in/bins/game.bin: scanned already in this run, skipped\n",
                 "\n1 model found in 2 files, 2048 bytes scanned, "},
        // The sheet names a file in a folder below its own, and the file
        // has another name there: the walk reaches it through the sheet
        // alone.
        OnceCase{"NamedInASheetAboveIt", sheetOfOne, true, {"in", "out"},
                 "\nin/bins/game.bin: 2048 bytes, track 01 MODE1/2048 from byte 0",
                 "\n1 model found in 2048 bytes scanned, "}),
    fixture::CaseName());

#if !defined(_WIN32)
// A gzip input that outgrows the temporary folder, or finds none, ends a
// run of that one input (see Inputs.LargeGzipGoesThroughAScratchFileThatIsGoneAfter);
// in a walk it is noted, with the folder and the system's word, and what
// was unpacked is scanned.
struct NoRoomCase {
    const char* name;
    const char* temporary;  // TMPDIR below the test's folder
    long fileSizeLimit;
    const char* why;
};

class GzipWithoutRoom : public ExtractRun, public testing::WithParamInterface<NoRoomCase> {};

TEST_P(GzipWithoutRoom, IsNotedInAWalkAndScannedAsFarAsItWasUnpacked) {
    const NoRoomCase& c = GetParam();
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "tmp");
    Bytes data(20 << 20, 0);
    const Bytes early = found_model(1), late = found_model(2);
    std::copy(early.begin(), early.end(), data.begin() + (1 << 20));
    std::copy(late.begin(), late.end(), data.begin() + (19 << 20));
    write_file(dir / "in" / "a.gz", fixture::gzip_of(data));
    write_file(dir / "in" / "b.bin", found_model(3));
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TMPDIR", (dir / c.temporary).c_str(), 1);
    fixture::RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    fixture::RunResult r = extract({"in"}, options);
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.output;
    // The note, its lines joined.
    std::string output = r.output;
    for (std::size_t at = output.find("\n    "); at != std::string::npos; at = output.find("\n    ", at)) {
        output.replace(at, 5, " ");
    }
    EXPECT_TRUE(has(output, "  gzip: cannot be unpacked in the temporary folder " + (dir / c.temporary).string() +
                                " (" + c.why + "): the "))
        << r.output;
    EXPECT_TRUE(has(output, "\na.gz-00100000.tmd, ")) << r.output;
    EXPECT_FALSE(has(output, "\na.gz-01300000.tmd, ")) << r.output;
    EXPECT_TRUE(has(output, "\nb.bin-00000000.tmd, ")) << r.output;
    EXPECT_TRUE(has(output, "\n2 models found in 2 files, ")) << r.output;
    EXPECT_EQ(everything(dir / "tmp"), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GzipWithoutRoom,
    testing::Values(NoRoomCase{"FolderFull", "tmp", 18 << 20, "File too large"},
                    NoRoomCase{"FolderMissing", "missing", 0, "No such file or directory"}),
    fixture::CaseName());
#endif

#if !defined(_WIN32)
// kesparo's status 8 (a write that failed) converting a model's LightWave
// file ends the run there: under a file size limit that the second model's
// .tmd keeps to and its LightWave file does not, nothing is written after
// it, and the third model is never reached.
TEST_F(ExtractRun, AFailedLightWaveWriteStopsTheRun) {
    fixture::Object big{{}, fixture::triangle_packet(0, 1, 2), 1, 0};
    for (int i = 0; i < 1000; ++i) {
        big.vertices.push_back({static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i), 7});
    }
    Bytes bigModel = fixture::make_tmd({big});
    bigModel[12 + 28 + 8 * 1000 + 1] = 3;  // the triangle's length byte: 16 bytes
    ASSERT_EQ(bigModel.size(), 8056u);     // its LightWave file: 12,054 bytes
    const Bytes first = found_model(1), third = found_model(3);
    Bytes input = first;
    input.push_back(0xEE);
    input.insert(input.end(), bigModel.begin(), bigModel.end());
    input.push_back(0xEE);
    input.insert(input.end(), third.begin(), third.end());
    write_file(dir / "m.bin", input);
    fixture::RunOptions options;
    options.fileSizeLimit = 10000;
    fixture::RunResult r = extract({"--lwo", "m.bin", "out"}, options);
    EXPECT_EQ(r.status, 73) << r.output;
    const std::string second = "m-" + fixture::hex8(first.size() + 1);
    EXPECT_TRUE(has(r.output, "\nERROR: kesparo could not write the LightWave files of out/" + second +
                                  ".tmd (status 8)\n"))
        << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"), (Names{"m-00000000.tmd", "m-00000000_001.lwo", second + ".tmd"}));
}
#endif

#if !defined(_WIN32)
// Each level of a walk is opened in the one above it, never through a
// link, and its files in it: a folder swapped for a link once it was
// listed leads nowhere else, and what is below a held folder stays
// reachable whatever its name leads to now.
TEST_F(ExtractRun, AWalkedFolderSwappedForALinkIsNotFollowed) {
    std::filesystem::create_directories(dir / "in" / "b");
    std::filesystem::create_directories(dir / "elsewhere");
    write_file(dir / "in" / "b" / "c.bin", found_model(1));
    write_file(dir / "elsewhere" / "c.bin", found_model(2));
    kesparo::Folder top = kesparo::open_folder((dir / "in").string() + "/");
    ASSERT_TRUE(top.open);
    kesparo::Folder held = kesparo::open_folder_in(top, "b");
    ASSERT_TRUE(held.open);
    std::filesystem::rename(dir / "in" / "b", dir / "moved");
    std::filesystem::create_directory_symlink("../elsewhere", dir / "in" / "b");
    EXPECT_FALSE(kesparo::open_folder_in(top, "b").open) << "a link is not followed";
    std::vector<kesparo::FolderEntry> entries;
    EXPECT_TRUE(kesparo::list_folder(held, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "c.bin");
    kesparo::InputFile file = kesparo::open_input_in(held, "c.bin");
    ASSERT_EQ(file.kind, kesparo::InputKind::file);
    EXPECT_EQ(fixture::read_stream(file.stream), found_model(1)) << "the file of the folder held, not the link's";
    std::fclose(file.stream);
    kesparo::close_folder(held);
    kesparo::close_folder(top);
}

// Folders nested under dir/in past the 4,096 bytes a path may have, made
// each relative to the one above; the deepest, open, and its path.
int deep_folder(const std::filesystem::path& dir, const std::string& name, std::string& path) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(mkdirat(fd, "in", 0777), 0);
    path = "in";
    int level = openat(fd, "in", O_RDONLY | O_DIRECTORY);
    close(fd);
    for (int depth = 0; depth < 25 && level >= 0; ++depth) {
        EXPECT_EQ(mkdirat(level, name.c_str(), 0777), 0);
        const int next = openat(level, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(level);
        level = next;
        path += "/" + name;
    }
    return level;
}

void write_at(int folder, const char* name, const Bytes& bytes) {
    const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
}

// A model deeper than the 4,096 bytes a path may have is still found: the
// walk never opens it by its whole path.
TEST_F(ExtractRun, AModelPastTheLongestPathIsFound) {
    const std::string name(200, 'd');
    std::string path;
    const int level = deep_folder(dir, name, path);
    ASSERT_GE(level, 0);
    ASSERT_GT(path.size(), 4096u);
    write_at(level, "m.bin", found_model(1));
    close(level);
    fixture::RunResult r = extract({"in"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in 80 bytes scanned, ")) << r.output;
    EXPECT_FALSE(has(r.output, "skipped")) << r.output;
    // rm removes each level relative to the one above, as the walk reads
    // them; the fixture's removal goes by whole paths.
    EXPECT_EQ(std::system(("cd " + dir.string() + "/in && rm -rf " + name).c_str()), 0);
}

// A CUE sheet past the longest path opens its BIN relative to the sheet's
// folder, as the walk opens the sheet: the BIN is read through its track,
// and not on its own.
TEST_F(ExtractRun, ACueSheetPastTheLongestPathReadsItsBin) {
    const std::string name(200, 'd');
    std::string path;
    const int level = deep_folder(dir, name, path);
    ASSERT_GE(level, 0);
    Bytes bin = found_model(1);
    bin.resize(2048);
    write_at(level, "game.bin", bin);
    const std::string sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    write_at(level, "game.cue", Bytes(sheet.begin(), sheet.end()));
    close(level);
    fixture::RunResult r = extract({"in"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "CUE sheet of 1 file and 1 track\n")) << r.output;
    EXPECT_TRUE(has(r.output, "/game.bin:\n  2048 bytes, track 01 MODE1/2048 from byte 0")) << r.output;
    EXPECT_TRUE(has(r.output, "\n1 model found in 2048 bytes scanned, ")) << r.output;
    EXPECT_FALSE(has(r.output, "skipped")) << r.output;
    EXPECT_FALSE(has(r.output, "cannot be read")) << r.output;
    EXPECT_EQ(std::system(("cd " + dir.string() + "/in && rm -rf " + name).c_str()), 0);
}
#endif

// ---------------------------------------------------------------- --lwo
// ---------------------------------------------------------------- --lwo

struct LwoCase {
    const char* name;
    bool sample;     // the shipped sample, which kesparo stops on, or a model it converts
    bool blocked;    // a folder stands at the LightWave file's name
    int status;
    const char* says;
    Names written;
};

class Lwo : public ExtractRun, public testing::WithParamInterface<LwoCase> {};

// The staging file never stays in the working folder, whatever kesparo's
// status; a status the file system decides ends the run with 73.
TEST_P(Lwo, LeavesNoStagingFileWhateverTheStatus) {
    const LwoCase& c = GetParam();
    if (c.sample) {
        std::filesystem::copy_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd", dir / "m.tmd");
    } else {
        write_file(dir / "m.tmd", found_model(1));
    }
    if (c.blocked) {
        std::filesystem::create_directories(dir / "out" / "m-00000000_001.lwo");
    }
    fixture::RunResult r = extract({"--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    Names left = {"m.tmd", "out/"};
    for (const std::string& name : c.written) {
        left.push_back("out/" + name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lwo,
    testing::Values(LwoCase{"Converted", false, false, 0, "; converts\n    out/m-00000000.tmd\n    out/m-00000000_001.lwo\n",
                            {"m-00000000.tmd", "m-00000000_001.lwo"}},
                    LwoCase{"KesparoStops", true, false, 0, "stops with status 6 at object 1, packet 2\n    out/m-00000000.tmd\n",
                            {"m-00000000.tmd"}},
                    LwoCase{"KesparoCannotWrite", false, true, 73,
                            "; kesparo status 7\n    out/m-00000000.tmd\n\nERROR: kesparo could not write the LightWave files of "
                            "out/m-00000000.tmd (status 7)\n",
                            {"m-00000000.tmd", "m-00000000_001.lwo/"}}),
    fixture::CaseName());

#if !defined(_WIN32)
class ConvertIntoFolder : public InScratchDir {};

// The folder is opened once: a link swapped in at its name afterwards
// sends nothing elsewhere, and the staging file goes whatever the status.
TEST_F(ConvertIntoFolder, WritesIntoTheFolderOpenedEvenWhenItsNameIsSwapped) {
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "elsewhere");
    kesparo::Folder folder = kesparo::open_folder("out/");
    ASSERT_TRUE(folder.open);
    std::filesystem::rename(dir / "out", dir / "moved");
    std::filesystem::create_directory_symlink("elsewhere", dir / "out");
    std::FILE* model = fixture::stream_of(found_model(1));
    std::fseek(model, 0, SEEK_END);  // read to its end, as the run leaves it
    EXPECT_EQ(kesparo::convert_into_folder(model, "m.tmd", folder, "m_"), 0);
    std::fclose(model);
    std::FILE* stopping = fixture::stream_of(read_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd"));
    EXPECT_EQ(kesparo::convert_into_folder(stopping, "sample.tmd", folder, "s_"), 6);
    std::fclose(stopping);
    kesparo::close_folder(folder);
    EXPECT_EQ(everything(dir), (Names{"elsewhere/", "moved/", "moved/m_001.lwo", "out"}));
}
#endif

}  // namespace
