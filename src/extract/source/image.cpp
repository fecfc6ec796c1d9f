// The input as the user data it holds: framing, Form 1 sectors, and a small
// cache of data blocks for reading at any position.
#include <algorithm>
#include <cstring>

#include "extract/source/source.h"
#include "magic/magic.h"

namespace kesparo {

namespace {

// Bytes read at a time when the sectors are first looked at: a whole number
// of any stream buffer up to 512 KB, so that the C library reads them
// straight into place, and few enough to stay in cache while they are
// looked at. A sector cut by the end of a read is finished by the next.
constexpr std::size_t bytesPerRead = 512 * 1024;

// How far apart the bytes read from a view of the file may lie before the
// pages they were read from are given back, so that resident memory stays
// flat however much of the image is read; and how far around a read the
// system may bring pages in at once (its fault-around, 64 KB).
constexpr std::uint64_t mappedBytesKept = 2 << 20;
constexpr std::uint64_t mappedAround = 64 << 10;

// Notes count bytes read from the view at offset `from` of the file, and
// gives back the pages of the stretch read since the last time, once it
// is wide.
void forget_read(Image& image, std::uint64_t from, std::size_t count) {
    image.mappedLow = std::min(image.mappedLow, from);
    image.mappedHigh = std::max(image.mappedHigh, from + count);
    if (image.mappedHigh - image.mappedLow >= mappedBytesKept) {
        forget_mapped(image.map, image.mappedLow - std::min(image.mappedLow, mappedAround),
                      image.mappedHigh + mappedAround);
        image.mappedLow = UINT64_MAX;
        image.mappedHigh = 0;
    }
}

// The image's bytes from offset as they lie in the view of its file, or
// nullptr where there is no view or it does not hold them all.
const std::uint8_t* mapped_at(const Image& image, std::int64_t offset, std::size_t count) {
    const std::uint64_t from = static_cast<std::uint64_t>(image.fileStart + offset);
    if (image.map.bytes == nullptr || offset < 0 || from > image.map.length || count > image.map.length - from) {
        return nullptr;
    }
    return image.map.bytes + from;
}

// Offsets are within the image, which may start anywhere in its file (a
// track of a CUE sheet).
bool read_stream_at(const Image& image, std::int64_t offset, std::uint8_t* out, std::size_t count) {
    return seek_to(image.file, image.fileStart + offset) && std::fread(out, 1, count, image.file) == count;
}

// The same from the view of the file where there is one: a page the file
// has lost since reads as zeros, and the reading fails as it does through
// the stream.
bool read_at(Image& image, std::int64_t offset, std::uint8_t* out, std::size_t count) {
    if (const std::uint8_t* bytes = mapped_at(image, offset, count); bytes != nullptr) {
        std::memcpy(out, bytes, count);
        forget_read(image, static_cast<std::uint64_t>(bytes - image.map.bytes), count);
        return !map_cut_short(image.map);
    }
    return read_stream_at(image, offset, out, count);
}

// The sectors read in order when the framing is first looked at, through
// the stream even where the file has a view: the system's copy into the
// buffer costs less than taking the view's pages in one by one (unless its
// cache holds the file in large pages), and leaves the bytes in the
// processor's cache as they are looked at. One seek, then reads that
// follow each other.
bool read_next(const Image& image, std::int64_t offset, std::uint8_t* out, std::size_t count) {
    return offset == 0 ? read_stream_at(image, offset, out, count) : std::fread(out, 1, count, image.file) == count;
}

// A Mode 2 subheader as a disc writes it: its two copies agree, its
// channel (byte 1) is one of the 32 an XA stream may use, its submode
// (byte 2) says data or Form 2 and is of the video (bit 1), audio (bit 2)
// and data (bit 3) kinds one at most, and its coding information (byte 3)
// is zero unless the sector is audio or video, the only kinds that have
// one. A run of any one byte (0xFF: channel 255, every kind at once) is
// none of these, so plain data stays plain.
bool valid_subheader(const std::uint8_t* subheader) {
    const unsigned submode = subheader[2];
    const unsigned kinds = ((submode >> 1) & 1u) + ((submode >> 2) & 1u) + ((submode >> 3) & 1u);
    const bool coded = (submode & 0x06u) != 0;
    return std::memcmp(subheader, subheader + 4, 4) == 0 && subheader[1] < 32 && kinds <= 1 &&
           (submode & 0x28u) != 0 && (coded || subheader[3] == 0);
}

bool form2(const std::uint8_t* subheader) {
    return (subheader[2] & 0x20u) != 0;
}

enum class SectorKind {
    form1,     // user data: Mode 1, or Mode 2 Form 1
    form2,     // Mode 2 Form 2: audio, video, none of the file system
    unsynced,  // a raw sector without its sync pattern
    damaged,   // a raw sector of no mode, or a 2336-byte sector's subheader in disagreement
};

// What a sector's header says, and where its user data starts.
struct SectorHead {
    SectorKind kind;
    std::size_t dataAt;  // with form1: the user data's first byte in the sector
};

// A raw sector: sync, address, mode (byte 15), and in Mode 2 the
// subheader (bytes 16 to 23), whose submode says Form 2. A Mode 2 sector
// of 2336 bytes begins at its subheader, whose copies must agree.
SectorHead sector_head(Framing framing, const std::uint8_t* sector) {
    if (framing != Framing::raw2352) {
        if (!valid_subheader(sector)) {
            return {SectorKind::damaged, 0};
        }
        return form2(sector) ? SectorHead{SectorKind::form2, 0} : SectorHead{SectorKind::form1, 8};
    }
    if (std::memcmp(sector, cdSync, sizeof cdSync) != 0) {
        return {SectorKind::unsynced, 0};
    }
    if (sector[15] == 1) {
        return {SectorKind::form1, 16};
    }
    if (sector[15] == 2) {
        return form2(sector + 16) ? SectorHead{SectorKind::form2, 0} : SectorHead{SectorKind::form1, 24};
    }
    return {SectorKind::damaged, 0};
}

// The sectors just read, counted by kind; each Form 1 sector's data noted
// for candidates and indexed.
void classify_sectors(Image& image, const std::uint8_t* sectors, std::size_t size, std::uint64_t first,
                      std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* sector = sectors + i * size;
        const SectorHead head = sector_head(image.framing, sector);
        switch (head.kind) {
        case SectorKind::unsynced: ++image.unsyncedSectors; break;
        case SectorKind::damaged: ++image.damagedSectors; break;
        case SectorKind::form2: ++image.form2Sectors; break;
        case SectorKind::form1: {
            ++image.form1Sectors;
            const std::uint64_t at = image.dataSectors.count * userDataSize;
            const std::size_t tailLength = image.candidates.tailLength;
            std::uint8_t tail[sizeof image.candidates.tail];
            std::memcpy(tail, image.candidates.tail, sizeof tail);
            log_candidates(image.candidates, sector + head.dataAt, at);
            walk_early(image.earlyWalks, image.candidates, tail, tailLength, sector + head.dataAt, at);
            add_data_sector(image.dataSectors, first + i, head.dataAt == 24);
            break;
        }
        }
    }
}

// Where the bytes from `done` on lie in a hole of a sparse file, the
// sectors that lie in it whole are zeros: without the sync (raw) or with a
// subheader no disc writes (2336 bytes), so they are counted as such
// without being read, as plain reading jumps holes too. The sector cut by
// the last read is finished with the hole's zeros first. True when any
// was jumped: the next read must seek.
bool jump_hole(Image& image, std::vector<std::uint8_t>& buffer, std::uint64_t total, std::uint64_t& done,
               std::uint64_t& first, std::size_t& carry) {
    const std::size_t size = image.framing == Framing::raw2352 ? rawSectorSize : mode2SectorSize;
    const std::int64_t after = data_after_hole(image.file, image.fileStart + static_cast<std::int64_t>(done));
    const std::uint64_t next = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(after - image.fileStart));
    if (next < done + size - carry + 2 * size) {
        return false;  // too short a hole to be worth the seek
    }
    if (carry > 0) {
        std::memset(buffer.data() + carry, 0, size - carry);
        classify_sectors(image, buffer.data(), size, first, 1);
        done += size - carry;
        ++first;
        carry = 0;
    }
    const std::uint64_t zeros = (next - done) / size;
    (image.framing == Framing::raw2352 ? image.unsyncedSectors : image.damagedSectors) += zeros;
    first += zeros;
    done += zeros * size;
    return true;
}

