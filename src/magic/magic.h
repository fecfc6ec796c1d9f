// Kinds of file told by the bytes they open with: one table of magic bytes
// for every program that says what a file is. kesparo-inspect names the
// kind of a file that is no TMD model; kesparo-extract refuses the packed
// images it cannot read and unpacks gzip data. Each program words the
// kinds its own way; a kind it has no words for is a file it does not know.
//
// The kinds are told by magic bytes alone, never by names. Apart from
// LightWave's forms among the IFF files, no two kinds' magic bytes start
// alike, so the order they are tried in does not matter. Where a format
// fixes fields of its header beyond the magic (gzip's method and reserved
// flags, a zip entry's version, method and sizes, a PBP file's version and
// first offset, zstd's reserved bit), they must hold too: plain data that
// merely opens with a magic number is of no kind. Safe on any bytes: only
// the `length` bytes given are looked at, and a file shorter than a kind's
// header is not of that kind.
#ifndef KESPARO_MAGIC_H
#define KESPARO_MAGIC_H

#include <cstddef>
#include <cstdint>

namespace kesparo {

// The sync pattern that opens every raw CD sector (2352 bytes), and so a
// raw CD image.
inline constexpr std::uint8_t cdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

enum class MagicKind {
    none,
    lightWave,      // an IFF FORM of type LWOB or LWO2
    elf,
    psxExecutable,  // "PS-X EXE"
    dosExecutable,  // "MZ": DOS and Windows
    rawCd,          // a raw CD image: its first sector's sync
    iff,            // any other IFF FORM
    riff,           // WAV, AVI
    zip,            // a zip archive's first local file header
    emptyZip,       // an empty zip archive: its end record alone
    spannedZip,     // the marker that opens a zip archive spanning several files
    png,
    tim,            // a PlayStation TIM image
    vag,            // PlayStation sound: a VAG sample ("VAGp")
    vab,            // PlayStation sound: a VAB bank ("pBAV")
    gzip,
    chd,            // MAME's compressed disc format
    ecm,
    sevenZip,
    rar,            // RAR 4 and RAR 5
    xz,
    bzip2,          // "BZh", the block size digit, and the magic of a block or of the stream's end
    pbp,            // a PlayStation Portable EBOOT
    zstd,           // a Zstandard frame
    rzip,           // a RetroArch save state compressed in chunks ("#RZIPv", version 1, "#")
};

// The bytes that tell every kind: the longest header looked at is a zip
// entry's after the spanning marker (4 + 30 bytes), then PBP's 40.
inline constexpr std::size_t magicHeadLength = 40;

// The kind of a file whose first `length` bytes are `head` (the first
// magicHeadLength tell every kind).
MagicKind magic_kind(const std::uint8_t* head, std::size_t length);

}  // namespace kesparo

#endif
