// Which raw sectors of a framed image give user data: a bitmap of 64
// sectors a chunk, kept only for the chunks that hold data, so that its
// memory follows the data sectors at 3 bits each rather than 32.
#include <algorithm>
#include <bit>

#include "extract/source/source.h"

namespace kesparo {

namespace {

constexpr std::uint64_t sectorsPerChunk = 64;

// The position of the k-th bit set in word (k below its count): the half,
// then the quarter and the eighth that hold it, by the bits set below
// each, then bit by bit within its byte.
unsigned nth_bit(std::uint64_t word, std::uint64_t k) {
    unsigned base = 0;
    for (unsigned width = 32; width >= 8; width /= 2) {
        const std::uint64_t low = static_cast<std::uint64_t>(std::popcount(word & ((std::uint64_t{1} << width) - 1)));
        if (k >= low) {
            k -= low;
            word >>= width;
            base += width;
        }
    }
    for (; k > 0; --k) {
        word &= word - 1;  // clears the lowest bit set
    }
    return base + static_cast<unsigned>(std::countr_zero(word));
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

namespace {

// The n-th data sector, which chunk k holds.
DataSector in_chunk(const DataSectors& sectors, std::size_t k, std::uint64_t n) {
    const DataChunk& chunk = sectors.chunks[k];
    const unsigned bit = nth_bit(chunk.data, n - chunk.dataBefore);
    return DataSector{.raw = std::uint64_t{chunk.chunk} * sectorsPerChunk + bit,
                      .dataAt24 = ((chunk.dataAt24 >> bit) & 1u) != 0};
}

// Whether chunk k holds the n-th data sector: no more than n lie before
// it, and more than n before the next.
bool chunk_holds(const DataSectors& sectors, std::size_t k, std::uint64_t n) {
    return k < sectors.chunks.size() && sectors.chunks[k].dataBefore <= n &&
           (k + 1 == sectors.chunks.size() || n < sectors.chunks[k + 1].dataBefore);
}

// The chunk that holds the n-th data sector: the last with no more than n
// data sectors before it, as every chunk holds at least one.
std::size_t chunk_of(const DataSectors& sectors, std::uint64_t n) {
    auto after = std::upper_bound(sectors.chunks.begin(), sectors.chunks.end(), n,
                                  [](std::uint64_t k, const DataChunk& chunk) { return k < chunk.dataBefore; });
    return static_cast<std::size_t>(std::prev(after) - sectors.chunks.begin());
}

}  // namespace

DataSector data_sector(const DataSectors& sectors, std::uint64_t n) {
    return in_chunk(sectors, chunk_of(sectors, n), n);
}

DataSector data_sector_near(const DataSectors& sectors, std::uint64_t n, std::size_t& hint) {
    if (!chunk_holds(sectors, hint, n)) {
        hint = chunk_holds(sectors, hint + 1, n) ? hint + 1 : chunk_of(sectors, n);
    }
    return in_chunk(sectors, hint, n);
}

}  // namespace kesparo
