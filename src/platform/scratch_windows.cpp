// Windows scratch files: the platform's one scratch stream, in the temporary
// folder and deleted by the system when the last handle closes, even when
// the process is killed.
#include "platform.h"
#include "platform/scratch.h"

namespace kesparo {

std::FILE* unnamed_scratch_file() { return scratch_stream(); }

// The C runtime has no memory streams: the caller uses a scratch file.
std::FILE* memory_stream(const std::uint8_t*, std::size_t) { return nullptr; }

}  // namespace kesparo
