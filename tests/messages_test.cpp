// The three programs' message tables, row by row: each row one printf
// format of the arguments its callers pass, opening as the program's
// failures open, with the status the manual pages document; a failure the
// other programs share with kesparo reads as kesparo's. And kesparo's
// outcome functions, over every case of what they are given.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "driver/driver.h"
#include "extract/messages.h"
#include "inspect/messages.h"
#include "test_support.h"

namespace {

using kesparo::KesparoMessage;

// One expected table row. The row number is kept as an int so that the same struct serves the
// enumerations of all three programs, and ROW fills name and row from one enumerator so that the
// two cannot disagree.
struct MessageCase {
    const char* name;
    int row;              // the enumerator
    int status;           // as the manual page documents it
    // Compared as a prefix of the table's text, leading newlines included, so a row that starts
    // with two newlines needs its own opening.
    const char* opens;    // the text up to and including its first word
    // Written as conversions() returns it, with nothing between the conversions: a row that takes
    // a path and an object number has "%s%u". An empty string means the row takes no argument.
    const char* formats;  // the conversions, in order
    // With nullptr the wording is free to change; the status, the opening, the conversions and the
    // closing newline are still checked.
    const char* same;     // the text it must be, or nullptr
};

// There is no colon or space after the word, because some rows go on with "ERROR opening" or
// "ERROR writing" and others with "ERROR:". This prefix fits both forms.
constexpr const char* error = "\nERROR";

// A case's name and its row: the enumerator of that name.
#define ROW(table, row) #row, static_cast<int>(table::row)

// Being constexpr, it can be used inside the constexpr case arrays below. The other programs'
// expected texts are read from kesparo's table through it, so an edit there moves the expectation
// for their shared rows as well, while kesparoCases holds the literal wording.
constexpr const char* kesparo_text(KesparoMessage row) {
    return kesparo::kesparo_message(row).text;
}

// The conversions of a printf format, in order, or "not one format" when
// it holds anything but the plain %s, %u, %d, %X and %llu the callers
// pass (and %%).
std::string conversions(const std::string& format) {
    // Collects the conversions one after another. For "(#%u-0x%X-0x%X)" it grows from "%u" to
    // "%u%X" to "%u%X%X", so a changed order, type or number of arguments shows up as a different
    // string.
    std::string found;
    for (std::size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at)) {
        std::size_t end = at + 1;
        // When the percent sign is the last character, end equals format.size().
        // std::string::compare accepts that position and compares an empty piece, which differs
        // from "ll", so the length test below is still reached.
        if (format.compare(end, 2, "ll") == 0) {
            end += 2;
        }
        // The length is tested first, so format[end] is not examined past the text. A flag, width
        // or precision fails here because its first character is not in the set: "%5u" stops at
        // '5'. The last condition turns down "%ll%", where the second percent sign does not
        // directly follow the first.
        if (end >= format.size() || std::string("sudX%").find(format[end]) == std::string::npos ||
            (format[end] == '%' && end != at + 1)) {
            return "not one format";
        }
        // "%%" prints a percent sign and takes no argument, so it adds nothing to the result.
        if (format[end] != '%') {
            // The piece runs from the percent sign to the conversion letter. For "%llu" at
            // position 0, end is 3 and four characters are taken.
            found += format.substr(at, end + 1 - at);
        }
        // Resumes after the conversion letter. Stepping on by one character instead would take the
        // second sign of "%%" for the start of a new conversion.
        at = end + 1;
    }
    return found;
}