// Every whole sector of a framed image looked at in order; sectors left
// when a read fails are counted damaged, and the candidates no longer
// complete.
void index_framed(Image& image, std::vector<std::uint8_t>& buffer) {
    const std::size_t size = image.framing == Framing::raw2352 ? rawSectorSize : mode2SectorSize;
    image.sectors = static_cast<std::uint64_t>(image.length) / size;
    const std::uint64_t total = image.sectors * size;
    buffer.resize(bytesPerRead + size);
    std::uint64_t done = 0;   // bytes read
    std::uint64_t first = 0;  // sectors looked at
    std::size_t carry = 0;    // bytes of a sector cut by the last read
    bool seek = true;         // the next read does not follow the last
    bool zeroEnd = true;      // the last read ended in a zero, as a hole starts
    while (done < total) {
        if (zeroEnd && jump_hole(image, buffer, total, done, first, carry)) {
            seek = true;
            if (done >= total) {
                break;
            }
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytesPerRead, total - done));
        const bool read = seek ? read_stream_at(image, static_cast<std::int64_t>(done), buffer.data() + carry, want)
                               : read_next(image, static_cast<std::int64_t>(done), buffer.data() + carry, want);
        seek = false;
        zeroEnd = want > 0 && buffer[carry + want - 1] == 0;
        if (!read) {
            image.damagedSectors += image.sectors - first;
            image.candidates.complete = false;
            return;
        }
        done += want;
        const std::size_t count = (carry + want) / size;
        classify_sectors(image, buffer.data(), size, first, count);
        first += count;
        carry = carry + want - count * size;
        std::memmove(buffer.data(), buffer.data() + count * size, carry);
    }
}

