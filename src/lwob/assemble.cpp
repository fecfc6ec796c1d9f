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

}  // namespace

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

WriteResult assemble_object(std::FILE* staging, const Folder& folder, const char* outputName,
                             std::uint32_t vertexCount, std::uint32_t polsByteCount, FileIdentity tmdFile,
                             std::vector<char>& objectBuffer) {
    SafeFile file = begin_safe_file(folder, outputName, tmdFile);
    if (file.fault != WriteFault::none) {
        return WriteResult{file.fault, {}, file.inTheWay};
    }
    give_buffer(file.stream, objectBuffer);
    bool written = copy_object(staging, file.stream, vertexCount, polsByteCount);
    return end_safe_file(folder, file, outputName, written);
}

}  // namespace kesparo
