// POSIX memory streams.
#include "platform/memory_stream.h"

namespace kesparo {

std::FILE* memory_stream(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    // fmemopen takes a writable buffer for every mode; "r" never writes it.
    return fmemopen(const_cast<std::uint8_t*>(bytes), size, "rb");
}

}  // namespace kesparo
