// Conversion driver: the command line, the console texts, and which exit
// status (exit_statuses.h) and text each way a run ends gives.
//
// run_kesparo() is the whole program: it prints the banner, checks the two
// arguments and converts every object of the TMD file. The reader and the
// writer say what they found; the run alone turns a failure into its one
// message on standard output and its exit status, closes what it still has
// open and returns the status. The program's main() returns it as the
// process exit code; a test or fuzz harness can call the same code and go
// on afterwards.
#ifndef KESPARO_DRIVER_H
#define KESPARO_DRIVER_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exit_statuses.h"
#include "lwob/lwob.h"
#include "platform.h"
#include "text/text.h"
#include "tmd/tmd.h"
#include "walk/walk.h"

namespace kesparo {

// Console texts that are no failure, each one printf format ending in a
// newline.
inline constexpr const char* textBanner = "KESPARO " KESPARO_VERSION " - PlayStation TMD to LightWave LWOB converter\n";
inline constexpr const char* textUsage1 = "Syntax:  KESPARO TMDFILE LWO_PREFIX\n\n";
inline constexpr const char* textUsage2 = "     TMDFILE = Name of PSX TMD file\n";
inline constexpr const char* textUsage3 = "  LWO_PREFIX = LWOb file name prefix. (# and .LWO will be added)\n\n";
inline constexpr const char* textObjectCount = "\n%s contains %u objects...\n\n";
inline constexpr const char* textDecoding = "\nDecoding object number %u\n";
inline constexpr const char* textReportObject = "\nObject #%u:\n\n";
inline constexpr const char* textReportVertices = "     # Verticies: %u\n";
inline constexpr const char* textReportPrimitives = "     # Primitives: %u\n";
inline constexpr const char* textReportScale = "       scale : %.3f\n";
inline constexpr const char* textWaiting = "\nWaiting for another run in this folder to finish with %s...\n";

// Every failure a run reports, listed once: the row's name, the exit status
// the run ends with and its console text, one printf format with the blank
// lines around it. Scripts read these texts, so they stay as they are. Two
// ends print nothing: a staging file that cannot be deleted (-1) and a
// report that never reached its reader (statusWriteFailed). The other two
// programs word what they share with kesparo in these texts, with
// statuses of their own. Each row's arguments, in order, follow it.
#define KESPARO_MESSAGES(X) \
    X(openFailed, statusOpenFailed, "\nERROR opening %s\n\n") /* TMDFILE */ \
    X(notSeekable, statusOpenFailed, "\nERROR: %s cannot be read at random positions (a pipe?)\n\n") /* TMDFILE */ \
    X(notTmd, statusNotTmd, "\nERROR: %s is not a TMD file\n\n") /* TMDFILE */ \
    X(memoryAddresses, statusMemoryAddresses, "\nERROR: TMD references actual memory addresses (unsupported)\n\n") \
    X(noObjects, statusNoObjects, "\nERROR: TMD contains no actual objects\n\n") \
    X(stagingFailed, statusStagingFailed, "\n\nERROR: Can't open temp file (%s)\n\n") /* the staging file */ \
    X(stagingOtherUser, statusStagingFailed, "\nERROR: %s belongs to another user\n\n") /* the staging file */ \
    X(undefinedPrimitive, statusUndefinedPrimitive, \
      "\nERROR: undefined primitive (#%u-0x%X-0x%X)\n\n") /* packet, mode & 0xE8, flag */ \
    X(createFailed, statusCreateFailed, "\nERROR: Can't create %s\n\n") /* NAME */ \
    X(createFailedLeft, statusCreateFailed, \
      "\nERROR: Can't create %s (and could not remove %s)\n\n") /* NAME, the temporary file */ \
    X(createFailedInTheWay, statusCreateFailed, "\nERROR: Can't create %s (%s)\n\n") /* NAME, what is in the way */ \
    X(writeFailed, statusWriteFailed, "\nERROR writing %s\n\n") /* NAME */ \
    X(writeFailedLeft, statusWriteFailed, \
      "\nERROR writing %s (and could not remove %s)\n\n") /* NAME, the temporary file */ \
    X(createFailedLeftTwo, statusCreateFailed, \
      "\nERROR: Can't create %s (and could not remove %s and %s)\n\n") /* NAME, its temporary file, the fresh staging file */ \
    X(writeFailedLeftTwo, statusWriteFailed, \
      "\nERROR writing %s (and could not remove %s and %s)\n\n") /* NAME, its temporary file, the fresh staging file */ \
    X(truncated, statusTruncated, "\nERROR: %s is truncated (object %u)\n\n") /* TMDFILE, object */ \
    X(sameAsInput, statusSameAsInput, "\nERROR: %s would overwrite the TMD file\n\n") /* NAME */ \
    X(tooLarge, statusTooLarge, "\nERROR: object %u is too large for an LWOB file\n\n") /* object */

#define KESPARO_MESSAGE_NAME(name, status, text) name,
enum class KesparoMessage { KESPARO_MESSAGES(KESPARO_MESSAGE_NAME) };
#undef KESPARO_MESSAGE_NAME

// One row of a program's message table: the exit status and the text.
struct MessageRow {
    int status;
    const char* text;
};

#define KESPARO_MESSAGE_ROW(name, status, text) MessageRow{status, text},
inline constexpr MessageRow kesparoMessages[] = {KESPARO_MESSAGES(KESPARO_MESSAGE_ROW)};
#undef KESPARO_MESSAGE_ROW

// The row of the table, by its name.
constexpr MessageRow kesparo_message(KesparoMessage row) {
    return kesparoMessages[static_cast<int>(row)];
}

// The whole program: argc and argv as main() receives them; returns the
// exit status. Prints to standard output only.
int run_kesparo(int argc, char** argv);
// One conversion as the program makes it, with every file rule it keeps,
// printing nothing; gives the status the program would end with. Safe on
// any input file, as the program is.
int convert_quietly(const char* tmdName, const char* prefix);
// The same conversion of a TMD file that is already open, into a folder
// that is already open (prefix names the files in it), printing nothing;
// the staging file is removed whatever the status, so none is left behind.
int convert_into_folder(std::FILE* tmd, const char* tmdName, const Folder& folder, const char* prefix);
// The name of an object's LightWave file: the prefix unchanged, the object
// number (from 1) zero-filled to at least three digits, ".lwo".
std::string output_name(const std::string& prefix, std::uint32_t objectNumber);

// How a step of the run ended: the exit status and the console text that
// says so, blank lines included; statusDone and "" when nothing failed.
// Each outcome below takes every case's status and text from one row of
// the table, so the two can never disagree.
struct Outcome {
    int status;
    std::string text;
};

// A row's text with its arguments filled in, as printf fills them in.
// A printf format filled in with the arguments, as the text would be
// printed; any length.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 0)))
#endif
std::string message_text(const char* format, std::va_list arguments);
// The row of kesparo's table with its arguments filled in.
Outcome kesparo_outcome(KesparoMessage row, ...);

// Opening the TMD file: open_input()'s kind, for the name given.
Outcome input_outcome(InputKind kind, const char* tmdName);
// The header check, for the TMD file's name.
Outcome header_outcome(HeaderCheck check, const char* tmdName);
// Where an object walk stopped (walk.stop none: nothing failed).
Outcome walk_outcome(const ObjectWalk& walk, const char* tmdName);
// Writing an object file, for the name it is shown under (the name the
// user gave, folder included); stagingLeft, when not empty, is a fresh
// staging file the run could not remove either (Staging::leftBehind),
// named with the object file's own.
Outcome object_file_outcome(const WriteResult& result, const char* shownName, const std::string& stagingLeft = "");

// Where and why the converter stops on a file's bytes: status 0 when it
// converts everything. The other programs report it in kesparo's words.
struct Verdict {
    int status;
    std::uint32_t objectNumber;  // from 1; 0: before the first object
    std::uint64_t packet;        // from 1; 0: not inside the packet walk
    std::string message;         // the converter's text, without its surrounding blank lines
};

// The status and message of a header check that did not accept the file
// (statusDone for one that did).
Verdict header_verdict(HeaderCheck check, const char* tmdName);
// The status and message of an object walk that stopped.
Verdict walk_verdict(const ObjectWalk& walk, const char* tmdName);
// The whole file walked as kesparo walks it, writing nothing: the verdict
// for everything the file's bytes decide. tmd must be a seekable stream,
// read from its start; any bytes are safe, in time linear in their length.
Verdict tmd_verdict(std::FILE* tmd, const char* tmdName);
// Where a verdict that is not statusDone says the converter stops:
// "before the first object", "at object 2", or with withPacket, inside the
// packet walk, "at object 2, packet 7".
std::string stop_place(const Verdict& verdict, bool withPacket);

}  // namespace kesparo

#endif
