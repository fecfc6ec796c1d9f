// Platform calls: byte-at-a-time stream I/O, 64-bit file positions, and the
// few file-system calls that make the program's files safe to share.
//
// This header is the contract; posix.cpp and windows.cpp each hold one
// platform's bodies, and only one of them is built. Every byte the converter
// moves goes through get_byte() or put_byte(), so those, with the other
// per-byte and per-packet checks, stay inline here: they must cost no lock
// and never a system call, and read and write the stream's own buffer
// directly (the program is single-threaded, so skipping the stream lock is
// safe). Everything else is called a few times per run or per object. Any
// layer may include this header.
#ifndef KESPARO_PLATFORM_H
#define KESPARO_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kesparo {

// Which file a name or an open stream refers to: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
    bool known;  // false: no such file, or it could not be examined
    std::uint64_t device;
    std::uint64_t file;
};

// Whether two identities are known and name the same file.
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

// The outcome of asking for the exclusive lock on an open file.
enum class LockOutcome { locked, busy, failed };

// The folder object files go to, opened once. On POSIX every later look,
// create, rename and removal there is relative to its descriptor, so a link
// to another folder swapped in at its name mid-run changes nothing. Windows
// has no calls relative to an open folder, so there it is the path that
// leads to it.
struct Folder {
    bool open;
#if defined(_WIN32)
    std::string path;  // with its trailing separator; empty for the working folder
#else
    int fd;
#endif
};

// The offset in a path where its last component begins: what follows the
// last folder separator (on Windows also a backslash or a drive's colon).
std::size_t base_name_at(const char* path);

