// The names models are written under. One set of rules on every platform,
// so that a run names its models alike on Linux and on Windows: every byte
// Windows refuses in a name becomes "_", a name never starts with a device
// name Windows reserves, and none passes the 255 bytes file systems allow,
// counting the longest file made from it (with --lwo, STEM_001.lwo for a
// model of up to 999 objects). On Windows a path may have 259 characters
// at most, so there a deep output folder leaves less room.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "extract/run.h"

namespace kesparo {

namespace {

#if defined(_WIN32)
constexpr bool namesFoldCase = true;
#else
constexpr bool namesFoldCase = false;
#endif

// The bytes no Windows name may hold, and the control characters no name
// should.
std::string valid_part(std::string text) {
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
// --lwo kesparo's "_001.lwo" for the model's last object.
std::size_t longest_ending(const ExtractRun& run, std::uint32_t objects) {
    const std::size_t digits = std::max<std::size_t>(3, std::to_string(objects).size());
    return run.options.lwo ? 1 + digits + 4 : 4;
}

// The stem with this tail (offset and suffix): the head cut so that every
// file made from it fits in nameRoom bytes, the tail kept whole.
std::string stem_with(const std::string& head, const std::string& tail, const std::string& kind, std::size_t ending,
                      std::size_t nameRoom, bool& shortened) {
    const std::size_t kept = tail.size() + kind.size() + ending;
    const std::size_t room = nameRoom > kept ? nameRoom - kept : 0;
    std::string cut = without_device(cut_to(head, room));
    shortened = cut.size() < head.size();
    return cut + tail + kind;
}

}  // namespace

std::string hex(std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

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

ModelName name_model(ExtractRun& run, const std::string& base, const Place& place, std::uint32_t objects) {
    const std::string head = place.file == nullptr ? base : base + "-" + disc_part(*place.file, place.path);
    const std::string offset = "-" + hex(place.file == nullptr ? place.rawOffset : place.fileOffset, 8);
    const std::string kind = run.options.convertible ? ".convertible" : "";
    const std::size_t ending = longest_ending(run, objects);
    ModelName name{};
    std::string stem = stem_with(head, offset, kind, ending, run.nameRoom, name.shortened);
    // A suffix for every model whose name another model of the run took:
    // no file of a run is written over by the same run. The next suffix to
    // try is kept per name, so that many models of one name cost no more
    // than as many tries.
    if (!run.usedStems.insert(folded(stem)).second) {
        name.wanted = stem + ".tmd";
        std::uint64_t& suffix = run.nextSuffix.try_emplace(folded(stem), 2).first->second;
        do {
            stem = stem_with(head, offset + "_" + std::to_string(suffix++), kind, ending, run.nameRoom,
                             name.shortened);
        } while (!run.usedStems.insert(folded(stem)).second);
    }
    name.stem = stem;
    name.name = stem + ".tmd";
    return name;
}

}  // namespace kesparo
