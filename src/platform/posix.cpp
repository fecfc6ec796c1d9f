// The POSIX bodies of the platform calls (Linux and other Unix systems).
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <cstdint>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

namespace kesparo {

namespace {

FileIdentity stat_identity(int result, const struct stat& info) {
    if (result != 0) {
        return FileIdentity{false, 0, 0};
    }
    return FileIdentity{true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileFacts stat_facts(int result, const struct stat& info) {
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

// Files and block devices can be read at absolute positions; pipes,
// sockets and character devices cannot.
InputKind input_kind(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return InputKind::cannotOpen;
    }
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ? InputKind::file : InputKind::stream;
}

}  // namespace

std::size_t base_name_at(const char* path) {
    std::size_t at = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/') {
            at = i + 1;
        }
    }
    return at;
}

bool seek_to(std::FILE* stream, std::int64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool seek_to_end(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0; }

std::int64_t tell_position(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

bool cut_at_position(std::FILE* stream) {
    std::int64_t length = tell_position(stream);
    return std::fflush(stream) == 0 && length >= 0 && ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

FileIdentity stream_identity(std::FILE* stream) {
    struct stat info {};
    return stat_identity(fstat(fileno(stream), &info), info);
}

FileFacts stream_facts(std::FILE* stream) {
    struct stat info {};
    return stat_facts(fstat(fileno(stream), &info), info);
}

FileFacts name_facts(const char* name, bool followLinks) {
    struct stat info {};
    return stat_facts(followLinks ? stat(name, &info) : lstat(name, &info), info);
}

FileIdentity name_identity(const char* name, bool followLinks) { return name_facts(name, followLinks).identity; }

// Looks at what the name is before reading from it, and opens it without
// blocking: a FIFO with no writer would otherwise hold the open for ever.
InputFile open_input(const char* name) {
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

namespace {

// The stream over a descriptor a shared open gave: a regular file only.
SharedFile shared_stream(int fd) {
    if (fd < 0) {
        return SharedFile{nullptr, false, false};
    }
    struct stat info {};
    std::FILE* stream = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0) {
        stream = fdopen(fd, "r+b");
    }
    if (stream == nullptr) {
        close(fd);
    }
    return SharedFile{stream, false, false};
}

}  // namespace

// O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO from holding
// the open up until shared_stream() refuses it.
SharedFile open_shared_file(const char* name) {
    return shared_stream(open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
}

std::FILE* create_shared_file(const char* name) {
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "r+b");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

bool replace_name(const char* from, const char* to) { return rename(from, to) == 0; }

void make_private(std::FILE* stream) {
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && (info.st_mode & 077) != 0) {
        (void)!fchmod(fileno(stream), info.st_mode & 0700);
    }
}

// An open file description lock (F_OFD_SETLK) belongs to the open file, not
// to the process, as flock() does, so no other descriptor the run opens or
// closes can drop it by accident; and, being an fcntl() lock, it meets the
// lock Wine takes for a Windows run on the same byte.
LockOutcome lock_stream(std::FILE* stream, bool wait) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(0x7FFFFFFFFFFFFFFEll);
    range.l_len = 1;
    for (;;) {
        if (fcntl(fileno(stream), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) {
            return LockOutcome::locked;
        }
        if ((errno == EAGAIN || errno == EACCES) && !wait) {
            return LockOutcome::busy;
        }
        if (errno != EINTR) {
            return LockOutcome::failed;
        }
    }
}

void pause_briefly() {
    struct timespec pause {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

bool remove_name(const char* name) { return unlink(name) == 0; }

Folder open_folder(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Folder{fd >= 0, fd};
}

void close_folder(Folder& folder) {
    if (folder.open) {
        close(folder.fd);
        folder.open = false;
    }
}

FileFacts folder_facts(const Folder& folder, const char* name, bool followLinks) {
    struct stat info {};
    return stat_facts(fstatat(folder.fd, name, &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW), info);
}

// Opening without truncating asks the system itself whether this user may
// write the file; a folder, a link or a FIFO without a reader fails here.
bool folder_may_write(const Folder& folder, const char* name) {
    int fd = openat(folder.fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// O_EXCL also refuses any link at the name.
std::FILE* folder_create_new(const Folder& folder, const char* name) {
    int fd = openat(folder.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

namespace {

// The umask can only be read by setting it; it is read once, and the
// program has one thread.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = umask(077);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

// The owner goes first: changing it can clear permission bits.
void give_final_mode(std::FILE* stream, const FileFacts& old) {
    int fd = fileno(stream);
    if (!old.exists || !old.regular) {
        (void)!fchmod(fd, new_file_mode());
        return;
    }
    if (fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
        (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
    }
    (void)!fchmod(fd, static_cast<mode_t>(old.mode & 0777u));
}

bool folder_rename(const Folder& folder, const char* from, const char* to) {
    return renameat(folder.fd, from, folder.fd, to) == 0;
}

bool folder_remove(const Folder& folder, const char* name) { return unlinkat(folder.fd, name, 0) == 0; }

SharedFile folder_open_shared(const Folder& folder, const char* name) {
    return shared_stream(openat(folder.fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
}

std::uint64_t process_number() {
    static const std::uint64_t number = static_cast<std::uint64_t>(getpid());
    return number;
}

std::uint64_t unpredictable_number() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0 && errno != EINTR) {
            break;  // no random source: the name is still new, only guessable
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::uint64_t number = 0;
    for (unsigned char byte : bytes) {
        number = (number << 8) | byte;
    }
    return number;
}

// fcntl() on a descriptor that is not open fails with EBADF; open() takes
// the lowest free number, which is then the missing one. The null device is
// opened for reading only: a report written to a standard output that was
// closed still fails, as it would have, and the run's status says it was
// lost.
void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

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

// In $TMPDIR (or /tmp where it is unset or empty), as the user asked, where
// tmpfile() would always take /tmp; with O_TMPFILE where the file system
// has it, so the file never has a name at all.
std::FILE* scratch_stream() {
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

std::string temporary_folder_name() { return temporary_folder(); }

// The file has no name to open again by, so the new stream takes a copy of
// the descriptor before the old stream closes its own.
std::FILE* reopen_scratch(std::FILE* stream) {
    const int fd = dup(fileno(stream));
    std::fclose(stream);
    std::FILE* reopened = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
    if (reopened == nullptr && fd >= 0) {
        close(fd);
    }
    return reopened;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// Holes read as zeros, so a search for non-zero bytes may jump them. The
// descriptor's position is put back, since the stream's buffer counts on it.
std::int64_t data_after_hole(std::FILE* stream, std::int64_t offset) {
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

bool make_folder(const char* name) {
    if (mkdir(name, 0777) == 0) {
        return true;
    }
    struct stat info {};
    return errno == EEXIST && stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Linux names the program's file at /proc/self/exe; elsewhere it cannot
// be told, and no caller on POSIX needs it.
std::string program_folder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "";
    }
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, base_name_at(program.c_str()));
}

}  // namespace kesparo

namespace kesparo {

namespace {

// The views open now, for the SIGBUS handler: where each lies, and whether
// a page of it has been cut from its file. The run is single-threaded, so
// the handler only ever interrupts the reader of a view.
struct OpenView {
    std::uintptr_t start;  // 0: a free slot
    std::uintptr_t end;
    volatile std::sig_atomic_t cut;
};
constexpr std::size_t viewSlots = 4;
OpenView openViews[viewSlots];
std::uintptr_t pageSize = 4096;

// A read of a view's page past the end of its file, cut short since it was
// mapped: the page is replaced by one of zeros and the read tried again,
// which now succeeds, and the cut is noted for the reader to see. mmap()
// is not among the calls POSIX names safe in a handler, but it is one
// system call that touches no state of the C library's, and the handler
// runs only on a fault inside the reader's own loop. A fault anywhere else
// is a fault: the default action is put back and takes it.
void zero_cut_page(int, siginfo_t* info, void*) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (OpenView& view : openViews) {
        if (view.start != 0 && view.start <= at && at < view.end) {
            void* page = reinterpret_cast<void*>(at & ~(pageSize - 1));
            if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                view.cut = 1;
                return;
            }
        }
    }
    std::signal(SIGBUS, SIG_DFL);
}

// Whether the handler is in place: set up at the first view.
bool catch_cut_pages() {
    static int caught = -1;  // -1: not tried yet
    if (caught < 0) {
        const long size = sysconf(_SC_PAGESIZE);
        pageSize = size > 0 ? static_cast<std::uintptr_t>(size) : 0;
        struct sigaction action {};
        action.sa_sigaction = zero_cut_page;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        caught = pageSize > 0 && (pageSize & (pageSize - 1)) == 0 && sigaction(SIGBUS, &action, nullptr) == 0;
    }
    return caught == 1;
}

OpenView* view_of(const FileMap& map) {
    for (OpenView& view : openViews) {
        if (map.bytes != nullptr && view.start == reinterpret_cast<std::uintptr_t>(map.bytes)) {
            return &view;
        }
    }
    return nullptr;
}

}  // namespace

FileMap map_file(std::FILE* stream, std::int64_t length) {
    const FileMap none{nullptr, 0, nullptr};
    const int fd = fileno(stream);
    struct stat info {};
    if (fd < 0 || length <= 0 || static_cast<std::uint64_t>(length) > SIZE_MAX / 2 || fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size < length || !catch_cut_pages()) {
        return none;
    }
    OpenView* slot = nullptr;
    for (OpenView& view : openViews) {
        slot = slot == nullptr && view.start == 0 ? &view : slot;
    }
    if (slot == nullptr) {
        return none;
    }
    void* bytes = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
        return none;
    }
    slot->cut = 0;
    slot->end = reinterpret_cast<std::uintptr_t>(bytes) + static_cast<std::uintptr_t>(length);
    slot->start = reinterpret_cast<std::uintptr_t>(bytes);
    return FileMap{static_cast<const std::uint8_t*>(bytes), static_cast<std::uint64_t>(length), nullptr};
}

void unmap_file(FileMap& map) {
    if (map.bytes == nullptr) {
        return;
    }
    munmap(const_cast<std::uint8_t*>(map.bytes), static_cast<std::size_t>(map.length));
    if (OpenView* view = view_of(map); view != nullptr) {
        view->start = 0;
    }
    map = FileMap{nullptr, 0, nullptr};
}

void forget_mapped(const FileMap& map, std::uint64_t from, std::uint64_t to) {
    to = to < map.length ? to : map.length;
    from = from & ~static_cast<std::uint64_t>(pageSize - 1);  // the view starts on a page
    if (map.bytes == nullptr || from >= to) {
        return;
    }
    madvise(const_cast<std::uint8_t*>(map.bytes) + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

bool map_cut_short(const FileMap& map) {
    const OpenView* view = view_of(map);
    return view != nullptr && view->cut != 0;
}

}  // namespace kesparo