// Whether a sector looks like one of its framing: a raw sector's sync (its
// header may be damaged), a 2336-byte sector's valid subheader.
bool sector_fits(Framing framing, const std::uint8_t* sector) {
    if (framing == Framing::raw2352) {
        return std::memcmp(sector, cdSync, sizeof cdSync) == 0;
    }
    return valid_subheader(sector);
}

// Whether the input is sectors of this framing, judged by its first sectors
// as a whole (the data track comes first on a disc, with the system area
// and the volume descriptors): at least three in four of them fit. One bad
// sector does not undo the framing, and data that only starts like a
// sector is not taken for sectors.
bool framed_as(Image& image, Framing framing, std::vector<std::uint8_t>& buffer) {
    constexpr std::int64_t looked = 64;
    const std::int64_t size = framing == Framing::raw2352 ? rawSectorSize : mode2SectorSize;
    const std::int64_t sectors = std::min(looked, image.length / size);
    buffer.resize(static_cast<std::size_t>(sectors * size));
    if (sectors == 0 || !read_at(image, 0, buffer.data(), buffer.size())) {
        return false;
    }
    std::int64_t fitting = 0;
    for (std::int64_t n = 0; n < sectors; ++n) {
        fitting += sector_fits(framing, buffer.data() + n * size) ? 1 : 0;
    }
    return 4 * fitting >= 3 * sectors;
}

// Where the user data of a Form 1 sector starts in the image.
std::int64_t entry_offset(const Image& image, DataSector entry) {
    const std::int64_t sector = static_cast<std::int64_t>(entry.raw);
    if (image.framing == Framing::mode2) {
        return sector * mode2SectorSize + 8;
    }
    return sector * rawSectorSize + (entry.dataAt24 ? 24 : 16);
}

