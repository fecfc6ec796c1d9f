// kesparo-extract's failures, each listed once: the row's name, the exit
// status (exit_statuses.h) the run ends with and its text on standard
// output, one printf format with the blank lines around it. Only the run
// (this folder's top level) prints them; the rooms below say how a step
// ended and the run names the row.
//
// What kesparo-extract shares with kesparo reads as kesparo's text (its
// table in driver/driver.h) with kesparo-extract's own status: an input that
// cannot be opened or positioned, a file that cannot be created, a write
// that failed. A refused input's text (refuse_input) has its first line
// wrapped to the report's width and the lines after it as they are. Ends
// that print no failure: a model found (0), none (1), and a report that
// never reached its reader (statusReportLost).
#ifndef KESPARO_EXTRACT_MESSAGES_H
#define KESPARO_EXTRACT_MESSAGES_H

#include "driver/driver.h"
#include "exit_statuses.h"

namespace kesparo {

// Each row's arguments, in order, follow it.
#define KESPARO_EXTRACT_MESSAGES(X) \
    X(usage, statusExtractUsage, "\nERROR: %s\n") /* what is wrong; the usage text follows */ \
    X(unknownOption, statusExtractUsage, \
      "\nERROR: unknown option %s\n  did you mean %s?\n") /* the option, the nearest known one; usage follows */ \
    X(openFailed, statusCannotRead, "\nERROR opening %s\n\n") /* INPUT */ \
    X(notSeekable, statusCannotRead, "\nERROR: %s cannot be read at random positions (a pipe?)\n\n") /* INPUT */ \
    X(readFailed, statusCannotRead, "\nERROR reading %s\n\n") /* INPUT */ \
    X(sheetFileOpenFailed, statusCannotRead, \
      "\nERROR opening %s (named in %s line %u)\n\n") /* the file, the CUE sheet, its line */ \
    X(sheetFileInOtherCase, statusCannotRead, \
      "\nERROR opening %s (named in %s line %u)\n  %s is there: names must match in case\n\n") /* and the other */ \
    X(sheetFileNotSeekable, statusCannotRead, \
      "\nERROR: %s cannot be read at random positions (a pipe?) (named in %s line %u)\n\n") /* the same */ \
    X(sheetMakesNoSense, statusDataError, "\nERROR: %s makes no sense as a CUE sheet: %s\n\n") /* sheet, why */ \
    X(sheetLineMakesNoSense, statusDataError, \
      "\nERROR: %s line %u makes no sense: %s\n  %s\n\n") /* sheet, line, why, the line's text */ \
    X(packedFormat, statusDataError, "\nERROR: %s\n\n") /* unpack_advice(): what it is and how to unpack it */ \
    X(chdUnreadable, statusDataError, "\nERROR: %s is a CHD image that cannot be read: %s\n\n") /* INPUT, why */ \
    X(chdVersion, statusDataError, \
      "\nERROR: %s is a CHD image of version %u; kesparo-extract reads version 5, which chdman has written since " \
      "MAME 0.146 (chdman copy makes one from it)\n\n") /* INPUT, its version */ \
    X(chdHardDisk, statusDataError, \
      "\nERROR: %s is a hard-disk CHD image; kesparo-extract reads CD images (chdman createcd)\n\n") /* INPUT */ \
    X(chdParent, statusDataError, \
      "\nERROR: %s is a CHD image that holds only what differs from its parent image, which kesparo-extract does " \
      "not read. Unpack it with MAME's chdman extractcd, naming the parent with -ip, then scan the CUE sheet.\n\n") \
      /* INPUT */ \
    X(noRoomToUnpack, statusCannotWrite, \
      "\nERROR: cannot unpack %s in the temporary folder %s: %s\n\n") /* INPUT, the folder, the system's word */ \
    X(noScratchRoom, statusCannotWrite, "\nERROR: no room for a scratch copy of %s\n\n") /* the model's name */ \
    X(cannotCreate, statusCannotWrite, "\nERROR: Can't create %s\n\n") /* OUTDIR or a file in it */ \
    X(cannotCreateSecondName, statusCannotWrite, \
      "\nERROR: Can't create %s\n  (the second of two names is OUTDIR; several INPUTs need -o OUTDIR)\n\n") /* OUTDIR */ \
    X(cannotCreateLeft, statusCannotWrite, \
      "\nERROR: Can't create %s (and could not remove %s)\n\n") /* the file, its temporary file */ \
    X(writeFailed, statusCannotWrite, "\nERROR writing %s\n\n") /* a file in OUTDIR */ \
    X(writeFailedLeft, statusCannotWrite, \
      "\nERROR writing %s (and could not remove %s)\n\n") /* the file, its temporary file */ \
    X(wouldOverwrite, statusCannotWrite, "\nERROR: %s would overwrite %s\n\n") /* the file, INPUT */ \
    X(wouldOverwriteScanned, statusCannotWrite, \
      "\nERROR: %s would overwrite a file this run has scanned\n\n") /* the file */ \
    X(lightWaveFailed, statusCannotWrite, \
      "\nERROR: kesparo could not write the LightWave files of %s/%s (status %d)\n\n") /* OUTDIR, model, status */

#define KESPARO_EXTRACT_MESSAGE_NAME(name, status, text) name,
enum class ExtractMessage { KESPARO_EXTRACT_MESSAGES(KESPARO_EXTRACT_MESSAGE_NAME) };
#undef KESPARO_EXTRACT_MESSAGE_NAME

#define KESPARO_EXTRACT_MESSAGE_ROW(name, status, text) MessageRow{status, text},
inline constexpr MessageRow extractMessages[] = {KESPARO_EXTRACT_MESSAGES(KESPARO_EXTRACT_MESSAGE_ROW)};
#undef KESPARO_EXTRACT_MESSAGE_ROW

// Not a failure: said on standard error, once, by a run whose gallery
// waits for another run's in the same OUTDIR to end.
inline constexpr const char* textWaitingForGallery = "note: another run is writing a gallery in %s; waiting for it\n";

// Not a failure: the line of the gallery's header when --gltf asks for 3D
// views and the three scripts of three.js they draw with are not in the
// folder (%s) where the program looks for them.
inline constexpr const char* textNoViewScripts =
    "No 3D views: three.js is not in %s. Debian and Ubuntu have it in the package libjs-three; the Windows ZIP "
    "carries it in the folder three beside the programs; KESPARO_THREE_DIR names another folder.";

// Not failures: the words of a model's lines on its textures (--gltf),
// each line indented by two. The TIM (NAME.tim) its page or CLUT was read
// from; the TIMs it was chosen over, and why: the model's folder first,
// then the nearest in the input.
inline constexpr const char* textTexturedFrom = "textured from %s";
inline constexpr const char* textChosenOver = "textured from %s, chosen over %s (%s)";
inline constexpr const char* textInTheModelsFolder = "in the model's folder";
inline constexpr const char* textNearerTheModel = "nearer the model";
// A page (x, y, bits) or its CLUT (x, y) that no TIM of the input covers;
// the faces that name it keep their colours.
inline constexpr const char* textNoTimForPage = "note: no TIM holds texture page (%u, %u) %u-bit: its faces keep their colours";
inline constexpr const char* textNoTimForPageAndClut =
    "note: no TIM holds texture page (%u, %u) %u-bit with CLUT (%u, %u): its faces keep their colours";
// Said once for an input with more TIMs than the run keeps for textures.
inline constexpr const char* textTooManyTims = "textures: only the first %zu TIM images texture its models";
// Said once for an input whose TIMs could not be kept in the temporary
// folder (its name, and the system's word for what went wrong there).
inline constexpr const char* textTimsNotKept =
    "textures: TIM images cannot be kept in the temporary folder %s (%s), so they texture no model";

// The row of the table, by its name.
constexpr MessageRow extract_message(ExtractMessage row) {
    return extractMessages[static_cast<int>(row)];
}

// The row with its arguments filled in, and its status.
Outcome extract_outcome(ExtractMessage row, ...);
// Prints the row with its arguments filled in; gives its status.
int print_failure(ExtractMessage row, ...);

}  // namespace kesparo

#endif