// The checks shared by the three table suites. They are EXPECTs, so one run reports every way in
// which a row differs, and the text is streamed into the first three to show which row it was.
void check_row(const MessageCase& c, kesparo::MessageRow row) {
    const std::string text = row.text;
    EXPECT_EQ(conversions(text), c.formats) << text;
    // rfind with position 0 can match at the very start alone, which makes this a prefix test; a
    // text that opens otherwise gives npos.
    EXPECT_EQ(text.rfind(c.opens, 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_EQ(row.status, c.status);
    // text is a std::string, so this compares characters and not pointers. The null test has to
    // come first because c.same is handed on as a C string.
    if (c.same != nullptr) {
        EXPECT_EQ(text, c.same);
    }
}

// Every row once, in the table's order, so that a row added to a table
// without its case here does not compile.
template <std::size_t count>
constexpr bool every_row_in_order(const MessageCase (&cases)[count], std::size_t rows) {
    // Case i must carry enumerator value i, which rules out a repeated, skipped or swapped case.
    // The loop is bounded by the number of cases and not of rows, so it stays inside the array
    // even when the two differ.
    for (std::size_t i = 0; i < count; ++i) {
        if (cases[i].row != static_cast<int>(i)) {
            return false;
        }
    }
    // The loop alone would accept a list that ends early. With 18 cases in order and a table of 19
    // rows it finds nothing wrong, and this comparison is what fails.
    return count == rows;
}

// kesparo's texts are fixed by its users' scripts: each is given here in full.
constexpr MessageCase kesparoCases[] = {
    {ROW(KesparoMessage, openFailed), 1, error, "%s", "\nERROR opening %s\n\n"},
    {ROW(KesparoMessage, notSeekable), 1, error, "%s", "\nERROR: %s cannot be read at random positions (a pipe?)\n\n"},
    {ROW(KesparoMessage, notTmd), 2, error, "%s", "\nERROR: %s is not a TMD file\n\n"},
    {ROW(KesparoMessage, memoryAddresses), 3, error, "", "\nERROR: TMD references actual memory addresses (unsupported)\n\n"},
    {ROW(KesparoMessage, noObjects), 4, error, "", "\nERROR: TMD contains no actual objects\n\n"},
    {ROW(KesparoMessage, stagingFailed), 5, "\n\nERROR", "%s", "\n\nERROR: Can't open temp file (%s)\n\n"},
    {ROW(KesparoMessage, stagingOtherUser), 5, error, "%s", "\nERROR: %s belongs to another user\n\n"},
    {ROW(KesparoMessage, undefinedPrimitive), 6, error, "%u%X%X", "\nERROR: undefined primitive (#%u-0x%X-0x%X)\n\n"},
    {ROW(KesparoMessage, createFailed), 7, error, "%s", "\nERROR: Can't create %s\n\n"},
    {ROW(KesparoMessage, createFailedLeft), 7, error, "%s%s", "\nERROR: Can't create %s (and could not remove %s)\n\n"},
    {ROW(KesparoMessage, createFailedInTheWay), 7, error, "%s%s", "\nERROR: Can't create %s (%s)\n\n"},
    {ROW(KesparoMessage, writeFailed), 8, error, "%s", "\nERROR writing %s\n\n"},
    {ROW(KesparoMessage, writeFailedLeft), 8, error, "%s%s", "\nERROR writing %s (and could not remove %s)\n\n"},
    {ROW(KesparoMessage, createFailedLeftTwo), 7, error, "%s%s%s",
     "\nERROR: Can't create %s (and could not remove %s and %s)\n\n"},
    {ROW(KesparoMessage, writeFailedLeftTwo), 8, error, "%s%s%s",
     "\nERROR writing %s (and could not remove %s and %s)\n\n"},
    {ROW(KesparoMessage, truncated), 9, error, "%s%u", "\nERROR: %s is truncated (object %u)\n\n"},
    {ROW(KesparoMessage, sameAsInput), 10, error, "%s", "\nERROR: %s would overwrite the TMD file\n\n"},
    {ROW(KesparoMessage, tooLarge), 11, error, "%u", "\nERROR: object %u is too large for an LWOB file\n\n"},
};
// The size comes from the table and not from the enumeration. Once this holds, each case's row is
// also a valid index into kesparoMessages, which the test below relies on.
static_assert(every_row_in_order(kesparoCases, std::size(kesparo::kesparoMessages)));

// gtest ties parameters to tests by the class, so each table has a class of its own. With a shared
// one, every case would be run against all three tables.
class KesparoMessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(KesparoMessageTable, RowIsItsDocumentedStatusAndText) {
    // The cases are indexed by enumerator value, so the row reached is the one a caller gets by
    // naming that enumerator, provided the table is in the enumeration's order; the text and
    // status comparisons show when it is not.
    check_row(GetParam(), kesparo::kesparoMessages[GetParam().row]);
}

// gtest needs parameter names that are unique within a suite and made of letters, digits and
// underscores. The enumerator names which ROW turns into strings meet both needs.
INSTANTIATE_TEST_SUITE_P(Rows, KesparoMessageTable, testing::ValuesIn(kesparoCases), fixture::CaseName());

// kesparo-inspect: kesparo's status for the TMD file that cannot be read,
// its own for the picture; the texts kesparo's.
constexpr MessageCase inspectCases[] = {
    {ROW(kesparo::InspectMessage, usage), 64, "\nUsage:  kesparo-inspect ", "", nullptr},
    {ROW(kesparo::InspectMessage, openFailed), 1, error, "%s", kesparo_text(KesparoMessage::openFailed)},
    {ROW(kesparo::InspectMessage, notSeekable), 1, error, "%s", kesparo_text(KesparoMessage::notSeekable)},
    {ROW(kesparo::InspectMessage, cannotCreate), 73, error, "%s", kesparo_text(KesparoMessage::createFailed)},
    {ROW(kesparo::InspectMessage, cannotCreateLeft), 73, error, "%s%s", kesparo_text(KesparoMessage::createFailedLeft)},
    {ROW(kesparo::InspectMessage, cannotCreateInTheWay), 73, error, "%s%s", kesparo_text(KesparoMessage::createFailedInTheWay)},
    {ROW(kesparo::InspectMessage, writeFailed), 73, error, "%s", kesparo_text(KesparoMessage::writeFailed)},
    {ROW(kesparo::InspectMessage, writeFailedLeft), 73, error, "%s%s", kesparo_text(KesparoMessage::writeFailedLeft)},
    {ROW(kesparo::InspectMessage, pictureIsInput), 10, error, "%s", kesparo_text(KesparoMessage::sameAsInput)},
};
// Several rows pair kesparo's wording with a different status: the text of writeFailed goes with 8
// in kesparo's table and with 73 here. Copying a whole row from one table to the other would
// therefore fail the status check.
static_assert(every_row_in_order(inspectCases, std::size(kesparo::inspectMessages)));

// Keeps these cases apart from kesparo's, whose row numbers overlap: row 1 is notSeekable there
// and openFailed here.
class InspectMessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(InspectMessageTable, RowIsItsDocumentedStatusAndText) {
    // The static_assert above keeps the index within inspectMessages.
    check_row(GetParam(), kesparo::inspectMessages[GetParam().row]);
}

INSTANTIATE_TEST_SUITE_P(Rows, InspectMessageTable, testing::ValuesIn(inspectCases), fixture::CaseName());

// kesparo-extract: 64 for its arguments, 66 for an input that cannot be
// read, 65 for one of a kind it cannot read, 73 for a file it cannot write;
// what it shares with kesparo in kesparo's words.
constexpr MessageCase extractCases[] = {
    {ROW(kesparo::ExtractMessage, usage), 64, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, unknownOption), 64, error, "%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, openFailed), 66, error, "%s", kesparo_text(KesparoMessage::openFailed)},
    {ROW(kesparo::ExtractMessage, notSeekable), 66, error, "%s", kesparo_text(KesparoMessage::notSeekable)},
    {ROW(kesparo::ExtractMessage, readFailed), 66, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, sheetFileOpenFailed), 66, error, "%s%s%u", nullptr},
    {ROW(kesparo::ExtractMessage, sheetFileInOtherCase), 66, error, "%s%s%u%s", nullptr},
    {ROW(kesparo::ExtractMessage, sheetFileNotSeekable), 66, error, "%s%s%u", nullptr},
    {ROW(kesparo::ExtractMessage, sheetMakesNoSense), 65, error, "%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, sheetLineMakesNoSense), 65, error, "%s%u%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, packedFormat), 65, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, chdUnreadable), 65, error, "%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, chdVersion), 65, error, "%s%u", nullptr},
    {ROW(kesparo::ExtractMessage, chdHardDisk), 65, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, chdParent), 65, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, noRoomToUnpack), 73, error, "%s%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, noScratchRoom), 73, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, cannotCreate), 73, error, "%s", kesparo_text(KesparoMessage::createFailed)},
    {ROW(kesparo::ExtractMessage, cannotCreateSecondName), 73, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, cannotCreateLeft), 73, error, "%s%s", kesparo_text(KesparoMessage::createFailedLeft)},
    {ROW(kesparo::ExtractMessage, writeFailed), 73, error, "%s", kesparo_text(KesparoMessage::writeFailed)},
    {ROW(kesparo::ExtractMessage, writeFailedLeft), 73, error, "%s%s", kesparo_text(KesparoMessage::writeFailedLeft)},
    {ROW(kesparo::ExtractMessage, wouldOverwrite), 73, error, "%s%s", nullptr},
    {ROW(kesparo::ExtractMessage, wouldOverwriteScanned), 73, error, "%s", nullptr},
    {ROW(kesparo::ExtractMessage, lightWaveFailed), 73, error, "%s%s%d", nullptr},
};
// Adding a message means adding its case at the same position as its enumerator. A case appended
// at the end for a row inserted in the middle fails this assertion, even though the counts agree.
static_assert(every_row_in_order(extractCases, std::size(kesparo::extractMessages)));

