// POSIX scratch files: in $TMPDIR, never with a name that outlives the call.
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/scratch.h"

namespace kesparo {

namespace {

std::string temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

int nameless_descriptor(const std::string& folder) {
#if defined(O_TMPFILE)
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
#endif
    // A file system without O_TMPFILE: a fresh name, removed at once.
    std::string name = folder + "/kesparo-scratch-XXXXXX";
    int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        unlink(name.c_str());
    }
    return named;
}

}  // namespace

std::FILE* unnamed_scratch_file() {
    int fd = nameless_descriptor(temporary_folder());
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

std::FILE* memory_stream(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    // fmemopen takes a writable buffer for every mode; "r" never writes it.
    return fmemopen(const_cast<std::uint8_t*>(bytes), size, "rb");
}

}  // namespace kesparo
