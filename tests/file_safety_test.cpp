// End-to-end: the files a run touches besides its input and outputs' bytes.
// Runs that share a folder, links, names that lead back to the input, a run
// killed mid-copy, an input that cannot be positioned, objects too large for
// LWOB, and a staging file that cannot be deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lwob/lwob.h"
#include "scratch_dir.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

const std::string waitingLine = "\nWaiting for another run in this folder to finish with temp.quorvex...\n";

// Five objects of a shape that differs with the seed, so that a file from the
// wrong model or the wrong object shows.
std::vector<fixture::Object> model(int seed) {
    std::vector<fixture::Object> objects;
    for (int k = 1; k <= 5; ++k) {
        fixture::Object o{};
        int points = 200 * k + 37 * seed;
        for (int i = 0; i < points; ++i) {
            o.vertices.push_back({static_cast<std::int16_t>(i * seed), static_cast<std::int16_t>(k), static_cast<std::int16_t>(-i)});
        }
        for (int i = 0; i + 2 < points; i += 1 + seed) {
            Bytes p = fixture::triangle_packet(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                                               static_cast<std::uint16_t>(i + 2));
            o.primitives.insert(o.primitives.end(), p.begin(), p.end());
            ++o.primitiveCount;
        }
        o.scaleExponent = k - seed;
        objects.push_back(o);
    }
    return objects;
}

std::string without(std::string text, const std::string& part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part)) {
        text.erase(at, part.size());
    }
    return text;
}

class SharedFolder : public ProgramInScratchDir {};

TEST_F(SharedFolder, RunsStartedTogetherEachWriteWhatTheyWriteAlone) {
    write_file(dir / "a.tmd", make_tmd(model(1)));
    write_file(dir / "b.tmd", make_tmd(model(2)));
    fixture::RunResult soloA = run({"a.tmd", "solo_a"});
    fixture::RunResult soloB = run({"b.tmd", "solo_b"});
    ASSERT_EQ(soloA.status, 0);
    ASSERT_EQ(soloB.status, 0);
    const int runsAtOnce = 8;
    for (int round = 1; round <= 6; ++round) {
        std::vector<std::future<fixture::RunResult>> runs;
        for (int i = 0; i < runsAtOnce; ++i) {
            std::string model = i % 2 == 0 ? "a" : "b";
            std::string prefix = model + std::to_string(round) + "_" + std::to_string(i) + "_";
            runs.push_back(std::async(std::launch::async, [this, model, prefix] {
                return fixture::run_program(dir, {model + ".tmd", prefix});
            }));
        }
        for (int i = 0; i < runsAtOnce; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", run " << i);
            fixture::RunResult r = runs[static_cast<std::size_t>(i)].get();
            const fixture::RunResult& solo = i % 2 == 0 ? soloA : soloB;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.errors, "");
            // A run that waited says so once, and otherwise prints what it prints alone.
            EXPECT_LE(r.output.size() - without(r.output, waitingLine).size(), waitingLine.size());
            EXPECT_EQ(without(r.output, waitingLine), solo.output);
            std::string model = i % 2 == 0 ? "a" : "b";
            for (int k = 1; k <= 5; ++k) {
                std::string number = "00" + std::to_string(k) + ".lwo";
                std::string name = model + std::to_string(round) + "_" + std::to_string(i) + "_" + number;
                EXPECT_EQ(read_file(dir / name), read_file(dir / ("solo_" + model + number))) << name;
                std::filesystem::remove(dir / name);
            }
        }
    }
    EXPECT_EQ(list_files(dir).size(), 2u + 10u) << "no staging file and no partial file is left";
}

// The lock is held here, as a run would hold it; the program must wait, say
// so once, and finish once the lock is let go.
class HeldLock : public InScratchDir {};

TEST_F(HeldLock, ARunWaitsForTheHolderAndThenConverts) {
    write_file("m.tmd", make_tmd({small_object(), small_object()}));
    kesparo::Staging held = kesparo::claim_staging(kesparo::FileIdentity{}, false);
    ASSERT_EQ(held.claim, kesparo::StagingClaim::claimed);
    fixture::RunOptions options;
    std::FILE* holder = held.stream;
    options.printed = [&holder](const std::string& output) {
        if (holder != nullptr && output.find(waitingLine) != std::string::npos) {
            kesparo::release_staging(holder, kesparo::StagingEnd::remove);
            holder = nullptr;
        }
    };
    fixture::RunResult r = fixture::run_program(dir, {"m.tmd", "m"}, options);
    if (holder != nullptr) {
        kesparo::release_staging(holder, kesparo::StagingEnd::remove);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 2) + object_report(1, 3, 1, "1.000") + waitingLine +
                            object_report(2, 3, 1, "1.000"));
    EXPECT_EQ(list_files("."), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo"}));
    EXPECT_EQ(read_file("m002.lwo").size(), 90u);
}

