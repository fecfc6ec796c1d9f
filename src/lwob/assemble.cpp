// The finished object file: the staging data copied byte for byte, with the
// FORM size and the POLS size put into their places on the way, written
// under a temporary name in the object's folder and renamed onto its own
// name.
#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

void copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count) {
    for (std::int64_t i = 1; i <= count; ++i) {
        put_byte(to, get_byte(from));
    }
}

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

namespace {

// The temporary name holds a random part, so nobody can plant a link or a
// file at it beforehand; a run that is killed leaves it behind, and its
// process number says who wrote it. Whatever stands at a name is never
// reused or followed: the next attempt takes another name, and when every
// attempt meets something the message says what.
std::FILE* create_unguessable_partial(const Folder& folder, const char* shownName, std::string& partialName,
                                      std::string& inTheWay) {
    for (int attempt = 1; attempt <= 4; ++attempt) {
        partialName = partial_name(process_number(), unpredictable_number());
        inTheWay.clear();
        std::FILE* output = create_partial(folder, partialName, shownName, inTheWay);
        if (output != nullptr || inTheWay.empty()) {
            return output;
        }
    }
    return nullptr;
}

// Removes the partial file after a failure; what cannot be removed (a
// folder that allows adding but not removing) is named for the message, by
// the path the output name gives its folder.
ObjectResult failed(ObjectFault fault, const Folder& folder, const char* outputName, const std::string& partialName) {
    if (folder_remove(folder, partialName.c_str())) {
        return ObjectResult{fault, {}, {}};
    }
    return ObjectResult{fault, std::string(outputName, base_name_at(outputName)) + partialName, {}};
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

bool copy_object(std::FILE* staging, std::FILE* output, std::uint32_t vertexCount, std::uint32_t polsByteCount) {
    seek_to(staging, 0);
    copy_bytes(staging, output, 4);  // "FORM"
    seek_to_end(staging);
    std::int64_t stagingLength = tell_position(staging);
    write_u32be(output, static_cast<std::uint32_t>(stagingLength - 8));  // FORM size
    seek_to(staging, 8);
    // The rest of the head ("LWOB", the SRFS chunk, "PNTS"), the PNTS size,
    // the points, and "POLS".
    copy_bytes(staging, output, (lwobHeadSize - 8) + 4 + 12 * static_cast<std::int64_t>(vertexCount) + 4);
    write_u32be(output, polsByteCount);  // POLS size
    skip_bytes(staging, 4);              // the placeholder
    copy_bytes(staging, output, polsByteCount);
    // A staging file shorter than its counts would have been copied as
    // missing bytes: that is a failed read, not an object.
    return !read_failed(staging) && std::fflush(output) == 0 && std::ferror(output) == 0;
}

SafeFile begin_safe_file(const Folder& folder, const char* shownName, FileIdentity protect) {
    SafeFile file{};
    const char* baseName = shownName + base_name_at(shownName);
    file.old = folder_facts(folder, baseName, false);
    if (file.old.exists) {
        // Through any link: a name that leads to the input must not replace it.
        FileFacts target = file.old.link ? folder_facts(folder, baseName, true) : file.old;
        if (same_file(target.identity, protect)) {
            file.fault = ObjectFault::isInput;
            return file;
        }
        // A file this user may not write is not replaced behind its back
        // either; a link is replaced, whatever it leads to.
        if (!file.old.link && !folder_may_write(folder, baseName)) {
            file.fault = ObjectFault::cannotCreate;
            return file;
        }
    }
    file.stream = create_unguessable_partial(folder, shownName, file.partialName, file.inTheWay);
    if (file.stream == nullptr) {
        file.fault = ObjectFault::cannotCreate;
    }
    return file;
}

ObjectResult end_safe_file(const Folder& folder, SafeFile& file, const char* shownName, bool written) {
    // Private while it is written; the mode it keeps only once it is whole.
    if (written) {
        give_final_mode(file.stream, file.old);
    }
    written = std::fclose(file.stream) == 0 && written;
    file.stream = nullptr;
    if (!written) {
        // Never leave a short file behind: a calling script would take it
        // for a finished one.
        return failed(ObjectFault::writeFailed, folder, shownName, file.partialName);
    }
    if (!folder_rename(folder, file.partialName.c_str(), shownName + base_name_at(shownName))) {
        return failed(ObjectFault::cannotCreate, folder, shownName, file.partialName);
    }
    return ObjectResult{ObjectFault::none, {}, {}};
}

ObjectResult assemble_object(std::FILE* staging, const Folder& folder, const char* outputName,
                             std::uint32_t vertexCount, std::uint32_t polsByteCount, FileIdentity tmdFile,
                             std::vector<char>& objectBuffer) {
    SafeFile file = begin_safe_file(folder, outputName, tmdFile);
    if (file.fault != ObjectFault::none) {
        return ObjectResult{file.fault, {}, file.inTheWay};
    }
    give_buffer(file.stream, objectBuffer);
    bool written = copy_object(staging, file.stream, vertexCount, polsByteCount);
    return end_safe_file(folder, file, outputName, written);
}

}  // namespace kesparo
