// PlayStation discs packed in a PBP file (the PSP's and the Vita's EBOOT):
// its header (the magic, the version, then the offsets of its eight
// parts) gives where DATA.PSAR starts, which holds one disc
// ("PSISOIMG0000") or up to five ("PSTITLEIMG000000", the offsets of
// their PSISOIMG from DATA.PSAR's start at 0x200, 4 bytes each, 0 where
// there is none). A PSISOIMG holds its disc's table of contents at 0x800
// (10-byte entries as the disc's lead-in has them; point 0xA2 gives the
// lead-out), the index of its blocks at 0x4000 (32-byte entries: the
// block's offset from 0x100000, 4 bytes, then its length, 2 bytes; an
// entry of no length ends them) and the blocks from 0x100000, each 16 raw
// sectors, deflated without a header, or as they are where the block
// takes all 37632 bytes. A PSN release encrypts all this (its PSISOIMG,
// or the header after its first 0x400 bytes, is a PGD: "\0PGD").
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "extract/unpack/unpack.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr std::uint64_t tocAt = 0x800;
constexpr std::uint64_t indexAt = 0x4000;
constexpr std::uint64_t blocksAt = 0x100000;
constexpr std::size_t entrySize = 32;
constexpr std::uint32_t maxBlocks = (blocksAt - indexAt) / entrySize;
constexpr std::size_t blockSize = 16 * rawSectorSize;
constexpr std::size_t entriesRead = 512;  // 16 KB of the index at a time
constexpr std::size_t maxDiscs = 5;

std::uint64_t field32(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(at[0]) | static_cast<std::uint64_t>(at[1]) << 8 |
           static_cast<std::uint64_t>(at[2]) << 16 | static_cast<std::uint64_t>(at[3]) << 24;
}

bool read_at(std::FILE* in, std::uint64_t at, std::uint8_t* out, std::size_t count) {
    return at <= INT64_MAX && seek_to(in, static_cast<std::int64_t>(at)) && std::fread(out, 1, count, in) == count;
}

bool opens_with(const std::uint8_t* bytes, const char* magic, std::size_t length) {
    return std::memcmp(bytes, magic, length) == 0;
}

// A PSISOIMG at `at`, or the PGD that stands for one.
PbpShape disc_at(std::FILE* in, std::uint64_t at) {
    std::uint8_t head[12] = {};
    std::uint8_t header[4] = {};
    if (!read_at(in, at, head, sizeof head)) {
        return PbpShape::noDisc;
    }
    if (opens_with(head, "\0PGD", 4)) {
        return PbpShape::encrypted;
    }
    if (!opens_with(head, "PSISOIMG0000", 12)) {
        return PbpShape::noDisc;
    }
    return read_at(in, at + 0x400, header, 4) && opens_with(header, "\0PGD", 4) ? PbpShape::encrypted
                                                                                 : PbpShape::discs;
}

// A BCD byte's value, or -1.
int bcd(std::uint8_t byte) {
    return (byte >> 4) < 10 && (byte & 15) < 10 ? (byte >> 4) * 10 + (byte & 15) : -1;
}

// The sectors the disc's table of contents gives (its lead-out, less the
// two seconds before the first track), or 0 where it gives none.
std::uint64_t toc_sectors(std::FILE* in, std::uint64_t disc) {
    std::uint8_t toc[10 * 102] = {};
    if (!read_at(in, disc + tocAt, toc, sizeof toc)) {
        return 0;
    }
    for (std::size_t k = 0; k < sizeof toc; k += 10) {
        const int m = bcd(toc[k + 7]);
        const int s = bcd(toc[k + 8]);
        const int f = bcd(toc[k + 9]);
        if (toc[k + 2] == 0xA2 && m >= 0 && s >= 0 && s < 60 && f >= 0 && f < 75) {
            const int frames = (m * 60 + s) * 75 + f;
            return frames > 150 ? static_cast<std::uint64_t>(frames - 150) : 0;
        }
    }
    return 0;
}

bool mark_damaged(PbpReading& p, const std::string& why) { return sink_damaged(p.sink, p.damagedAt, why); }

// The index entry of the next block, read a few hundred at a time.
bool next_entry(PbpReading& p, std::uint64_t& offset, std::size_t& length) {
    const std::size_t slot = p.block % entriesRead;
    if (slot == 0) {
        const std::size_t count = std::min<std::size_t>(entriesRead, maxBlocks - p.block);
        std::fill(p.index.begin(), p.index.end(), std::uint8_t{0});
        const std::uint64_t at = p.disc + indexAt + static_cast<std::uint64_t>(p.block) * entrySize;
        if (at > INT64_MAX || !seek_to(p.in, static_cast<std::int64_t>(at))) {
            return false;
        }
        p.indexRead = std::fread(p.index.data(), 1, count * entrySize, p.in) / entrySize;
    }
    if (slot >= p.indexRead) {
        return false;
    }
    const std::uint8_t* entry = p.index.data() + slot * entrySize;
    offset = p.disc + blocksAt + field32(entry);
    length = static_cast<std::size_t>(entry[4] | entry[5] << 8);
    return length != 0;
}

