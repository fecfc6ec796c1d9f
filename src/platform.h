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
#include <string>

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

// What a name or an open file is, as far as the checks before trusting it
// need to know.
struct FileFacts {
    bool exists;
    bool regular;              // a plain file: not a folder, link, pipe or device
    bool link;                 // a symbolic link or reparse point (only when links are not followed)
    std::uint64_t linkCount;   // names the file has
    bool ownedByUser;          // owned by the user the run runs as (always true on Windows)
    std::uint32_t mode;        // permission bits (POSIX)
    std::uint32_t owner;       // user and group ids (POSIX)
    std::uint32_t group;
    FileIdentity identity;
};

// How TMDFILE turned out when it was opened for reading.
enum class InputKind {
    file,        // a file on disk: stream is open
    cannotOpen,  // missing, no rights, or a folder
    stream,      // a pipe, socket, terminal or other device that cannot be positioned
};

struct InputFile {
    InputKind kind;
    std::FILE* stream;
};

// The offset in a path where its last component begins: what follows the
// last folder separator.
inline std::size_t base_name_at(const char* path) {
    std::size_t at = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
#if defined(_WIN32)
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) {
#else
        if (path[i] == '/') {
#endif
            at = i + 1;
        }
    }
    return at;
}

// A path's last component without its last extension: "ship" for
// "models/ship.tmd"; a name that starts with its only dot keeps it.
inline std::string name_without_extension(const char* path) {
    std::string name = path + base_name_at(path);
    std::size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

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

inline FileFacts handle_facts(HANDLE handle) {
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

inline FileFacts stream_facts(std::FILE* stream) { return handle_facts(stream_handle(stream)); }

// followLinks false: the facts of a link itself, not of its target.
inline FileFacts name_facts(const char* name, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    FileFacts facts = handle_facts(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return facts;
}

inline FileIdentity name_identity(const char* name, bool followLinks) {
    return name_facts(name, followLinks).identity;
}

// Only a file on disk can be read at absolute positions; a folder cannot be
// opened as a stream at all.
inline InputFile open_input(const char* name) {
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

// The folder object files go to. Windows has no calls relative to an open
// folder, so it is kept as the path that leads to it.
struct Folder {
    bool open;
    std::string path;  // with its trailing separator; empty for the working folder
};

inline Folder open_folder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.empty() ? "." : path.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return Folder{folder, path};
}

inline void close_folder(Folder&) {}

inline FileFacts folder_facts(const Folder& folder, const char* name, bool followLinks) {
    return name_facts((folder.path + name).c_str(), followLinks);
}

// Whether this user may write an existing file: a read-only attribute
// counts, as does a file that cannot be opened for writing.
inline bool folder_may_write(const Folder& folder, const char* name) {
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

// A new file that did not exist before, for writing.
inline std::FILE* folder_create_new(const Folder& folder, const char* name) {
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
inline void keep_owner_and_mode(std::FILE*, const FileFacts&) {}

inline bool folder_rename(const Folder& folder, const char* from, const char* to) {
    return MoveFileExA((folder.path + from).c_str(), (folder.path + to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

inline bool folder_remove(const Folder& folder, const char* name) { return DeleteFileA((folder.path + name).c_str()) != 0; }

inline std::uint64_t process_number() { return GetCurrentProcessId(); }

// A nameless scratch file, gone when closed. The C runtime's tmpfile()
// writes to the root of the drive, so it goes to the temporary folder.
inline std::FILE* scratch_stream() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "kes", 0, name) == 0) {
        return nullptr;
    }
    // "D": deleted when closed; "T": kept in memory where the system can.
    return std::fopen(name, "w+bDT");
}

inline bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// Sparse files are read through, holes and all.
inline std::int64_t data_after_hole(std::FILE*, std::int64_t offset) { return offset; }

// Makes a folder; true when it is there afterwards, made now or before.
inline bool make_folder(const char* name) {
    if (CreateDirectoryA(name, nullptr)) {
        return true;
    }
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

inline FileFacts stat_facts(int result, const struct stat& info) {
    FileFacts facts{};
    if (result != 0) {
        return facts;
    }
    facts.exists = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.link = S_ISLNK(info.st_mode);
    facts.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    facts.ownedByUser = info.st_uid == geteuid();
    facts.mode = static_cast<std::uint32_t>(info.st_mode) & 07777u;
    facts.owner = static_cast<std::uint32_t>(info.st_uid);
    facts.group = static_cast<std::uint32_t>(info.st_gid);
    facts.identity = stat_identity(result, info);
    return facts;
}

inline FileFacts stream_facts(std::FILE* stream) {
    struct stat info {};
    return stat_facts(fstat(fileno(stream), &info), info);
}

// followLinks false: the facts of a link itself, not of its target.
inline FileFacts name_facts(const char* name, bool followLinks) {
    struct stat info {};
    return stat_facts(followLinks ? stat(name, &info) : lstat(name, &info), info);
}

inline FileIdentity name_identity(const char* name, bool followLinks) {
    return name_facts(name, followLinks).identity;
}

// Looks at what the name is before reading from it, and opens it without
// blocking: a FIFO with no writer would otherwise hold the open for ever.
// Files and block devices can be read at absolute positions; pipes,
// sockets and character devices cannot.
inline InputKind input_kind(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return InputKind::cannotOpen;
    }
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ? InputKind::file : InputKind::stream;
}

inline InputFile open_input(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return InputFile{InputKind::cannotOpen, nullptr};
    }
    if (input_kind(info) != InputKind::file) {
        return InputFile{input_kind(info), nullptr};
    }
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return InputFile{InputKind::cannotOpen, nullptr};
    }
    // The name may have changed between the look and the open.
    InputKind kind = fstat(fd, &info) == 0 ? input_kind(info) : InputKind::cannotOpen;
    std::FILE* stream = nullptr;
    if (kind == InputKind::file && fcntl(fd, F_SETFL, 0) == 0) {
        stream = fdopen(fd, "rb");
    }
    if (stream == nullptr) {
        close(fd);
        return InputFile{kind == InputKind::file ? InputKind::cannotOpen : kind, nullptr};
    }
    return InputFile{InputKind::file, stream};
}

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

// The folder object files go to, opened once: every later look, create,
// rename and removal there is relative to it, so a link to another folder
// swapped in at its name mid-run changes nothing.
struct Folder {
    bool open;
    int fd;
};

inline Folder open_folder(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Folder{fd >= 0, fd};
}

inline void close_folder(Folder& folder) {
    if (folder.open) {
        close(folder.fd);
        folder.open = false;
    }
}

inline FileFacts folder_facts(const Folder& folder, const char* name, bool followLinks) {
    struct stat info {};
    return stat_facts(fstatat(folder.fd, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW), info);
}

// Opening without truncating asks the system itself whether this user may
// write the file; a folder, a link or a FIFO without a reader fails here.
inline bool folder_may_write(const Folder& folder, const char* name) {
    int fd = openat(folder.fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A new file that did not exist before, for writing: O_EXCL also refuses
// any link at the name. The permissions are those any new file gets (0666
// less the umask).
inline std::FILE* folder_create_new(const Folder& folder, const char* name) {
    int fd = openat(folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Gives a file that replaces another the old one's permission bits, and
// its owner and group where this user may (as sed -i and install do), so
// that replacing a private file never makes it readable to others. The
// owner goes first: changing it can clear permission bits.
inline void keep_owner_and_mode(std::FILE* stream, const FileFacts& old) {
    int fd = fileno(stream);
    if (fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
        (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
    }
    (void)!fchmod(fd, static_cast<mode_t>(old.mode & 0777u));
}

// renameat() replaces the target name in one step; a link standing there is
// replaced, never followed.
inline bool folder_rename(const Folder& folder, const char* from, const char* to) {
    return renameat(folder.fd, from, folder.fd, to) == 0;
}

inline bool folder_remove(const Folder& folder, const char* name) { return unlinkat(folder.fd, name, 0) == 0; }

inline std::uint64_t process_number() {
    static const std::uint64_t number = static_cast<std::uint64_t>(getpid());
    return number;
}

// A nameless scratch file, gone when closed.
inline std::FILE* scratch_stream() { return std::tmpfile(); }

inline bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// Where the next byte that is not in a hole of a sparse file stands, at or
// after offset: holes read as zeros, so a search for non-zero bytes may jump
// them. The descriptor's position is put back, since the stream's buffer
// counts on it.
inline std::int64_t data_after_hole(std::FILE* stream, std::int64_t offset) {
    int fd = fileno(stream);
    off_t saved = lseek(fd, 0, SEEK_CUR);
    if (saved < 0) {
        return offset;
    }
    off_t next = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (next < 0 && errno == ENXIO) {
        struct stat info {};
        next = fstat(fd, &info) == 0 ? info.st_size : static_cast<off_t>(offset);  // nothing but a hole to the end
    }
    lseek(fd, saved, SEEK_SET);
    return next < offset ? offset : static_cast<std::int64_t>(next);
}

// Makes a folder; true when it is there afterwards, made now or before.
inline bool make_folder(const char* name) {
    if (mkdir(name, 0777) == 0) {
        return true;
    }
    struct stat info {};
    return errno == EEXIST && stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

#endif

}  // namespace kesparo

#endif
