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

// A run that is killed can leave a partial file behind; its name says which
// process wrote it. A leftover of an earlier process with the same number,
// or anything else at the name (a link included), is never reused or
// followed: the next attempt takes another name.
std::FILE* create_partial(const Folder& folder, std::string& partialName) {
    for (unsigned attempt = 1; attempt <= 100; ++attempt) {
        partialName = partial_name(process_number(), attempt);
        std::FILE* output = folder_create_new(folder, partialName.c_str());
        if (output != nullptr || !folder_facts(folder, partialName.c_str(), false).exists) {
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
        return ObjectResult{fault, {}};
    }
    return ObjectResult{fault, std::string(outputName, base_name_at(outputName)) + partialName};
}

}  // namespace

std::string partial_name(std::uint64_t processNumber, unsigned attempt) {
    return ".kesparo-" + std::to_string(processNumber) + "-" + std::to_string(attempt);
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
    // "LWOB", the SRFS chunk, "PNTS" with its size and points, and "POLS".
    copy_bytes(staging, output, 12 * static_cast<std::int64_t>(vertexCount) + 32);
    write_u32be(output, polsByteCount);  // POLS size
    skip_bytes(staging, 4);              // the placeholder
    copy_bytes(staging, output, polsByteCount);
    // A staging file shorter than its counts would have been copied as
    // missing bytes: that is a failed read, not an object.
    return !read_failed(staging) && std::fflush(output) == 0 && std::ferror(output) == 0;
}

ObjectResult assemble_object(std::FILE* staging, const Folder& folder, const char* outputName,
                             std::uint32_t vertexCount, std::uint32_t polsByteCount, FileIdentity tmdFile) {
    const char* baseName = outputName + base_name_at(outputName);
    FileFacts old = folder_facts(folder, baseName, false);
    if (old.exists) {
        // Through any link: a name that leads to the TMD file must not replace it.
        FileFacts target = old.link ? folder_facts(folder, baseName, true) : old;
        if (same_file(target.identity, tmdFile)) {
            return ObjectResult{ObjectFault::isInput, {}};
        }
        // A file this user may not write is not replaced behind its back
        // either; a link is replaced, whatever it leads to.
        if (!old.link && !folder_may_write(folder, baseName)) {
            return ObjectResult{ObjectFault::cannotCreate, {}};
        }
    }
    std::string partialName;
    std::FILE* output = create_partial(folder, partialName);
    if (output == nullptr) {
        return ObjectResult{ObjectFault::cannotCreate, {}};
    }
    if (old.exists && old.regular) {
        keep_owner_and_mode(output, old);
    }
    bool written = copy_object(staging, output, vertexCount, polsByteCount);
    written = std::fclose(output) == 0 && written;
    if (!written) {
        // Never leave a short object file behind: a calling script would
        // take it for a finished one.
        return failed(ObjectFault::writeFailed, folder, outputName, partialName);
    }
    if (!folder_rename(folder, partialName.c_str(), baseName)) {
        return failed(ObjectFault::cannotCreate, folder, outputName, partialName);
    }
    return ObjectResult{ObjectFault::none, {}};
}

}  // namespace kesparo
