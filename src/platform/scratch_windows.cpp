// Windows scratch files: in the temporary folder, deleted by the system
// when the last handle closes, even when the process is killed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/scratch.h"

namespace kesparo {

std::FILE* unnamed_scratch_file() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "kes", 0, name) == 0) {
        return nullptr;
    }
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

// The C runtime has no memory streams: the caller uses a scratch file.
std::FILE* memory_stream(const std::uint8_t*, std::size_t) { return nullptr; }

}  // namespace kesparo
