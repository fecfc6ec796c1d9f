// Folder listing on POSIX: readdir, with the entry's type from the listing
// where the file system gives it and from fstatat otherwise.
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* folder = opendir(path.c_str());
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

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::size_t name_room(const std::string&) { return 255; }

}  // namespace kesparo
