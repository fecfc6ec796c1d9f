// The finished object file: the staging file copied byte for byte, with the
// FORM size and the POLS size put into their places on the way.
#include "driver/driver.h"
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

void assemble_object(const char* outputName, std::uint32_t vertexCount, std::uint32_t polsByteCount) {
    std::FILE* staging = std::fopen(stagingFileName, "rb");
    if (staging == nullptr) {
        fail_run(statusStagingFailed, textStagingFailed, stagingFileName);
    }
    std::FILE* output = std::fopen(outputName, "wb");
    if (output == nullptr) {
        std::fclose(staging);
        fail_run(statusCreateFailed, textCreateFailed, outputName);
    }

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

    bool failed = std::ferror(output) != 0;
    failed = std::fclose(output) != 0 || failed;
    std::fclose(staging);
    if (failed) {
        // Never leave a short object file behind: a calling script would
        // take it for a finished one.
        std::remove(outputName);
        fail_run(statusWriteFailed, textWriteFailed, outputName);
    }
}

}  // namespace kesparo
