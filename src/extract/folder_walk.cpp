// The inputs of a run: a file is scanned as it is; a folder is walked
// whole, depth first in name order, one listing per level, and each
// regular file in it scanned as if it were given alone. The output folder
// is never walked into, and links to folders are not followed: each level
// is opened relative to the one it lies in, never through a link, and its
// files are opened relative to it, so that a folder swapped for a link
// during the walk leads nowhere else and no path is too long to open.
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
    Folder folder;         // open while the walk stands in it or below
    std::vector<FolderEntry> entries;
    std::size_t next;
    std::vector<FileIdentity> namedBySheets;  // files the CUE sheets among the entries name
};

bool is_output_folder(const ExtractRun& run, FileIdentity folder) {
    return run.writing && same_file(folder, run.outDirIdentity);
}

// The files that a CUE sheet in the folder or in one it lies in names:
// those are scanned through the sheet, once, and not on their own.
bool named_by_a_sheet(const std::vector<WalkLevel>& levels, const std::string& name) {
    FileIdentity file{};
    for (const WalkLevel& level : levels) {
        if (!level.namedBySheets.empty() && !file.known) {
            file = folder_facts(levels.back().folder, name.c_str(), true).identity;
        }
        if (named_by_sheets(level.namedBySheets, file)) {
            return true;
        }
    }
    return false;
}

// Lists a folder, open, as the walk's next level; false, with a note, when
// it cannot be read.
bool enter_folder(const ExtractRun& run, std::vector<WalkLevel>& levels, Folder folder, const std::string& path,
                  const std::string& relative) {
    WalkLevel level{.path = path, .relative = relative, .folder = folder, .entries = {}, .next = 0,
                    .namedBySheets = {}};
    if (!list_folder(folder, level.entries)) {
        close_folder(level.folder);
        report_unreadable(run, path, "a folder that cannot be read");
        return false;
    }
    level.namedBySheets = files_named_by_sheets(level.folder, level.entries);
    levels.push_back(std::move(level));
    return true;
}

void leave_folder(std::vector<WalkLevel>& levels) {
    close_folder(levels.back().folder);
    levels.pop_back();
}

// Takes the next entry of the deepest level: scans a file, enters a folder.
int walk_entry(ExtractRun& run, std::vector<WalkLevel>& levels) {
    WalkLevel& level = levels.back();
    const FolderEntry entry = level.entries[level.next++];
    const std::string path = path_in_folder(level.path, entry.name);
    const std::string relative = level.relative.empty() ? entry.name : level.relative + "/" + entry.name;
    if (entry.kind == EntryKind::file) {
        // Numbered as the look for TIMs before the walk numbers them.
        ++run.textures.file;
        run.textures.folder = level.relative;
    }
    if (entry.kind == EntryKind::file && !named_by_a_sheet(levels, entry.name)) {
        return scan_input(run, InputName{.path = path,
                                         .base = base_of_walked(relative),
                                         .walked = true,
                                         .folder = &level.folder,
                                         .name = entry.name});
    }
    if (entry.kind != EntryKind::folder ||
        is_output_folder(run, folder_facts(level.folder, entry.name.c_str(), false).identity)) {
        return statusFound;
    }
    if (levels.size() >= maxWalkDepth) {
        report_unreadable(run, path, "folders nest too deep");
        return statusFound;
    }
    // Listed as a folder, but a link by the time it is opened: not followed.
    const Folder folder = open_folder_in(level.folder, entry.name);
    if (!folder.open) {
        report_unreadable(run, path, "a folder that cannot be read");
        return statusFound;
    }
    enter_folder(run, levels, folder, path, relative);
    return statusFound;
}

// One level of the look for TIMs before a walk, as the walk will list it.
struct TimLevel {
    Folder folder;
    std::vector<FolderEntry> entries;
    std::size_t next;
    std::string relative;
    std::vector<FileIdentity> namedBySheets;
};