TEST_F(SharedFolder, AStaleStagingFileDelaysNobody) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "temp.quorvex", Bytes(10000, 0x5A));  // left by a run that stopped
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("Waiting"), std::string::npos);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo"}));
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
}

// The run's bytes go into a fresh file that takes the staging name, never
// into the file that stood there: a reader that holds the old file open
// reads it as it was, and nothing of the run.
TEST_F(SharedFolder, AReaderOfTheOldStagingFileSeesNothingOfTheRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows renames onto no open file: there the checked file itself is written";
#endif
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "temp.quorvex", Bytes(300, 0x5A));
    std::FILE* reader = std::fopen((dir / "temp.quorvex").string().c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::read_stream(reader), Bytes(300, 0x5A));
    std::fclose(reader);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo"}));
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
}

// What may stand at the staging name that the run must not write through:
// each stops the run with status 5, and the file it leads to stays as it was.
enum class AtStagingName { symbolicLink, danglingLink, hardLink, fifo };

struct StagingNameCase {
    const char* name;
    AtStagingName what;
    bool posixOnly;
};

class NotTheRunsOwn : public ProgramInScratchDir, public testing::WithParamInterface<StagingNameCase> {};

TEST_P(NotTheRunsOwn, StagingFileStopsTheRunWithStatusFive) {
    const StagingNameCase& c = GetParam();
#if defined(_WIN32)
    if (c.posixOnly) {
        GTEST_SKIP() << "making symbolic links and FIFOs needs rights or calls a Windows user seldom has";
    }
#endif
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "victim", Bytes(5, 0x11));
    switch (c.what) {
    case AtStagingName::symbolicLink: std::filesystem::create_symlink("victim", dir / "temp.quorvex"); break;
    case AtStagingName::danglingLink: std::filesystem::create_symlink("elsewhere", dir / "temp.quorvex"); break;
    case AtStagingName::hardLink: std::filesystem::create_hard_link(dir / "victim", dir / "temp.quorvex"); break;
    case AtStagingName::fifo:
#if !defined(_WIN32)
        ASSERT_EQ(mkfifo((dir / "temp.quorvex").c_str(), 0600), 0);
#endif
        break;
    }
    std::vector<std::string> before = list_files(dir);
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 1) + object_report(1, 3, 1, "1.000") +
                            "\n\nERROR: Can't open temp file (temp.quorvex)\n\n");
    EXPECT_EQ(read_file(dir / "victim"), Bytes(5, 0x11));
    EXPECT_EQ(list_files(dir), before) << "nothing made, nothing removed";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / "temp.quorvex")));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotTheRunsOwn,
                         testing::Values(StagingNameCase{"SymbolicLink", AtStagingName::symbolicLink, true},
                                         StagingNameCase{"DanglingLink", AtStagingName::danglingLink, true},
                                         StagingNameCase{"HardLinkToAnotherFile", AtStagingName::hardLink, false},
                                         StagingNameCase{"Fifo", AtStagingName::fifo, true}),
                         fixture::CaseName());

// Names that lead back to the TMD file itself.
struct SelfCase {
    const char* name;
    const char* tmdName;  // the TMD file as the run is given it
    const char* alias;    // another name for the same file, or ""
    bool symbolic;        // the alias is a symbolic link, not a hard link
    const char* prefix;
    std::string outputSoFar;  // what comes before the error line, after the count line
    const char* wouldOverwrite;
};

class InputItself : public ProgramInScratchDir, public testing::WithParamInterface<SelfCase> {};

TEST_P(InputItself, IsNeverWritten) {
    const SelfCase& c = GetParam();
#if defined(_WIN32)
    if (c.symbolic) {
        GTEST_SKIP() << "making links needs rights a Windows user seldom has";
    }
#endif
    Bytes tmd = make_tmd({small_object(), small_object()});
    write_file(dir / c.tmdName, tmd);
    if (*c.alias != '\0') {
        if (c.symbolic) {
            std::filesystem::create_symlink(c.tmdName, dir / c.alias);
        } else {
            std::filesystem::create_hard_link(dir / c.tmdName, dir / c.alias);
        }
    }
    std::vector<std::string> before = list_files(dir);
    fixture::RunResult r = run({c.tmdName, c.prefix});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.output, banner + count_line(c.tmdName, 2) + c.outputSoFar + "\nERROR: " + c.wouldOverwrite +
                            " would overwrite the TMD file\n\n");
    EXPECT_EQ(read_file(dir / c.tmdName), tmd);
    // Only what earlier objects leave: their files and the staging file.
    for (const std::string& name : list_files(dir)) {
        bool old = std::find(before.begin(), before.end(), name) != before.end();
        EXPECT_TRUE(old || name == "x001.lwo" || name == "temp.quorvex") << name;
    }
}

