// Folder listing on POSIX: readdir, with the entry's type from the listing
// where the file system gives it and from fstatat otherwise; each level of
// a walk opened with openat(O_NOFOLLOW | O_DIRECTORY) in the one above.
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"

namespace kesparo {

namespace {

EntryKind kind_of(int folder, const char* name, unsigned char type) {
    if (type == DT_REG) {
        return EntryKind::file;
    }
    if (type == DT_DIR) {
        return EntryKind::folder;
    }
    struct stat info {};
    if (type == DT_UNKNOWN && fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        return EntryKind::folder;
    }
    // A link, or a type not given: a file when it leads to one.
    if ((type == DT_LNK || type == DT_UNKNOWN) && fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
        return EntryKind::file;
    }
    return EntryKind::other;
}

// Reads a listing to its end and closes it.
bool list_open(DIR* folder, std::vector<FolderEntry>& entries) {
    if (folder == nullptr) {
        return false;
    }
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.push_back(FolderEntry{name, kind_of(dirfd(folder), entry->d_name, entry->d_type)});
        }
    }
    closedir(folder);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    return list_open(opendir(path.c_str()), entries);
}

// The listing takes a descriptor of its own, so that the folder stays open
// for the files the walk opens in it.
bool list_folder(const Folder& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const int fd = folder.open ? openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr && fd >= 0) {
        close(fd);
    }
    return list_open(listing, entries);
}

Folder open_folder_in(const Folder& parent, const std::string& name) {
    const int fd = parent.open ? openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    return Folder{fd >= 0, fd};
}

// As open_input(): only a file on disk or a block device is opened, never
// a device or a FIFO, and what was opened is looked at again.
InputFile open_input_in(const Folder& folder, const std::string& name) {
    struct stat info {};
    if (!folder.open || fstatat(folder.fd, name.c_str(), &info, 0) != 0) {
        return InputFile{InputKind::cannotOpen, nullptr};
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        return InputFile{S_ISDIR(info.st_mode) ? InputKind::cannotOpen : InputKind::stream, nullptr};
    }
    const int fd = openat(folder.fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return InputFile{InputKind::cannotOpen, nullptr};
    }
    const bool plain = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
    std::FILE* stream = plain && fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        close(fd);
        return InputFile{plain || S_ISDIR(info.st_mode) ? InputKind::cannotOpen : InputKind::stream, nullptr};
    }
    return InputFile{InputKind::file, stream};
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::size_t name_room(const std::string&) { return 255; }

}  // namespace kesparo
