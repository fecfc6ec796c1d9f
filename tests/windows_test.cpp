// What a Windows user sees where Windows differs: console line ends, files
// that are still open elsewhere, prefixes with drives and backslashes, and
// names outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <windows.h>
#include <zlib.h>

#include "disc_fixture.h"
#include "platform.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::list_files;
using fixture::make_tmd;
using fixture::read_file;
using fixture::write_file;

namespace {

using fixture::small_object;

class OnWindows : public ProgramInScratchDir {};

TEST_F(OnWindows, ConsoleLinesEndInCarriageReturnLineFeed) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (char c : r.output) {
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    EXPECT_EQ(r.rawOutput, expected);
}

const std::string waitingLine = "\nWaiting for another run in this folder to finish with temp.quorvex...\n";

TEST_F(OnWindows, AStagingFileOpenForWritingElsewhereIsWaitedFor) {
    // The run keeps others from writing the staging file while it uses it,
    // and so waits while another program has it open for writing.
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    // "N": not inherited by the run, which would otherwise hold it itself.
    std::FILE* held = std::fopen((dir / "temp.quorvex").string().c_str(), "wbN");
    ASSERT_NE(held, nullptr);
    fixture::RunOptions options;
    options.printed = [&held](const std::string& output) {
        if (held != nullptr && output.find(waitingLine) != std::string::npos) {
            std::fclose(held);
            held = nullptr;
        }
    };
    fixture::RunResult r = run({"m.tmd", "m"}, options);
    if (held != nullptr) {
        std::fclose(held);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, fixture::banner + fixture::count_line("m.tmd", 2) + fixture::object_report(1, 3, 1, "1.000") +
                            waitingLine + fixture::object_report(2, 3, 1, "1.000"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo"}));
}

TEST_F(OnWindows, AStagingFileOpenForReadingElsewhereCannotBeDeleted) {
    // Reading shares writing but not deleting: the run writes through the
    // file and cannot delete it at the end.
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    write_file(dir / "temp.quorvex", {});
    std::FILE* held = std::fopen((dir / "temp.quorvex").string().c_str(), "rb");
    ASSERT_NE(held, nullptr);
    fixture::RunResult r = run({"m.tmd", "m"});
    std::fclose(held);
    EXPECT_EQ(r.status, fixture::deleteFailedStatus);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "m002.lwo").size(), 90u);
    EXPECT_EQ(read_file(dir / "temp.quorvex").size(), 90u) << "it holds the last object's staging data";
}

// Under Wine the test can run Unix commands in the folder, to make what a
// Windows program cannot: symbolic links, another user's files, a native
// program's lock. On Windows itself these cases are skipped.
bool unix_command(const std::filesystem::path& dir, const std::string& command) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
        return false;
    }
    // Wine does not wait for a Unix program it starts: the command says when
    // it is done by leaving a file.
    std::string line = "Z:\\bin\\sh -c \"" + command + "; touch unix-done\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string folder = dir.string();
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string done = (dir / "unix-done").string();
    for (int wait = 0; wait < 2000 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++wait) {
        Sleep(5);
    }
    return DeleteFileA(done.c_str()) != 0;
}

// Wine shows a Unix symbolic link as the file it leads to; the run must
// still refuse it, write nothing through it and delete nothing.
struct UnixLinkCase {
    const char* name;
    const char* leadsTo;
    int status;
    const char* message;
};

class UnixLinkUnderWine : public OnWindows, public testing::WithParamInterface<UnixLinkCase> {
protected:
    // The link goes the Unix way before the folder is removed. Under Wine,
    // DeleteFileW on a link deletes the file it leads to and leaves the
    // link, and fails on a dangling one; std::filesystem::remove_all then
    // either stops with an error or, coming to the file already gone, tries
    // it again for ever.
    void TearDown() override {
        unix_command(dir, "rm -f temp.quorvex");
        OnWindows::TearDown();
    }
};