const std::string firstReport = object_report(1, 3, 1, "1.000");
const std::string bothReports = firstReport + object_report(2, 3, 1, "1.000");

INSTANTIATE_TEST_SUITE_P(
    Cases, InputItself,
    testing::Values(SelfCase{"StagingNameIsTheInput", "temp.quorvex", "", false, "x", firstReport, "temp.quorvex"},
                    SelfCase{"StagingNameIsAHardLinkToIt", "m.tmd", "temp.quorvex", false, "x", firstReport,
                             "temp.quorvex"},
                    SelfCase{"StagingNameIsASymbolicLinkToIt", "m.tmd", "temp.quorvex", true, "x", firstReport,
                             "temp.quorvex"},
                    SelfCase{"OutputNameIsTheInput", "x001.lwo", "", false, "x", firstReport, "x001.lwo"},
                    SelfCase{"OutputNameIsAHardLinkToIt", "m.tmd", "x001.lwo", false, "x", firstReport, "x001.lwo"},
                    SelfCase{"OutputNameIsASymbolicLinkToIt", "m.tmd", "x001.lwo", true, "x", firstReport,
                             "x001.lwo"},
                    SelfCase{"SecondObjectsNameIsTheInput", "x002.lwo", "", false, "x", bothReports, "x002.lwo"}),
    fixture::CaseName());

// The staging files in the folder.
std::vector<std::string> staging_files(const std::filesystem::path& dir) {
    std::vector<std::string> staging;
    for (const std::string& name : list_files(dir)) {
        if (name.rfind(".kesparo-", 0) == 0) {
            staging.push_back(name);
        }
    }
    return staging;
}

