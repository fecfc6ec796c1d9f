// POSIX: a second descriptor on standard output, and descriptor 1 made a
// copy of descriptor 2.
#include <unistd.h>

#include "platform/standard_output.h"

namespace kesparo {

std::FILE* take_standard_output() {
    std::fflush(stdout);
    int kept = dup(STDOUT_FILENO);
    if (kept < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(kept, "w");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        } else {
            close(kept);
        }
        return nullptr;
    }
    return stream;
}

}  // namespace kesparo
