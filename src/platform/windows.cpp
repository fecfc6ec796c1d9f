// The Windows bodies of the platform calls.
#define _CRT_RAND_S  // rand_s(), the C runtime's call into the system's random source
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform.h"

namespace kesparo {

namespace {

HANDLE stream_handle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

FileIdentity handle_identity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return FileIdentity{false, 0, 0};
    }
    return FileIdentity{true, info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileFacts handle_facts(HANDLE handle) {
    FileFacts facts{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return facts;
    }
    facts.exists = true;
    facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    facts.linkCount = info.nNumberOfLinks;
    facts.ownedByUser = true;  // a folder shared between users is a POSIX concern here
    facts.identity = handle_identity(handle);
    return facts;
}

}  // namespace

std::size_t base_name_at(const char* path) {
    std::size_t at = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) {
            at = i + 1;
        }
    }
    return at;
}

bool seek_to(std::FILE* stream, std::int64_t offset) { return _fseeki64(stream, offset, SEEK_SET) == 0; }

bool seek_to_end(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }

std::int64_t tell_position(std::FILE* stream) { return _ftelli64(stream); }

bool cut_at_position(std::FILE* stream) {
    std::int64_t length = _ftelli64(stream);
    return std::fflush(stream) == 0 && length >= 0 && _chsize_s(_fileno(stream), length) == 0;
}

FileIdentity stream_identity(std::FILE* stream) { return handle_identity(stream_handle(stream)); }

FileFacts stream_facts(std::FILE* stream) { return handle_facts(stream_handle(stream)); }

FileFacts name_facts(const char* name, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    FileFacts facts = handle_facts(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return facts;
}

FileIdentity name_identity(const char* name, bool followLinks) { return name_facts(name, followLinks).identity; }

// A folder cannot be opened as a stream at all.
InputFile open_input(const char* name) {
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) {
        return InputFile{InputKind::cannotOpen, nullptr};
    }
    if (GetFileType(stream_handle(stream)) != FILE_TYPE_DISK) {
        std::fclose(stream);
        return InputFile{InputKind::stream, nullptr};
    }
    return InputFile{InputKind::file, stream};
}

namespace {

// A reparse point is opened as itself and refused. Delete sharing lets the
// file be deleted by name while it is open and locked.
std::FILE* open_shared(const char* name, DWORD disposition) {
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool plain = GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    int fd = plain ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "r+b");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

}  // namespace

std::FILE* open_shared_file(const char* name) { return open_shared(name, OPEN_ALWAYS); }

std::FILE* create_shared_file(const char* name) { return open_shared(name, CREATE_NEW); }

bool replace_name(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Byte-range locks on Windows are mandatory, even against the process's own
// other handles, so the locked range lies far past any data the file holds.
LockOutcome lock_stream(std::FILE* stream, bool wait) {
    OVERLAPPED range{};
    range.Offset = 0xFFFFFFFEu;
    range.OffsetHigh = 0x7FFFFFFFu;
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(stream_handle(stream), flags, 0, 1, 0, &range)) {
        return LockOutcome::locked;
    }
    DWORD error = GetLastError();
    return !wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) ? LockOutcome::busy
                                                                               : LockOutcome::failed;
}

// Windows files carry no POSIX mode.
void make_private(std::FILE*) {}

bool remove_name(const char* name) { return DeleteFileA(name) != 0; }

Folder open_folder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.empty() ? "." : path.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return Folder{folder, path};
}

void close_folder(Folder&) {}

FileFacts folder_facts(const Folder& folder, const char* name, bool followLinks) {
    return name_facts((folder.path + name).c_str(), followLinks);
}

// A read-only attribute counts, as does a file that cannot be opened for
// writing.
bool folder_may_write(const Folder& folder, const char* name) {
    std::string path = folder.path + name;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

std::FILE* folder_create_new(const Folder& folder, const char* name) {
    int fd = _open((folder.path + name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

// Windows files carry no POSIX mode or owner to keep.
void give_final_mode(std::FILE*, const FileFacts&) {}

bool folder_rename(const Folder& folder, const char* from, const char* to) {
    return MoveFileExA((folder.path + from).c_str(), (folder.path + to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool folder_remove(const Folder& folder, const char* name) { return DeleteFileA((folder.path + name).c_str()) != 0; }

std::uint64_t process_number() { return GetCurrentProcessId(); }

std::uint64_t unpredictable_number() {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        return 0;  // no random source: the name is still new, only guessable
    }
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// A stream the program was started without has no descriptor; it is given
// the null device, for reading only, so that a report written to it still
// fails as it would have. Windows raises no signal for a failed write.
void prepare_process() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        if (_fileno(stream) < 0) {
            (void)!std::freopen("NUL", "r", stream);
        }
    }
}

// The C runtime's tmpfile() writes to the root of the drive, so the scratch
// file goes to the temporary folder.
std::FILE* scratch_stream() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "kes", 0, name) == 0) {
        return nullptr;
    }
    // "D": deleted when closed; "T": kept in memory where the system can.
    return std::fopen(name, "w+bDT");
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// Sparse files are read through, holes and all.
std::int64_t data_after_hole(std::FILE*, std::int64_t offset) { return offset; }

bool make_folder(const char* name) {
    if (CreateDirectoryA(name, nullptr)) {
        return true;
    }
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace kesparo