// One run over big.tmd, killed as soon as its staging file appears; false
// when it finished before that was seen. The old big001.lwo must outlive
// the kill.
bool killed_mid_copy(const std::filesystem::path& dir, const Bytes& old) {
    write_file(dir / "big001.lwo", old);
    bool killedMidCopy = false;
    std::atomic<bool> done{false};
    std::thread watcher;
    fixture::RunOptions options;
    options.started = [&](std::function<void()> kill) {
        watcher = std::thread([&, kill] {
            while (!done) {
                if (!staging_files(dir).empty()) {
                    kill();
                    killedMidCopy = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    };
    fixture::RunResult r = fixture::run_program(dir, {"big.tmd", "big"}, options);
    done = true;
    watcher.join();
    if (killedMidCopy) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(read_file(dir / "big001.lwo"), old) << "the old file stays as it was until the new one is whole";
    }
    return killedMidCopy;
}

TEST_F(SharedFolder, AKilledRunLeavesTheOldFileAndANamedPartialOne) {
    // One object large enough that its copy takes a while: 1.5 million points.
    fixture::Object big{std::vector<std::array<std::int16_t, 3>>(1500000, {1, 2, 3}), {}, 0, 0};
    write_file(dir / "big.tmd", make_tmd({big}));
    const Bytes old(33, 0x42);
    bool killedMidCopy = false;
    for (int attempt = 1; attempt <= 5 && !killedMidCopy; ++attempt) {
        killedMidCopy = killed_mid_copy(dir, old);
    }
    ASSERT_TRUE(killedMidCopy) << "no run was caught mid-copy";
    std::vector<std::string> partial = staging_files(dir);
    ASSERT_EQ(partial.size(), 1u);
    // .kesparo-PID-RANDOM: a name nobody could have planted anything at.
    std::size_t dash = partial[0].rfind('-');
    EXPECT_EQ(partial[0].size() - dash - 1, 16u) << partial[0];
    EXPECT_EQ(partial[0].find_first_not_of("0123456789abcdef", dash + 1), std::string::npos) << partial[0];
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(stat((dir / partial[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "private while it is written";
#endif
}

// What TMDFILE is decides before it is opened for reading: a FIFO with no
// writer must not hold the run, and a folder cannot be opened.
struct InputKindCase {
    const char* name;
    const char* tmdName;
    const char* message;  // after "ERROR"
};

class InputThatIsNoFile : public ProgramInScratchDir, public testing::WithParamInterface<InputKindCase> {};

TEST_P(InputThatIsNoFile, StopsWithStatusOneBeforeWriting) {
    const InputKindCase& c = GetParam();
#if defined(_WIN32)
    if (std::string(c.tmdName) != "folder") {
        GTEST_SKIP() << "needs a named pipe or device in the file system";
    }
#else
    ASSERT_EQ(mkfifo((dir / "pipe.tmd").c_str(), 0600), 0);
#endif
    std::filesystem::create_directory(dir / "folder");
    std::vector<std::string> before = list_files(dir);
    for (const char* program : {KESPARO_BINARY, KESPARO_INSPECT_BINARY}) {
        fixture::RunOptions options;
        options.program = program;
        fixture::RunResult r = run({c.tmdName, "m"}, options);
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_NE(r.output.find(std::string("\nERROR") + c.message + "\n\n"), std::string::npos) << r.output;
        EXPECT_EQ(list_files(dir), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputThatIsNoFile,
    testing::Values(InputKindCase{"FifoWithoutWriter", "pipe.tmd", ": pipe.tmd cannot be read at random positions (a pipe?)"},
                    InputKindCase{"CharacterDevice", "/dev/null", ": /dev/null cannot be read at random positions (a pipe?)"},
                    InputKindCase{"Folder", "folder", " opening folder"}),
    fixture::CaseName());

TEST_F(SharedFolder, AnObjectTooLargeForLwobStopsAtOnce) {
    // 360 million points would make a FORM of 4.3 GB; the file claims them
    // and is long enough to hold them, but is sparse and costs no disk.
    Bytes header = make_tmd({fixture::Object{{}, {}, 0, 0}});
    header[12 + 4] = 0x00;  // vertexCount 360,000,000 = 0x15752A00
    header[12 + 5] = 0x2A;
    header[12 + 6] = 0x75;
    header[12 + 7] = 0x15;
    write_file(dir / "huge.tmd", header);
    std::filesystem::resize_file(dir / "huge.tmd", 3'000'000'000ull);
    fixture::RunResult r = run({"huge.tmd", "h"});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.output, banner + count_line("huge.tmd", 1) + object_report(1, 360000000, 0, "1.000") +
                            "\nERROR: object 1 is too large for an LWOB file\n\n");
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"huge.tmd"});
}

TEST_F(SharedFolder, AnOutputThisUserMayNotWriteStaysUntouched) {
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    std::filesystem::create_directory(dir / "out");
    write_file(dir / "out" / "m002.lwo", Bytes(3, 0x33));
    using std::filesystem::perms;
    // The folder is anyone's to write, so only the file's own rights hold it.
    std::filesystem::permissions(dir, perms::all);
    std::filesystem::permissions(dir / "out", perms::all);
    std::filesystem::permissions(dir / "out" / "m002.lwo", perms::owner_read | perms::group_read | perms::others_read);
    fixture::RunOptions options;
    options.unprivileged = true;
    fixture::RunResult r = run({"m.tmd", "out/m"}, options);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 2) + firstReport + object_report(2, 3, 1, "1.000") +
                            "\nERROR: Can't create out/m002.lwo\n\n");
    EXPECT_EQ(read_file(dir / "out" / "m002.lwo"), Bytes(3, 0x33));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "out/m001.lwo", "out/m002.lwo", "temp.quorvex"}));
    std::filesystem::permissions(dir / "out" / "m002.lwo", perms::owner_all);
}

// A report that cannot be written outweighs the staging file left behind:
// both say the run failed, and 8 says more.
struct UndeletedCase {
    const char* name;
    const char* standardOutput;  // "" for a pipe
    int status;
};

class UndeletedStagingFile : public ProgramInScratchDir, public testing::WithParamInterface<UndeletedCase> {};

TEST_P(UndeletedStagingFile, EndsTheCompleteRunWithItsStatus) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has its own way to this (a file held open elsewhere)";
#else
    const UndeletedCase& c = GetParam();
    // The staging file may be written but the folder it is in may not.
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "temp.quorvex", {});
    std::filesystem::create_directory(dir / "out");
    using std::filesystem::perms;
    std::filesystem::permissions(dir / "temp.quorvex", perms::all & ~perms::owner_exec & ~perms::group_exec & ~perms::others_exec);
    if (geteuid() == 0) {
        // The staging file must be the running user's own.
        ASSERT_EQ(chown((dir / "temp.quorvex").c_str(), 65534, 65534), 0);
    }
    std::filesystem::permissions(dir / "out", perms::all);
    std::filesystem::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                          perms::others_exec);
    if (geteuid() != 0) {
        std::filesystem::permissions(dir, perms::owner_read | perms::owner_exec);
    }
    fixture::RunOptions options;
    options.unprivileged = true;
    options.standardOutput = c.standardOutput;
    fixture::RunResult r = run({"m.tmd", "out/m"}, options);
    std::filesystem::permissions(dir, perms::owner_all);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, *c.standardOutput == '\0' ? banner + count_line("m.tmd", 1) + firstReport : "");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "out/m001.lwo", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "temp.quorvex").size(), 90u);
    EXPECT_EQ(read_file(dir / "out" / "m001.lwo").size(), 90u);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, UndeletedStagingFile,
                         testing::Values(UndeletedCase{"ReportWritten", "", fixture::deleteFailedStatus},
                                         UndeletedCase{"ReportLost", "/dev/full", 8}),
                         fixture::CaseName());

