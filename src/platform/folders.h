// Folder listing for kesparo-extract's walk of a folder given as input.
//
// list_folder() gives one folder's entries, sorted by name byte for byte,
// each as a file, a folder or something else: a link to a file counts as a
// file (it is read through), a link to a folder as something else (a walk
// never follows it, so it cannot loop), and so do devices, pipes and
// sockets. The walk holds one listing per level it stands in, never more.
#ifndef KESPARO_PLATFORM_FOLDERS_H
#define KESPARO_PLATFORM_FOLDERS_H

#include <cstddef>
#include <string>
#include <vector>

namespace kesparo {

enum class EntryKind { file, folder, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// False when the folder cannot be read; entries then holds what was read.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries);
// Whether the name leads to a folder, through links.
bool is_folder(const std::string& path);
// The longest name a file in the folder may have: 255 bytes, and on
// Windows less where the folder's full path leaves less of the 259
// characters a path may have there.
std::size_t name_room(const std::string& folder);
// The separator a path gets between a folder and a name in it.
inline constexpr char folderSeparator = '/';

}  // namespace kesparo

#endif
