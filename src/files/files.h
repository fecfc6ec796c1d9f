// Files written whole or not at all, by all three programs: an object
// file, a picture, a carved model, a gallery page.
//
// A file is written under a temporary name in its folder
// (.kesparo-PID-UNIQUE, UNIQUE from the system's random source, so nobody
// can plant a link or a file at it beforehand), created for this user
// alone, and renamed onto its own name once complete, so that no reader
// ever sees half a file. An existing file at the name is checked first:
// never the input itself (through any link), never a file this user may
// not write; a link at the name is replaced, never written through. A
// failed write removes the temporary file, so nothing short is left. Every
// step is taken relative to a folder opened once.
//
// Nothing here prints or ends the process: each operation says how it
// ended, and the program words it.
#ifndef KESPARO_FILES_H
#define KESPARO_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.h"

namespace kesparo {

enum class WriteFault {
    none,
    cannotCreate,  // the file cannot be created, or may not be replaced
    writeFailed,   // writing it failed
    isInput,       // the name is the input itself (the file given to protect)
};

// How a file came out, and the temporary file left behind when a
// failure could not remove it (empty when nothing is left).
struct WriteResult {
    WriteFault fault;
    std::string leftBehind;
    std::string inTheWay;  // cannotCreate: what stood at every temporary name tried, or empty
};

// The temporary name a file is written under, in its folder:
// .kesparo-PID-UNIQUE, UNIQUE in 16 hexadecimal digits, short enough that
// any name the folder takes works.
std::string partial_name(std::uint64_t processNumber, std::uint64_t unique);
// Creates the temporary file partialName in folder, readable and writable
// by this user alone; nullptr when it cannot, with inTheWay saying what
// already stands at the name (as the message shows it, by the path
// shownName gives its folder), if anything does. What stands there is never
// written, followed or removed.
std::FILE* create_partial(const Folder& folder, const std::string& partialName, const char* shownName,
                          std::string& inTheWay);
// How many temporary names a file tries before it gives up.
inline constexpr int partialAttempts = 4;
// Creates the temporary file under the first name, of those
// partial_name() makes of this process's number and each unique part in
// turn, that nothing stands at, and gives that name in partialName;
// nullptr when none is free, with inTheWay saying what stands at the
// last. The uniques are the system's random numbers (see
// begin_safe_file()); a test gives its own, to plant something at a name
// first.
std::FILE* create_first_free_partial(const Folder& folder, const char* shownName,
                                    const std::uint64_t (&uniques)[partialAttempts], std::string& partialName,
                                    std::string& inTheWay);
// Opens the folder of an output name (the working folder when it has none).
Folder open_output_folder(const char* outputName);
// A file written under a temporary name in its folder, to be renamed onto
// its own name once complete. begin_safe_file() makes the checks an
// existing file at the name gets (never the input itself, never a file this
// user may not write) and creates the temporary file, for this user alone;
// end_safe_file() gives it the old file's mode (or a new file's) and renames
// it, or removes it when writing failed.
struct SafeFile {
    WriteFault fault;
    std::FILE* stream;
    std::string partialName;
    FileFacts old;
    std::string inTheWay;  // as in WriteResult
};
// Checks the name shownName (its folder part is the folder's) and creates
// its temporary file; fault says why not, with stream nullptr.
SafeFile begin_safe_file(const Folder& folder, const char* shownName, FileIdentity protect);
// Closes the temporary file and renames it onto its name when `written`
// (and the close) succeeded, else removes it; the file is closed either way.
WriteResult end_safe_file(const Folder& folder, SafeFile& file, const char* shownName, bool written);

}  // namespace kesparo

#endif
