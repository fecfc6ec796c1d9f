// The staging file's layout and the finished object file.
#include <gtest/gtest.h>

#include "lwob/lwob.h"
#include "scratch_dir.h"
#include "tmd_fixture.h"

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

class Staging : public InScratchDir {};

TEST_F(Staging, ThreePointObjectLayoutAndAssembly) {
    std::FILE* s = kesparo::open_staging(3);
    kesparo::write_point(s, {1.0f, 0.5f, -2.5f});
    kesparo::write_point(s, {0.0f, 1.0f, 0.0f});
    kesparo::write_point(s, {-1.0f, 0.0f, 0.25f});
    kesparo::begin_polygons(s, 2);
    std::uint32_t count = kesparo::write_polygon(s, corners({0, 1, 2}), 0);
    count = kesparo::write_polygon(s, corners({}), count);
    EXPECT_EQ(count, 10u);
    kesparo::close_staging(s);
    EXPECT_EQ(read_file(kesparo::stagingFileName), threePointStaging);

    kesparo::assemble_object("ship001.lwo", 3, count);
    Bytes expected = threePointStaging;
    expected[7] = 0x52;   // FORM size 82
    expected[79] = 0x0A;  // POLS size 10
    EXPECT_EQ(read_file("ship001.lwo"), expected);
    EXPECT_EQ(read_file("ship001.lwo").size(), 90u);
    // The staging file is left for the next object, untouched.
    EXPECT_EQ(read_file(kesparo::stagingFileName), threePointStaging);
}

TEST_F(Staging, EmptyObjectIsFortyFourBytes) {
    std::FILE* s = kesparo::open_staging(0);
    kesparo::begin_polygons(s, 0);
    kesparo::close_staging(s);
    kesparo::assemble_object("empty.lwo", 0, 0);
    Bytes expected = with_template({0, 0, 0, 0, 'P', 'O', 'L', 'S', 0, 0, 0, 0});
    expected[7] = 36;  // FORM size
    EXPECT_EQ(read_file("empty.lwo"), expected);
}

TEST_F(Staging, CornerlessPrimitivesLeaveOnlyThePlaceholder) {
    std::FILE* s = kesparo::open_staging(0);
    kesparo::begin_polygons(s, 7);
    std::uint32_t count = 0;
    for (int i = 0; i < 7; ++i) {
        count = kesparo::write_polygon(s, corners({}), count);
    }
    kesparo::close_staging(s);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(read_file(kesparo::stagingFileName), with_template({0, 0, 0, 0, 'P', 'O', 'L', 'S', 0, 0, 0, 7}));
    kesparo::assemble_object("o.lwo", 0, count);
    Bytes expected = with_template({0, 0, 0, 0, 'P', 'O', 'L', 'S', 0, 0, 0, 0});
    expected[7] = 36;  // FORM size: the file ends right after the POLS size
    EXPECT_EQ(read_file("o.lwo"), expected);
}

TEST_F(Staging, PolygonRecords) {
    std::FILE* s = kesparo::open_staging(0);
    kesparo::begin_polygons(s, 3);
    std::uint32_t count = kesparo::write_polygon(s, corners({5, 6}), 0);
    EXPECT_EQ(count, 8u);
    count = kesparo::write_polygon(s, corners({300, 65535, 0, 1}), count);
    EXPECT_EQ(count, 20u);
    kesparo::close_staging(s);
    Bytes staging = read_file(kesparo::stagingFileName);
    Bytes records(staging.begin() + 44, staging.end());
    EXPECT_EQ(records, (Bytes{0, 2, 0, 5, 0, 6, 0, 1,                     // line
                              0, 4, 0x01, 0x2C, 0xFF, 0xFF, 0, 0, 0, 1, 0, 1}));  // quadrilateral
}

TEST_F(Staging, NextObjectEmptiesTheStagingFileAndOutputIsReplaced) {
    fixture::write_file("o.lwo", Bytes(500, 0xAA));
    std::FILE* s = kesparo::open_staging(2);
    kesparo::write_point(s, {1, 2, 3});
    kesparo::write_point(s, {4, 5, 6});
    kesparo::begin_polygons(s, 0);
    kesparo::close_staging(s);
    s = kesparo::open_staging(0);
    kesparo::begin_polygons(s, 0);
    kesparo::close_staging(s);
    EXPECT_EQ(read_file(kesparo::stagingFileName).size(), 44u);
    kesparo::assemble_object("o.lwo", 0, 0);
    EXPECT_EQ(read_file("o.lwo").size(), 44u);
}

}  // namespace