// Where the user data of the n-th Form 1 sector starts in the image.
std::int64_t data_sector_offset(const Image& image, std::uint64_t n) {
    return entry_offset(image, data_sector(image.dataSectors, n));
}

std::int64_t sector_size(const Image& image) {
    return image.framing == Framing::mode2 ? mode2SectorSize : rawSectorSize;
}

void fill_block(DataView& view, DataBlock& block, std::uint64_t index) {
    Image& image = *view.image;
    const std::uint64_t start = index * view.blockSize;
    block.valid = true;
    block.index = index;
    block.size = static_cast<std::size_t>(std::min<std::uint64_t>(view.blockSize, image.dataLength - start));
    block.bytes.resize(view.blockSize);
    if (image.framing == Framing::plain) {
        if (!read_at(image, static_cast<std::int64_t>(start), block.bytes.data(), block.size)) {
            view.readFailed = true;
            std::fill(block.bytes.begin(), block.bytes.end(), 0);
        }
        return;
    }
    const std::uint64_t first = start / userDataSize;
    const std::uint64_t count = (block.size + userDataSize - 1) / userDataSize;
    // The raw sectors the block's data lies in are read at once, with any
    // Form 2 or audio sectors between them, while they are few; a block
    // whose data is spread wider is read a sector at a time.
    const std::int64_t size = sector_size(image);
    const std::uint64_t low = data_sector(image.dataSectors, first).raw;
    const std::uint64_t high = data_sector(image.dataSectors, first + count - 1).raw;
    const bool together = high - low + 1 <= 2 * count;
    const std::uint64_t span = together ? high - low + 1 : 1;
    for (std::uint64_t n = 0; n < count;) {
        const std::uint64_t base = together ? low : data_sector(image.dataSectors, first + n).raw;
        view.raw.resize(static_cast<std::size_t>(span * static_cast<std::uint64_t>(size)));
        bool read = read_at(image, static_cast<std::int64_t>(base) * size, view.raw.data(), view.raw.size());
        const std::uint64_t last = together ? count : n + 1;
        for (; n < last; ++n) {
            const std::int64_t from = data_sector_offset(image, first + n) - static_cast<std::int64_t>(base) * size;
            std::uint8_t* to = block.bytes.data() + n * userDataSize;
            if (read) {
                std::memcpy(to, view.raw.data() + from, userDataSize);
            } else {
                view.readFailed = true;
                std::memset(to, 0, userDataSize);
            }
        }
    }
}

DataBlock& block_for(DataView& view, std::uint64_t index) {
    DataBlock* oldest = &view.blocks[0];
    for (DataBlock& block : view.blocks) {
        if (block.valid && block.index == index) {
            block.lastUse = ++view.clock;
            return block;
        }
        if (!block.valid || block.lastUse < oldest->lastUse) {
            oldest = &block;
        }
    }
    fill_block(view, *oldest, index);
    oldest->lastUse = ++view.clock;
    return *oldest;
}

// The bytes from position at where they were held when the sectors were
// first read; none where they were not. The span read last is tried
// first: a check or a verdict reads one model's bytes at a time.
const std::uint8_t* held_at(DataView& view, std::uint64_t at, std::size_t& available) {
    const CandidateLog& log = view.image->candidates;
    if (!log.complete || log.held.empty()) {
        return nullptr;
    }
    std::size_t k = view.heldSpan;
    if (k < log.held.size() && at >= log.held[k].end && (k + 1 == log.held.size() || at < log.held[k + 1].start)) {
        return nullptr;  // past the span read last, before the next: a model's packets past its held bytes
    }
    if (k >= log.held.size() || at < log.held[k].start || at >= log.held[k].end) {
        auto after = std::upper_bound(log.held.begin(), log.held.end(), at,
                                      [](std::uint64_t position, const HeldSpan& span) { return position < span.start; });
        if (after == log.held.begin() || at >= std::prev(after)->end) {
            return nullptr;
        }
        k = static_cast<std::size_t>(std::prev(after) - log.held.begin());
        view.heldSpan = k;
    }
    const HeldSpan& span = log.held[k];
    available = static_cast<std::size_t>(span.end - at);
    return log.heldBytes.data() + span.offset + (at - span.start);
}

}  // namespace

