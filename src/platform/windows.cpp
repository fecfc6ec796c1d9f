// The Windows bodies of the platform calls.
#define _CRT_RAND_S  // rand_s(), the C runtime's call into the system's random source
#include <cerrno>
#include <cstdlib>

#include <cwchar>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <aclapi.h>

#include "platform.h"

namespace kesparo {

std::string utf8_name(const wchar_t* name) {
    std::string text;
    for (std::size_t i = 0; name[i] != L'\0'; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(name[i]);
        const std::uint32_t next = static_cast<std::uint16_t>(name[i + 1]);
        if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);  // a surrogate pair
            ++i;
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

std::wstring wide_name(const std::string& name) {
    std::wstring wide;
    for (std::size_t at = 0; at < name.size();) {
        const std::uint32_t first = static_cast<unsigned char>(name[at]);
        const std::size_t length = first < 0x80                   ? 1
                                   : first >= 0xC2 && first < 0xE0  ? 2
                                   : first >= 0xE0 && first < 0xF0  ? 3
                                   : first >= 0xF0 && first <= 0xF4 ? 4
                                                                    : 0;
        if (length == 0 || length > name.size() - at) {
            return std::wstring();
        }
        std::uint32_t code = length == 1 ? first : first & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const std::uint32_t next = static_cast<unsigned char>(name[at + i]);
            if ((next & 0xC0) != 0x80) {
                return std::wstring();
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms and code points past U+10FFFF name nothing; a
        // surrogate on its own stands for itself.
        const std::uint32_t least = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF) {
            return std::wstring();
        }
        if (code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code);
        }
        at += length;
    }
    return wide;
}

Utf8Arguments utf8_arguments(int argc, wchar_t** argv) {
    Utf8Arguments arguments{};
    for (int i = 0; i < argc; ++i) {
        arguments.text.push_back(utf8_name(argv[i]));
    }
    for (std::string& argument : arguments.text) {
        arguments.pointers.push_back(argument.data());
    }
    arguments.pointers.push_back(nullptr);
    return arguments;
}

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

// The path the system reaches a handle's file by, as GetFinalPathNameByHandleW
// gives it; false when it cannot say.
bool final_path(HANDLE handle, wchar_t (&path)[4096]) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return length > 0 && length < 4096;
}

