// The files CUE sheets name, for a folder's walk: a file that a sheet in
// the folder names is scanned through the sheet, once, and not on its own.
#include <algorithm>

#include "extract/source/source.h"

namespace kesparo {

namespace {

// Enough for a folder of a thousand discs of 99 tracks each; past that,
// a sheet's files are also scanned on their own.
constexpr std::size_t maxNamedFiles = 100000;

// The data files of one sheet in an open folder, when it makes sense and
// every one of them can be opened; none otherwise, so that they are scanned
// on their own. The sheet and the files it names relative to it are
// looked at through the folder, as the walk opens them.
std::vector<FileIdentity> sheet_files(const Folder& folder, const std::string& sheetName) {
    InputFile input = open_input_in(folder, sheetName);
    if (input.kind != InputKind::file) {
        return {};
    }
    std::string text(cueMaxBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), input.stream));
    std::fclose(input.stream);
    const CueSheet sheet = parse_cue(text);
    std::vector<FileIdentity> files;
    for (const CueFile& file : sheet.valid ? sheet.files : std::vector<CueFile>{}) {
        const FileIdentity identity = cue_name_absolute(file.name)
                                          ? name_identity(file.name.c_str(), true)
                                          : folder_facts(folder, file.name.c_str(), true).identity;
        if (file.binary && !identity.known) {
            return {};
        }
        if (file.binary) {
            files.push_back(identity);
        }
    }
    return files;
}

// Identities in the order of device, then file number.
bool identity_before(FileIdentity a, FileIdentity b) {
    return a.device != b.device ? a.device < b.device : a.file < b.file;
}

// Sorted, for a binary search, and each file once.
void keep_each_once(std::vector<FileIdentity>& named) {
    std::sort(named.begin(), named.end(), identity_before);
    named.erase(std::unique(named.begin(), named.end(), same_file), named.end());
}

}  // namespace

std::string path_in_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + folderSeparator + name;
}

std::vector<FileIdentity> files_named_by_sheets(const Folder& folder, const std::vector<FolderEntry>& entries) {
    std::vector<FileIdentity> named;
    bool full = false;
    for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::file || !is_cue_name(entry.name.c_str())) {
            continue;
        }
        for (const FileIdentity& identity : sheet_files(folder, entry.name)) {
            if (named.size() == maxNamedFiles && !full) {
                // Sheets that name one file many times keep it once, so
                // the cap counts files, not names.
                keep_each_once(named);
                full = named.size() > maxNamedFiles / 2;  // so that it is sorted a few times at most
            }
            if (named.size() < maxNamedFiles) {
                named.push_back(identity);
            }
        }
    }
    keep_each_once(named);
    return named;
}

bool named_by_sheets(const std::vector<FileIdentity>& named, FileIdentity file) {
    return file.known && std::binary_search(named.begin(), named.end(), file, identity_before);
}

}  // namespace kesparo
