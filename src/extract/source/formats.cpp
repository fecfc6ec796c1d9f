// Image types kesparo-extract does not read, by their magic bytes, and the
// program that unpacks each into one it does.
#include <cctype>
#include <cstring>

#include "extract/source/source.h"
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
    std::string command;
    std::string result;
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
        return {.what = "a CHD image (MAME's compressed disc format)",
                .how = "with MAME's chdman (Debian package mame-tools), then scan the CUE sheet",
                .command = "chdman extractcd -i " + word + " -o " + cue,
                .result = cue};
    }
    case PackedKind::ecm: {
        const std::string bin = shell_word(ends_without(input, ".ecm", ".bin"));
        return {.what = "an ECM image",
                .how = "first, then scan what it holds",
                .command = "unecm " + word + " " + bin,
                .result = bin};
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
    case PackedKind::pbp:
        return {.what = "a PBP file (a PlayStation Portable EBOOT)", .how = "", .command = "", .result = ""};
    case PackedKind::none: break;
    }
    return {};
}

}  // namespace

PackedKind packed_kind(const std::uint8_t* head, std::size_t length) {
    switch (magic_kind(head, length)) {
    case MagicKind::chd: return PackedKind::chd;
    case MagicKind::ecm: return PackedKind::ecm;
    case MagicKind::zip:
    case MagicKind::emptyZip:
    case MagicKind::spannedZip: return PackedKind::zip;
    case MagicKind::sevenZip: return PackedKind::sevenZip;
    case MagicKind::rar: return PackedKind::rar;
    case MagicKind::xz: return PackedKind::xz;
    case MagicKind::bzip2: return PackedKind::bzip2;
    case MagicKind::pbp: return PackedKind::pbp;
    default: break;  // images it reads, or files it scans as they are
    }
    return PackedKind::none;
}

std::string unpack_advice(PackedKind kind, const char* name) {
    const Unpacking u = unpacking(kind, name);
    const std::string head = printable(name) + " is " + u.what + ", which kesparo-extract does not read. ";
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
