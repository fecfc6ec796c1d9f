// The names models are written under. One set of rules on every platform,
// so that a run names its models alike on Linux and on Windows: every byte
// Windows refuses in a name, and every byte that is not UTF-8, becomes "_"
// (every name written is UTF-8), a name never starts with a device
// name Windows reserves, and none passes the 255 bytes file systems allow,
// counting the longest file made from it (with --lwo, room for
// STEM_10000.lwo). On Windows a path may have 259 characters at most, so
// there a deep output folder leaves less room.
//
// A name is HEAD-OFFSET, and the offset has no "-": two names are one only
// when their heads and offsets are. Each head is given to one file's models
// in a run (a second file of the same head gets HEAD_2), and within a file
// offsets only grow, so no name comes twice.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "extract/output/output.h"

namespace kesparo {

namespace {

#if defined(_WIN32)
constexpr bool namesFoldCase = true;
#else
constexpr bool namesFoldCase = false;
#endif

// The bytes no Windows name may hold, and the control characters no name
// should. A name on Linux may hold any bytes, but the names written are
// UTF-8, as the JSON, the pages and Windows all take them: each byte that
// begins no UTF-8 character becomes "_" too, so that "lat\xE9" gives
// "lat_" and never "lat\xC3\xA9", the UTF-8 "laté" another input may have.
std::string valid_part(std::string text) {
    text = valid_utf8(text, "_");
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) {
            c = '_';
        }
    }
    return safe_name_part(text);
}

bool reserved_device(std::string part) {
    part.erase(part.find_last_not_of(' ') + 1);
    for (char& c : part) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL" || part == "CONIN$" || part == "CONOUT$") {
        return true;
    }
    return part.size() == 4 && (part.rfind("COM", 0) == 0 || part.rfind("LPT", 0) == 0) && part[3] >= '0' &&
           part[3] <= '9';
}

// Windows takes "CON.X-00000000.tmd" for the console whatever follows the
// first dot; the head of a name is the only place such a part can stand.
std::string without_device(std::string head) {
    std::size_t dot = head.find('.');
    if (dot != std::string::npos && reserved_device(head.substr(0, dot))) {
        head.insert(dot, "_");
    }
    return head;
}

// Cut to at most limit bytes, never inside a UTF-8 sequence.
std::string cut_to(std::string text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u) {
        --at;
    }
    return text.substr(0, at);
}

// The disc file's path with "/" as "_"; a file without a name of its own
// is named after its first sector.
std::string disc_part(const DiscFile& file, const std::string& discPath) {
    std::string path = discPath;
    path.erase(0, path.find_first_not_of('/'));
    if (nameless(file)) {
        path += "unnamed_sector_" + std::to_string(file.firstSector);
    }
    for (char& c : path) {
        c = c == '/' ? '_' : c;
    }
    return valid_part(path);
}

std::string folded(std::string stem) {
    if (namesFoldCase) {
        for (char& c : stem) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return stem;
}

// What the longest file made from a stem adds to it: ".tmd", or with
// --lwo kesparo's "_10000.lwo" for the last object a model may have. Fixed
// for the run, so that one file's models all share one head.
std::size_t longest_ending(const NameBook& book) { return book.lwo ? 10 : 4; }

// The bytes a head may have: what the folder allows less the offset (as
// many hex digits as the input's largest offset takes), the kind and the
// ending.
std::size_t head_room(const NameBook& book, std::uint64_t offsetLimit) {
    const std::size_t offsetDigits = std::max<std::size_t>(8, hex(offsetLimit, 1).size());
    const std::size_t kept = 1 + offsetDigits + (book.convertible ? 12 : 0) + longest_ending(book);
    return book.nameRoom > kept ? book.nameRoom - kept : 0;
}

// The head cut to room, less a suffix that keeps it apart from another
// file's ("_2", "_3", ...; none for 0).
std::string head_variant(const std::string& head, std::size_t room, std::uint64_t suffix) {
    const std::string tail = suffix == 0 ? "" : "_" + std::to_string(suffix);
    // The device fix first: it adds a byte, which the cut then accounts for.
    return cut_to(without_device(head), room > tail.size() ? room - tail.size() : 0) + tail;
}

// Gives a file's models a head no other file's models have in this run:
// the head itself when it is free, else the first free one with a suffix.
std::string claim_head(NameBook& book, const std::string& head, std::size_t room, HeadClaim claim) {
    std::string variant = head_variant(head, room, 0);
    if (book.heads.count(folded(variant)) != 0) {
        // The next suffix to try is kept per head, so that many files of
        // one name cost no more than as many tries.
        std::uint64_t& suffix = book.nextSuffix.try_emplace(folded(variant), 2).first->second;
        do {
            variant = head_variant(head, room, suffix++);
        } while (book.heads.count(folded(variant)) != 0);
    }
    book.heads[folded(variant)] = claim;
    return variant;
}

}  // namespace


bool nameless(const DiscFile& file) { return file.nameLength == 0; }

std::string base_of_input(const std::string& path) {
    std::string base = valid_part(name_without_extension(path.c_str()));
    return base.empty() ? "image" : base;
}

std::string base_of_walked(const std::string& relativePath) {
    std::string base = relativePath;
    for (char& c : base) {
        c = c == '/' ? '_' : c;
    }
    return valid_part(base);
}

ModelName name_model(NameBook& book, const NameSource& source, const Place& place) {
    const std::string head = place.file == nullptr ? source.base : source.base + "-" + disc_part(*place.file, place.path);
    const std::uint64_t offset = place.file == nullptr ? place.rawOffset : place.fileOffset;
    const std::size_t room = head_room(book, source.offsetLimit);
    const HeadKey key{folded(head_variant(head, room, 0)), source.input, source.file};
    ModelName name{};
    auto known = book.headOf.find(key);
    HeadClaim* claim = known == book.headOf.end() ? nullptr : &book.heads[folded(known->second)];
    // Within one file offsets only grow, so a file that keeps its head never
    // repeats a name; one that went back (never seen in real images) gets
    // a head of its own again.
    if (claim != nullptr && offset > claim->lastOffset) {
        claim->lastOffset = offset;
    } else {
        const std::string variant = claim_head(book, head, room, HeadClaim{source.input, source.file, offset});
        const std::string natural = head_variant(head, room, 0);
        if (folded(variant) != folded(natural)) {
            name.wanted = natural + "-" + hex(offset, 8) + (book.convertible ? ".convertible" : "") + ".tmd";
        }
        name.shortened = natural.size() < head.size();
        book.headOf[key] = variant;
        known = book.headOf.find(key);
    }
    name.stem = known->second + "-" + hex(offset, 8) + (book.convertible ? ".convertible" : "");
    name.name = name.stem + ".tmd";
    return name;
}

}  // namespace kesparo