// Bound to the third table; the row numbers in extractCases mean nothing in the other two.
class ExtractMessageTable : public testing::TestWithParam<MessageCase> {};

TEST_P(ExtractMessageTable, RowIsItsDocumentedStatusAndText) {
    // For the rows whose expected text is nullptr, a reworded message still passes, but one that
    // gains, loses or reorders a conversion does not, since the arguments passed by its callers
    // would no longer fit.
    check_row(GetParam(), kesparo::extractMessages[GetParam().row]);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtractMessageTable, testing::ValuesIn(extractCases), fixture::CaseName());

// kesparo's outcome functions, over every case of each enumeration they
// are given: the status and the text in full, "" when nothing failed.
struct OutcomeCase {
    const char* name;
    // Already computed when the case is built: the functions under test run in the argument list
    // of the instantiation below, and the test body merely compares.
    kesparo::Outcome outcome;
    int status;
    const char* text;
};

// Makes the walk result that walk_outcome is given. The braces zero every member not set here, so
// a message can draw on nothing but these five values. For an undefined primitive the text shows
// packet, mode and flag in that order, and the object number stays out of it.
kesparo::ObjectWalk stopped(kesparo::WalkStop stop, std::uint32_t objectNumber, std::uint64_t packet,
                            std::uint32_t mode, std::uint32_t flag) {
    kesparo::ObjectWalk walk{};
    walk.stop = stop;
    walk.objectNumber = objectNumber;
    walk.stopPacket = packet;
    walk.lastHeader.mode = mode;
    walk.lastHeader.flag = flag;
    return walk;
}

