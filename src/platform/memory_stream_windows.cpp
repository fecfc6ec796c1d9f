// Windows has no memory streams.
#include "platform/memory_stream.h"

namespace kesparo {

// The C runtime has no memory streams: the caller uses a scratch file.
std::FILE* memory_stream(const std::uint8_t*, std::size_t) { return nullptr; }

}  // namespace kesparo
