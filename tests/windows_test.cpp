// What a Windows user sees where Windows differs: console line ends, files
// that are still open elsewhere, and prefixes with drives and backslashes.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(OnWindows, StagingFileHeldOpenElsewhereCannotBeDeleted) {
    // Another program keeps temp.quorvex open: the run still writes through
    // it, as sharing allows, but cannot delete it at the end.
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    std::FILE* held = std::fopen((dir / "temp.quorvex").string().c_str(), "wb");
    ASSERT_NE(held, nullptr);
    fixture::RunResult r = run({"m.tmd", "m"});
    std::fclose(held);
    EXPECT_EQ(r.status, fixture::deleteFailedStatus);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "m002.lwo").size(), 90u);
    EXPECT_EQ(read_file(dir / "temp.quorvex").size(), 90u) << "it holds the last object's staging data";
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

}  // namespace
