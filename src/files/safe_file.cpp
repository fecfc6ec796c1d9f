// Files written whole or not at all: under a temporary name in their folder,
// renamed onto their own name once complete.
#include "files/files.h"

#include "platform.h"

namespace kesparo {

namespace {

// What stands at a name, in the words of the message that names it.
const char* kind_of(const FileFacts& facts) {
    if (facts.link) {
        return "a symbolic link";
    }
    return facts.regular ? "a file" : "something that is no plain file";
}

}  // namespace

std::FILE* create_partial(const Folder& folder, const std::string& partialName, const char* shownName,
                          std::string& inTheWay) {
    std::FILE* output = folder_create_new(folder, partialName.c_str());
    FileFacts there = output == nullptr ? folder_facts(folder, partialName.c_str(), false) : FileFacts{};
    if (there.exists) {
        inTheWay = std::string(kind_of(there)) + " stands at its temporary name " +
                   std::string(shownName, base_name_at(shownName)) + partialName;
    }
    return output;
}

std::FILE* create_first_free_partial(const Folder& folder, const char* shownName,
                                    const std::uint64_t (&uniques)[partialAttempts], std::string& partialName,
                                    std::string& inTheWay) {
    for (std::uint64_t unique : uniques) {
        partialName = partial_name(process_number(), unique);
        inTheWay.clear();
        std::FILE* output = create_partial(folder, partialName, shownName, inTheWay);
        if (output != nullptr || inTheWay.empty()) {
            return output;
        }
    }
    return nullptr;
}

namespace {

// The temporary name holds a random part, so nobody can plant a link or a
// file at it beforehand; a run that is killed leaves it behind, and its
// process number says who wrote it. Whatever stands at a name is never
// reused or followed: the next attempt takes another name, and when every
// attempt meets something the message says what.
std::FILE* create_unguessable_partial(const Folder& folder, const char* shownName, std::string& partialName,
                                      std::string& inTheWay) {
    std::uint64_t uniques[partialAttempts] = {};
    for (std::uint64_t& unique : uniques) {
        unique = unpredictable_number();
    }
    return create_first_free_partial(folder, shownName, uniques, partialName, inTheWay);
}

// Removes the partial file after a failure; what cannot be removed (a
// folder that allows adding but not removing) is named for the message, by
// the path the output name gives its folder.
WriteResult failed(WriteFault fault, const Folder& folder, const char* outputName, const std::string& partialName) {
    if (folder_remove(folder, partialName.c_str())) {
        return WriteResult{fault, {}, {}};
    }
    return WriteResult{fault, std::string(outputName, base_name_at(outputName)) + partialName, {}};
}

}  // namespace

std::string partial_name(std::uint64_t processNumber, std::uint64_t unique) {
    static const char digits[] = "0123456789abcdef";
    std::string name = ".kesparo-" + std::to_string(processNumber) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += digits[(unique >> shift) & 0xFu];
    }
    return name;
}

Folder open_output_folder(const char* outputName) {
    return open_folder(std::string(outputName, base_name_at(outputName)));
}

SafeFile begin_safe_file(const Folder& folder, const char* shownName, FileIdentity protect) {
    SafeFile file{};
    const char* baseName = shownName + base_name_at(shownName);
    file.old = folder_facts(folder, baseName, false);
    if (file.old.exists) {
        // Through any link: a name that leads to the input must not replace it.
        FileFacts target = file.old.link ? folder_facts(folder, baseName, true) : file.old;
        if (same_file(target.identity, protect)) {
            file.fault = WriteFault::isInput;
            return file;
        }
        // A file this user may not write is not replaced behind its back
        // either; a link is replaced, whatever it leads to.
        if (!file.old.link && !folder_may_write(folder, baseName)) {
            file.fault = WriteFault::cannotCreate;
            return file;
        }
    }
    file.stream = create_unguessable_partial(folder, shownName, file.partialName, file.inTheWay);
    if (file.stream == nullptr) {
        file.fault = WriteFault::cannotCreate;
    }
    return file;
}

WriteResult end_safe_file(const Folder& folder, SafeFile& file, const char* shownName, bool written) {
    // Private while it is written; the mode it keeps only once it is whole.
    if (written) {
        give_final_mode(file.stream, file.old);
    }
    written = std::fclose(file.stream) == 0 && written;
    file.stream = nullptr;
    if (!written) {
        // Never leave a short file behind: a calling script would take it
        // for a finished one.
        return failed(WriteFault::writeFailed, folder, shownName, file.partialName);
    }
    if (!folder_rename(folder, file.partialName.c_str(), shownName + base_name_at(shownName))) {
        return failed(WriteFault::cannotCreate, folder, shownName, file.partialName);
    }
    return WriteResult{WriteFault::none, {}, {}};
}

}  // namespace kesparo
