// Platform shims: byte-at-a-time stream I/O, 64-bit file positions, and the
// few file-system calls that make the program's files safe to share.
//
// Every byte the converter moves goes through get_byte() or put_byte(), so
// they must cost no lock and never a system call: the unlocked variants read
// and write the stream's own buffer directly. The program is single-threaded,
// so skipping the stream lock is safe. The rest is called a few times per
// run or per object, never per byte. This is the only file that differs
// between platforms; everything here is inline, so any layer may include it.
#ifndef KESPARO_PLATFORM_H
#define KESPARO_PLATFORM_H

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kesparo {

// Which file a name or an open stream refers to: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
    bool known;  // false: no such file, or it could not be examined
    std::uint64_t device;
    std::uint64_t file;
};

inline bool same_file(FileIdentity a, FileIdentity b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

// What stands at an output name before it is replaced.
enum class ExistingFile { none, link, writable, notWritable };

// The outcome of asking for the exclusive lock on an open file.
enum class LockOutcome { locked, busy, failed };

#if defined(_WIN32)

inline int get_byte(std::FILE* stream) { return _getc_nolock(stream); }
inline void put_byte(std::FILE* stream, int byte) { _putc_nolock(byte, stream); }
inline bool read_failed(std::FILE* stream) { return feof(stream) != 0 || ferror(stream) != 0; }
inline bool seek_to(std::FILE* stream, std::int64_t offset) { return _fseeki64(stream, offset, SEEK_SET) == 0; }
inline bool seek_to_end(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }
inline std::int64_t tell_position(std::FILE* stream) { return _ftelli64(stream); }
inline bool cut_at_position(std::FILE* stream) {
    std::int64_t length = _ftelli64(stream);
    return std::fflush(stream) == 0 && length >= 0 && _chsize_s(_fileno(stream), length) == 0;
}

inline HANDLE stream_handle(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

inline FileIdentity handle_identity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        return FileIdentity{false, 0, 0};
    }
    return FileIdentity{true, info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

inline FileIdentity stream_identity(std::FILE* stream) { return handle_identity(stream_handle(stream)); }

// followLinks false: the identity of a link itself, not of its target.
inline FileIdentity name_identity(const char* name, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    FileIdentity identity = handle_identity(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return identity;
}

// Only a file on disk can be read at absolute positions.
inline bool can_seek(std::FILE* stream) { return GetFileType(stream_handle(stream)) == FILE_TYPE_DISK; }

// Opens an existing regular file for reading and writing, or creates one;
// never through a link (a reparse point) and never a folder. Delete sharing
// lets the file be deleted by name while it is open and locked.
inline std::FILE* open_shared_file(const char* name) {
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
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

// Byte-range locks on Windows are mandatory, even against the process's own
// other handles, so the locked range lies far past any data the file holds.
inline LockOutcome lock_stream(std::FILE* stream, bool wait) {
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

inline bool remove_name(const char* name) { return DeleteFileA(name) != 0; }

// A new file that did not exist before, for writing.
inline std::FILE* create_new_file(const char* name) {
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

inline bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

inline ExistingFile existing_file(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ExistingFile::none;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ExistingFile::link;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ExistingFile::notWritable;
    }
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return ExistingFile::notWritable;
    }
    CloseHandle(handle);
    return ExistingFile::writable;
}

inline std::uint64_t process_number() { return GetCurrentProcessId(); }

#else

inline int get_byte(std::FILE* stream) { return getc_unlocked(stream); }
inline void put_byte(std::FILE* stream, int byte) { putc_unlocked(byte, stream); }
// Checked once per primitive packet, so it takes no lock either.
inline bool read_failed(std::FILE* stream) { return feof_unlocked(stream) != 0 || ferror_unlocked(stream) != 0; }
inline bool seek_to(std::FILE* stream, std::int64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }
inline bool seek_to_end(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0; }
inline std::int64_t tell_position(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }
// Ends the file where the stream stands, dropping anything behind it.
inline bool cut_at_position(std::FILE* stream) {
    std::int64_t length = tell_position(stream);
    return std::fflush(stream) == 0 && length >= 0 && ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

inline FileIdentity stat_identity(int result, const struct stat& info) {
    if (result != 0) {
        return FileIdentity{false, 0, 0};
    }
    return FileIdentity{true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

inline FileIdentity stream_identity(std::FILE* stream) {
    struct stat info {};
    return stat_identity(fstat(fileno(stream), &info), info);
}

// followLinks false: the identity of a link itself, not of its target.
inline FileIdentity name_identity(const char* name, bool followLinks) {
    struct stat info {};
    return stat_identity(followLinks ? stat(name, &info) : lstat(name, &info), info);
}

// A pipe or a terminal cannot be positioned.
inline bool can_seek(std::FILE* stream) { return lseek(fileno(stream), 0, SEEK_CUR) >= 0; }

// Opens an existing regular file for reading and writing, or creates one;
// never through a symbolic link (O_NOFOLLOW) and never a folder or a device.
inline std::FILE* open_shared_file(const char* name) {
    int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    std::FILE* stream = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0) {
        stream = fdopen(fd, "r+b");
    }
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// flock() locks belong to the open file, not to the process, so no other
// descriptor the run opens or closes can drop the lock by accident.
inline LockOutcome lock_stream(std::FILE* stream, bool wait) {
    for (;;) {
        if (flock(fileno(stream), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            return LockOutcome::locked;
        }
        if (errno == EWOULDBLOCK && !wait) {
            return LockOutcome::busy;
        }
        if (errno != EINTR) {
            return LockOutcome::failed;
        }
    }
}

inline bool remove_name(const char* name) { return unlink(name) == 0; }

// A new file that did not exist before, for writing: "x" is O_EXCL, which
// also refuses any link at the name. The permissions are those any new
// file gets (0666 less the umask).
inline std::FILE* create_new_file(const char* name) { return std::fopen(name, "wbxe"); }

// rename() replaces the target name in one step; a link standing there is
// replaced, never followed.
inline bool replace_file(const char* from, const char* to) { return rename(from, to) == 0; }

inline ExistingFile existing_file(const char* name) {
    struct stat info {};
    if (lstat(name, &info) != 0) {
        return ExistingFile::none;
    }
    if (S_ISLNK(info.st_mode)) {
        return ExistingFile::link;
    }
    // Opening without truncating asks the system itself whether this user
    // may write the file; a folder fails here too.
    int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ExistingFile::notWritable;
    }
    close(fd);
    return ExistingFile::writable;
}

inline std::uint64_t process_number() {
    static const std::uint64_t number = static_cast<std::uint64_t>(getpid());
    return number;
}

#endif

}  // namespace kesparo

#endif
