// Which raw sectors of a framed image give user data: a bitmap of 64
// sectors a chunk, kept only for the chunks that hold data, so that its
// memory follows the data sectors at 3 bits each rather than 32.
#include <algorithm>
#include <bit>

#include "extract/source/source.h"

namespace kesparo {

namespace {

constexpr std::uint64_t sectorsPerChunk = 64;

// The position of the k-th bit set in word (k below its count).
unsigned nth_bit(std::uint64_t word, std::uint64_t k) {
    for (; k > 0; --k) {
        word &= word - 1;  // clears the lowest bit set
    }
    return static_cast<unsigned>(std::countr_zero(word));
}

}  // namespace

void add_data_sector(DataSectors& sectors, std::uint64_t raw, bool dataAt24) {
    const std::uint32_t chunk = static_cast<std::uint32_t>(raw / sectorsPerChunk);
    if (sectors.chunks.empty() || sectors.chunks.back().chunk != chunk) {
        sectors.chunks.push_back(DataChunk{.data = 0,
                                           .dataAt24 = 0,
                                           .chunk = chunk,
                                           .dataBefore = static_cast<std::uint32_t>(sectors.count)});
    }
    const std::uint64_t bit = std::uint64_t{1} << (raw % sectorsPerChunk);
    DataChunk& last = sectors.chunks.back();
    last.data |= bit;
    if (dataAt24) {
        last.dataAt24 |= bit;
    }
    ++sectors.count;
}

DataSector data_sector(const DataSectors& sectors, std::uint64_t n) {
    // The last chunk with no more than n data sectors before it holds the
    // n-th: every chunk holds at least one.
    auto after = std::upper_bound(sectors.chunks.begin(), sectors.chunks.end(), n,
                                  [](std::uint64_t k, const DataChunk& chunk) { return k < chunk.dataBefore; });
    const DataChunk& chunk = *std::prev(after);
    const unsigned bit = nth_bit(chunk.data, n - chunk.dataBefore);
    return DataSector{.raw = std::uint64_t{chunk.chunk} * sectorsPerChunk + bit,
                      .dataAt24 = ((chunk.dataAt24 >> bit) & 1u) != 0};
}

}  // namespace kesparo