// A path's last component without its last extension: "ship" for
// "models/ship.tmd"; a name that starts with its only dot keeps it.
inline std::string name_without_extension(const char* path) {
    std::string name = path + base_name_at(path);
    std::size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// Per-byte and per-packet stream calls, without the stream lock.
#if defined(_WIN32)
inline int get_byte(std::FILE* stream) { return _getc_nolock(stream); }
inline void put_byte(std::FILE* stream, int byte) { _putc_nolock(byte, stream); }
inline bool read_failed(std::FILE* stream) { return feof(stream) != 0 || ferror(stream) != 0; }
#else
inline int get_byte(std::FILE* stream) { return getc_unlocked(stream); }
inline void put_byte(std::FILE* stream, int byte) { putc_unlocked(byte, stream); }
// Checked once per primitive packet, so it takes no lock either.
inline bool read_failed(std::FILE* stream) { return feof_unlocked(stream) != 0 || ferror_unlocked(stream) != 0; }
#endif

// A stream buffer the program supplies in place of the C library's own,
// which is one disc block (4 KiB on Linux): a pass over a large file then
// makes 32 times fewer system calls. The buffer must outlive the stream, and
// is given right after the stream is opened, before its first read, write
// or seek. Where the library refuses it, the stream keeps its own.
inline constexpr std::size_t streamBufferSize = 128 * 1024;
inline void give_buffer(std::FILE* stream, std::vector<char>& buffer) {
    buffer.resize(streamBufferSize);
    (void)std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
}

// Absolute 64-bit positions; false or -1 where the stream cannot be placed.
bool seek_to(std::FILE* stream, std::int64_t offset);
bool seek_to_end(std::FILE* stream);
std::int64_t tell_position(std::FILE* stream);
// Ends the file where the stream stands, dropping anything behind it.
bool cut_at_position(std::FILE* stream);

// The identity and facts of an open stream's file.
FileIdentity stream_identity(std::FILE* stream);
FileFacts stream_facts(std::FILE* stream);
// followLinks false: the facts of a link itself, not of its target.
FileFacts name_facts(const char* name, bool followLinks);
FileIdentity name_identity(const char* name, bool followLinks);

// Opens TMDFILE for reading after finding out what it is: only a file on
// disk (or a block device) can be read at absolute positions, and a FIFO
// with no writer never holds the open up.
InputFile open_input(const char* name);

// Opens an existing regular file for reading and writing, or creates one
// readable and writable by this user alone; never through a link and never
// a folder or a device. On Windows no other process may write the file
// while it is open (reading it and deleting its name stay shared): stream is
// then nullptr and inUse true; a file another process has just deleted but
// not yet closed cannot be opened for a moment either (deleting true).
struct SharedFile {
    std::FILE* stream;
    bool inUse;
    bool deleting;
};
// The file at name, opened or created as above.
SharedFile open_shared_file(const char* name);
// Creates a new regular file for reading and writing, readable and writable
// by this user alone, where nothing stands at the name yet (a link there
// refuses it too); shared as open_shared_file() shares it.
std::FILE* create_shared_file(const char* name);
// Gives the file at from the name to in one step, replacing whatever stands
// at to (a link is replaced, never followed).
bool replace_name(const char* from, const char* to);
// Whether replace_name() can replace a file that is open and locked: on
// POSIX it can; Windows refuses to rename onto a file that is open.
#if defined(_WIN32)
inline constexpr bool replacesOpenFiles = false;
#else
inline constexpr bool replacesOpenFiles = true;
#endif
// Takes every permission but this user's own from a file this user owns
// (POSIX only): a file that a run shares with nobody.
void make_private(std::FILE* stream);

// The exclusive lock on an open file, for as long as it stays open; with
// wait false a lock held elsewhere gives busy at once. It is a lock on the
// byte at 2^63 - 2 on both platforms, so that native runs and runs of the
// Windows build under Wine see each other's.
LockOutcome lock_stream(std::FILE* stream, bool wait);

// Deletes a name (never what a link at it leads to).
bool remove_name(const char* name);

// Waits a moment (50 ms) before something is asked again.
void pause_briefly();

// Opens a folder (the working folder for an empty path); open is false when
// it is not one.
Folder open_folder(const std::string& path);
void close_folder(Folder& folder);

// The calls below take a name inside an open folder.
FileFacts folder_facts(const Folder& folder, const char* name, bool followLinks);
// Whether this user may write an existing file there, asked of the system
// itself; a folder, a link or a FIFO without a reader is not writable.
bool folder_may_write(const Folder& folder, const char* name);
// A new file that did not exist before, for writing; a link at the name
// refuses it too. It is created readable and writable by this user alone,
// so that nobody else can open it while it is being written.
std::FILE* folder_create_new(const Folder& folder, const char* name);
// Gives a finished file the mode it is to keep, before it takes its name:
// when it replaces another, the old one's permission bits, and its owner and
// group where this user may, as sed -i and install do; otherwise the mode
// any new file gets (0666 less the umask). POSIX only.
void give_final_mode(std::FILE* stream, const FileFacts& old);
// Replaces the name to in one step; a link standing there is replaced,
// never followed.
bool folder_rename(const Folder& folder, const char* from, const char* to);
bool folder_remove(const Folder& folder, const char* name);
// open_shared_file() for a name inside the folder.
SharedFile folder_open_shared(const Folder& folder, const char* name);

// This process's number, as the system shows it.
std::uint64_t process_number();

// 64 bits from the system's random source, for names nobody can guess in
// advance.
std::uint64_t unpredictable_number();

#if defined(_WIN32)
// Windows names are UTF-16, and the program holds every name as UTF-8, as
// on Linux: it converts at each system call, with the ANSI code page never
// in between, so that any name Windows has can be read, walked and written.
// A lone surrogate, which a Windows name may hold, is kept as its three
// bytes (as WTF-8 does), so that every name comes back to the same file.
std::string utf8_name(const wchar_t* name);
// Empty (a name no file has) where the bytes are not UTF-8.
std::wstring wide_name(const std::string& name);

// The command line as main() takes it, every argument UTF-8: wmain() is
// given it in UTF-16.
struct Utf8Arguments {
    std::vector<std::string> text;
    std::vector<char*> pointers;  // into text, then nullptr, as argv
};
Utf8Arguments utf8_arguments(int argc, wchar_t** argv);
#endif

// Called first thing in main(). Any of the standard descriptors 0 to 2 that
// the program was started without is opened on the null device, so that no
// file the program opens later takes its number and receives what is meant
// for standard output; it is opened for reading only, so that writing a
// report there fails as writing to a closed descriptor does. A signal that a failed write would raise (SIGPIPE
// for a reader that went away, SIGXFSZ at a file size limit) is ignored, so
// that the write fails instead and the program says so and ends with its
// status, rather than being killed mid-file. On Windows the console shows
// what the program prints as UTF-8, until the program ends.
void prepare_process();

// A scratch file open for reading and writing, empty, private to this user,
// in the temporary folder ($TMPDIR; on Windows the one GetTempPath names),
// with no name that can outlive the stream, however the process ends;
// nullptr when none can be made.
std::FILE* scratch_stream();
// The temporary folder scratch_stream() makes its files in, as the system
// names it.
std::string temporary_folder_name();
// A fresh stream on the same file as a scratch stream a write to failed,
// which is closed (what its buffer held unwritten is lost): so that what
// did reach the file can still be read; nullptr when none can be made.
std::FILE* reopen_scratch(std::FILE* stream);

// Whether the stream is a terminal, where a progress line may be drawn.
bool is_terminal(std::FILE* stream);

// Where the next byte that is not in a hole of a sparse file stands, at or
// after offset (offset itself where the system cannot say). The stream's
// own position is left as it was.
std::int64_t data_after_hole(std::FILE* stream, std::int64_t offset);

// A read-only view of a file's first length bytes in memory, for
// kesparo-extract's reading of an image at any position without a copy
// through the stream (the converter reads through its stream alone). bytes
// is nullptr where no view can be had: a pipe, a device, a memory stream,
// an empty file, a file shorter than length, or an address space too
// small; the caller then reads the stream. The stream stays open, and its
// position is not used.
//
// A file cut short by another process while it is mapped must not end the
// run: on POSIX, touching a page past the new end raises SIGBUS, which
// map_file() catches for the pages of its views and answers with a page of
// zeros in their place, noting the cut; map_cut_short() then tells the
// reader, which treats it as a failed read (as a read of a file cut short
// is). Windows refuses to cut a file that has a view open, and a view is
// made there only of a file on a fixed local disc, whose pages cannot fail
// to read as a network or removable one's can. A few views at most are
// open at once; past that map_file() gives none.
struct FileMap {
    const std::uint8_t* bytes;
    std::uint64_t length;
    void* mapping;  // the system's handle of the view (Windows); unused on POSIX
};
FileMap map_file(std::FILE* stream, std::int64_t length);
void unmap_file(FileMap& map);
// Gives back the memory of the view's pages from `from` to before `to`
// that have been read: the run's resident memory stays flat whatever the
// file's size. They read the same again later, from the system's cache.
void forget_mapped(const FileMap& map, std::uint64_t from, std::uint64_t to);
// Whether a page of this view has read as zeros, its file cut short
// under it.
bool map_cut_short(const FileMap& map);

// Makes a folder; true when it is there afterwards, made now or before.
bool make_folder(const char* name);

// The value of an environment variable (UTF-8 on Windows too); empty when
// it is not set.
std::string environment_text(const char* name);
// The folder the running program's file lies in, with its trailing
// separator; empty when the system cannot say.
std::string program_folder();

}  // namespace kesparo

#endif
