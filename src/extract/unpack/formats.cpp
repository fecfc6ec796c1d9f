// Image types kesparo-extract does not read, by their magic bytes, and the
// program that unpacks each into one it does.
#include <cctype>
#include <cstring>

#include "extract/unpack/unpack.h"
#include "magic/magic.h"
#include "text/text.h"

namespace kesparo {

namespace {

// A name as one shell word: quoted where it holds anything but the
// characters file names are usually made of; "./" before one that starts
// with "-", so that no command takes it for an option. A name with a
// control character is quoted as $'...' with that byte as \ooo, so that the
// command names the file while no byte of it reaches the terminal raw.
std::string shell_word(const std::string& given) {
    const std::string name = !given.empty() && given[0] == '-' ? "./" + given : given;
    bool plain = !name.empty();
    bool control = false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        plain = plain && (std::isalnum(u) != 0 || std::strchr("._-+/,:@%=", c) != nullptr);
        control = control || u < 0x20 || u == 0x7F;
    }
    if (plain) {
        return name;
    }
    if (control) {
        std::string quoted = "$'";
        for (char c : name) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                const char octal[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                                      static_cast<char>('0' + (u & 7)), '\0'};
                quoted += octal;
            } else {
                quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            }
        }
        return quoted + "'";
    }
    std::string quoted = "'";
    for (char c : name) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The name with its last extension replaced (or, where it has the one
// given, just removed when `replacement` is empty).
std::string replace_extension(const std::string& name, const char* replacement) {
    std::size_t slash = name.find_last_of("/\\");
    std::size_t dot = name.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? name.substr(0, dot) : name) + replacement;
}

std::string ends_without(const std::string& name, const char* extension, const char* otherwise) {
    const std::size_t size = std::strlen(extension);
    if (name.size() > size && name.compare(name.size() - size, size, extension) == 0) {
        return name.substr(0, name.size() - size);
    }
    return name + otherwise;
}

// What an image is, and the command that unpacks it into what to scan then.
struct Unpacking {
    std::string what;
    std::string how;      // "with TOOL, then scan THAT"; empty: no one command does it
    std::string command;  // with no `how`: the sentence that says what to do instead
    std::string result;   // with no `how`: those words for a walk's note
};

Unpacking archive(const std::string& what, const std::string& command, const std::string& word) {
    return {.what = what,
            .how = "first, then scan what it holds",
            .command = command + word,
            .result = "IMAGE (the image it holds)"};
}

Unpacking unpacking(PackedKind kind, const std::string& input) {
    const std::string word = shell_word(input);
    switch (kind) {
    case PackedKind::chd: {
        const std::string cue = shell_word(replace_extension(input, ".cue"));
        // Only an image compressed with zstd, where the build has no zstd.
        return {.what = "a CHD image compressed with zstd (cdzs)",
                .how = "with MAME's chdman (Debian package mame-tools), then scan the CUE sheet",
                .command = "chdman extractcd -i " + word + " -o " + cue,
                .result = cue};
    }
    case PackedKind::zip: return archive("a zip archive", "unzip ", word);
    case PackedKind::sevenZip: return archive("a 7z archive", "7z x ", word);
    case PackedKind::rar: return archive("a RAR archive", "unrar x ", word);
    case PackedKind::xz:
    case PackedKind::bzip2: {
        const bool xz = kind == PackedKind::xz;
        const std::string out = shell_word(ends_without(input, xz ? ".xz" : ".bz2", ".unpacked"));
        return {.what = xz ? "xz data" : "bzip2 data",
                .how = "first, then scan what it holds",
                .command = (xz ? "unxz -c " : "bunzip2 -c ") + word + " > " + out,
                .result = out};
    }
    case PackedKind::zstd: {
        const std::string out = shell_word(ends_without(input, ".zst", ".unpacked"));
        return {.what = "zstd data",
                .how = "first, then scan what it holds",
                .command = "zstd -d -c " + word + " > " + out,
                .result = out};
    }
    case PackedKind::encryptedPbp:
        return {.what = "an encrypted PBP file (a PlayStation Network release)",
                .how = "",
                .command = "Decrypt it to a BIN image and CUE sheet with a PBP decrypter (psxtract), then scan "
                           "the CUE sheet.",
                .result = "decrypt it to a BIN image first"};
    case PackedKind::pbpWithoutDisc:
        return {.what = "a PBP file that holds no PlayStation disc image (a PlayStation Portable program)",
                .how = "",
                .command = "There is no disc image in it to scan.",
                .result = "no disc image in it"};
    case PackedKind::ecm:  // read, as are the two below
    case PackedKind::pbp:
    case PackedKind::rzip:
    case PackedKind::none: break;
    }
    return {};
}