Framing framing_of(std::FILE* file, std::int64_t start, std::int64_t length) {
    Image probe{};
    probe.file = file;
    probe.fileStart = start;
    probe.length = length;
    std::vector<std::uint8_t> buffer;
    return framed_as(probe, Framing::raw2352, buffer) ? Framing::raw2352
           : framed_as(probe, Framing::mode2, buffer) ? Framing::mode2
                                                      : Framing::plain;
}

Image open_image(std::FILE* file, std::int64_t fileSize) {
    return open_image_framed(file, 0, fileSize, framing_of(file, 0, fileSize));
}

Image open_image_framed(std::FILE* file, std::int64_t start, std::int64_t length, Framing framing) {
    Image image{};
    image.file = file;
    image.fileStart = start;
    image.length = length;
    std::vector<std::uint8_t> buffer;
    image.framing = framing;
    if (framing != Framing::plain) {
        image.candidates.complete = true;
    }
    image.map = map_file(file, start + length);
    image.mappedLow = UINT64_MAX;
    image.mappedHigh = 0;
    image.dataChunkHint = 0;
    if (framing != Framing::plain) {
        index_framed(image, buffer);
    }
    end_candidates(image.candidates);
    end_early_walks(image.earlyWalks);
    if (image.framing == Framing::plain) {
        image.dataLength = static_cast<std::uint64_t>(length);
    } else {
        // A last sector cut short is left out, and said.
        image.dataLength = image.dataSectors.count * static_cast<std::uint64_t>(userDataSize);
        image.trailingBytes = static_cast<std::uint64_t>(length % sector_size(image));
    }
    return image;
}

void close_image(Image& image) {
    unmap_file(image.map);
}

void start_view(DataView& view, Image& image) {
    view.image = &image;
    view.clock = 0;
    // Where the candidates were noted, only the bytes around each are read:
    // small blocks, or a model every 100 KB would read the image again.
    view.blockSize = image.candidates.complete ? notedBlockSize : dataBlockSize;
    for (DataBlock& block : view.blocks) {
        block.valid = false;
    }
    view.readFailed = false;
    view.walks.assign(packetWalkSlots, PacketWalk{});
    view.jumps.clear();  // made at the first walk long enough to use it
    view.jumpTags.clear();
    view.lastJumpAt = 0;
    view.frontier = ModelFrontier{0, 0, false};
    view.heldSpan = 0;
    view.mapped = MappedCensus{};
    view.stretch.noted = false;
}

namespace {

// The data at a position where it lies in the view of the file, without a
// copy: data read as it is up to the end of its block, framed data up to
// the end of its sector's user data, so that the pages it may be read
// from are counted and given back as they are read.
const std::uint8_t* mapped_data_at(Image& image, std::uint64_t at, std::size_t& available) {
    std::uint64_t from = static_cast<std::uint64_t>(image.fileStart) + at;
    if (image.framing == Framing::plain) {
        available = static_cast<std::size_t>(std::min<std::uint64_t>(dataBlockSize - at % dataBlockSize, image.dataLength - at));
    } else {
        const std::uint64_t inSector = at % userDataSize;
        const DataSector entry = data_sector_near(image.dataSectors, at / userDataSize, image.dataChunkHint);
        from = static_cast<std::uint64_t>(image.fileStart + entry_offset(image, entry)) + inSector;
        available = static_cast<std::size_t>(userDataSize - inSector);
    }
    forget_read(image, from, available);
    return image.map.bytes + from;
}

}  // namespace

