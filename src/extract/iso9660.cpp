// The ISO 9660 file system of a disc image: the primary volume descriptor
// at logical sector 16 and the directory tree from its root, read record by
// record. PlayStation discs add XA data after each name, which stepping by
// the record's own length passes over. A damaged or hostile file system
// gives notes, never a stop: loops, extents past the end, record lengths of
// 0 or past their sector, and names that could leave the output folder.
#include <algorithm>
#include <set>

#include "extract/extract.h"

namespace kesparo {

namespace {

constexpr std::size_t maxFiles = 200000;
constexpr std::size_t maxDepth = 64;
constexpr std::uint64_t maxDirectorySectors = 4096;  // 8 MB of records in one directory

struct Directory {
    std::uint64_t sector;
    std::uint64_t size;
    std::string path;
    std::size_t depth;
};

void note(FileSystem& fileSystem, const std::string& text) {
    if (fileSystem.notes.size() < 20) {
        fileSystem.notes.push_back(text);
    }
}

// A record's name without its ";1" version.
std::string record_name(const std::uint8_t* record) {
    std::string name(reinterpret_cast<const char*>(record + 33), record[32]);
    std::size_t version = name.find(';');
    return version == std::string::npos ? name : name.substr(0, version);
}

void read_directory(Image& image, FileSystem& fileSystem, const Directory& directory, std::vector<Directory>& pending) {
    std::uint8_t sector[userDataSize];
    const std::uint64_t sectors = std::min<std::uint64_t>((directory.size + userDataSize - 1) / userDataSize,
                                                          maxDirectorySectors);
    for (std::uint64_t s = 0; s < sectors; ++s) {
        if (!read_logical_sector(image, directory.sector + s, sector)) {
            note(fileSystem, "directory " + directory.path + " runs past the end of the image");
            return;
        }
        for (std::size_t at = 0; at < userDataSize;) {
            const std::uint8_t length = sector[at];
            if (length == 0) {
                break;  // the rest of the sector is padding; records go on in the next
            }
            if (length < 34 || at + length > userDataSize || 33u + sector[at + 32] > length) {
                note(fileSystem, "a record of directory " + directory.path + " has a bad length");
                break;
            }
            const std::uint8_t* record = sector + at;
            at += length;
            if (record[32] == 1 && (record[33] == 0 || record[33] == 1)) {
                continue;  // the directory itself and its parent
            }
            std::string path = directory.path + (directory.path == "/" ? "" : "/") + record_name(record);
            const std::uint64_t extent = bytes_u32le(record + 2);
            const std::uint64_t size = bytes_u32le(record + 10);
            if ((record[25] & 0x02u) != 0) {
                if (directory.depth + 1 >= maxDepth) {
                    note(fileSystem, "directories nest too deep at " + path);
                } else if (pending.size() >= maxFiles) {
                    note(fileSystem, "too many directories: " + path + " and others are not read");
                } else {
                    pending.push_back(Directory{extent, size, path, directory.depth + 1});
                }
            } else if (fileSystem.files.size() < maxFiles) {
                if (extent >= image.sectors && image.framing != Framing::plain) {
                    note(fileSystem, "file " + path + " lies past the end of the image");
                } else if (image.framing == Framing::plain && extent * userDataSize >= static_cast<std::uint64_t>(image.fileSize)) {
                    note(fileSystem, "file " + path + " lies past the end of the image");
                }
                fileSystem.files.push_back(DiscFile{path, extent, size});
            }
        }
    }
}

std::uint64_t end_sector(const DiscFile& file) {
    return file.firstSector + (file.size + userDataSize - 1) / userDataSize;
}

// The spans from `at` up to `to` in the file that started last among those
// still open, closing those that end on the way.
void span_until(const std::vector<DiscFile>& files, std::vector<std::uint32_t>& open, std::uint64_t& at,
                std::uint64_t to, std::vector<FileSpan>& spans) {
    while (at < to) {
        while (!open.empty() && end_sector(files[open.back()]) <= at) {
            open.pop_back();
        }
        if (open.empty()) {
            at = to;
            return;
        }
        const std::uint64_t end = std::min(end_sector(files[open.back()]), to);
        if (!spans.empty() && spans.back().file == open.back() && spans.back().endSector == at) {
            spans.back().endSector = end;
        } else {
            spans.push_back(FileSpan{at, end, open.back()});
        }
        at = end;
    }
}

// Which file each sector lies in, as spans that a binary search finds: a
// file that starts inside another holds its sectors until it ends.
std::vector<FileSpan> file_spans(const std::vector<DiscFile>& files) {
    std::vector<FileSpan> spans;
    std::vector<std::uint32_t> open;
    std::uint64_t at = 0;
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        span_until(files, open, at, files[i].firstSector, spans);
        at = files[i].firstSector;
        open.push_back(i);
        last = std::max(last, end_sector(files[i]));
    }
    span_until(files, open, at, last, spans);
    return spans;
}

}  // namespace

std::string safe_name_part(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') {
            c = '_';
        }
    }
    for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..", at)) {
        safe[at] = '_';
        safe[at + 1] = '_';
    }
    return safe;
}

FileSystem read_file_system(Image& image) {
    FileSystem fileSystem{};
    std::uint8_t pvd[userDataSize];
    // The primary volume descriptor: type 1, "CD001", version 1.
    if (!read_logical_sector(image, 16, pvd) || pvd[0] != 1 || std::string(reinterpret_cast<char*>(pvd + 1), 5) != "CD001") {
        return fileSystem;
    }
    fileSystem.found = true;
    std::string volume(reinterpret_cast<char*>(pvd + 40), 32);
    volume.erase(volume.find_last_not_of(' ') + 1);
    fileSystem.volume = safe_name_part(volume);
    const std::uint8_t* root = pvd + 156;
    std::vector<Directory> pending{Directory{bytes_u32le(root + 2), bytes_u32le(root + 10), "/", 0}};
    std::set<std::uint64_t> seen;
    while (!pending.empty()) {
        Directory directory = pending.back();
        pending.pop_back();
        if (seen.size() >= maxFiles) {
            note(fileSystem, "too many directories: the rest are not read");
            break;
        }
        if (!seen.insert(directory.sector).second) {
            note(fileSystem, "directory " + directory.path + " loops back to one already read");
            continue;
        }
        read_directory(image, fileSystem, directory, pending);
    }
    std::stable_sort(fileSystem.files.begin(), fileSystem.files.end(),
                     [](const DiscFile& a, const DiscFile& b) { return a.firstSector < b.firstSector; });
    fileSystem.spans = file_spans(fileSystem.files);
    return fileSystem;
}

}  // namespace kesparo
