// End-to-end: inputs and surroundings that stop a run part-way, the message
// and status they give, and what the run leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/driver.h"
#include "scratch_dir.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using fixture::banner;
using fixture::Bytes;
using fixture::count_line;
using fixture::list_files;
using fixture::make_tmd;
using fixture::object_report;
using fixture::read_file;
using fixture::write_file;

namespace {

using fixture::small_object;

class Failures : public ProgramInScratchDir {};

const std::string threeSmallReports = object_report(1, 3, 1, "1.000") + object_report(2, 3, 1, "1.000") +
                                      object_report(3, 3, 1, "1.000");

struct TruncationCase {
    const char* name;
    std::size_t cutFromEnd;  // of a file of three small objects, whose last 40 bytes are object 3's blocks
};

class TruncatedBlock : public Failures, public testing::WithParamInterface<TruncationCase> {};

TEST_P(TruncatedBlock, StopsAfterTheReportWithStatusNine) {
    Bytes file = make_tmd({small_object(), small_object(), small_object()});
    file.resize(file.size() - GetParam().cutFromEnd);
    write_file(dir / "cut.tmd", file);
    fixture::RunResult r = run({"cut.tmd", "c"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, banner + count_line("cut.tmd", 3) + threeSmallReports +
                            "\nERROR: cut.tmd is truncated (object 3)\n\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"c001.lwo", "c002.lwo", "cut.tmd", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "c002.lwo").size(), 90u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncatedBlock,
                         testing::Values(TruncationCase{"LastIndexHalfMissing", 1},
                                         TruncationCase{"LastIndexMissing", 2},
                                         TruncationCase{"VertexBlockShort", 17},
                                         TruncationCase{"VertexBlockMissing", 40}),
                         fixture::CaseName());

TEST_F(Failures, EntryPastTheEndAndCountsAboveTwoToThe31) {
    // 2^31 objects announced; one entry with empty blocks, then the file ends.
    Bytes file;
    fixture::put_u32le(file, 0x41);
    fixture::put_u32le(file, 0);
    fixture::put_u32le(file, 0x80000000u);
    for (std::uint32_t field : {0u, 0u, 0u, 0u, 0u, 0u, 0u}) {
        fixture::put_u32le(file, field);
    }
    file.resize(file.size() + 27, 0);  // not quite a second entry
    write_file(dir / "big.tmd", file);
    fixture::RunResult r = run({"big.tmd", "b"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, banner + "\nbig.tmd contains 2147483648 objects...\n\n" + object_report(1, 0, 0, "1.000") +
                            "\nDecoding object number 2\n\nERROR: big.tmd is truncated (object 2)\n\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"b001.lwo", "big.tmd", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "b001.lwo").size(), 44u);
}

TEST_F(Failures, StagingFileThatCannotBeOpened) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    std::filesystem::create_directory(dir / "temp.quorvex");
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 1) + object_report(1, 3, 1, "1.000") +
                            "\n\nERROR: Can't open temp file (temp.quorvex)\n\n");
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"m.tmd"});
}

// A staging write that fails, whether the stream meets the limit only at
// its final flush or while the object is still being written.
struct StagingLimitCase {
    const char* name;
    std::size_t points;  // of object 2
    long limit;          // bytes any file may have
};

class FullDiskWhileStaging : public Failures, public testing::WithParamInterface<StagingLimitCase> {};

TEST_P(FullDiskWhileStaging, StopsWithStatusEightAndKeepsWhatWasWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a file size limit (setrlimit)";
#endif
    const StagingLimitCase& c = GetParam();
    fixture::Object big{std::vector<std::array<std::int16_t, 3>>(c.points, {1, 1, 1}), {}, 0, 0};
    write_file(dir / "m.tmd", make_tmd({small_object(), big, small_object()}));
    fixture::RunOptions limit;
    limit.fileSizeLimit = c.limit;
    fixture::RunResult r = run({"m.tmd", "m"}, limit);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 3) + object_report(1, 3, 1, "1.000") +
                            object_report(2, static_cast<unsigned>(c.points), 0, "1.000") +
                            "\nERROR writing temp.quorvex\n\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
    EXPECT_EQ(read_file(dir / "temp.quorvex").size(), static_cast<std::size_t>(c.limit))
        << "the staging file keeps what could be written";
}