// With --gltf, before a walk: every TIM of the files the walk will scan as
// images, each file numbered as walk_entry() numbers it, so that a model
// meets the TIMs of the files after its own too. Nothing is said here: the
// walk says what it meets.
void keep_walk_tims(ExtractRun& run, const std::string& top) {
    forget_tims(run.textures);
    run.textures.collected.clear();
    run.textures.file = 0;
    NameBook names = run.names;
    std::uint64_t inputNumber = run.inputsGiven;
    std::vector<TimLevel> levels;
    levels.push_back(TimLevel{open_folder(path_in_folder(top, "")), {}, 0, "", {}});
    while (!levels.empty()) {
        TimLevel& level = levels.back();
        if (!level.folder.open || (level.next == 0 && !list_folder(level.folder, level.entries)) ||
            level.next == level.entries.size()) {
            close_folder(level.folder);
            levels.pop_back();
            continue;
        }
        if (level.next == 0) {
            level.namedBySheets = files_named_by_sheets(level.folder, level.entries);
        }
        const FolderEntry entry = level.entries[level.next++];
        const std::string relative = level.relative.empty() ? entry.name : level.relative + "/" + entry.name;
        if (entry.kind == EntryKind::file) {
            const std::uint64_t file = ++run.textures.file;
            const FileIdentity identity = folder_facts(level.folder, entry.name.c_str(), true).identity;
            if (!named_by_sheets(level.namedBySheets, identity)) {
                keep_walked_file_tims(run, level.folder, entry.name, relative, file, ++inputNumber, names);
            }
        } else if (entry.kind == EntryKind::folder && levels.size() < maxWalkDepth &&
                   !is_output_folder(run, folder_facts(level.folder, entry.name.c_str(), false).identity)) {
            Folder folder = open_folder_in(level.folder, entry.name);
            levels.push_back(TimLevel{folder, {}, 0, relative, {}});
        }
    }
    run.textures.walking = true;
    run.textures.file = 0;
}

void end_walk_tims(TextureBook& book) {
    forget_tims(book);
    book.collected.clear();
    book.walking = false;
    book.file = 0;
    book.folder.clear();
}

int walk_folder(ExtractRun& run, const std::string& folder) {
    if (is_output_folder(run, name_identity(folder.c_str(), true))) {
        report_unreadable(run, folder, "the output folder");
        return statusFound;
    }
    if (run.options.gltf) {
        keep_walk_tims(run, folder);
    }
    std::vector<WalkLevel> levels;
    // The folder given is opened as named, through a link too.
    if (enter_folder(run, levels, open_folder(path_in_folder(folder, "")), folder, "")) {
        ++run.foldersWalked;
    }
    int status = statusFound;
    while (!levels.empty() && status != statusCannotWrite) {
        if (levels.back().next == levels.back().entries.size()) {
            leave_folder(levels);
            continue;
        }
        status = walk_entry(run, levels);
    }
    while (!levels.empty()) {
        leave_folder(levels);
    }
    end_walk_tims(run.textures);
    return status == statusCannotWrite ? status : statusFound;
}

// One level of the look for links before a walk.
struct LinkLevel {
    Folder folder;
    std::vector<FolderEntry> entries;
    std::size_t next;
    std::string path;
};

// A file of the walk that is a symbolic link, or has names besides this
// one, on the output folder's device: it may lead to a file there, which
// it keeps from being written over, as a file given is.
void guard_if_linked(ExtractRun& run, const Folder& folder, const std::string& name, const std::string& path) {
    const FileFacts own = folder_facts(folder, name.c_str(), false);
    if (!own.exists || (!own.link && own.linkCount <= 1)) {
        return;
    }
    const FileIdentity file = own.link ? folder_facts(folder, name.c_str(), true).identity : own.identity;
    if (file.known && file.device == run.outDirIdentity.device && run.givenFiles.size() < maxGuardedFiles) {
        run.givenFiles.emplace(file_key(file), path);
    }
}

}  // namespace

void guard_walked_links(ExtractRun& run, const std::string& top) {
    if (!run.writing || is_output_folder(run, name_identity(top.c_str(), true))) {
        return;
    }
    std::vector<LinkLevel> levels;
    levels.push_back(LinkLevel{open_folder(path_in_folder(top, "")), {}, 0, top});
    while (!levels.empty()) {
        LinkLevel& level = levels.back();
        if (!level.folder.open || (level.next == 0 && !list_folder(level.folder, level.entries)) ||
            level.next == level.entries.size()) {
            close_folder(level.folder);
            levels.pop_back();
            continue;
        }
        const FolderEntry entry = level.entries[level.next++];
        const std::string path = path_in_folder(level.path, entry.name);
        if (entry.kind == EntryKind::file) {
            guard_if_linked(run, level.folder, entry.name, path);
        } else if (entry.kind == EntryKind::folder && levels.size() < maxWalkDepth &&
                   !is_output_folder(run, folder_facts(level.folder, entry.name.c_str(), false).identity)) {
            Folder folder = open_folder_in(level.folder, entry.name);
            levels.push_back(LinkLevel{folder, {}, 0, path});
        }
    }
}

int scan_argument(ExtractRun& run, const std::string& argument) {
    if (is_folder(argument)) {
        return walk_folder(run, argument);
    }
    return scan_input(run, InputName{.path = argument, .base = base_of_input(argument), .walked = false,
                                     .folder = nullptr, .name = {}});
}

}  // namespace kesparo
