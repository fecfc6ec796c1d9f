// Image types kesparo-extract does not read, by their magic bytes, and the
// program that unpacks each into one it does.
#include <cctype>
#include <cstring>

#include "extract/source/source.h"

namespace kesparo {

namespace {

bool starts_with(const std::uint8_t* head, std::size_t length, const char* magic, std::size_t magicSize) {
    return length >= magicSize && std::memcmp(head, magic, magicSize) == 0;
}

// bzip2: "BZh", the block size digit, then the magic of the first block
// (pi) or of the end of the stream (sqrt pi), so that a file merely
// starting with those three letters is not taken for one.
bool is_bzip2(const std::uint8_t* head, std::size_t length) {
    if (length < 10 || !starts_with(head, length, "BZh", 3) || head[3] < '1' || head[3] > '9') {
        return false;
    }
    return std::memcmp(head + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
           std::memcmp(head + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0;
}

// A name as one shell word: quoted where it holds anything but the
// characters file names are usually made of.
std::string shell_word(const std::string& name) {
    bool plain = !name.empty();
    for (char c : name) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("._-+/,:@%=", c) != nullptr);
    }
    if (plain) {
        return name;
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
    std::string command;
    std::string result;
};

Unpacking archive(const std::string& what, const std::string& command, const std::string& word) {
    return {what, "first, then scan what it holds", command + word, "IMAGE (the image it holds)"};
}

Unpacking unpacking(PackedKind kind, const std::string& input) {
    const std::string word = shell_word(input);
    switch (kind) {
    case PackedKind::chd: {
        const std::string cue = shell_word(replace_extension(input, ".cue"));
        return {"a CHD image (MAME's compressed disc format)",
                "with MAME's chdman (Debian package mame-tools), then scan the CUE sheet",
                "chdman extractcd -i " + word + " -o " + cue, cue};
    }
    case PackedKind::ecm: {
        const std::string bin = shell_word(ends_without(input, ".ecm", ".bin"));
        return {"an ECM image", "first, then scan what it holds", "unecm " + word + " " + bin, bin};
    }
    case PackedKind::zip: return archive("a zip archive", "unzip ", word);
    case PackedKind::sevenZip: return archive("a 7z archive", "7z x ", word);
    case PackedKind::rar: return archive("a RAR archive", "unrar x ", word);
    case PackedKind::xz:
    case PackedKind::bzip2: {
        const bool xz = kind == PackedKind::xz;
        const std::string out = shell_word(ends_without(input, xz ? ".xz" : ".bz2", ".unpacked"));
        return {xz ? "xz data" : "bzip2 data", "first, then scan what it holds",
                (xz ? "unxz -c " : "bunzip2 -c ") + word + " > " + out, out};
    }
    case PackedKind::pbp: return {"a PBP file (a PlayStation Portable EBOOT)", "", "", ""};
    case PackedKind::none: break;
    }
    return {};
}

}  // namespace

PackedKind packed_kind(const std::uint8_t* head, std::size_t length) {
    if (starts_with(head, length, "MComprHD", 8)) {
        return PackedKind::chd;
    }
    if (starts_with(head, length, "ECM\0", 4)) {
        return PackedKind::ecm;
    }
    // A local file header, an empty archive's end record, a spanned archive's marker.
    if (starts_with(head, length, "PK\3\4", 4) || starts_with(head, length, "PK\5\6", 4) ||
        starts_with(head, length, "PK\7\x08", 4)) {
        return PackedKind::zip;
    }
    if (starts_with(head, length, "7z\xBC\xAF\x27\x1C", 6)) {
        return PackedKind::sevenZip;
    }
    if (starts_with(head, length, "Rar!\x1A\x07\x00", 7) || starts_with(head, length, "Rar!\x1A\x07\x01\x00", 8)) {
        return PackedKind::rar;
    }
    if (starts_with(head, length, "\xFD" "7zXZ\0", 6)) {
        return PackedKind::xz;
    }
    if (is_bzip2(head, length)) {
        return PackedKind::bzip2;
    }
    if (starts_with(head, length, "\0PBP", 4)) {
        return PackedKind::pbp;
    }
    return PackedKind::none;
}

std::string unpack_advice(PackedKind kind, const char* name) {
    const Unpacking u = unpacking(kind, name);
    const std::string head = std::string(name) + " is " + u.what + ", which kesparo-extract does not read. ";
    if (u.how.empty()) {
        return head + "Convert it to a BIN image (with its CUE sheet) with a PBP unpacker, then scan that.";
    }
    return head + "Unpack it " + u.how + ":\n    " + u.command + "\n    kesparo-extract " + u.result;
}

std::string unpack_note(PackedKind kind, const char* name) {
    const Unpacking u = unpacking(kind, name);
    return u.what + ", which kesparo-extract does not read (" +
           (u.how.empty() ? std::string("convert it to a BIN image first") : "unpack it: " + u.command) + ")";
}

}  // namespace kesparo