unsigned field16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }

std::uint64_t field32(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(at[0]) | static_cast<std::uint64_t>(at[1]) << 8 |
           static_cast<std::uint64_t>(at[2]) << 16 | static_cast<std::uint64_t>(at[3]) << 24;
}

// A zip entry whose sizes are in its local header (no data descriptor,
// flag bit 3; no zip64 marker) ends within the file: the header's 30
// bytes, its name (26-27), its extra field (28-29), and its compressed
// data (18-21).
bool zip_entry_fits(const std::uint8_t* head, std::size_t length, std::int64_t fileSize) {
    if (length < 30 || (field16(head + 6) & 0x0008u) != 0 || field32(head + 18) == 0xFFFFFFFFu) {
        return length >= 30;
    }
    return 30 + field16(head + 26) + field16(head + 28) + field32(head + 18) <= static_cast<std::uint64_t>(fileSize);
}

// An ECM image ends with the record that ends its records (a type-count
// of 0xFFFFFFFF: FC FF FF FF 3F) and the 4-byte EDC of the whole image.
bool ecm_ends(std::FILE* file, std::int64_t fileSize) {
    constexpr std::uint8_t end[5] = {0xFC, 0xFF, 0xFF, 0xFF, 0x3F};
    std::uint8_t tail[9] = {};
    return fileSize >= 4 + 9 && seek_to(file, fileSize - 9) && std::fread(tail, 1, sizeof tail, file) == sizeof tail &&
           std::memcmp(tail, end, sizeof end) == 0;
}

// A PBP file: its last part (DATA.PSAR, at 36) starts within the file,
// and holds one or more PlayStation discs, encrypted or not.
PackedKind pbp_kind(const std::uint8_t* head, std::size_t length, std::FILE* file, std::int64_t fileSize) {
    if (length < 40 || field32(head + 36) > static_cast<std::uint64_t>(fileSize)) {
        return PackedKind::none;
    }
    switch (pbp_layout(file).shape) {
    case PbpShape::discs: return PackedKind::pbp;
    case PbpShape::encrypted: return PackedKind::encryptedPbp;
    case PbpShape::noDisc: break;
    }
    return PackedKind::pbpWithoutDisc;
}

}  // namespace

PackedKind packed_kind(const std::uint8_t* head, std::size_t length, std::FILE* file, std::int64_t fileSize) {
    switch (magic_kind(head, length)) {
    case MagicKind::chd: return PackedKind::chd;
    case MagicKind::ecm: return ecm_ends(file, fileSize) ? PackedKind::ecm : PackedKind::none;
    case MagicKind::zip: return zip_entry_fits(head, length, fileSize) ? PackedKind::zip : PackedKind::none;
    case MagicKind::emptyZip:
        // The end record alone: 22 bytes and its comment (length at 20-21).
        return length >= 22 && fileSize == 22 + field16(head + 20) ? PackedKind::zip : PackedKind::none;
    case MagicKind::spannedZip: return PackedKind::zip;  // its first entry may go on in the next part
    case MagicKind::sevenZip: return PackedKind::sevenZip;
    case MagicKind::rar: return PackedKind::rar;
    case MagicKind::xz: return PackedKind::xz;
    case MagicKind::bzip2: return PackedKind::bzip2;
    case MagicKind::pbp: return pbp_kind(head, length, file, fileSize);
    case MagicKind::rzip: return PackedKind::rzip;
    case MagicKind::zstd: return PackedKind::zstd;
    default: break;  // images it reads, or files it scans as they are
    }
    return PackedKind::none;
}

std::string unpack_advice(PackedKind kind, const char* name) {
    const Unpacking u = unpacking(kind, name);
    const std::string head = printable(name) + " is " + u.what + ", which kesparo-extract does not read. ";
    if (u.how.empty()) {
        return head + u.command;
    }
    return head + "Unpack it " + u.how + ":\n    " + u.command + "\n    kesparo-extract " + u.result;
}

std::string unpack_note(PackedKind kind, const char* name) {
    const Unpacking u = unpacking(kind, name);
    return u.what + ", which kesparo-extract does not read (" +
           (u.how.empty() ? u.result : "unpack it: " + u.command) + ")";
}

}  // namespace kesparo