TEST_P(UnixLinkUnderWine, AtTheStagingNameIsRefusedAndNothingIsDeleted) {
    const UnixLinkCase& c = GetParam();
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "victim", Bytes(5, 0x11));
    if (!unix_command(dir, std::string("ln -s ") + c.leadsTo + " temp.quorvex")) {
        GTEST_SKIP() << "needs Wine, to make a Unix symbolic link";
    }
    const Bytes tmd = read_file(dir / "m.tmd");
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, fixture::banner + fixture::count_line("m.tmd", 1) + fixture::object_report(1, 3, 1, "1.000") +
                            c.message);
    EXPECT_EQ(read_file(dir / "victim"), Bytes(5, 0x11));
    EXPECT_EQ(read_file(dir / "m.tmd"), tmd);
    std::vector<std::string> files = list_files(dir);
    files.erase(std::remove(files.begin(), files.end(), "temp.quorvex"), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"m.tmd", "victim"})) << "nothing made, nothing deleted";
    ASSERT_TRUE(unix_command(dir, "test -L temp.quorvex && touch still-a-link"));
    EXPECT_TRUE(std::filesystem::exists(dir / "still-a-link"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnixLinkUnderWine,
    testing::Values(UnixLinkCase{"ToAnotherFile", "victim", 5, "\n\nERROR: Can't open temp file (temp.quorvex)\n\n"},
                    UnixLinkCase{"ToTheTmdFile", "m.tmd", 10, "\nERROR: temp.quorvex would overwrite the TMD file\n\n"},
                    UnixLinkCase{"Dangling", "nowhere", 5, "\n\nERROR: Can't open temp file (temp.quorvex)\n\n"}),
    fixture::CaseName());

TEST_F(OnWindows, AnotherUnixUsersStagingFileIsRefusedUnderWine) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "temp.quorvex", Bytes(7, 0x77));
    if (!unix_command(dir, "chown 65534:65534 temp.quorvex && chmod 666 temp.quorvex")) {
        GTEST_SKIP() << "needs Wine, to give the file to another Unix user";
    }
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, fixture::banner + fixture::count_line("m.tmd", 1) + fixture::object_report(1, 3, 1, "1.000") +
                            "\nERROR: temp.quorvex belongs to another user\n\n");
    EXPECT_EQ(read_file(dir / "temp.quorvex"), Bytes(7, 0x77));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "temp.quorvex"}));
}