#if !defined(_WIN32)

bool as_root() {
    return geteuid() == 0;
}

// Another user's temp.quorvex in a folder both may write: stale (left by
// root) or held by a run of theirs. This run must neither use it nor wait
// for it, and must say why.
TEST_F(SharedFolder, AnotherUsersStagingFileIsRefusedWithoutWaiting) {
    if (!as_root()) {
        GTEST_SKIP() << "needs root, to run the program as another user";
    }
    using std::filesystem::perms;
    for (bool sticky : {true, false}) {
        SCOPED_TRACE(sticky ? "sticky folder, file 0644" : "open folder, file 0666");
        std::filesystem::path shared = dir / (sticky ? "sticky" : "open");
        std::filesystem::create_directory(shared);
        std::filesystem::permissions(shared, sticky ? perms::all | perms::sticky_bit : perms::all);
        write_file(shared / "m.tmd", make_tmd({small_object()}));
        write_file(shared / "temp.quorvex", Bytes(7, 0x77));
        std::filesystem::permissions(shared / "temp.quorvex", sticky ? perms::owner_read | perms::owner_write |
                                                                          perms::group_read | perms::others_read
                                                                    : perms::owner_read | perms::owner_write |
                                                                          perms::group_read | perms::group_write |
                                                                          perms::others_read | perms::others_write);
        // Held as a run of root's would hold it.
        int held = open((shared / "temp.quorvex").c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        fixture::RunOptions options;
        options.unprivileged = true;
        fixture::RunResult r = fixture::run_program(shared, {"m.tmd", "m"}, options);
        close(held);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.output, banner + count_line("m.tmd", 1) + object_report(1, 3, 1, "1.000") +
                                "\nERROR: temp.quorvex belongs to another user\n\n");
        EXPECT_EQ(read_file(shared / "temp.quorvex"), Bytes(7, 0x77));
        EXPECT_EQ(list_files(shared), (std::vector<std::string>{"m.tmd", "temp.quorvex"}));
    }
}

// The run writes through the folder it opened at the start: a long output
// name works up to the file system's limit, and past it nothing is left.
TEST_F(SharedFolder, OutputNamesUpToTheLimitWorkAndLongerOnesLeaveNothing) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    std::string longest(255 - 7, 'n');  // with "001.lwo": 255 bytes
    fixture::RunResult r = run({"m.tmd", longest});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / (longest + "001.lwo")).size(), 90u);
    std::filesystem::remove(dir / (longest + "001.lwo"));

    r = run({"m.tmd", longest + "n"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.output.find("\nERROR: Can't create " + longest + "n001.lwo\n\n"), std::string::npos);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "temp.quorvex"})) << "no partial file is left";
}