// 20 points make 284 bytes, which stay in the stream's buffer until the
// end; 1000 points make 12,044, and the buffer meets the limit mid-object.
INSTANTIATE_TEST_SUITE_P(Cases, FullDiskWhileStaging,
                         testing::Values(StagingLimitCase{"AtTheFinalFlush", 20, 200},
                                         StagingLimitCase{"BeforeTheFinalFlush", 1000, 5000}),
                         fixture::CaseName());

#if !defined(_WIN32)
// The first write past the limit raises the limit again: every later write
// succeeds, and only the stream's error flag remembers the one that failed.
void lift_file_size_limit(int) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs kesparo in a child of the test, whose file size limit lets one
// write() fail; gives the status and what it printed.
fixture::RunResult run_with_one_failed_write(const std::filesystem::path& dir, rlim_t limitBytes) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], 1);
        signal(SIGXFSZ, lift_file_size_limit);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limitBytes;
        int status = chdir(dir.c_str()) == 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 99;
        if (status == 0) {
            std::string program = "kesparo", tmd = "m.tmd", prefix = "m";
            char* argv[] = {program.data(), tmd.data(), prefix.data(), nullptr};
            status = kesparo::run_kesparo(3, argv);
        }
        std::fflush(stdout);
        _exit(status);
    }
    close(pipeEnds[1]);
    fixture::RunResult r{};
    char chunk[4096];
    for (ssize_t n = read(pipeEnds[0], chunk, sizeof chunk); n > 0; n = read(pipeEnds[0], chunk, sizeof chunk)) {
        r.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A staging write that fails once, while every write after it and the
// final flush succeed: the run still stops with status 8, and no object
// file is made from what reached the staging file.
TEST_F(Failures, OneFailedStagingWriteStopsTheRun) {
    // 240,044 bytes of staging data: the first flush of the 128 KiB buffer
    // writes 100,000 bytes and fails on the rest.
    fixture::Object big{std::vector<std::array<std::int16_t, 3>>(20000, {1, 2, 3}), {}, 0, 0};
    write_file(dir / "m.tmd", make_tmd({big}));
    fixture::RunResult r = run_with_one_failed_write(dir, 100000);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 1) + object_report(1, 20000, 0, "1.000") +
                            "\nERROR writing temp.quorvex\n\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "temp.quorvex"}));
}
#endif

TEST_F(Failures, AVertexBlockShortOfItsPointsStopsBeforeTheStagingFile) {
    // 100 points of 8 bytes, and the file ends a byte per point early.
    fixture::Object shortOne{std::vector<std::array<std::int16_t, 3>>(100, {1, 2, 3}), fixture::triangle_packet(0, 1, 2),
                             1, 0};
    Bytes file = make_tmd({shortOne});
    file.resize(file.size() - 16 - 100);
    write_file(dir / "cut.tmd", file);
    fixture::RunResult r = run({"cut.tmd", "c"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, banner + count_line("cut.tmd", 1) + object_report(1, 100, 1, "1.000") +
                            "\nERROR: cut.tmd is truncated (object 1)\n\n");
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"cut.tmd"}) << "no staging file, no object file";
}

TEST_F(Failures, LinksAtOutputNamesAreReplacedNeverWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "making links needs rights a Windows user seldom has";
#endif
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    write_file(dir / "victim", Bytes(7, 0x11));
    std::filesystem::create_symlink("victim", dir / "m001.lwo");
    std::filesystem::create_symlink("missing/nowhere", dir / "m002.lwo");
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo", "victim"}));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "m001.lwo"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "m002.lwo"));
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
    EXPECT_EQ(read_file(dir / "victim"), Bytes(7, 0x11));
}

TEST_F(Failures, LongPrefixesHaveNoLimitOfTheProgramsOwn) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    // 161 characters, within Windows' 260 for the whole path.
    std::string folder(100, 'f');
    std::string name(60, 'n');
    std::filesystem::create_directory(dir / folder);
    fixture::RunResult r = run({"m.tmd", folder + "/" + name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / folder / (name + "001.lwo")).size(), 90u);

    // A name longer than the file system allows cannot be created.
    std::string tooLong(300, 'x');
    r = run({"m.tmd", tooLong});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 1) + object_report(1, 3, 1, "1.000") + "\nERROR: Can't create " +
                            tooLong + "001.lwo\n\n");
}

}  // namespace