// Whether the file open at handle is the one the name itself stands for.
// Wine shows a Unix symbolic link as the plain file it leads to (same
// attributes, no reparse point, the target's identity even when opened
// with FILE_FLAG_OPEN_REPARSE_POINT), but the path it reaches the open file
// by is the target's: a file reached by its own name has the final path of
// its folder followed by the name.
bool reached_by_its_name(HANDLE handle, const char* name) {
    std::string folderName(name, base_name_at(name));
    HANDLE folder = CreateFileW(wide_name(folderName.empty() ? "." : folderName).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t expected[4096];
    wchar_t reached[4096];
    bool known = final_path(folder, expected) && final_path(handle, reached);
    CloseHandle(folder);
    std::size_t length = known ? wcslen(expected) : 0;
    const std::wstring own = wide_name(name + base_name_at(name));
    if (length == 0 || own.empty() || length + own.size() + 2 > 4096) {
        return false;
    }
    if (expected[length - 1] != L'\\') {
        expected[length++] = L'\\';
    }
    wcscpy(expected + length, own.c_str());
    return CompareStringOrdinal(reached, -1, expected, -1, TRUE) == CSTR_EQUAL;
}

bool same_sid(PSID a, PSID b) { return a != nullptr && b != nullptr && IsValidSid(a) && IsValidSid(b) && EqualSid(a, b); }

// Owned by the user the program runs as, or by the owner it gives new files
// (a group such as Administrators, for an elevated user). Wine shows a file
// of another Unix user as owned by Anonymous.
bool owned_by_user(HANDLE handle) {
    static char user[256];
    static char owner[256];
    static bool known = [] {
        HANDLE token = nullptr;
        DWORD length = 0;
        bool got = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                   GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
                   GetTokenInformation(token, TokenOwner, owner, sizeof owner, &length);
        if (token != nullptr) {
            CloseHandle(token);
        }
        return got;
    }();
    PSID fileOwner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!known || GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &fileOwner, nullptr, nullptr,
                                  nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;  // nothing to go by: as before owners could be told
    }
    bool mine = same_sid(fileOwner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
                same_sid(fileOwner, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner);
    LocalFree(descriptor);
    return mine;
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
    facts.ownedByUser = owned_by_user(handle);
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

// Not following links, a name that reaches its file by another path is a
// link Wine does not show as one.
FileFacts name_facts(const char* name, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(wide_name(name).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                nullptr);
    FileFacts facts = handle_facts(handle);
    if (facts.exists && !followLinks && !facts.link && !reached_by_its_name(handle, name)) {
        facts.link = true;
        facts.regular = false;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return facts;
}

FileIdentity name_identity(const char* name, bool followLinks) { return name_facts(name, followLinks).identity; }

// A folder cannot be opened as a stream at all.
InputFile open_input(const char* name) {
    std::FILE* stream = _wfopen(wide_name(name).c_str(), L"rb");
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

// A reparse point, or a link Wine shows as a plain file, is opened as
// itself and refused. Other processes may read the file, and delete it by
// name, but not write it: a second run waits until the first lets go.
HANDLE open_shared_handle(const char* name, DWORD disposition, bool& inUse) {
    HANDLE handle = CreateFileW(wide_name(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    inUse = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool plain = GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                 reached_by_its_name(handle, name);
    if (!plain) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

std::FILE* stream_of_handle(HANDLE handle) {
    int fd = handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "r+b");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

}  // namespace

// An existing file is opened as it is; only a missing name is created, and
// then exclusively, so that a dangling link (which Wine would follow) never
// makes a file where it leads.
SharedFile open_shared_file(const char* name) {
    bool inUse = false;
    HANDLE handle = open_shared_handle(name, OPEN_EXISTING, inUse);
    DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_FILE_NOT_FOUND) {
        handle = open_shared_handle(name, CREATE_NEW, inUse);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    // Access denied to a file that is no folder and not read-only: its
    // deletion is pending; a name created by another run in between exists.
    DWORD attributes =
        error == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide_name(name).c_str()) : INVALID_FILE_ATTRIBUTES;
    bool deleting = error == ERROR_FILE_EXISTS ||
                    (error == ERROR_ACCESS_DENIED &&
                     (attributes == INVALID_FILE_ATTRIBUTES ||
                      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0));
    return SharedFile{stream_of_handle(handle), inUse, deleting};
}

std::FILE* create_shared_file(const char* name) {
    bool inUse = false;
    return stream_of_handle(open_shared_handle(name, CREATE_NEW, inUse));
}

bool replace_name(const char* from, const char* to) {
    return MoveFileExW(wide_name(from).c_str(), wide_name(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Byte-range locks on Windows are mandatory, even against the process's own
// other handles, so the locked range lies far past any data the file holds:
// the byte at 2^63 - 2, which Wine locks with fcntl() on the Unix file, and
// which kesparo's POSIX build locks too, so that runs of both kinds in one
// folder see each other's lock. Wine cannot wait on a lock held outside
// Wine, so a run that waits asks again every 50 ms.
LockOutcome lock_stream(std::FILE* stream, bool wait) {
    for (;;) {
        OVERLAPPED range{};
        range.Offset = 0xFFFFFFFEu;
        range.OffsetHigh = 0x7FFFFFFFu;
        if (LockFileEx(stream_handle(stream), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
            return LockOutcome::locked;
        }
        DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            return LockOutcome::failed;
        }
        if (!wait) {
            return LockOutcome::busy;
        }
        pause_briefly();
    }
}

void pause_briefly() { Sleep(50); }

// Windows files carry no POSIX mode.
void make_private(std::FILE*) {}

// DeleteFileW() on a Unix symbolic link under Wine deletes the file it
// leads to: the name is opened as itself, checked to be no such link, and
// deleted through that handle, which Wine does by unlinking the name.
bool remove_name(const char* name) {
    HANDLE handle = CreateFileW(wide_name(name).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool done = reached_by_its_name(handle, name) &&
                SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
    return done;
}

Folder open_folder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide_name(path.empty() ? "." : path).c_str());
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
    const std::wstring path = wide_name(folder.path + name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

std::FILE* folder_create_new(const Folder& folder, const char* name) {
    int fd = _wopen(wide_name(folder.path + name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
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

// A plain file at the name is replaced with ReplaceFileW(), which gives the
// new file the old one's attributes and security (its access list), as the
// POSIX build keeps the old mode; anything else (a new name, a link) is
// replaced by the rename alone.
bool folder_rename(const Folder& folder, const char* from, const char* to) {
    std::string target = folder.path + to;
    FileFacts old = name_facts(target.c_str(), false);
    const std::wstring source = wide_name(folder.path + from);
    const std::wstring replaced = wide_name(target);
    wchar_t sourceFull[MAX_PATH + 1];
    wchar_t replacedFull[MAX_PATH + 1];
    bool full = !source.empty() && !replaced.empty() &&
                GetFullPathNameW(source.c_str(), MAX_PATH + 1, sourceFull, nullptr) - 1u < MAX_PATH &&
                GetFullPathNameW(replaced.c_str(), MAX_PATH + 1, replacedFull, nullptr) - 1u < MAX_PATH;
    if (old.exists && old.regular && full &&
        ReplaceFileW(replacedFull, sourceFull, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return true;
    }
    return MoveFileExW(source.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool folder_remove(const Folder& folder, const char* name) {
    return DeleteFileW(wide_name(folder.path + name).c_str()) != 0;
}

SharedFile folder_open_shared(const Folder& folder, const char* name) {
    return open_shared_file((folder.path + name).c_str());
}

std::uint64_t process_number() { return GetCurrentProcessId(); }

std::uint64_t unpredictable_number() {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        return 0;  // no random source: the name is still new, only guessable
    }
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

namespace {

UINT consoleCodePage = 0;  // the console's own, given back at the end

void give_back_console_code_page() { SetConsoleOutputCP(consoleCodePage); }

}  // namespace

// A stream the program was started without has no descriptor; it is given
// the null device, for reading only, so that a report written to it still
// fails as it would have. Windows raises no signal for a failed write.
// Everything the program prints is UTF-8 (names included), which a console
// shows in its output code page: that is UTF-8 for the run, and the
// console's own again afterwards, for the programs run in it later.
void prepare_process() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        if (_fileno(stream) < 0) {
            (void)!std::freopen("NUL", "r", stream);
        }
    }
    consoleCodePage = GetConsoleOutputCP();  // 0 without a console
    if (consoleCodePage != 0 && consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(give_back_console_code_page);
    }
}

namespace {

// The system's error as the C library words it (strerror), for a caller
// that names what went wrong with a scratch file.
int errno_of_last_error() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

}  // namespace

// The C runtime's tmpfile() writes to the root of the drive, so the scratch
// file goes to the temporary folder. The system deletes it when its last
// handle closes, however the process ends; until then other processes may
// read it but not write it. Temporary: kept in memory where the system can.
std::FILE* scratch_stream() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"kes", 0, name) == 0) {
        errno = errno_of_last_error();
        return nullptr;
    }
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_last_error();
        DeleteFileW(name);  // GetTempFileNameW made it
        return nullptr;
    }
    return stream_of_handle(handle);
}

std::string temporary_folder_name() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return length == 0 || length > MAX_PATH ? std::string() : utf8_name(folder);
}

// The file is deleted when its last handle closes, so the new stream takes
// a copy of the descriptor before the old stream closes its own.
std::FILE* reopen_scratch(std::FILE* stream) {
    const int fd = _dup(_fileno(stream));
    std::fclose(stream);
    std::FILE* reopened = fd >= 0 ? _fdopen(fd, "r+b") : nullptr;
    if (reopened == nullptr && fd >= 0) {
        _close(fd);
    }
    return reopened;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// Sparse files are read through, holes and all.
std::int64_t data_after_hole(std::FILE*, std::int64_t offset) { return offset; }

bool make_folder(const char* name) {
    const std::wstring wide = wide_name(name);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
        return true;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string environment_text(const char* name) {
    const std::wstring wide = wide_name(name);
    const wchar_t* value = wide.empty() ? nullptr : _wgetenv(wide.c_str());
    return value != nullptr ? utf8_name(value) : "";
}

std::string program_folder() {
    // A path longer than MAX_PATH is cut short, which the length tells.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return "";
    }
    const std::string program = utf8_name(path.c_str());
    return program.substr(0, base_name_at(program.c_str()));
}

namespace {

// Whether the file open at handle lies on a fixed local disc, where a
// page of a view cannot fail to read: final_path() gives "\\?\C:\..."
// for a drive, "\\?\UNC\..." for a share.
bool on_fixed_disc(HANDLE handle) {
    wchar_t path[4096];
    if (!final_path(handle, path) || std::wcsncmp(path, L"\\\\?\\", 4) != 0 || path[5] != L':') {
        return false;
    }
    const wchar_t root[] = {path[4], L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_FIXED;
}

// Views open at once, as on POSIX.
constexpr int viewSlots = 4;
int openViewCount = 0;

}  // namespace

FileMap map_file(std::FILE* stream, std::int64_t length) {
    const FileMap none{nullptr, 0, nullptr};
    const int fd = _fileno(stream);
    HANDLE file = fd >= 0 ? stream_handle(stream) : INVALID_HANDLE_VALUE;
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || length <= 0 || static_cast<std::uint64_t>(length) > SIZE_MAX / 2 ||
        openViewCount >= viewSlots || GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
        size.QuadPart < length || !on_fixed_disc(file)) {
        return none;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return none;
    }
    void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    if (bytes == nullptr) {
        CloseHandle(mapping);
        return none;
    }
    ++openViewCount;
    return FileMap{static_cast<const std::uint8_t*>(bytes), static_cast<std::uint64_t>(length), mapping};
}

void unmap_file(FileMap& map) {
    if (map.bytes == nullptr) {
        return;
    }
    UnmapViewOfFile(map.bytes);
    CloseHandle(static_cast<HANDLE>(map.mapping));
    --openViewCount;
    map = FileMap{nullptr, 0, nullptr};
}

// Unlocking pages that were never locked takes them out of the process's
// working set, which is what its resident memory counts.
void forget_mapped(const FileMap& map, std::uint64_t from, std::uint64_t to) {
    to = to < map.length ? to : map.length;
    if (map.bytes != nullptr && from < to) {
        VirtualUnlock(const_cast<std::uint8_t*>(map.bytes) + from, static_cast<SIZE_T>(to - from));
    }
}

// A file with a view open cannot be cut short on Windows.
bool map_cut_short(const FileMap&) { return false; }

}  // namespace kesparo
