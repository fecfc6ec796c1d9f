// The finished object file: the staging data copied byte for byte, with the
// FORM size and the POLS size put into their places on the way, written
// under a temporary name and renamed onto the object's own name.
#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

void copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count) {
    for (std::int64_t i = 1; i <= count; ++i) {
        put_byte(to, get_byte(from));
    }
}

// A run that is killed can leave a partial file behind; its name says what
// it is and which process wrote it. A leftover of an earlier process with
// the same number is never reused: the next attempt takes another name.
std::FILE* create_partial(const std::string& outputName, std::string& partialName) {
    for (unsigned attempt = 1; attempt <= 100; ++attempt) {
        partialName = partial_name(outputName, process_number(), attempt);
        std::FILE* output = create_new_file(partialName.c_str());
        if (output != nullptr || existing_file(partialName.c_str()) == ExistingFile::none) {
            return output;
        }
    }
    return nullptr;
}

}  // namespace

std::string partial_name(const std::string& outputName, std::uint64_t processNumber, unsigned attempt) {
    std::string name = outputName + ".partial-" + std::to_string(processNumber);
    return attempt <= 1 ? name : name + "-" + std::to_string(attempt);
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
    return std::fflush(output) == 0 && std::ferror(output) == 0;
}

ObjectFault assemble_object(std::FILE* staging, const char* outputName, std::uint32_t vertexCount,
                            std::uint32_t polsByteCount, FileIdentity tmdFile) {
    ExistingFile existing = existing_file(outputName);
    // Through any link: a name that leads to the TMD file must not replace it.
    if (existing != ExistingFile::none && same_file(name_identity(outputName, true), tmdFile)) {
        return ObjectFault::isInput;
    }
    // A file this user may not write is not replaced behind its back either.
    if (existing == ExistingFile::notWritable) {
        return ObjectFault::cannotCreate;
    }
    std::string partialName;
    std::FILE* output = create_partial(outputName, partialName);
    if (output == nullptr) {
        return ObjectFault::cannotCreate;
    }
    bool written = copy_object(staging, output, vertexCount, polsByteCount);
    written = std::fclose(output) == 0 && written;
    if (!written) {
        // Never leave a short object file behind: a calling script would
        // take it for a finished one.
        remove_name(partialName.c_str());
        return ObjectFault::writeFailed;
    }
    if (!replace_file(partialName.c_str(), outputName)) {
        remove_name(partialName.c_str());
        return ObjectFault::cannotCreate;
    }
    return ObjectFault::none;
}

}  // namespace kesparo
