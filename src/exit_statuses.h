// The exit statuses of the three programs, each program's set in one list.
//
// kesparo's statuses are its own numbers, 0 to 11 and -1. kesparo-inspect
// ends with kesparo's status for everything the file's bytes decide, and
// kesparo-extract reports kesparo's statuses in its lines; for their own
// failures both take the numbers of BSD's sysexits.h, so that no status of
// theirs reads as one of kesparo's.
#ifndef KESPARO_EXIT_STATUSES_H
#define KESPARO_EXIT_STATUSES_H

namespace kesparo {

// kesparo. A POSIX shell sees statusDeleteFailed (-1) as 255.
enum ExitStatus : int {
    statusDone = 0,
    statusUsage = 0,
    statusOpenFailed = 1,
    statusNotTmd = 2,
    statusMemoryAddresses = 3,
    statusNoObjects = 4,
    statusStagingFailed = 5,
    statusUndefinedPrimitive = 6,
    statusCreateFailed = 7,
    statusWriteFailed = 8,
    statusTruncated = 9,
    statusSameAsInput = 10,
    statusTooLarge = 11,
    statusDeleteFailed = -1,
};

// kesparo-inspect, besides kesparo's.
inline constexpr int statusInspectUsage = 64;         // wrong arguments (EX_USAGE)
inline constexpr int statusPictureFailed = 73;        // the picture cannot be written (EX_CANTCREAT)
inline constexpr int statusInspectReportLost = 74;    // the report cannot be written (EX_IOERR)
inline constexpr int statusPictureIsInput = statusSameAsInput;  // SVGFILE is TMDFILE: kesparo's 10, for the same thing

// kesparo-extract.
inline constexpr int statusFound = 0;
inline constexpr int statusNoneFound = 1;             // as grep says it
inline constexpr int statusExtractUsage = 64;         // EX_USAGE
inline constexpr int statusDataError = 65;            // EX_DATAERR: an input of a kind that cannot be read
inline constexpr int statusCannotRead = 66;           // EX_NOINPUT
inline constexpr int statusCannotWrite = 73;          // EX_CANTCREAT
inline constexpr int statusReportLost = 74;           // EX_IOERR: the report could not be written

}  // namespace kesparo

#endif
