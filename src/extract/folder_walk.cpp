// The inputs of a run: a file is scanned as it is; a folder is walked
// whole, depth first in name order, one listing per level, and each
// regular file in it scanned as if it were given alone. The output folder
// is never walked into, and links to folders are not followed.
#include "extract/run.h"
#include "folders.h"

namespace kesparo {

namespace {

constexpr std::size_t maxWalkDepth = 64;

// One level of the walk: a folder's listing and how far through it the
// walk is.
struct WalkLevel {
    std::string path;      // as opened: the input's path and the names below it
    std::string relative;  // below the walked folder, "/" between names; empty at its top
    std::vector<FolderEntry> entries;
    std::size_t next;
    std::vector<FileIdentity> namedBySheets;  // files the CUE sheets among the entries name
};

bool is_output_folder(const ExtractRun& run, const std::string& path) {
    return run.writing && same_file(name_identity(path.c_str(), true), run.outDirIdentity);
}

// The files that a CUE sheet in the folder or in one it lies in names:
// those are scanned through the sheet, once, and not on their own.
bool named_by_a_sheet(const std::vector<WalkLevel>& levels, const std::string& path) {
    FileIdentity file{};
    for (const WalkLevel& level : levels) {
        if (!level.namedBySheets.empty() && !file.known) {
            file = name_identity(path.c_str(), true);
        }
        if (named_by_sheets(level.namedBySheets, file)) {
            return true;
        }
    }
    return false;
}

// Lists a folder as the walk's next level; false, with a note, when it
// cannot be read.
bool enter_folder(std::vector<WalkLevel>& levels, const std::string& path, const std::string& relative) {
    WalkLevel level{.path = path, .relative = relative, .entries = {}, .next = 0, .namedBySheets = {}};
    if (!list_folder(path, level.entries)) {
        report_unreadable(path, "a folder that cannot be read");
        return false;
    }
    level.namedBySheets = files_named_by_sheets(path, level.entries);
    levels.push_back(std::move(level));
    return true;
}

// Takes the next entry of the deepest level: scans a file, enters a folder.
int walk_entry(ExtractRun& run, std::vector<WalkLevel>& levels) {
    WalkLevel& level = levels.back();
    const FolderEntry entry = level.entries[level.next++];
    const std::string path = path_in_folder(level.path, entry.name);
    const std::string relative = level.relative.empty() ? entry.name : level.relative + "/" + entry.name;
    if (entry.kind == EntryKind::file && !named_by_a_sheet(levels, path)) {
        return scan_input(run, InputName{path, base_of_walked(relative), true});
    }
    if (entry.kind != EntryKind::folder || is_output_folder(run, path)) {
        return statusFound;
    }
    if (levels.size() >= maxWalkDepth) {
        report_unreadable(path, "folders nest too deep");
        return statusFound;
    }
    enter_folder(levels, path, relative);
    return statusFound;
}

int walk_folder(ExtractRun& run, const std::string& folder) {
    if (is_output_folder(run, folder)) {
        report_unreadable(folder, "the output folder");
        return statusFound;
    }
    std::vector<WalkLevel> levels;
    if (enter_folder(levels, folder, "")) {
        ++run.foldersWalked;
    }
    while (!levels.empty()) {
        if (levels.back().next == levels.back().entries.size()) {
            levels.pop_back();
            continue;
        }
        if (int status = walk_entry(run, levels); status == statusCannotWrite) {
            return status;
        }
    }
    return statusFound;
}

}  // namespace

int scan_argument(ExtractRun& run, const std::string& argument) {
    if (is_folder(argument)) {
        return walk_folder(run, argument);
    }
    return scan_input(run, InputName{argument, base_of_input(argument), false});
}

}  // namespace kesparo
