// The conversion run: banner, arguments, header, and one object after another.
#include <cstdarg>
#include <string>

#include "driver/driver.h"
#include "lwob/lwob.h"
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// The message without the blank lines around it.
std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of('\n'));
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

Outcome staging_outcome(StagingClaim claim) {
    switch (claim) {
    case StagingClaim::isInput: return kesparo_outcome(KesparoMessage::sameAsInput, stagingFileName);
    case StagingClaim::otherUser: return kesparo_outcome(KesparoMessage::stagingOtherUser, stagingFileName);
    case StagingClaim::busy:
    case StagingClaim::failed: return kesparo_outcome(KesparoMessage::stagingFailed, stagingFileName);
    case StagingClaim::claimed: break;
    }
    return {statusDone, ""};
}

// One run's files: the TMD file, open for the whole run, and the staging
// file, claimed when the first object needs it.
struct Run {
    std::FILE* tmd;
    const char* tmdName;
    std::int64_t tmdLength;
    FileIdentity tmdFile;
    const char* prefix;
    bool quiet;            // converting for another program: no console text at all
    std::FILE* staging;
    std::string stagingLeft;  // a fresh staging file that could not be removed (Staging::leftBehind)
    bool stagingFinished;  // the current object's staging data is complete
    Folder folder;         // where the object files go, opened for the first one
    // Buffers for the TMD file (where the run opens it), the staging file
    // and each object file in turn.
    std::vector<char> tmdBuffer;
    std::vector<char> stagingBuffer;
    std::vector<char> objectBuffer;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(const Run& run, const char* format, ...) {
    if (run.quiet) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

// Prints the outcome's text and gives the status the run ends with.
int end_with(const Run& run, const Outcome& outcome) {
    say(run, "%s", outcome.text.c_str());
    return outcome.status;
}

// The lock is taken before the first byte is written and kept to the end of
// the run; a run that finds it taken says so once and waits its turn.
int claim_staging_file(Run& run) {
    Staging staging = claim_staging(run.tmdFile, false);
    if (staging.claim == StagingClaim::busy) {
        say(run, textWaiting, stagingFileName);
        std::fflush(stdout);
        staging = claim_staging(run.tmdFile, true);
    }
    if (staging.claim != StagingClaim::claimed) {
        return end_with(run, staging_outcome(staging.claim));
    }
    run.staging = staging.stream;
    run.stagingLeft = staging.leftBehind;
    give_buffer(run.staging, run.stagingBuffer);
    return statusDone;
}

void print_report(const Run& run, std::uint32_t objectNumber, ObjectEntry entry) {
    say(run, textReportObject, objectNumber);
    say(run, textReportVertices, entry.vertexCount);
    say(run, textReportPrimitives, entry.primitiveCount);
    say(run, textReportScale, static_cast<double>(entry.scaleFactor));
}

// The object's points and polygon records into the staging file, as the
// walk reads them. polsByteCount is the size of the records written.
int stage_object(Run& run, ObjectWalk& walk, std::uint32_t& polsByteCount) {
    const ObjectEntry entry = walk.entry;
    start_staging(run.staging, entry.vertexCount);
    run.stagingFinished = false;
    for (std::uint64_t i = 1; i <= entry.vertexCount; ++i) {
        write_point(run.staging, next_point(walk));
    }
    if (!end_points(walk)) {
        return end_with(run, walk_outcome(walk, run.tmdName));
    }
    begin_polygons(run.staging, entry.primitiveCount);
    polsByteCount = 0;
    // 64-bit counters: a loop up to a count of 2^32 - 1 must not wrap.
    for (std::uint64_t i = 1; i <= entry.primitiveCount; ++i) {
        Primitive primitive{};
        if (!next_packet(walk, primitive)) {
            return end_with(run, walk_outcome(walk, run.tmdName));
        }
        polsByteCount = write_polygon(run.staging, primitive.corners, polsByteCount);
    }
    if (!finish_staging(run.staging)) {
        return end_with(run, kesparo_outcome(KesparoMessage::writeFailed, stagingFileName));
    }
    run.stagingFinished = true;
    return statusDone;
}

// What one object writes is bounded by the input's size F: its entry and
// vertex block must lie inside the file, so it has at most F / 8 points of
// 12 bytes; its primitive walk must end inside the file, and every packet
// takes at least 4 bytes and writes at most 12 (a quadrilateral takes at
// least 18), so the records come to at most F. An object file is therefore
// at most 44 + 2.5 F bytes, and LWOB's 32-bit sizes bound it once more.
int convert_object(Run& run, std::uint32_t objectNumber) {
    say(run, textDecoding, objectNumber);
    ObjectWalk walk = start_object(run.tmd, run.tmdLength, objectNumber);
    if (walk.stop != WalkStop::none) {
        return end_with(run, walk_outcome(walk, run.tmdName));
    }
    const ObjectEntry entry = walk.entry;
    print_report(run, objectNumber, entry);
    if (!check_object(walk)) {
        return end_with(run, walk_outcome(walk, run.tmdName));
    }
    if (run.staging == nullptr) {
        if (int status = claim_staging_file(run); status != statusDone) {
            return status;
        }
    }
    std::uint32_t polsByteCount = 0;
    if (int status = stage_object(run, walk, polsByteCount); status != statusDone) {
        return status;
    }
    std::string outputName = output_name(run.prefix, objectNumber);
    if (!run.folder.open) {
        // Every output name shares the prefix's folder.
        run.folder = open_output_folder(outputName.c_str());
        if (!run.folder.open) {
            return end_with(run, kesparo_outcome(KesparoMessage::createFailed, outputName.c_str()));
        }
    }
    WriteResult result =
        assemble_object(run.staging, run.folder, outputName.c_str(), entry.vertexCount, polsByteCount, run.tmdFile,
                        run.objectBuffer);
    return end_with(run, object_file_outcome(result, outputName.c_str(), run.stagingLeft));
}

int convert_objects(Run& run) {
    TmdHeader header = read_tmd_header(run.tmd);
    if (HeaderCheck check = check_tmd_header(header); check != HeaderCheck::accepted) {
        return end_with(run, header_outcome(check, run.tmdName));
    }
    say(run, textObjectCount, run.tmdName, header.objectCount);
    run.tmdLength = tmd_length(run.tmd);
    for (std::uint64_t objectNumber = 1; objectNumber <= header.objectCount; ++objectNumber) {
        if (int status = convert_object(run, static_cast<std::uint32_t>(objectNumber)); status != statusDone) {
            return status;
        }
    }
    return statusDone;
}

int convert_tmd(const char* tmdName, const char* prefix, bool quiet) {
    Run run{.tmd = nullptr,
            .tmdName = tmdName,
            .tmdLength = 0,
            .tmdFile = FileIdentity{},
            .prefix = prefix,
            .quiet = quiet,
            .staging = nullptr,
            .stagingLeft = {},
            .stagingFinished = false,
            .folder = Folder{},
            .tmdBuffer = {},
            .stagingBuffer = {},
            .objectBuffer = {}};
    // The reader positions the file by absolute offsets; a pipe would be
    // read as if it ended early.
    InputFile input = open_input(tmdName);
    if (input.kind != InputKind::file) {
        return end_with(run, input_outcome(input.kind, tmdName));
    }
    run.tmd = input.stream;
    give_buffer(run.tmd, run.tmdBuffer);
    run.tmdFile = stream_identity(run.tmd);
    int status = convert_objects(run);
    std::fclose(run.tmd);
    close_folder(run.folder);
    if (run.staging == nullptr) {
        return status;
    }
    // A failed run keeps the staging file with exactly what its last object
    // wrote; a complete one deletes it before letting go of the lock.
    StagingEnd end = status == statusDone  ? StagingEnd::remove
                     : run.stagingFinished ? StagingEnd::keepWhole
                                           : StagingEnd::keepAsWritten;
    if (!release_staging(run.staging, end)) {
        return statusDeleteFailed;
    }
    return status;
}

}  // namespace

// "%s%03u.lwo": built as a string, so a long prefix is never cut short.
std::string output_name(const std::string& prefix, std::uint32_t objectNumber) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", objectNumber);
    return prefix + number + ".lwo";
}