// One block inflated (or taken as it is) into p.made; false with the
// damage noted where it cannot be.
bool unpack_block(PbpReading& p, std::uint64_t offset, std::size_t length) {
    p.damagedAt = offset;
    if (length > blockSize || !read_at(p.in, offset, p.packed.data(), length)) {
        return mark_damaged(p, "block " + std::to_string(p.block) + " does not lie within the file");
    }
    if (length == blockSize) {
        std::copy(p.packed.begin(), p.packed.begin() + static_cast<std::ptrdiff_t>(length), p.made.begin());
        return true;
    }
    inflateReset(&p.z);
    p.z.next_in = p.packed.data();
    p.z.avail_in = static_cast<uInt>(length);
    p.z.next_out = p.made.data();
    p.z.avail_out = static_cast<uInt>(blockSize);
    const int result = inflate(&p.z, Z_FINISH);
    if (result != Z_STREAM_END || p.z.avail_out != 0) {
        return mark_damaged(p, "block " + std::to_string(p.block) + " does not inflate to 16 sectors");
    }
    return true;
}

// The next block of the disc; false once its blocks have ended.
bool block_once(PbpReading& p) {
    std::uint64_t offset = 0;
    std::size_t length = 0;
    if (p.block >= maxBlocks || !next_entry(p, offset, length)) {
        return false;
    }
    // Each block lies after the one before: a block read twice would let a
    // small file stand for a disc without end.
    if (offset < p.nextFree) {
        p.damagedAt = offset;
        return mark_damaged(p, "block " + std::to_string(p.block) + " lies before the end of the block before it");
    }
    if (!unpack_block(p, offset, length)) {
        return false;
    }
    p.nextFree = offset + length;
    ++p.block;
    // Each block is kept once the next one is read, so that only the
    // last can be cut to the disc's size.
    const bool kept = !p.holding || sink_keep(p.sink, p.held.data(), blockSize);
    p.held.swap(p.made);
    p.holding = true;
    return kept;
}

// The last block, cut to the size the table of contents gives where that
// lies within it (the rest is the padding that fills the block).
void keep_last_block(PbpReading& p) {
    const std::uint64_t at = p.sink.out.length;
    const bool within = p.wanted > at && p.wanted < at + blockSize;
    sink_keep(p.sink, p.held.data(), within ? static_cast<std::size_t>(p.wanted - at) : blockSize);
    p.holding = false;
}

}  // namespace

PbpLayout pbp_layout(std::FILE* in) {
    PbpLayout layout{PbpShape::noDisc, {}};
    std::uint8_t header[40] = {};
    std::uint8_t magic[16] = {};
    if (!read_at(in, 0, header, sizeof header)) {
        return layout;
    }
    const std::uint64_t psar = field32(header + 36);
    if (!read_at(in, psar, magic, sizeof magic)) {
        return layout;
    }
    if (!opens_with(magic, "PSTITLEIMG000000", 16)) {
        layout.shape = disc_at(in, psar);
        layout.discs.push_back(psar);
        return layout;
    }
    std::uint8_t slots[4 * maxDiscs] = {};
    if (!read_at(in, psar + 0x200, slots, sizeof slots)) {
        return layout;
    }
    for (std::size_t k = 0; k < maxDiscs && field32(slots + 4 * k) != 0; ++k) {
        const std::uint64_t at = psar + field32(slots + 4 * k);
        const PbpShape shape = disc_at(in, at);
        if (shape != PbpShape::discs) {
            layout.shape = shape == PbpShape::encrypted || layout.discs.empty() ? shape : layout.shape;
            return shape == PbpShape::encrypted ? PbpLayout{shape, {}} : layout;
        }
        layout.shape = PbpShape::discs;
        layout.discs.push_back(at);
    }
    return layout;
}

void pbp_disc_start(PbpReading& p, std::FILE* in, std::uint64_t disc, std::uint64_t limit) {
    p.in = in;
    p.disc = disc;
    sink_start(p.sink, limit);
    const std::uint64_t sectors = toc_sectors(in, disc);
    p.wanted = sectors > 0 ? sectors * static_cast<std::uint64_t>(rawSectorSize) : UINT64_MAX;
    p.index.resize(entriesRead * entrySize);
    p.packed.resize(blockSize);
    p.made.resize(blockSize);
    p.held.resize(blockSize);
    p.z = z_stream{};
    p.started = inflateInit2(&p.z, -MAX_WBITS) == Z_OK;  // raw deflate, no header
    p.sink.out.noRoom = !p.started;
    p.running = p.started;
}

bool pbp_disc_more(PbpReading& p, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - p.sink.out.length ? UINT64_MAX : p.sink.out.length + step;
    while (p.running && p.sink.out.length < until) {
        p.running = block_once(p);
    }
    if (!p.running && p.holding) {
        keep_last_block(p);
    }
    return p.running;
}

Gunzipped pbp_disc_finish(PbpReading& p) {
    if (p.started) {
        inflateEnd(&p.z);
        p.started = false;
    }
    p.sink.out.members = p.block;
    return sink_finish(p.sink);
}

}  // namespace kesparo
