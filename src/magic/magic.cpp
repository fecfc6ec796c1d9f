// The table of magic bytes.
#include "magic/magic.h"

#include <algorithm>
#include <iterator>

namespace kesparo {

namespace {

struct Magic {
    const char* bytes;
    std::size_t length;
    MagicKind kind;
};

constexpr Magic magics[] = {
    {"\x7F" "ELF", 4, MagicKind::elf},
    {"PS-X EXE", 8, MagicKind::psxExecutable},
    {"MZ", 2, MagicKind::dosExecutable},
    {"FORM", 4, MagicKind::iff},
    {"RIFF", 4, MagicKind::riff},
    {"\x89PNG", 4, MagicKind::png},
    {"\x10\x00\x00\x00", 4, MagicKind::tim},
    {"VAGp", 4, MagicKind::vag},
    {"pBAV", 4, MagicKind::vab},
    {"MComprHD", 8, MagicKind::chd},
    {"ECM\0", 4, MagicKind::ecm},
    {"7z\xBC\xAF\x27\x1C", 6, MagicKind::sevenZip},
    {"Rar!\x1A\x07\x00", 7, MagicKind::rar},
    {"Rar!\x1A\x07\x01\x00", 8, MagicKind::rar},
    {"\xFD" "7zXZ\0", 6, MagicKind::xz},
    {"#RZIPv\x01#", 8, MagicKind::rzip},
};

bool starts_with(const std::uint8_t* head, std::size_t length, const char* magic, std::size_t magicLength) {
    return length >= magicLength && std::equal(head, head + magicLength, reinterpret_cast<const std::uint8_t*>(magic));
}

// bzip2: "BZh", the block size digit, then the magic of the first block
// (pi) or of the end of the stream (sqrt pi), so that a file merely
// starting with those three letters is not taken for one.
bool is_bzip2(const std::uint8_t* head, std::size_t length) {
    if (length < 10 || !starts_with(head, length, "BZh", 3) || head[3] < '1' || head[3] > '9') {
        return false;
    }
    return starts_with(head + 4, 6, "\x31\x41\x59\x26\x53\x59", 6) || starts_with(head + 4, 6, "\x17\x72\x45\x38\x50\x90", 6);
}

// Little-endian fields, a byte at a time.
unsigned field16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }

std::uint32_t field32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// gzip (RFC 1952): the magic, the compression method (byte 2), which only
// deflate (8) has ever been, and the flags (byte 3), whose top three bits
// are reserved and clear.
bool is_gzip_member(const std::uint8_t* head, std::size_t length) {
    return length >= 4 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 && (head[3] & 0xE0u) == 0;
}

// A zip local file header (APPNOTE 4.3.7) at `at`: the version needed
// (bytes 4-5) at most 6.3 with its host byte one of those defined, the
// general purpose flags (6-7) with their unused and reserved bits (7-10,
// 12, 14, 15) clear, a compression method (8-9) that is defined, and, of
// the fields the bytes given reach, a name (26-27) at least one byte long
// and, for a stored entry whose sizes are in the header (no data
// descriptor, flag bit 3; no zip64 marker; not encrypted), the compressed
// size (18-21) equal to the uncompressed (22-25).
bool is_zip_entry(const std::uint8_t* head, std::size_t length) {
    static constexpr unsigned methods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 14, 16, 18, 19, 20, 93, 94, 95, 96, 97, 98, 99};
    if (length < 10 || !starts_with(head, length, "PK\x03\x04", 4) || head[4] > 63 || head[5] > 19 ||
        (field16(head + 6) & 0xD780u) != 0) {
        return false;
    }
    const unsigned method = field16(head + 8);
    if (std::find(std::begin(methods), std::end(methods), method) == std::end(methods)) {
        return false;
    }
    if (length >= 28 && field16(head + 26) == 0) {
        return false;
    }
    const unsigned flags = field16(head + 6);
    const bool sizesHere = (flags & 0x0009u) == 0 && length >= 26 && field32(head + 18) != 0xFFFFFFFFu;
    return !(sizesHere && method == 0 && field32(head + 18) != field32(head + 22));
}

// An empty zip archive is its end of central directory record alone
// (APPNOTE 4.3.16): no disk but the first, no entries, a central directory
// of no bytes at offset 0 (bytes 4 to 19 all zero).
bool is_empty_zip(const std::uint8_t* head, std::size_t length) {
    return length >= 20 && starts_with(head, length, "PK\x05\x06", 4) &&
           std::all_of(head + 4, head + 20, [](std::uint8_t b) { return b == 0; });
}

// The first part of a zip archive spanning several files: the marker, then
// the local header of its first entry.
bool is_spanned_zip(const std::uint8_t* head, std::size_t length) {
    return length >= 8 && starts_with(head, length, "PK\x07\x08", 4) && is_zip_entry(head + 4, length - 4);
}

// A PBP file: the magic, the version (bytes 4-7: 1.0 or 1.1), then the
// offsets of its eight parts (8-39), of which PARAM.SFO's comes first,
// right after the header (40), and none before the one before.
bool is_pbp(const std::uint8_t* head, std::size_t length) {
    if (length < 40 || !starts_with(head, length, "\0PBP", 4)) {
        return false;
    }
    const std::uint32_t version = field32(head + 4);
    if ((version != 0x00010000u && version != 0x00010001u) || field32(head + 8) != 40) {
        return false;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        if (field32(head + 8 + 4 * k) < field32(head + 4 + 4 * k)) {
            return false;
        }
    }
    return true;
}

// A Zstandard frame (RFC 8878): the magic, then the frame header
// descriptor (byte 4), whose reserved bit (3) is clear.
bool is_zstd(const std::uint8_t* head, std::size_t length) {
    return length >= 5 && starts_with(head, length, "\x28\xB5\x2F\xFD", 4) && (head[4] & 0x08u) == 0;
}

}  // namespace

MagicKind magic_kind(const std::uint8_t* head, std::size_t length) {
    // An IFF file's form type (bytes 8 to 11) tells LightWave's own forms
    // from any other IFF.
    if (starts_with(head, length, "FORM", 4) && length >= 12 &&
        (starts_with(head + 8, 4, "LWOB", 4) || starts_with(head + 8, 4, "LWO2", 4))) {
        return MagicKind::lightWave;
    }
    if (is_bzip2(head, length)) {
        return MagicKind::bzip2;
    }
    if (length >= sizeof cdSync && std::equal(cdSync, cdSync + sizeof cdSync, head)) {
        return MagicKind::rawCd;
    }
    if (is_gzip_member(head, length)) {
        return MagicKind::gzip;
    }
    if (is_zip_entry(head, length)) {
        return MagicKind::zip;
    }
    if (is_empty_zip(head, length)) {
        return MagicKind::emptyZip;
    }
    if (is_spanned_zip(head, length)) {
        return MagicKind::spannedZip;
    }
    if (is_pbp(head, length)) {
        return MagicKind::pbp;
    }
    if (is_zstd(head, length)) {
        return MagicKind::zstd;
    }
    for (const Magic& magic : magics) {
        if (starts_with(head, length, magic.bytes, magic.length)) {
            return magic.kind;
        }
    }
    return MagicKind::none;
}

}  // namespace kesparo
