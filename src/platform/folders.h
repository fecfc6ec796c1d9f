// Folder listing for kesparo-extract's walk of a folder given as input.
//
// list_folder() gives one folder's entries, sorted by name byte for byte,
// each as a file, a folder or something else: a link to a file counts as a
// file (it is read through), a link to a folder as something else (a walk
// never follows it, so it cannot loop), and so do devices, pipes and
// sockets. The walk holds one listing per level it stands in, never more.
//
// The walk opens each level relative to the one it lies in, never through
// a link (open_folder_in), and lists and opens its files through that open
// folder, so that a folder swapped for a link while the walk is under way
// leads nowhere else, and no path grows too long for the system to open.
// Windows has no calls relative to an open folder: there a level is its
// path, and a reparse point standing at a folder's name is refused.
#ifndef KESPARO_PLATFORM_FOLDERS_H
#define KESPARO_PLATFORM_FOLDERS_H

#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"

namespace kesparo {

enum class EntryKind { file, folder, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// False when the folder cannot be read; entries then holds what was read.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries);
bool list_folder(const Folder& folder, std::vector<FolderEntry>& entries);
// The folder at a name in an open folder, opened itself; open is false
// when the name is no folder, or a link (a reparse point) to one.
Folder open_folder_in(const Folder& parent, const std::string& name);
// A file in an open folder, opened for reading as open_input() opens a
// name (a link to a file is read through).
InputFile open_input_in(const Folder& folder, const std::string& name);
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
