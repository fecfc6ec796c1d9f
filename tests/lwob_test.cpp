// The staging file's layout and the finished object file.
#include <gtest/gtest.h>

#include <filesystem>

#include "lwob/lwob.h"
#include "scratch_dir.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using fixture::Bytes;
using fixture::read_file;

namespace {

kesparo::CornerList corners(std::initializer_list<std::uint16_t> indices) {
    kesparo::CornerList list{};
    for (std::uint16_t i : indices) {
        list.corners[list.cornerCount++] = i;
    }
    return list;
}

const Bytes chunkTemplate = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S',
                             0,   0,   0,   8,   'D', 'e', 'f', 'a', 'u', 'l', 't', 0, 'P', 'N', 'T', 'S'};

Bytes with_template(const Bytes& rest) {
    Bytes all = chunkTemplate;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Three points and two primitives: a triangle and one without corners.
const Bytes threePointStaging = with_template({
    0x00, 0x00, 0x00, 0x24,                                      // PNTS size 36
    0x3F, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00,  // (1, 0.5, -2.5)
    0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (0, 1, 0)
    0xBF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00,  // (-1, 0, 0.25)
    'P', 'O', 'L', 'S', 0x00, 0x00, 0x00, 0x02,                  // placeholder: primitiveCount
    0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01,  // triangle 0 1 2, surface 1
});

// Claims the staging file in the test's folder, as a run does.
class Staging : public InScratchDir {
protected:
    void SetUp() override {
        InScratchDir::SetUp();
        kesparo::Staging claimed = kesparo::claim_staging(kesparo::FileIdentity{}, false);
        ASSERT_EQ(claimed.claim, kesparo::StagingClaim::claimed);
        s = claimed.stream;
    }
    void TearDown() override {
        if (s != nullptr) {
            kesparo::release_staging(s, kesparo::StagingEnd::remove);
        }
        InScratchDir::TearDown();
    }
    // Finishes the object's staging data and gives the file as it stands.
    Bytes finish() {
        EXPECT_TRUE(kesparo::finish_staging(s));
        std::fflush(s);
        return read_file(kesparo::stagingFileName);
    }
    kesparo::WriteFault assemble(const char* name, std::uint32_t vertexCount, std::uint32_t polsByteCount) {
        kesparo::Folder folder = kesparo::open_output_folder(name);
        kesparo::WriteResult result =
            kesparo::assemble_object(s, folder, name, vertexCount, polsByteCount, kesparo::FileIdentity{}, buffer);
        kesparo::close_folder(folder);
        EXPECT_EQ(result.leftBehind, "");
        return result.fault;
    }
    std::FILE* s = nullptr;
    std::vector<char> buffer;
};

TEST_F(Staging, ThreePointObjectLayoutAndAssembly) {
    kesparo::start_staging(s, 3);
    kesparo::write_point(s, {1.0f, 0.5f, -2.5f});
    kesparo::write_point(s, {0.0f, 1.0f, 0.0f});
    kesparo::write_point(s, {-1.0f, 0.0f, 0.25f});
    kesparo::begin_polygons(s, 2);
    std::uint32_t count = kesparo::write_polygon(s, corners({0, 1, 2}), 0);
    count = kesparo::write_polygon(s, corners({}), count);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(finish(), threePointStaging);

    EXPECT_EQ(assemble("ship001.lwo", 3, count), kesparo::WriteFault::none);
    Bytes expected = threePointStaging;
    expected[7] = 0x52;   // FORM size 82
    expected[79] = 0x0A;  // POLS size 10
    EXPECT_EQ(read_file("ship001.lwo"), expected);
    // The staging file is left for the next object, untouched, and nothing
    // else is left behind.
    EXPECT_EQ(read_file(kesparo::stagingFileName), threePointStaging);
    EXPECT_EQ(fixture::list_files("."), (std::vector<std::string>{"ship001.lwo", "temp.quorvex"}));
}

// Objects with no points: the file ends right after the POLS size, which is
// 0 whatever primitiveCount the placeholder held.
struct PointlessCase {
    const char* name;
    std::uint32_t primitiveCount;
    int cornerlessPrimitives;
};

class PointlessObject : public Staging, public testing::WithParamInterface<PointlessCase> {};

TEST_P(PointlessObject, IsFortyFourBytes) {
    kesparo::start_staging(s, 0);
    kesparo::begin_polygons(s, GetParam().primitiveCount);
    std::uint32_t count = 0;
    for (int i = 0; i < GetParam().cornerlessPrimitives; ++i) {
        count = kesparo::write_polygon(s, corners({}), count);
    }
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(finish(), with_template({0, 0, 0, 0, 'P', 'O', 'L', 'S', 0, 0, 0,
                                       static_cast<std::uint8_t>(GetParam().primitiveCount)}));
    EXPECT_EQ(assemble("o.lwo", 0, count), kesparo::WriteFault::none);
    Bytes expected = with_template({0, 0, 0, 0, 'P', 'O', 'L', 'S', 0, 0, 0, 0});
    expected[7] = 36;  // FORM size
    EXPECT_EQ(read_file("o.lwo"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointlessObject,
                         testing::Values(PointlessCase{"Empty", 0, 0}, PointlessCase{"OnlySprites", 7, 7}),
                         fixture::CaseName());

TEST_F(Staging, PolygonRecords) {
    kesparo::start_staging(s, 0);
    kesparo::begin_polygons(s, 3);
    std::uint32_t count = kesparo::write_polygon(s, corners({5, 6}), 0);
    EXPECT_EQ(count, 8u);
    count = kesparo::write_polygon(s, corners({300, 65535, 0, 1}), count);
    EXPECT_EQ(count, 20u);
    Bytes staging = finish();
    Bytes records(staging.begin() + 44, staging.end());
    EXPECT_EQ(records, (Bytes{0, 2, 0, 5, 0, 6, 0, 1,                     // line
                              0, 4, 0x01, 0x2C, 0xFF, 0xFF, 0, 0, 0, 1, 0, 1}));  // quadrilateral
}

TEST_F(Staging, NextObjectWritesOverTheStagingFileAndCutsItOutputIsReplaced) {
    fixture::write_file("o.lwo", Bytes(500, 0xAA));
    kesparo::start_staging(s, 2);
    kesparo::write_point(s, {1, 2, 3});
    kesparo::write_point(s, {4, 5, 6});
    kesparo::begin_polygons(s, 0);
    EXPECT_EQ(finish().size(), 68u);
    EXPECT_EQ(assemble("o.lwo", 2, 0), kesparo::WriteFault::none);
    kesparo::start_staging(s, 0);
    kesparo::begin_polygons(s, 0);
    EXPECT_EQ(finish().size(), 44u);
    EXPECT_EQ(assemble("o.lwo", 0, 0), kesparo::WriteFault::none);
    EXPECT_EQ(read_file("o.lwo").size(), 44u);
}

TEST_F(Staging, FailedCopyIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full";
#endif
    kesparo::start_staging(s, 0);
    kesparo::begin_polygons(s, 0);
    ASSERT_TRUE(kesparo::finish_staging(s));
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(kesparo::copy_object(s, full, 0, 0));
    std::fclose(full);
}

// What already stands at the name a partial file would take is never
// reused, written or followed, and the caller learns what it is.
TEST_F(Staging, WhatStandsAtAPartialNameIsLeftAloneAndNamed) {
    std::filesystem::create_directory("out");
    kesparo::Folder folder = kesparo::open_output_folder("out/o.lwo");
    ASSERT_TRUE(folder.open);
    fixture::write_file("out/.kesparo-1-file", Bytes(9, 0x99));
    fixture::write_file("victim", Bytes(5, 0x55));
    std::string inTheWay;
    EXPECT_EQ(kesparo::create_partial(folder, ".kesparo-1-file", "out/o.lwo", inTheWay), nullptr);
    EXPECT_EQ(inTheWay, "a file stands at its temporary name out/.kesparo-1-file");
    EXPECT_EQ(read_file("out/.kesparo-1-file"), Bytes(9, 0x99));
#if !defined(_WIN32)
    std::filesystem::create_symlink("../victim", "out/.kesparo-1-link");
    inTheWay.clear();
    EXPECT_EQ(kesparo::create_partial(folder, ".kesparo-1-link", "out/o.lwo", inTheWay), nullptr);
    EXPECT_EQ(inTheWay, "a symbolic link stands at its temporary name out/.kesparo-1-link");
    EXPECT_EQ(read_file("victim"), Bytes(5, 0x55));
    EXPECT_TRUE(std::filesystem::is_symlink("out/.kesparo-1-link"));
#endif
    // A name nothing stands at is created, and nothing is said.
    inTheWay.clear();
    std::FILE* made = kesparo::create_partial(folder, ".kesparo-1-new", "out/o.lwo", inTheWay);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(inTheWay, "");
    std::fclose(made);
    kesparo::close_folder(folder);
}

// A file or a link planted at the first temporary name is passed over, and
// the next name is tried; only when every name is taken does creating fail.
TEST_F(Staging, APlantedFirstTemporaryNameIsPassedOver) {
    kesparo::Folder folder = kesparo::open_output_folder("o.lwo");
    ASSERT_TRUE(folder.open);
    const std::uint64_t pid = kesparo::process_number();
    fixture::write_file(kesparo::partial_name(pid, 1), Bytes(9, 0x99));
    fixture::write_file("victim", Bytes(5, 0x55));
#if !defined(_WIN32)
    std::filesystem::create_symlink("victim", kesparo::partial_name(pid, 2));
#else
    fixture::write_file(kesparo::partial_name(pid, 2), Bytes(9, 0x99));
#endif
    std::string partialName;
    std::string inTheWay;
    std::FILE* made = kesparo::create_first_free_partial(folder, "o.lwo", {1, 2, 3, 4}, partialName, inTheWay);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(partialName, kesparo::partial_name(pid, 3));
    EXPECT_EQ(inTheWay, "");
    std::fclose(made);
    EXPECT_EQ(read_file(kesparo::partial_name(pid, 1)), Bytes(9, 0x99));
    EXPECT_EQ(read_file("victim"), Bytes(5, 0x55));

    // Every name taken: nothing is made, and the last one is named.
    EXPECT_EQ(kesparo::create_first_free_partial(folder, "o.lwo", {1, 2, 3, 1}, partialName, inTheWay), nullptr);
    EXPECT_EQ(inTheWay, "a file stands at its temporary name " + kesparo::partial_name(pid, 1));
    kesparo::close_folder(folder);
}

#if !defined(_WIN32)
// A copy that fails half-way (here at a file size limit) leaves nothing:
// neither the object file nor its partial file.
TEST_F(Staging, ACopyThatFailsRemovesItsPartialFile) {
    kesparo::start_staging(s, 100);
    for (int i = 0; i < 100; ++i) {
        kesparo::write_point(s, {1, 2, 3});
    }
    kesparo::begin_polygons(s, 0);
    ASSERT_TRUE(kesparo::finish_staging(s));
    std::fflush(s);
    pid_t child = fork();
    if (child == 0) {
        // The staging file is already written; only the object file meets the limit.
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 500;
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        kesparo::Folder folder = kesparo::open_output_folder("o.lwo");
        kesparo::WriteResult result = kesparo::assemble_object(s, folder, "o.lwo", 100, 0, kesparo::FileIdentity{},
                                                                buffer);
        _exit(result.fault == kesparo::WriteFault::writeFailed && result.leftBehind.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fixture::list_files("."), std::vector<std::string>{"temp.quorvex"});
}
#endif

TEST(ObjectSize, SpritesAddNothing) {
    EXPECT_EQ(kesparo::polygon_bytes(corners({})), 0u);
    EXPECT_EQ(kesparo::polygon_bytes(corners({1, 2})), 8u);
    EXPECT_EQ(kesparo::polygon_bytes(corners({1, 2, 3, 4})), 12u);
}

TEST(ObjectSize, LwobSizesAreThirtyTwoBits) {
    // FORM size 36 + 12 V + P: the largest V is (2^32 - 1 - 36) / 12.
    const std::uint32_t mostPoints = (0xFFFFFFFFu - 36) / 12;
    EXPECT_TRUE(kesparo::object_fits(mostPoints, 0));
    EXPECT_FALSE(kesparo::object_fits(mostPoints + 1, 0));
    EXPECT_TRUE(kesparo::object_fits(mostPoints, 0xFFFFFFFFu - 36 - 12ull * mostPoints));
    EXPECT_FALSE(kesparo::object_fits(mostPoints, 0xFFFFFFFFu - 36 - 12ull * mostPoints + 1));
    EXPECT_FALSE(kesparo::object_fits(0xFFFFFFFFu, 0));
    // 12 V in 32 bits would wrap to 8 here.
    EXPECT_FALSE(kesparo::object_fits(357913942u, 0));
}

TEST(PartialName, IsShortAndSaysWhoWroteIt) {
    EXPECT_EQ(kesparo::partial_name(4711, 1), ".kesparo-4711-0000000000000001");
    EXPECT_EQ(kesparo::partial_name(4711, 0xFEDCBA9876543210u), ".kesparo-4711-fedcba9876543210");
}

TEST(PartialName, CannotBeGuessedFromTheProcessNumber) {
    std::uint64_t first = kesparo::unpredictable_number();
    std::uint64_t second = kesparo::unpredictable_number();
    EXPECT_NE(first, second);
    EXPECT_NE(first, 0u);
}

}  // namespace
