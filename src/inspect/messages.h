// kesparo-inspect's failures, each listed once: the row's name, the exit
// status (exit_statuses.h) the run ends with and its text on standard
// output, one printf format with the blank lines around it.
//
// What kesparo-inspect shares with kesparo reads as kesparo's text (its
// table in driver/driver.h): a TMD file that cannot be opened or
// positioned, with kesparo's status, and a picture that cannot be created
// or written, with kesparo-inspect's own. Everything the file's bytes
// decide ends with kesparo's status and is said in kesparo's words in the
// report's verdict, not here; a report that never reached its reader
// (statusInspectReportLost) prints nothing.
#ifndef KESPARO_INSPECT_MESSAGES_H
#define KESPARO_INSPECT_MESSAGES_H

#include "driver/driver.h"
#include "exit_statuses.h"

namespace kesparo {

// Each row's arguments, in order, follow it. --help prints the usage row's
// text too, and ends 0.
#define KESPARO_INSPECT_MESSAGES(X) \
    X(usage, statusInspectUsage, \
      "\nUsage:  kesparo-inspect [--up x|y|z] [--same-scale] TMDFILE [SVGFILE]\n\n" \
      "  Reports every object of TMDFILE as kesparo reads it, and whether and where\n" \
      "  kesparo would stop; exits with the status kesparo would end with.\n" \
      "  SVGFILE, when given, receives a picture of every object it converts.\n" \
      "  --up x|y|z    the picture's vertical axis (the TMD's own y by default)\n" \
      "  --same-scale  every object drawn at one scale\n" \
      "  -h, --help    show this text\n" \
      "  --version     show the version\n\n") \
    X(openFailed, statusOpenFailed, "\nERROR opening %s\n\n") /* TMDFILE */ \
    X(notSeekable, statusOpenFailed, "\nERROR: %s cannot be read at random positions (a pipe?)\n\n") /* TMDFILE */ \
    X(cannotCreate, statusPictureFailed, "\nERROR: Can't create %s\n\n") /* SVGFILE */ \
    X(cannotCreateLeft, statusPictureFailed, \
      "\nERROR: Can't create %s (and could not remove %s)\n\n") /* SVGFILE, its temporary file */ \
    X(cannotCreateInTheWay, statusPictureFailed, "\nERROR: Can't create %s (%s)\n\n") /* SVGFILE, what stands there */ \
    X(writeFailed, statusPictureFailed, "\nERROR writing %s\n\n") /* SVGFILE */ \
    X(writeFailedLeft, statusPictureFailed, \
      "\nERROR writing %s (and could not remove %s)\n\n") /* SVGFILE, its temporary file */ \
    X(pictureIsInput, statusPictureIsInput, "\nERROR: %s would overwrite the TMD file\n\n") /* SVGFILE */

#define KESPARO_INSPECT_MESSAGE_NAME(name, status, text) name,
enum class InspectMessage { KESPARO_INSPECT_MESSAGES(KESPARO_INSPECT_MESSAGE_NAME) };
#undef KESPARO_INSPECT_MESSAGE_NAME

#define KESPARO_INSPECT_MESSAGE_ROW(name, status, text) MessageRow{status, text},
inline constexpr MessageRow inspectMessages[] = {KESPARO_INSPECT_MESSAGES(KESPARO_INSPECT_MESSAGE_ROW)};
#undef KESPARO_INSPECT_MESSAGE_ROW

// The row of the table, by its name.
constexpr MessageRow inspect_message(InspectMessage row) {
    return inspectMessages[static_cast<int>(row)];
}

// Prints the row with its arguments filled in; gives its status.
int print_failure(InspectMessage row, ...);

}  // namespace kesparo

#endif