// A folder where files may be added but neither renamed nor removed: the
// message names the partial file that had to stay.
TEST_F(SharedFolder, AFailedRenameThatCannotBeUndoneNamesTheFileLeft) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    std::filesystem::create_directory(dir / "out");
    if (std::system(("chattr +a " + (dir / "out").string() + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "needs chattr +a (root, and a file system that has it)";
    }
    fixture::RunResult r = run({"m.tmd", "out/m"});
    std::vector<std::string> left = list_files(dir);
    EXPECT_EQ(std::system(("chattr -a " + (dir / "out").string()).c_str()), 0);
    EXPECT_EQ(r.status, 7);
    ASSERT_EQ(left.size(), 3u);  // sorted: m.tmd, the partial file, temp.quorvex
    EXPECT_EQ(left[1].rfind("out/.kesparo-", 0), 0u) << left[1];
    EXPECT_NE(r.output.find("\nERROR: Can't create out/m001.lwo (and could not remove " + left[1] + ")\n\n"),
              std::string::npos)
        << r.output;
}

// The same in the working folder, where the staging file lives: the fresh
// staging file can neither take the staging name nor be removed, and the
// message names it beside the object's partial file.
TEST_F(SharedFolder, AFailedRenameInTheWorkingFolderNamesEveryFileLeft) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    if (std::system(("chattr +a " + dir.string() + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "needs chattr +a (root, and a file system that has it)";
    }
    fixture::RunResult r = run({"m.tmd", "m"});
    std::vector<std::string> left = list_files(dir);
    EXPECT_EQ(std::system(("chattr -a " + dir.string()).c_str()), 0);
    EXPECT_EQ(r.status, 7);
    // Sorted: the partial file, the fresh staging file, m.tmd, temp.quorvex.
    ASSERT_EQ(left.size(), 4u) << r.output;
    EXPECT_EQ(left[0].rfind(".kesparo-", 0), 0u) << left[0];
    EXPECT_EQ(left[1].rfind(".temp.quorvex-", 0), 0u) << left[1];
    EXPECT_EQ(left[2], "m.tmd");
    EXPECT_EQ(left[3], "temp.quorvex");
    EXPECT_NE(r.output.find("\nERROR: Can't create m001.lwo (and could not remove " + left[0] + " and " + left[1] +
                            ")\n\n"),
              std::string::npos)
        << r.output;
}

TEST_F(SharedFolder, AReplacedOutputKeepsItsModeAndOwner) {
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    write_file(dir / "m001.lwo", Bytes(3, 0x33));
    ASSERT_EQ(chmod((dir / "m001.lwo").c_str(), 0640), 0);
    if (as_root()) {
        ASSERT_EQ(chown((dir / "m001.lwo").c_str(), 65534, 65534), 0);
    }
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    struct stat replaced {}, fresh {};
    ASSERT_EQ(stat((dir / "m001.lwo").c_str(), &replaced), 0);
    ASSERT_EQ(stat((dir / "m002.lwo").c_str(), &fresh), 0);
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    if (as_root()) {
        EXPECT_EQ(replaced.st_uid, 65534u);
        EXPECT_EQ(replaced.st_gid, 65534u);
    }
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask) << "a new name gets the usual mode";
}

// A symbolic link at an output name is replaced by a file of the run's
// own, which gets the mode a new name gets, not the mode of what the link
// leads to; that file is left as it was.
TEST_F(SharedFolder, AnOutputNameHoldingALinkGetsTheUsualMode) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    write_file(dir / "target", Bytes(3, 0x33));
    ASSERT_EQ(chmod((dir / "target").c_str(), 0640), 0);
    ASSERT_EQ(symlink("target", (dir / "m001.lwo").c_str()), 0);
    mode_t mask = umask(0);
    umask(mask);
    fixture::RunResult r = run({"m.tmd", "m"});
    EXPECT_EQ(r.status, 0) << r.output;
    struct stat fresh {};
    ASSERT_EQ(lstat((dir / "m001.lwo").c_str(), &fresh), 0);
    EXPECT_TRUE(S_ISREG(fresh.st_mode));
    EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(read_file(dir / "target"), Bytes(3, 0x33));
}

// The fresh names of temporary files come from 64 random bits: a number
// cut to 32 bits would be far easier to guess.
TEST(UnpredictableNumber, UsesAllSixtyFourBits) {
    bool high = false;
    for (int i = 0; i < 16 && !high; ++i) {
        high = kesparo::unpredictable_number() >= (std::uint64_t{1} << 32);
    }
    EXPECT_TRUE(high);
}

TEST_F(SharedFolder, AReportThatCannotBeWrittenIsAFailedRun) {
    write_file(dir / "m.tmd", make_tmd({small_object()}));
    fixture::RunOptions options;
    options.standardOutput = "/dev/full";
    fixture::RunResult r = run({"m.tmd", "m"}, options);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo"})) << "every file was written";
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The umask for one run of the program, put back afterwards.
struct Umask {
    explicit Umask(mode_t mask) : previous(umask(mask)) {}
    ~Umask() { umask(previous); }
    mode_t previous;
};

// The staging file outlives a failed run, so it is this user's alone, whatever
// the umask: nobody else can lock it or write into it. One left open to others
// by an older run is closed to them again.
TEST_F(SharedFolder, TheStagingFileIsPrivateWhateverTheUmask) {
    Umask open(0);
    write_file(dir / "m.tmd", make_tmd({small_object(), fixture::Object{{}, {0, 0, 0, 0xFF}, 1, 0}}));
    for (bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "an existing 0666 staging file" : "a new staging file");
        if (leftOpen) {
            write_file(dir / "temp.quorvex", Bytes(3, 0x33));
            ASSERT_EQ(chmod((dir / "temp.quorvex").c_str(), 0666), 0);
        }
        fixture::RunResult r = run({"m.tmd", "m"});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.output, banner + count_line("m.tmd", 2) + firstReport + object_report(2, 0, 1, "1.000") +
                                "\nERROR: undefined primitive (#1-0xE8-0x0)\n\n");
        EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "temp.quorvex"}));
        EXPECT_EQ(mode_of(dir / "temp.quorvex"), 0600u);
        EXPECT_EQ(mode_of(dir / "m001.lwo"), 0666u) << "an output gets the usual mode once it is whole";
    }
}

