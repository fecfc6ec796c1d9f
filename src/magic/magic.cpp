// The table of magic bytes.
#include "magic/magic.h"

#include <algorithm>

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
    {"PK\x03\x04", 4, MagicKind::zip},
    {"PK\x05\x06", 4, MagicKind::emptyZip},
    {"PK\x07\x08", 4, MagicKind::spannedZip},
    {"\x89PNG", 4, MagicKind::png},
    {"\x10\x00\x00\x00", 4, MagicKind::tim},
    {"VAGp", 4, MagicKind::vag},
    {"pBAV", 4, MagicKind::vab},
    {"\x1F\x8B", 2, MagicKind::gzip},
    {"MComprHD", 8, MagicKind::chd},
    {"ECM\0", 4, MagicKind::ecm},
    {"7z\xBC\xAF\x27\x1C", 6, MagicKind::sevenZip},
    {"Rar!\x1A\x07\x00", 7, MagicKind::rar},
    {"Rar!\x1A\x07\x01\x00", 8, MagicKind::rar},
    {"\xFD" "7zXZ\0", 6, MagicKind::xz},
    {"\0PBP", 4, MagicKind::pbp},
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
    for (const Magic& magic : magics) {
        if (starts_with(head, length, magic.bytes, magic.length)) {
            return magic.kind;
        }
    }
    return MagicKind::none;
}

}  // namespace kesparo
