// POSIX scratch files: the platform's one scratch stream, and memory streams.
#include "platform.h"
#include "platform/scratch.h"

namespace kesparo {

std::FILE* unnamed_scratch_file() { return scratch_stream(); }

std::FILE* memory_stream(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    // fmemopen takes a writable buffer for every mode; "r" never writes it.
    return fmemopen(const_cast<std::uint8_t*>(bytes), size, "rb");
}

}  // namespace kesparo