// A native program holds the lock on the byte a native kesparo locks: the
// Windows run under Wine waits for it, and converts once it is let go.
TEST_F(OnWindows, ANativeRunsLockIsWaitedForUnderWine) {
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    write_file(dir / "temp.quorvex", {});
    const char* holder =
        "import fcntl, os, time\n"
        "f = open('temp.quorvex', 'r+b')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX, 1, 0x7FFFFFFFFFFFFFFE)\n"
        "open('locked', 'w').close()\n"
        "while not os.path.exists('release'): time.sleep(0.01)\n";
    write_file(dir / "holder.py", Bytes(holder, holder + std::strlen(holder)));
    if (!unix_command(dir, "(python3 holder.py; rm -f locked release holder.py) > /dev/null 2>&1 & true")) {
        GTEST_SKIP() << "needs Wine and python3, to hold a native lock";
    }
    while (!std::filesystem::exists(dir / "locked")) {
        Sleep(10);
    }
    fixture::RunOptions options;
    bool released = false;
    options.printed = [&](const std::string& output) {
        if (!released && output.find(waitingLine) != std::string::npos) {
            write_file(dir / "release", {});
            released = true;
        }
    };
    fixture::RunResult r = run({"m.tmd", "m"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, fixture::banner + fixture::count_line("m.tmd", 2) + fixture::object_report(1, 3, 1, "1.000") +
                            waitingLine + fixture::object_report(2, 3, 1, "1.000"));
    while (std::filesystem::exists(dir / "holder.py")) {
        Sleep(10);
    }
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo"}));
}

// kesparo-extract unpacks a large gzip file into a scratch file, and copies
// each model it finds into another, in the folder TMP names; the system
// deletes them when the run lets go of them.
TEST_F(OnWindows, ScratchFilesGoToTheTemporaryFolderAndAreGoneAfter) {
    Bytes data(20 * 1024 * 1024, 0);  // past what is unpacked into memory
    const Bytes model = read_file(std::filesystem::path(KESPARO_EXAMPLES) / "sample.tmd");
    std::copy(model.begin(), model.end(), data.begin() + 19 * 1024 * 1024);
    gzFile packed = gzopen((dir / "big.gz").string().c_str(), "wb");
    ASSERT_NE(packed, nullptr);
    ASSERT_EQ(gzwrite(packed, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    ASSERT_EQ(gzclose(packed), Z_OK);
    std::filesystem::create_directory(dir / "tmp");
    char previous[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableA("TMP", previous, sizeof previous);
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    SetEnvironmentVariableA("TMP", (dir / "tmp").string().c_str());
    fixture::RunResult r = run({"big.gz"}, options);
    // A TMP where nothing can be made: the scratch files go nowhere else.
    SetEnvironmentVariableA("TMP", (dir / "missing").string().c_str());
    fixture::RunResult noRoom = run({"big.gz"}, options);
    SetEnvironmentVariableA("TMP", length > 0 && length <= MAX_PATH ? previous : nullptr);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nbig-01300000.tmd, "), std::string::npos) << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.gz"}));
    EXPECT_EQ(noRoom.status, 73);
    // The folder, and what is wrong with it.
    EXPECT_NE(fixture::unwrapped(noRoom.output)
                  .find("\nERROR: cannot unpack big.gz in the temporary folder " + (dir / "missing").string() +
                        "\\: No such file or directory\n"),
              std::string::npos)
        << noRoom.output;
}

TEST_F(OnWindows, PrefixesWithBackslashesAndDrives) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    std::filesystem::create_directories(dir / "out" / "deep");
    EXPECT_EQ(run({"m.tmd", "out\\deep\\a_"}).status, 0);
    std::string absolute = (dir / "out").string() + "\\b_";  // with its drive letter
    ASSERT_EQ(absolute[1], ':');
    EXPECT_EQ(run({"m.tmd", absolute}).status, 0);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "out/b_001.lwo", "out/deep/a_001.lwo"}));

    fixture::RunResult r = run({"m.tmd", "missing\\c_"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.output.find("\nERROR: Can't create missing\\c_001.lwo\n\n"), std::string::npos);
}

// ---------------------------------------------------------------- names outside ASCII