// The name flips between a symbolic link and a hard link to a victim file
// while runs claim it: no claim may ever land on the victim, whose link count
// reads 1 whenever the name is the symbolic link.
class FlippingName : public InScratchDir {};

TEST_F(FlippingName, ClaimsNeverLandOnAFileWithAnotherName) {
    write_file("victim", Bytes(5, 0x55));
    struct stat victim {};
    ASSERT_EQ(stat("victim", &victim), 0);
    std::atomic<bool> stop{false};
    std::thread flipper([&stop] {
        while (!stop) {
            (void)!link("victim", "flip-hard");
            (void)!rename("flip-hard", "temp.quorvex");
            (void)!symlink("victim", "flip-soft");
            (void)!rename("flip-soft", "temp.quorvex");
        }
    });
    int claimed = 0;
    int onVictim = 0;
    for (int i = 0; i < 20000; ++i) {
        kesparo::Staging staging = kesparo::claim_staging(kesparo::FileIdentity{}, false);
        if (staging.claim == kesparo::StagingClaim::claimed) {
            struct stat info {};
            ++claimed;
            onVictim += fstat(fileno(staging.stream), &info) == 0 && info.st_ino == victim.st_ino ? 1 : 0;
            std::fclose(staging.stream);
        }
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(onVictim, 0) << "of " << claimed << " claims";
    EXPECT_EQ(read_file("victim"), Bytes(5, 0x55));
    EXPECT_EQ(mode_of("victim"), victim.st_mode & 07777) << "its mode is left alone too";
}

// What a shell command prints on standard output, and how it ends.
fixture::RunResult run_in_shell(const std::filesystem::path& dir, const std::string& command) {
    std::string line = "cd '" + dir.string() + "' && " + command + "; echo \"status $?\"";
    fixture::RunResult result{};
    std::FILE* shell = popen(line.c_str(), "r");
    for (int c = std::fgetc(shell); c != EOF; c = std::fgetc(shell)) {
        result.output += static_cast<char>(c);
    }
    pclose(shell);
    std::size_t at = result.output.rfind("status ");
    result.status = std::atoi(result.output.c_str() + at + 7);
    result.output.erase(at);
    return result;
}

// A file size limit and a reader that goes away raise signals that would
// kill the run without a word; the run treats them as the write errors
// they are.
TEST_F(SharedFolder, AFileSizeLimitIsAWriteErrorWithItsMessage) {
    fixture::Object big{std::vector<std::array<std::int16_t, 3>>(2000, {1, 1, 1}), {}, 0, 0};
    write_file(dir / "m.tmd", make_tmd({small_object(), big}));
    // 8 blocks of 512 bytes: object 1's 90 bytes fit, object 2's 24,044 do not.
    fixture::RunResult r = run_in_shell(dir, "(ulimit -f 8 && exec " KESPARO_BINARY " m.tmd m)");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 2) + firstReport + object_report(2, 2000, 0, "1.000") +
                            "\nERROR writing temp.quorvex\n\n");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "m001.lwo").size(), 90u);
    EXPECT_LE(read_file(dir / "temp.quorvex").size(), 4096u);
}

