// Windows: the C runtime's descriptors, as on POSIX; the stream kept is
// binary, so that JSON Lines end in LF alone wherever they are read.
#include <fcntl.h>
#include <io.h>

#include "platform/standard_output.h"

namespace kesparo {

std::FILE* take_standard_output() {
    std::fflush(stdout);
    int kept = _dup(_fileno(stdout));
    if (kept < 0) {
        return nullptr;
    }
    _setmode(kept, _O_BINARY);
    std::FILE* stream = _fdopen(kept, "wb");
    if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        } else {
            _close(kept);
        }
        return nullptr;
    }
    return stream;
}

}  // namespace kesparo
