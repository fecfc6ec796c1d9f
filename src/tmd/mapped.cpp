// Where the object table of a file saved from the console's memory stood.
// Such a file (flags bit 0) stores each block as the address it had when the
// game had loaded the file; files put the first block right after the
// object table, so the table stood 28 bytes per object below the lowest of
// them.
#include "tmd/tmd.h"

namespace kesparo {

std::uint64_t lower_block_address(std::uint64_t lowest, std::uint32_t address, std::uint32_t count) {
    // A block that holds nothing says nothing about where the blocks lie.
    if (count == 0 || address >= lowest) {
        return lowest;
    }
    return address;
}

std::uint64_t lowest_block_address(MappedEntry entry, std::uint64_t lowest) {
    lowest = lower_block_address(lowest, entry.vertexAddress, entry.vertexCount);
    lowest = lower_block_address(lowest, entry.normalAddress, entry.normalCount);
    return lower_block_address(lowest, entry.primitiveAddress, entry.primitiveCount);
}

std::uint64_t lowest_block_address(ObjectEntry entry, std::uint64_t lowest) {
    // The entry's offsets are, in such a file, addresses.
    MappedEntry mapped{.vertexAddress = entry.vertexOffset,
                       .vertexCount = entry.vertexCount,
                       .normalAddress = entry.normalOffset,
                       .normalCount = entry.normalCount,
                       .primitiveAddress = entry.primitiveOffset,
                       .primitiveCount = entry.primitiveCount};
    return lowest_block_address(mapped, lowest);
}

MappedTable mapped_table_address(std::uint64_t lowestBlockAddress, std::uint32_t objectCount) {
    const std::uint64_t table = static_cast<std::uint64_t>(objectEntrySize) * objectCount;
    if (lowestBlockAddress == noBlockAddress || lowestBlockAddress < table) {
        return MappedTable{false, 0};
    }
    return MappedTable{true, static_cast<std::uint32_t>(lowestBlockAddress - table)};
}

}  // namespace kesparo