const std::uint8_t* data_at(DataView& view, std::uint64_t at, std::size_t& available) {
    if (at >= view.image->dataLength) {
        available = 0;
        return nullptr;
    }
    if (const std::uint8_t* held = held_at(view, at, available); held != nullptr) {
        return held;
    }
    if (view.image->map.bytes != nullptr) {
        return mapped_data_at(*view.image, at, available);
    }
    DataBlock& block = block_for(view, at / view.blockSize);
    std::size_t within = static_cast<std::size_t>(at % view.blockSize);
    available = block.size - within;
    return block.bytes.data() + within;
}

bool view_read_failed(const DataView& view) {
    return view.readFailed || map_cut_short(view.image->map);
}

int data_byte(DataView& view, std::uint64_t at) {
    std::size_t available = 0;
    const std::uint8_t* bytes = data_at(view, at, available);
    return available == 0 ? -1 : bytes[0];
}

std::size_t copy_data(DataView& view, std::uint64_t at, std::uint8_t* out, std::size_t count) {
    std::size_t copied = 0;
    while (copied < count) {
        std::size_t available = 0;
        const std::uint8_t* bytes = data_at(view, at + copied, available);
        if (available == 0) {
            break;
        }
        std::size_t take = std::min(available, count - copied);
        std::memcpy(out + copied, bytes, take);
        copied += take;
    }
    return copied;
}

bool read_logical_sector(Image& image, std::uint64_t sector, std::uint8_t* out) {
    if (image.framing == Framing::plain) {
        std::uint64_t offset = sector * userDataSize;
        return offset + userDataSize <= static_cast<std::uint64_t>(image.length) &&
               read_at(image, static_cast<std::int64_t>(offset), out, userDataSize);
    }
    // Logical sectors are raw sectors, Form 2 ones included; only a Form 1
    // sector holds file system data.
    if (sector >= image.sectors) {
        return false;
    }
    std::uint8_t head[24];
    const std::int64_t size = sector_size(image);
    if (!read_at(image, static_cast<std::int64_t>(sector) * size, head, image.framing == Framing::mode2 ? 8 : 24)) {
        return false;
    }
    const SectorHead decoded = sector_head(image.framing, head);
    return decoded.kind == SectorKind::form1 &&
           read_at(image, static_cast<std::int64_t>(sector) * size + static_cast<std::int64_t>(decoded.dataAt), out,
                   userDataSize);
}

Place place_of(const Image& image, const FileSystem& fileSystem, std::uint64_t dataOffset) {
    Place place{};
    std::uint64_t inSector = dataOffset % userDataSize;
    if (image.framing == Framing::plain) {
        place.rawOffset = static_cast<std::uint64_t>(image.fileStart) + dataOffset;
        place.sector = dataOffset / userDataSize;
        place.sectored = fileSystem.found;
    } else {
        std::uint64_t n = dataOffset / userDataSize;
        place.rawOffset = static_cast<std::uint64_t>(image.fileStart + data_sector_offset(image, n)) + inSector;
        place.sector = data_sector(image.dataSectors, n).raw;
        place.sectored = true;
    }
    if (!fileSystem.found) {
        return place;
    }
    // The span that holds the sector, if any: the file that starts last
    // among those whose extent reaches it.
    const std::vector<FileSpan>& spans = fileSystem.spans;
    auto after = std::upper_bound(spans.begin(), spans.end(), place.sector,
                                  [](std::uint64_t sector, const FileSpan& span) { return sector < span.firstSector; });
    if (after != spans.begin() && std::prev(after)->file != noDiscFile) {
        place.file = &fileSystem.files[std::prev(after)->file];
        // Offsets in a file of several extents count across all of them.
        place.fileOffset = place.file->offsetInFile + (place.sector - place.file->firstSector) * userDataSize + inSector;
        place.path = disc_path(fileSystem, *place.file);
        return place;
    }
    place.systemArea = place.sector < 16;
    return place;
}

}  // namespace kesparo
