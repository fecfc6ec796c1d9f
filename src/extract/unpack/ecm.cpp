// ECM images decoded into the raw sectors they stand for. After the magic
// ("ECM\0") come records, each a type (the low 2 bits of its first byte)
// and a count less one (the next 5 bits, then 7 bits from each byte that
// follows while the top bit is set): type 0 is that many bytes as they
// are; type 1 that many Mode 1 sectors, each its 3 address bytes and 2048
// bytes of data, rebuilt as 2352; types 2 and 3 that many Mode 2 sectors
// without sync and header, 2336 bytes each, from their subheader and 2048
// (Form 1) or 2324 (Form 2) bytes of data. A count of 0xFFFFFFFF ends
// the records, and the EDC of everything they stand for follows.
#include <algorithm>

#include "extract/unpack/unpack.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::uint32_t endCount = 0xFFFFFFFFu;

// Keeps the input buffer holding at least one unread byte where the file
// has one.
bool refill(Unecming& e) {
    if (e.inputAt < e.inputEnd) {
        return true;
    }
    e.inputEnd = std::fread(e.input.data(), 1, e.input.size(), e.in);
    e.inputAt = 0;
    e.read += e.inputEnd;
    e.sink.out.readFailed = e.sink.out.readFailed || std::ferror(e.in) != 0;
    return e.inputEnd > 0;
}

// The next count bytes of the file; false where it ends first.
bool take(Unecming& e, std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (!refill(e)) {
            return false;
        }
        const std::size_t piece = std::min(count, e.inputEnd - e.inputAt);
        std::copy(e.input.data() + e.inputAt, e.input.data() + e.inputAt + piece, out);
        e.inputAt += piece;
        out += piece;
        count -= piece;
    }
    return true;
}

bool mark_damaged(Unecming& e, const char* why) { return sink_damaged(e.sink, unecm_position(e), why); }

bool keep(Unecming& e, const std::uint8_t* bytes, std::size_t count) {
    e.edc = cd_edc(e.edc, bytes, count);
    return sink_keep(e.sink, bytes, count);
}

// A record's type and count; false at damage or the file's end.
bool next_record(Unecming& e) {
    std::uint8_t byte = 0;
    if (!take(e, &byte, 1)) {
        return mark_damaged(e, "the file ends before the record that ends the image");
    }
    e.recordType = byte & 3u;
    std::uint64_t count = (byte >> 2) & 0x1Fu;
    for (unsigned shift = 5; (byte & 0x80u) != 0; shift += 7) {
        if (shift > 31 || !take(e, &byte, 1)) {
            return mark_damaged(e, "a record's count that does not end");
        }
        count |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
    }
    if (count > endCount) {
        return mark_damaged(e, "a record's count past 32 bits");
    }
    if (count == endCount) {
        e.ended = true;
        return false;
    }
    e.recordLeft = count + 1;
    return true;
}

// One sector of a record of type 1 to 3, rebuilt and kept.
bool decode_sector(Unecming& e) {
    std::uint8_t* sector = e.sector.data();
    if (e.recordType == 1) {
        if (!take(e, sector + 12, 3) || !take(e, sector + 16, 2048)) {
            return mark_damaged(e, "the file ends inside a record of Mode 1 sectors");
        }
        rebuild_mode1_sector(sector);
        return keep(e, sector, static_cast<std::size_t>(rawSectorSize));
    }
    const bool form2 = e.recordType == 3;
    if (!take(e, sector + 0x14, form2 ? 0x918 : 0x804)) {
        return mark_damaged(e, "the file ends inside a record of Mode 2 sectors");
    }
    rebuild_mode2_sector(sector, form2);
    return keep(e, sector + 16, static_cast<std::size_t>(mode2SectorSize));
}

// The next piece of the current record, or the next record.
bool decode_once(Unecming& e) {
    if (e.recordLeft == 0) {
        return next_record(e);
    }
    if (e.recordType != 0) {
        --e.recordLeft;
        return decode_sector(e);
    }
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(e.recordLeft, inputBlock));
    if (!refill(e)) {
        return mark_damaged(e, "the file ends inside a record of bytes");
    }
    const std::size_t got = std::min(piece, e.inputEnd - e.inputAt);
    e.recordLeft -= got;
    e.inputAt += got;
    return keep(e, e.input.data() + e.inputAt - got, got);
}

// After the end record: the EDC of the whole image, then anything else.
void check_end(Unecming& e) {
    std::uint8_t stored[4] = {};
    if (!take(e, stored, 4)) {
        mark_damaged(e, "the file ends inside the check after the last record");
        return;
    }
    const std::uint32_t check = static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
                                static_cast<std::uint32_t>(stored[2]) << 16 |
                                static_cast<std::uint32_t>(stored[3]) << 24;
    e.checkFails = check != e.edc && !e.sink.out.cutOff;
    const std::uint64_t at = unecm_position(e);
    e.sink.out.trailing = e.fileSize > at ? e.fileSize - at : 0;
}

}  // namespace

void unecm_start(Unecming& e, std::FILE* in, std::uint64_t limit) {
    e.in = in;
    sink_start(e.sink, limit);
    const std::int64_t size = seek_to_end(in) ? tell_position(in) : -1;
    std::uint8_t magic[4] = {};
    e.input.resize(inputBlock);
    e.sector.assign(static_cast<std::size_t>(rawSectorSize), 0);
    if (size < 0 || !seek_to(in, 0) || !take(e, magic, 4)) {
        e.sink.out.readFailed = true;
        return;
    }
    e.fileSize = static_cast<std::uint64_t>(size);
    e.running = true;
}

bool unecm_more(Unecming& e, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - e.sink.out.length ? UINT64_MAX : e.sink.out.length + step;
    while (e.running && e.sink.out.length < until) {
        e.running = decode_once(e) && !e.sink.out.readFailed;
    }
    if (!e.running && e.ended && !e.checked) {
        e.checked = true;
        check_end(e);
    }
    return e.running;
}

std::uint64_t unecm_position(const Unecming& e) { return e.read - (e.inputEnd - e.inputAt); }

Gunzipped unecm_finish(Unecming& e) {
    if (!e.sink.out.readFailed) {
        return sink_finish(e.sink);
    }
    return std::move(e.sink.out);
}

}  // namespace kesparo