TEST_F(SharedFolder, AReaderThatGoesAwayFailsTheRunOnlyAfterEveryFile) {
    std::vector<fixture::Object> objects(2000, small_object());
    write_file(dir / "m.tmd", make_tmd(objects));
    // The report, some 200 KB, outgrows the pipe long after head has gone.
    fixture::RunResult r =
        run_in_shell(dir, "(" KESPARO_BINARY " m.tmd m; echo $? > status) | head -c 1 > first; cat status");
    EXPECT_EQ(r.output, "8\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "first"), Bytes{'K'});
    std::vector<std::string> files = list_files(dir);
    EXPECT_EQ(files.size(), 2000u + 3u) << "m.tmd, first, status and every object's file; no staging file";
    EXPECT_EQ(read_file(dir / "m2000.lwo").size(), 90u);
}

// Started without standard input and output, the run must not let the
// files it opens take their numbers: the report would land in them. The
// report is lost, and the status says so.
TEST_F(SharedFolder, ClosedStandardDescriptorsReceiveNothingOfTheRun) {
    write_file(dir / "m.tmd", make_tmd({small_object(), small_object()}));
    fixture::RunResult r = run_in_shell(dir, KESPARO_BINARY " m.tmd m <&- >&- 2>&-");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.tmd", "m001.lwo", "m002.lwo"}));
    EXPECT_EQ(read_file(dir / "m001.lwo"), read_file(dir / "m002.lwo"));
    EXPECT_EQ(read_file(dir / "m002.lwo").size(), 90u);

    r = run_in_shell(dir, KESPARO_INSPECT_BINARY " m.tmd m.svg <&- >&-");
    EXPECT_EQ(r.output, "");
    Bytes svg = read_file(dir / "m.svg");
    std::string picture(svg.begin(), svg.end());
    EXPECT_EQ(picture.find("kesparo-inspect"), std::string::npos) << "no report inside the picture";
    EXPECT_EQ(picture.rfind("<", 0), 0u);
}

#endif

// The input shrinks while the run waits for the staging file: the points
// read past the new end stop the run instead of turning into garbage.
class ShrinkingInput : public InScratchDir {};

TEST_F(ShrinkingInput, PointsPastTheNewEndStopWithStatusNine) {
    // Points enough that they are not all in the stream's first buffer.
    fixture::Object big{std::vector<std::array<std::int16_t, 3>>(50000, {1, 2, 3}), fixture::triangle_packet(0, 1, 2),
                        1, 0};
    write_file("m.tmd", make_tmd({big, small_object()}));
    kesparo::Staging held = kesparo::claim_staging(kesparo::FileIdentity{}, false);
    ASSERT_EQ(held.claim, kesparo::StagingClaim::claimed);
    fixture::RunOptions options;
    std::FILE* holder = held.stream;
    options.printed = [&](const std::string& output) {
        if (holder != nullptr && output.find(waitingLine) != std::string::npos) {
            std::filesystem::resize_file(dir / "m.tmd", 12 + 2 * 28 + 8 * 25000);
            kesparo::release_staging(holder, kesparo::StagingEnd::remove);
            holder = nullptr;
        }
    };
    fixture::RunResult r = fixture::run_program(dir, {"m.tmd", "m"}, options);
    if (holder != nullptr) {
        kesparo::release_staging(holder, kesparo::StagingEnd::remove);
    }
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.output, banner + count_line("m.tmd", 2) + object_report(1, 50000, 1, "1.000") + waitingLine +
                            "\nERROR: m.tmd is truncated (object 1)\n\n");
#if defined(_WIN32)
    // Under Wine the run locked the file this test had marked for deletion,
    // which goes once the run closes it.
    EXPECT_EQ(list_files(".").front(), "m.tmd");
#else
    EXPECT_EQ(list_files("."), (std::vector<std::string>{"m.tmd", "temp.quorvex"}));
#endif
}

// Polygons that push an object past LWOB's 4 GiB: found by a walk of the
// packets before anything is written, wherever the limit is passed. The
// vertex block is sparse.
struct LimitCase {
    const char* name;
    std::uint32_t quadrilaterals;  // 12 bytes each
};

class PolygonsPastTheLimit : public ProgramInScratchDir, public testing::WithParamInterface<LimitCase> {};

TEST_P(PolygonsPastTheLimit, StopBeforeAnythingIsWritten) {
    const std::uint32_t points = 357000000;  // 36 + 12 points leaves room for 10,967,259 bytes: 913,938 quadrilaterals
    const std::uint32_t quadrilaterals = GetParam().quadrilaterals;
    const std::uint64_t primitiveOffset = 28 + 8ull * points;
    Bytes head = make_tmd({fixture::Object{{}, {}, 0, 0}});
    head.resize(12);
    for (std::uint32_t field : {28u, points, 0u, 0u, static_cast<std::uint32_t>(primitiveOffset), quadrilaterals, 0u}) {
        fixture::put_u32le(head, field);
    }
    {
        std::ofstream out(dir / "huge.tmd", std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(12 + primitiveOffset));
        Bytes quad = fixture::quad_packet(0, 1, 2, 3);
        Bytes many;
        for (std::uint32_t i = 0; i < quadrilaterals; ++i) {
            many.insert(many.end(), quad.begin(), quad.end());
        }
        out.write(reinterpret_cast<const char*>(many.data()), static_cast<std::streamsize>(many.size()));
    }
    fixture::RunResult r = run({"huge.tmd", "h"});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.output, banner + count_line("huge.tmd", 1) + object_report(1, points, quadrilaterals, "1.000") +
                            "\nERROR: object 1 is too large for an LWOB file\n\n");
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"huge.tmd"}) << "no staging file";
}

INSTANTIATE_TEST_SUITE_P(Cases, PolygonsPastTheLimit,
                         testing::Values(LimitCase{"PartWay", 914000}, LimitCase{"AtTheLastPacket", 913939}),
                         fixture::CaseName());

}  // namespace