// An empty leftBehind means no file was left, and an empty inTheWay that nothing is reported as
// standing at the name. Each one, when given, selects a longer message row for the same status.
kesparo::WriteResult written(kesparo::WriteFault fault, const char* leftBehind, const char* inTheWay) {
    return kesparo::WriteResult{fault, leftBehind, inTheWay};
}

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, GiveTheRowsStatusAndText) {
    // Both halves are compared because several cases share a status: five kinds of creation
    // failure give 7 and differ in their text alone.
    EXPECT_EQ(GetParam().outcome.status, GetParam().status);
    EXPECT_EQ(GetParam().outcome.text, GetParam().text);
}

using kesparo::HeaderCheck;
using kesparo::InputKind;
using kesparo::WalkStop;
using kesparo::WriteFault;

// The functions are called without kesparo:: and are found through their arguments, whose types
// live in that namespace. In the undefined primitive case, 0xA7 & 0xE8 is 0xA0, which is the value
// printed. The optional third argument of object_file_outcome names a staging file left behind:
// together with leftBehind it gives the message with two names, and alone it takes the place of
// the single name. A new enumerator needs a case added here by hand, as no assertion counts these.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, Outcomes,
    testing::Values(
        OutcomeCase{"InputFile", input_outcome(InputKind::file, "m.tmd"), 0, ""},
        OutcomeCase{"InputCannotOpen", input_outcome(InputKind::cannotOpen, "m.tmd"), 1, "\nERROR opening m.tmd\n\n"},
        OutcomeCase{"InputStream", input_outcome(InputKind::stream, "m.tmd"), 1,
                    "\nERROR: m.tmd cannot be read at random positions (a pipe?)\n\n"},
        OutcomeCase{"HeaderAccepted", header_outcome(HeaderCheck::accepted, "m.tmd"), 0, ""},
        OutcomeCase{"HeaderNotTmd", header_outcome(HeaderCheck::notTmd, "m.tmd"), 2,
                    "\nERROR: m.tmd is not a TMD file\n\n"},
        OutcomeCase{"HeaderMemoryAddresses", header_outcome(HeaderCheck::memoryAddresses, "m.tmd"), 3,
                    "\nERROR: TMD references actual memory addresses (unsupported)\n\n"},
        OutcomeCase{"HeaderNoObjects", header_outcome(HeaderCheck::noObjects, "m.tmd"), 4,
                    "\nERROR: TMD contains no actual objects\n\n"},
        OutcomeCase{"WalkNone", walk_outcome(stopped(WalkStop::none, 2, 0, 0, 0), "m.tmd"), 0, ""},
        OutcomeCase{"WalkTruncated", walk_outcome(stopped(WalkStop::truncated, 3, 0, 0, 0), "m.tmd"), 9,
                    "\nERROR: m.tmd is truncated (object 3)\n\n"},
        OutcomeCase{"WalkTooLarge", walk_outcome(stopped(WalkStop::tooLarge, 2, 0, 0, 0), "m.tmd"), 11,
                    "\nERROR: object 2 is too large for an LWOB file\n\n"},
        // The mode byte is shown masked with 0xE8, as the converter always showed it.
        OutcomeCase{"WalkUndefinedPrimitive",
                    walk_outcome(stopped(WalkStop::undefinedPrimitive, 1, 7, 0xA7, 0x1), "m.tmd"), 6,
                    "\nERROR: undefined primitive (#7-0xA0-0x1)\n\n"},
        OutcomeCase{"FileWritten", object_file_outcome(written(WriteFault::none, "", ""), "m001.lwo"), 0, ""},
        OutcomeCase{"FileCannotCreate", object_file_outcome(written(WriteFault::cannotCreate, "", ""), "m001.lwo"),
                    7, "\nERROR: Can't create m001.lwo\n\n"},
        OutcomeCase{"FileCannotCreateLeft",
                    object_file_outcome(written(WriteFault::cannotCreate, ".kesparo-1-0", ""), "m001.lwo"), 7,
                    "\nERROR: Can't create m001.lwo (and could not remove .kesparo-1-0)\n\n"},
        OutcomeCase{"FileCannotCreateInTheWay",
                    object_file_outcome(written(WriteFault::cannotCreate, "", "a file stands at it"), "m001.lwo"), 7,
                    "\nERROR: Can't create m001.lwo (a file stands at it)\n\n"},
        OutcomeCase{"FileWriteFailed", object_file_outcome(written(WriteFault::writeFailed, "", ""), "m001.lwo"), 8,
                    "\nERROR writing m001.lwo\n\n"},
        OutcomeCase{"FileWriteFailedLeft",
                    object_file_outcome(written(WriteFault::writeFailed, ".kesparo-1-0", ""), "m001.lwo"), 8,
                    "\nERROR writing m001.lwo (and could not remove .kesparo-1-0)\n\n"},
        // A fresh staging file that could not be removed is named too.
        OutcomeCase{"FileCannotCreateBothLeft",
                    object_file_outcome(written(WriteFault::cannotCreate, ".kesparo-1-0", ""), "m001.lwo",
                                        ".temp.quorvex-1-0"),
                    7, "\nERROR: Can't create m001.lwo (and could not remove .kesparo-1-0 and .temp.quorvex-1-0)\n\n"},
        OutcomeCase{"FileWriteFailedBothLeft",
                    object_file_outcome(written(WriteFault::writeFailed, ".kesparo-1-0", ""), "m001.lwo",
                                        ".temp.quorvex-1-0"),
                    8, "\nERROR writing m001.lwo (and could not remove .kesparo-1-0 and .temp.quorvex-1-0)\n\n"},
        OutcomeCase{"FileCannotCreateStagingLeft",
                    object_file_outcome(written(WriteFault::cannotCreate, "", ""), "m001.lwo", ".temp.quorvex-1-0"),
                    7, "\nERROR: Can't create m001.lwo (and could not remove .temp.quorvex-1-0)\n\n"},
        OutcomeCase{"FileIsInput", object_file_outcome(written(WriteFault::isInput, "", ""), "m001.lwo"), 10,
                    "\nERROR: m001.lwo would overwrite the TMD file\n\n"}),
    fixture::CaseName());

}  // namespace
