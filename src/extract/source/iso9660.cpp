// The ISO 9660 file system of a disc image: the primary volume descriptor
// at logical sector 16 and the directory tree from its root, read record by
// record. PlayStation discs add XA data after each name, which stepping by
// the record's own length passes over. A damaged or hostile file system
// gives notes, never a stop: loops, extents past the end, record lengths of
// 0 or past their sector, and names that could leave the output folder.
#include <algorithm>
#include <set>

#include "extract/source/source.h"

namespace kesparo {

namespace {

constexpr std::size_t maxFiles = 200000;
constexpr std::size_t maxFolders = 50000;
constexpr std::size_t maxNameBytes = 4 * 1024 * 1024;
constexpr std::size_t maxDepth = 64;
constexpr std::uint64_t maxDirectorySectors = 4096;  // 8 MB of records in one directory
constexpr std::uint32_t noFile = noDiscFile;
static_assert(maxFolders <= UINT16_MAX, "a file names its folder in 16 bits");

// A folder whose records are still to be read.
struct Directory {
    std::uint32_t folder;
    std::uint64_t sector;
    std::uint64_t size;
    std::size_t depth;
};

// What the reader has left of its limits, and which it has said it met.
struct Reading {
    Image* image;
    FileSystem* fileSystem;
    std::vector<Directory> pending;
    std::uint64_t sectorsLeft;  // directory sectors it may still read
    bool filesSaid, foldersSaid, namesSaid, sectorsSaid;
};

void note(FileSystem& fileSystem, const std::string& text) {
    if (fileSystem.notes.size() < 20) {
        fileSystem.notes.push_back(text);
    }
}

// A limit met is said once, however many notes came before.
void limit_note(FileSystem& fileSystem, bool& said, const std::string& text) {
    if (!said) {
        fileSystem.notes.push_back(text);
        said = true;
    }
}

std::string folder_path(const FileSystem& fileSystem, std::uint32_t folder) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = folder; at != 0 && chain.size() <= maxDepth; at = fileSystem.folders[at].parent) {
        chain.push_back(at);
    }
    std::string path;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const DiscFolder& f = fileSystem.folders[*at];
        path += "/" + fileSystem.names.substr(f.nameAt, f.nameLength);
    }
    return path;
}

// A record's name without its ";1" version.
std::string record_name(const std::uint8_t* record) {
    std::string name(reinterpret_cast<const char*>(record + 33), record[32]);
    std::size_t version = name.find(';');
    return version == std::string::npos ? name : name.substr(0, version);
}

// Keeps a name once; false past the names' limit.
bool keep_name(Reading& reading, const std::string& name, std::uint32_t& at) {
    FileSystem& fileSystem = *reading.fileSystem;
    if (fileSystem.names.size() + name.size() > maxNameBytes) {
        limit_note(fileSystem, reading.namesSaid, "names take more than 4 MB: the rest are not listed");
        return false;
    }
    at = static_cast<std::uint32_t>(fileSystem.names.size());
    fileSystem.names += name;
    return true;
}

void add_folder(Reading& reading, const Directory& directory, const std::uint8_t* record, const std::string& path) {
    FileSystem& fileSystem = *reading.fileSystem;
    std::uint32_t nameAt = 0;
    const std::string name = record_name(record);
    if (directory.depth + 1 >= maxDepth) {
        note(fileSystem, "directories nest too deep at " + path);
    } else if (fileSystem.folders.size() >= maxFolders) {
        limit_note(fileSystem, reading.foldersSaid, "more than 50,000 folders: " + path + " and others are not read");
    } else if (keep_name(reading, name, nameAt)) {
        fileSystem.folders.push_back(DiscFolder{directory.folder, nameAt, static_cast<std::uint32_t>(name.size())});
        reading.pending.push_back(Directory{.folder = static_cast<std::uint32_t>(fileSystem.folders.size() - 1),
                                            .sector = bytes_u32le(record + 2),
                                            .size = bytes_u32le(record + 10),
                                            .depth = directory.depth + 1});
    }
}

// A file's record. `continued` is the file whose earlier extent the record
// before said was not its last (flags bit 7); a record of the same name
// goes on from where that extent ended.
std::uint32_t add_file(Reading& reading, const Directory& directory, const std::uint8_t* record,
                       const std::string& path, std::uint32_t continued) {
    FileSystem& fileSystem = *reading.fileSystem;
    const Image& image = *reading.image;
    if (fileSystem.files.size() >= maxFiles) {
        limit_note(fileSystem, reading.filesSaid, "more than 200,000 files: " + path + " and the rest are not listed");
        return noFile;
    }
    const std::string name = record_name(record);
    DiscFile file{.offsetInFile = 0,
                  .firstSector = bytes_u32le(record + 2),
                  .size = bytes_u32le(record + 10),
                  .nameAt = 0,
                  .folder = static_cast<std::uint16_t>(directory.folder),
                  .nameLength = static_cast<std::uint8_t>(name.size())};
    if (continued != noFile && fileSystem.names.compare(fileSystem.files[continued].nameAt,
                                                        fileSystem.files[continued].nameLength, name) == 0) {
        const DiscFile& before = fileSystem.files[continued];
        file.nameAt = before.nameAt;
        file.offsetInFile = before.offsetInFile + before.size;
    } else if (keep_name(reading, name, file.nameAt)) {
        ++fileSystem.fileCount;
    } else {
        return noFile;
    }
    const std::uint64_t sectors = image.framing == Framing::plain
                                      ? static_cast<std::uint64_t>(image.length) / userDataSize
                                      : image.sectors;
    if (file.firstSector >= sectors) {
        note(fileSystem, "file " + path + " lies past the end of the image");
    }
    fileSystem.files.push_back(file);
    return (record[25] & 0x80u) != 0 ? static_cast<std::uint32_t>(fileSystem.files.size() - 1) : noFile;
}

