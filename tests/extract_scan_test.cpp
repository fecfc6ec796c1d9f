// kesparo-extract's scan, sector framing, ISO 9660 reader and convertible
// copies on inputs built to show their faults: models that lie over each
// other, blocks of nothing, inputs that would take quadratic time, damaged
// framing, hostile directories, multi-extent files, and models saved from
// the console's memory.
#include <gtest/gtest.h>

#include "extract/extract.h"
#include "test_support.h"
#include "tmd/tmd.h"

using fixture::Bytes;

namespace {

struct TableAddressCase {
    const char* name;
    std::vector<kesparo::MappedEntry> objects;
    bool found;
    std::uint32_t address;
};

class MappedTableAddress : public testing::TestWithParam<TableAddressCase> {};

TEST_P(MappedTableAddress, IsTheLowestFilledBlockLessTheTable) {
    const TableAddressCase& c = GetParam();
    std::uint64_t lowest = kesparo::noBlockAddress;
    for (const kesparo::MappedEntry& entry : c.objects) {
        lowest = kesparo::lowest_block_address(entry, lowest);
    }
    kesparo::MappedTable table = kesparo::mapped_table_address(lowest, static_cast<std::uint32_t>(c.objects.size()));
    EXPECT_EQ(table.found, c.found);
    EXPECT_EQ(table.address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappedTableAddress,
    testing::Values(
        TableAddressCase{"OneObject", {{0x80095028, 4, 0x80095048, 1, 0x80095050, 3}}, true, 0x8009500C},
        // The second object's packets lie lowest; an empty normal block at 0 is not looked at.
        TableAddressCase{"LowestOfAllObjects",
                         {{0x80010100, 4, 0, 0, 0x80010200, 1}, {0x80010300, 4, 0x80010400, 1, 0x80010038, 1}},
                         true, 0x80010000},
        TableAddressCase{"NothingInAnyBlock", {{0x80010100, 0, 0x80010200, 0, 0x80010300, 0}}, false, 0},
        TableAddressCase{"NoRoomForTheTable", {{20, 4, 0x100, 1, 0x200, 3}}, false, 0}),
    fixture::CaseName());

}  // namespace