std::string message_text(const char* format, std::va_list arguments) {
    // Measured first: a TMD file's name may be as long as a path can be.
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

Outcome kesparo_outcome(KesparoMessage row, ...) {
    const MessageRow message = kesparo_message(row);
    std::va_list arguments;
    va_start(arguments, row);
    Outcome outcome{message.status, message_text(message.text, arguments)};
    va_end(arguments);
    return outcome;
}

// Each case names its row of the table.

Outcome input_outcome(InputKind kind, const char* tmdName) {
    switch (kind) {
    case InputKind::cannotOpen: return kesparo_outcome(KesparoMessage::openFailed, tmdName);
    case InputKind::stream: return kesparo_outcome(KesparoMessage::notSeekable, tmdName);
    case InputKind::file: break;
    }
    return {statusDone, ""};
}

Outcome header_outcome(HeaderCheck check, const char* tmdName) {
    switch (check) {
    case HeaderCheck::notTmd: return kesparo_outcome(KesparoMessage::notTmd, tmdName);
    case HeaderCheck::memoryAddresses: return kesparo_outcome(KesparoMessage::memoryAddresses);
    case HeaderCheck::noObjects: return kesparo_outcome(KesparoMessage::noObjects);
    case HeaderCheck::accepted: break;
    }
    return {statusDone, ""};
}

Outcome walk_outcome(const ObjectWalk& walk, const char* tmdName) {
    switch (walk.stop) {
    case WalkStop::truncated: return kesparo_outcome(KesparoMessage::truncated, tmdName, walk.objectNumber);
    case WalkStop::tooLarge: return kesparo_outcome(KesparoMessage::tooLarge, walk.objectNumber);
    case WalkStop::undefinedPrimitive:
        return kesparo_outcome(KesparoMessage::undefinedPrimitive, static_cast<std::uint32_t>(walk.stopPacket),
                               walk.lastHeader.mode & 0xE8u, walk.lastHeader.flag);
    case WalkStop::none: break;
    }
    return {statusDone, ""};
}

Outcome object_file_outcome(const WriteResult& result, const char* shownName, const std::string& stagingLeft) {
    // Every file the failure leaves: the object's temporary file, the
    // fresh staging file, or both.
    const bool both = !result.leftBehind.empty() && !stagingLeft.empty();
    const char* left = result.leftBehind.empty() ? stagingLeft.c_str() : result.leftBehind.c_str();
    const bool leftBehind = left[0] != '\0';
    switch (result.fault) {
    case WriteFault::cannotCreate:
        if (!result.inTheWay.empty()) {
            return kesparo_outcome(KesparoMessage::createFailedInTheWay, shownName, result.inTheWay.c_str());
        }
        if (both) {
            return kesparo_outcome(KesparoMessage::createFailedLeftTwo, shownName, left, stagingLeft.c_str());
        }
        return leftBehind ? kesparo_outcome(KesparoMessage::createFailedLeft, shownName, left)
                          : kesparo_outcome(KesparoMessage::createFailed, shownName);
    case WriteFault::writeFailed:
        if (both) {
            return kesparo_outcome(KesparoMessage::writeFailedLeftTwo, shownName, left, stagingLeft.c_str());
        }
        return leftBehind ? kesparo_outcome(KesparoMessage::writeFailedLeft, shownName, left)
                          : kesparo_outcome(KesparoMessage::writeFailed, shownName);
    case WriteFault::isInput: return kesparo_outcome(KesparoMessage::sameAsInput, shownName);
    case WriteFault::none: break;
    }
    return {statusDone, ""};
}

Verdict header_verdict(HeaderCheck check, const char* tmdName) {
    Outcome outcome = header_outcome(check, tmdName);
    return Verdict{.status = outcome.status, .objectNumber = 0, .packet = 0, .message = trimmed(outcome.text)};
}

Verdict walk_verdict(const ObjectWalk& walk, const char* tmdName) {
    Outcome outcome = walk_outcome(walk, tmdName);
    return Verdict{.status = outcome.status,
                   .objectNumber = walk.objectNumber,
                   .packet = walk.stopPacket,
                   .message = trimmed(outcome.text)};
}

Verdict tmd_verdict(std::FILE* tmd, const char* tmdName) {
    // A seekable stream, as the contract asks: the seek to its start cannot fail.
    seek_to(tmd, 0);
    TmdHeader header = read_tmd_header(tmd);
    HeaderCheck check = check_tmd_header(header);
    if (check != HeaderCheck::accepted) {
        return header_verdict(check, tmdName);
    }
    std::int64_t length = tmd_length(tmd);
    for (std::uint64_t k = 1; k <= header.objectCount; ++k) {
        ObjectWalk walk = start_object(tmd, length, static_cast<std::uint32_t>(k));
        if (!walk_rest(walk)) {
            return walk_verdict(walk, tmdName);
        }
    }
    return Verdict{.status = statusDone, .objectNumber = 0, .packet = 0, .message = ""};
}

std::string stop_place(const Verdict& verdict, bool withPacket) {
    if (verdict.objectNumber == 0) {
        return "before the first object";
    }
    std::string place = "at object " + std::to_string(verdict.objectNumber);
    if (withPacket && verdict.packet != 0) {
        place += ", packet " + std::to_string(verdict.packet);
    }
    return place;
}

int convert_quietly(const char* tmdName, const char* prefix) {
    return convert_tmd(tmdName, prefix, true);
}

int convert_into_folder(std::FILE* tmd, const char* tmdName, const Folder& folder, const char* prefix) {
    Run run{.tmd = tmd,
            .tmdName = tmdName,
            .tmdLength = 0,
            .tmdFile = stream_identity(tmd),
            .prefix = prefix,
            .quiet = true,
            .staging = nullptr,
            .stagingLeft = {},
            .stagingFinished = false,
            .folder = folder,
            .tmdBuffer = {},
            .stagingBuffer = {},
            .objectBuffer = {}};
    // The stream may have been read to its end: rewind() clears the
    // end-of-file flag, which MinGW's 64-bit seek leaves set.
    std::rewind(tmd);
    int status = convert_objects(run);
    if (run.staging != nullptr && !release_staging(run.staging, StagingEnd::remove) && status == statusDone) {
        return statusDeleteFailed;
    }
    return status;
}

int run_kesparo(int argc, char** argv) {
    std::printf("%s", textBanner);
    if (argc != 3) {
        std::printf("%s", textUsage1);
        std::printf("%s", textUsage2);
        std::printf("%s", textUsage3);
        return statusUsage;
    }
    int status = convert_tmd(argv[1], argv[2], false);
    // A report that never reached its reader is a failed run, even when every
    // file was written; there is nowhere left to say so.
    bool printed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!printed && (status == statusDone || status == statusDeleteFailed)) {
        return statusWriteFailed;
    }
    return status;
}

}  // namespace kesparo
