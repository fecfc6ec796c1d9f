// Folder listing on Windows: FindFirstFileW and FindNextFileW, every name
// given as UTF-8 (platform.h utf8_name()). A reparse point that is a
// folder (a junction or a link to a folder) is not walked into; one that is
// a file is read through.
#include <algorithm>

#include <windows.h>

#include "folders.h"
#include "platform.h"

namespace kesparo {

namespace {

EntryKind kind_of(const WIN32_FIND_DATAW& found) {
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::other : EntryKind::folder;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::other : EntryKind::file;
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') {
        pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide_name(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        std::string name = utf8_name(found.cFileName);
        if (name != "." && name != "..") {
            entries.push_back(FolderEntry{name, kind_of(found)});
        }
    } while (FindNextFileW(search, &found));
    bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return complete;
}

bool list_folder(const Folder& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    return folder.open && list_folder(folder.path.empty() ? std::string(".") : folder.path, entries);
}

// No call opens a folder relative to another here: the level is its path,
// and a reparse point at the name (a junction, a link to a folder) is
// refused rather than followed.
Folder open_folder_in(const Folder& parent, const std::string& name) {
    const std::string path = parent.path + name;
    const DWORD attributes = parent.open ? GetFileAttributesA(path.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Folder{false, {}};
    }
    return open_folder(path + "\\");
}

InputFile open_input_in(const Folder& folder, const std::string& name) {
    return folder.open ? open_input((folder.path + name).c_str()) : InputFile{InputKind::cannotOpen, nullptr};
}

bool is_folder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The limit counts UTF-16 units, and a name's UTF-8 bytes are never fewer
// than its units, so a name of as many bytes always fits.
std::size_t name_room(const std::string& folder) {
    wchar_t full[MAX_PATH + 1];
    DWORD length = GetFullPathNameW(wide_name(folder).c_str(), MAX_PATH + 1, full, nullptr);
    if (length == 0 || length > MAX_PATH) {
        return 255;  // a folder past the limit already: nothing helps
    }
    const std::size_t used = length + (full[length - 1] == L'\\' ? 0 : 1);  // the separator before the name
    return used >= MAX_PATH - 1 ? 0 : std::min<std::size_t>(255, MAX_PATH - 1 - used);
}

}  // namespace kesparo