// One sector of a directory's records; false at a record of a bad length.
bool read_records(Reading& reading, const Directory& directory, const std::uint8_t* sector, std::uint32_t& continued) {
    FileSystem& fileSystem = *reading.fileSystem;
    for (std::size_t at = 0; at < userDataSize;) {
        const std::uint8_t length = sector[at];
        if (length == 0) {
            return true;  // the rest of the sector is padding; records go on in the next
        }
        if (length < 34 || at + length > userDataSize || 33u + sector[at + 32] > length) {
            note(fileSystem, "a record of directory " + folder_path(fileSystem, directory.folder) + " has a bad length");
            return false;
        }
        const std::uint8_t* record = sector + at;
        at += length;
        if (record[32] == 1 && (record[33] == 0 || record[33] == 1)) {
            continue;  // the directory itself and its parent
        }
        std::string path = folder_path(fileSystem, directory.folder) + "/" + record_name(record);
        if ((record[25] & 0x02u) != 0) {
            add_folder(reading, directory, record, path);
            continued = noFile;
        } else {
            continued = add_file(reading, directory, record, path, continued);
        }
    }
    return true;
}

void read_directory(Reading& reading, const Directory& directory) {
    FileSystem& fileSystem = *reading.fileSystem;
    std::uint8_t sector[userDataSize];
    const std::uint64_t sectors = std::min<std::uint64_t>((directory.size + userDataSize - 1) / userDataSize,
                                                          maxDirectorySectors);
    std::uint32_t continued = noFile;
    for (std::uint64_t s = 0; s < sectors; ++s) {
        if (reading.sectorsLeft == 0) {
            limit_note(fileSystem, reading.sectorsSaid,
                       "the directories claim more sectors than the image holds: the rest are not read");
            reading.pending.clear();
            return;
        }
        --reading.sectorsLeft;
        if (!read_logical_sector(*reading.image, directory.sector + s, sector)) {
            note(fileSystem, "directory " + folder_path(fileSystem, directory.folder) + " runs past the end of the image");
            return;
        }
        if (!read_records(reading, directory, sector, continued)) {
            return;
        }
    }
}

std::uint64_t end_sector(const DiscFile& file) {
    return file.firstSector + (static_cast<std::uint64_t>(file.size) + userDataSize - 1) / userDataSize;
}

// A span from sector `at` on, in `file`: one with the span before it
// where that is the same file. Sectors past 32 bits lie in no extent's start
// and are cut to the last.
void add_span(std::vector<FileSpan>& spans, std::uint64_t at, std::uint32_t file) {
    if (spans.empty() ? file == noFile : spans.back().file == file) {
        return;
    }
    spans.push_back(FileSpan{static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX)), file});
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
            add_span(spans, at, noFile);
            at = to;
            return;
        }
        add_span(spans, at, open.back());
        at = std::min(end_sector(files[open.back()]), to);
    }
}

// Which file each sector lies in, as spans that a binary search finds: a
// file that starts inside another holds its sectors until it ends; of two
// that start together, the one listed later. The files are taken in that
// order through their indices, 4 bytes each, and are not moved.
std::vector<FileSpan> file_spans(const std::vector<DiscFile>& files) {
    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&files](std::uint32_t a, std::uint32_t b) {
        return files[a].firstSector != files[b].firstSector ? files[a].firstSector < files[b].firstSector : a < b;
    });
    std::vector<FileSpan> spans;
    spans.reserve(2 * files.size() + 1);  // a span starts where a file starts or ends
    std::vector<std::uint32_t> open;
    std::uint64_t at = 0;
    std::uint64_t last = 0;
    for (const std::uint32_t i : order) {
        span_until(files, open, at, files[i].firstSector, spans);
        at = files[i].firstSector;
        open.push_back(i);
        last = std::max(last, end_sector(files[i]));
    }
    span_until(files, open, at, last, spans);
    add_span(spans, last, noFile);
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

std::string disc_path(const FileSystem& fileSystem, const DiscFile& file) {
    return folder_path(fileSystem, file.folder) + "/" + fileSystem.names.substr(file.nameAt, file.nameLength);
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
    // Reserved whole, so that growing never holds two copies; only what is
    // listed is ever touched.
    fileSystem.files.reserve(maxFiles);
    fileSystem.names.reserve(maxNameBytes);
    fileSystem.folders.push_back(DiscFolder{0, 0, 0});
    const std::uint8_t* root = pvd + 156;
    // No sector is read as a directory more often, in all, than the image
    // has sectors.
    const std::uint64_t sectors = image.framing == Framing::plain ? static_cast<std::uint64_t>(image.length) / userDataSize
                                                                  : image.sectors;
    Reading reading{.image = &image,
                    .fileSystem = &fileSystem,
                    .pending = {Directory{.folder = 0,
                                          .sector = bytes_u32le(root + 2),
                                          .size = bytes_u32le(root + 10),
                                          .depth = 0}},
                    .sectorsLeft = sectors,
                    .filesSaid = false,
                    .foldersSaid = false,
                    .namesSaid = false,
                    .sectorsSaid = false};
    std::set<std::uint64_t> seen;
    while (!reading.pending.empty()) {
        Directory directory = reading.pending.back();
        reading.pending.pop_back();
        if (!seen.insert(directory.sector).second) {
            note(fileSystem, "directory " + folder_path(fileSystem, directory.folder) + " loops back to one already read");
            continue;
        }
        read_directory(reading, directory);
    }
    fileSystem.spans = file_spans(fileSystem.files);
    return fileSystem;
}

}  // namespace kesparo