// Names are UTF-8 in the tests, as in the programs; std::filesystem would
// take a std::string in the ANSI code page.
std::filesystem::path utf8_path(const std::string& name) { return std::u8string(name.begin(), name.end()); }

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> utf8_names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(utf8_of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_in(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The file names a page's links and pictures lead to, %XX decoded.
std::vector<std::string> addresses_in(const std::string& page) {
    std::vector<std::string> files;
    for (const char* attribute : {"href=\"", "src=\""}) {
        for (std::size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at)) {
            at += std::strlen(attribute);
            std::string file;
            for (; at < page.size() && page[at] != '"'; ++at) {
                if (page[at] == '%' && at + 2 < page.size()) {
                    file += static_cast<char>(std::stoi(page.substr(at + 1, 2), nullptr, 16));
                    at += 2;
                } else {
                    file += page[at];
                }
            }
            files.push_back(file);
        }
    }
    return files;
}

// Every name Windows has comes back whole from UTF-8, a lone surrogate
// too; bytes that are no such name give none at all, never another file.
struct WideCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

class NameConversion : public testing::TestWithParam<WideCase> {};

TEST_P(NameConversion, GoesBothWaysWhole) {
    EXPECT_EQ(kesparo::utf8_name(GetParam().wide.c_str()), GetParam().utf8);
    EXPECT_EQ(kesparo::wide_name(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameConversion,
    testing::Values(WideCase{"Ascii", L"a\\b.iso", "a\\b.iso"},
                    WideCase{"TwoBytes", L"Pok\u00E9mon", "Pok\xC3\xA9mon"},
                    WideCase{"ThreeBytes", L"\u30DD\uFFFD", "\xE3\x83\x9D\xEF\xBF\xBD"},
                    WideCase{"SurrogatePair", L"\xD83C\xDFAE", "\xF0\x9F\x8E\xAE"},
                    WideCase{"LoneSurrogates", L"\xDC00x\xD800", "\xED\xB0\x80x\xED\xA0\x80"}),
    fixture::CaseName());

TEST(NameConversion, OfBytesThatAreNoNameGivesNone) {
    for (const std::string& bytes : {std::string("lat\xE9"), std::string("\xC0\xAF"), std::string("\xE3\x83"),
                                     std::string("\xF4\x90\x80\x80"), std::string("\x80")}) {
        EXPECT_EQ(kesparo::wide_name(bytes), L"") << bytes;
    }
}

struct NameCase {
    const char* name;
    std::string stem;
};

class NamesOutsideAscii : public OnWindows, public testing::WithParamInterface<NameCase> {};

// Opened, scanned and walked, and written, shown and linked under the same
// name as on Linux.
TEST_P(NamesOutsideAscii, AreReadWalkedAndWrittenAsUtf8) {
    const std::string stem = GetParam().stem;
    write_file(dir / utf8_path(stem + ".iso"), fixture::found_model(1));
    std::filesystem::create_directory(dir / "walk");
    write_file(dir / "walk" / utf8_path(stem + ".bin"), fixture::found_model(2));
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    fixture::RunResult r = run({"--gallery", "-o", "out", stem + ".iso", "walk"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n" + stem + ".iso: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n" + stem + "-00000000.tmd, "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nwalk/" + stem + ".bin: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n" + stem + ".bin-00000000.tmd, "), std::string::npos) << r.output;
    std::vector<std::string> expected{stem + "-00000000.svg", stem + "-00000000.tmd", stem + ".bin-00000000.svg",
                                      stem + ".bin-00000000.tmd", "index.html"};
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> files = utf8_names_in(dir / "out");
    EXPECT_EQ(files, expected);
    EXPECT_EQ(read_file(dir / "out" / utf8_path(stem + "-00000000.tmd")), fixture::found_model(1));
    EXPECT_EQ(read_file(dir / "out" / utf8_path(stem + ".bin-00000000.tmd")), fixture::found_model(2));
    const std::string page = text_in(dir / "out" / "index.html");
    EXPECT_NE(page.find(stem + "-00000000.tmd"), std::string::npos) << page;
    const std::vector<std::string> linked = addresses_in(page);
    EXPECT_EQ(linked.size(), 6u) << page;  // each model's picture, shown and linked, and its file
    for (const std::string& file : linked) {
        EXPECT_TRUE(std::find(files.begin(), files.end(), file) != files.end()) << file << " is linked";
    }
    EXPECT_NE(text_in(dir / "out" / utf8_path(stem + "-00000000.svg")).find(stem + "-00000000.tmd"), std::string::npos);
}

TEST_P(NamesOutsideAscii, AreConvertedAndInspectedUnderTheirOwnNames) {
    const std::string stem = GetParam().stem;
    write_file(dir / utf8_path(stem + ".tmd"), make_tmd({small_object()}));
    fixture::RunResult converted = run({stem + ".tmd", stem});
    EXPECT_EQ(converted.status, 0) << converted.output;
    EXPECT_EQ(converted.output, fixture::banner + fixture::count_line(stem + ".tmd", 1) +
                                    fixture::object_report(1, 3, 1, "1.000"));
    fixture::RunOptions options;
    options.program = KESPARO_INSPECT_BINARY;
    fixture::RunResult inspected = run({stem + ".tmd", stem + ".svg"}, options);
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_NE(inspected.output.find("\n" + stem + ".tmd: 80 bytes\n"), std::string::npos) << inspected.output;
    EXPECT_EQ(utf8_names_in(dir), (std::vector<std::string>{stem + ".svg", stem + ".tmd", stem + "001.lwo"}));
    EXPECT_NE(text_in(dir / utf8_path(stem + ".svg")).find(stem + ".tmd"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamesOutsideAscii,
                         testing::Values(NameCase{"Accented", "Pok\xC3\xA9mon (Europe)"},
                                         NameCase{"Japanese", "\xE3\x83\x9D\xE3\x82\xB1\xE3\x83\xA2\xE3\x83\xB3"},
                                         NameCase{"PastTheBasicPlane", "pad \xF0\x9F\x8E\xAE"}),
                         fixture::CaseName());

}  // namespace
