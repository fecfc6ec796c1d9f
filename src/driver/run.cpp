// The conversion run: banner, arguments, header, and one object after another.
#include <cstdarg>
#include <string>

#include "driver/driver.h"
#include "lwob/lwob.h"
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// Set while another program converts a file it wrote, with the converter's
// own code but none of its console text.
bool consoleQuiet = false;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char* format, ...) {
    if (consoleQuiet) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

// Prints one console text and gives the status the run ends with.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int fail(int status, const char* format, ...) {
    if (!consoleQuiet) {
        std::va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
    }
    return status;
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string text_of(const char* format, ...) {
    // Measured first: a TMD file's name may be as long as a path can be.
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string header_text(HeaderCheck check, const char* tmdName) {
    switch (check) {
    case HeaderCheck::notTmd: return text_of(textNotTmd, tmdName);
    case HeaderCheck::memoryAddresses: return textMemoryAddresses;
    case HeaderCheck::noObjects: return textNoObjects;
    case HeaderCheck::accepted: break;
    }
    return "";
}

int header_status(HeaderCheck check) {
    switch (check) {
    case HeaderCheck::notTmd: return statusNotTmd;
    case HeaderCheck::memoryAddresses: return statusMemoryAddresses;
    case HeaderCheck::noObjects: return statusNoObjects;
    case HeaderCheck::accepted: break;
    }
    return statusDone;
}

std::string walk_text(const ObjectWalk& walk, const char* tmdName) {
    switch (walk.stop) {
    case WalkStop::truncated: return text_of(textTruncated, tmdName, walk.objectNumber);
    case WalkStop::tooLarge: return text_of(textTooLarge, walk.objectNumber);
    case WalkStop::undefinedPrimitive:
        return text_of(textUndefinedPrimitive, static_cast<std::uint32_t>(walk.stopPacket), walk.stopHeader.mode & 0xE8u,
                       walk.stopHeader.flag);
    case WalkStop::none: break;
    }
    return "";
}

int walk_status(WalkStop stop) {
    switch (stop) {
    case WalkStop::truncated: return statusTruncated;
    case WalkStop::tooLarge: return statusTooLarge;
    case WalkStop::undefinedPrimitive: return statusUndefinedPrimitive;
    case WalkStop::none: break;
    }
    return statusDone;
}

// The message without the blank lines around it.
std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of('\n'));
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

// "%s%03u.lwo": the prefix unchanged, the object number zero-filled to at
// least three digits. Built as a string, so a long prefix is never cut short.
std::string output_name(const char* prefix, std::uint32_t objectNumber) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", objectNumber);
    return std::string(prefix) + number + ".lwo";
}

// One run's files: the TMD file, open for the whole run, and the staging
// file, claimed when the first object needs it.
struct Run {
    std::FILE* tmd;
    const char* tmdName;
    std::int64_t tmdLength;
    FileIdentity tmdFile;
    const char* prefix;
    std::FILE* staging;
    bool stagingFinished;  // the current object's staging data is complete
    Folder folder;         // where the object files go, opened for the first one
};

int header_failure(HeaderCheck check, const char* tmdName) {
    std::string text = header_text(check, tmdName);
    say("%s", text.c_str());
    return header_status(check);
}

// A stopped walk's message, as the converter prints it.
int fail_walk(const ObjectWalk& walk, const char* tmdName) {
    std::string text = walk_text(walk, tmdName);
    say("%s", text.c_str());
    return walk_status(walk.stop);
}

// The lock is taken before the first byte is written and kept to the end of
// the run; a run that finds it taken says so once and waits its turn.
int claim_staging_file(Run& run) {
    Staging staging = claim_staging(run.tmdFile, false);
    if (staging.claim == StagingClaim::busy) {
        say(textWaiting, stagingFileName);
        std::fflush(stdout);
        staging = claim_staging(run.tmdFile, true);
    }
    if (staging.claim == StagingClaim::isInput) {
        return fail(statusSameAsInput, textSameAsInput, stagingFileName);
    }
    if (staging.claim == StagingClaim::otherUser) {
        return fail(statusStagingFailed, textStagingOtherUser, stagingFileName);
    }
    if (staging.claim != StagingClaim::claimed) {
        return fail(statusStagingFailed, textStagingFailed, stagingFileName);
    }
    run.staging = staging.stream;
    return statusDone;
}

int object_failure(const ObjectResult& result, const std::string& outputName) {
    const char* name = outputName.c_str();
    const char* left = result.leftBehind.c_str();
    bool leftBehind = !result.leftBehind.empty();
    switch (result.fault) {
    case ObjectFault::cannotCreate:
        return leftBehind ? fail(statusCreateFailed, textCreateFailedLeft, name, left)
                          : fail(statusCreateFailed, textCreateFailed, name);
    case ObjectFault::writeFailed:
        return leftBehind ? fail(statusWriteFailed, textWriteFailedLeft, name, left)
                          : fail(statusWriteFailed, textWriteFailed, name);
    case ObjectFault::isInput: return fail(statusSameAsInput, textSameAsInput, name);
    case ObjectFault::none: break;
    }
    return statusDone;
}

void print_report(std::uint32_t objectNumber, ObjectEntry entry) {
    say(textReportObject, objectNumber);
    say(textReportVertices, entry.vertexCount);
    say(textReportPrimitives, entry.primitiveCount);
    say(textReportScale, static_cast<double>(entry.scaleFactor));
}

// What one object writes is bounded by the input's size F: its entry and
// vertex block must lie inside the file, so it has at most F / 8 points of
// 12 bytes; its primitive walk must end inside the file, and every packet
// takes at least 4 bytes and writes at most 12 (a quadrilateral takes at
// least 18), so the records come to at most F. An object file is therefore
// at most 44 + 2.5 F bytes, and LWOB's 32-bit sizes bound it once more.
int convert_object(Run& run, std::uint32_t objectNumber) {
    say(textDecoding, objectNumber);
    ObjectWalk walk = start_object(run.tmd, run.tmdLength, objectNumber);
    if (walk.stop != WalkStop::none) {
        return fail_walk(walk, run.tmdName);
    }
    const ObjectEntry entry = walk.entry;
    print_report(objectNumber, entry);
    if (!check_object(walk)) {
        return fail_walk(walk, run.tmdName);
    }
    if (run.staging == nullptr) {
        if (int status = claim_staging_file(run); status != statusDone) {
            return status;
        }
    }
    start_staging(run.staging, entry.vertexCount);
    run.stagingFinished = false;
    for (std::uint64_t i = 1; i <= entry.vertexCount; ++i) {
        write_point(run.staging, next_point(walk));
    }
    if (!end_points(walk)) {
        return fail_walk(walk, run.tmdName);
    }
    begin_polygons(run.staging, entry.primitiveCount);
    std::uint32_t polsByteCount = 0;
    // 64-bit counters: a loop up to a count of 2^32 - 1 must not wrap.
    for (std::uint64_t i = 1; i <= entry.primitiveCount; ++i) {
        Primitive primitive{};
        if (!next_packet(walk, primitive)) {
            return fail_walk(walk, run.tmdName);
        }
        polsByteCount = write_polygon(run.staging, primitive.corners, polsByteCount);
    }
    if (!finish_staging(run.staging)) {
        return fail(statusWriteFailed, textWriteFailed, stagingFileName);
    }
    run.stagingFinished = true;
    std::string outputName = output_name(run.prefix, objectNumber);
    if (!run.folder.open) {
        // Every output name shares the prefix's folder.
        run.folder = open_output_folder(outputName.c_str());
        if (!run.folder.open) {
            return fail(statusCreateFailed, textCreateFailed, outputName.c_str());
        }
    }
    return object_failure(
        assemble_object(run.staging, run.folder, outputName.c_str(), entry.vertexCount, polsByteCount, run.tmdFile),
        outputName);
}

int convert_objects(Run& run) {
    TmdHeader header = read_tmd_header(run.tmd);
    if (int status = header_failure(check_tmd_header(header), run.tmdName); status != statusDone) {
        return status;
    }
    say(textObjectCount, run.tmdName, header.objectCount);
    run.tmdLength = tmd_length(run.tmd);
    for (std::uint64_t objectNumber = 1; objectNumber <= header.objectCount; ++objectNumber) {
        if (int status = convert_object(run, static_cast<std::uint32_t>(objectNumber)); status != statusDone) {
            return status;
        }
    }
    return statusDone;
}

int convert_tmd(const char* tmdName, const char* prefix) {
    // The reader positions the file by absolute offsets; a pipe would be
    // read as if it ended early.
    InputFile input = open_input(tmdName);
    if (input.kind == InputKind::stream) {
        return fail(statusOpenFailed, textNotSeekable, tmdName);
    }
    if (input.kind != InputKind::file) {
        return fail(statusOpenFailed, textOpenFailed, tmdName);
    }
    std::FILE* tmd = input.stream;
    Run run{tmd, tmdName, 0, stream_identity(tmd), prefix, nullptr, false, Folder{}};
    int status = convert_objects(run);
    std::fclose(tmd);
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

Verdict header_verdict(HeaderCheck check, const char* tmdName) {
    return Verdict{header_status(check), 0, 0, trimmed(header_text(check, tmdName))};
}

Verdict walk_verdict(const ObjectWalk& walk, const char* tmdName) {
    return Verdict{walk_status(walk.stop), walk.objectNumber, walk.stopPacket, trimmed(walk_text(walk, tmdName))};
}

Verdict tmd_verdict(std::FILE* tmd, const char* tmdName) {
    seek_to(tmd, 0);
    TmdHeader header = read_tmd_header(tmd);
    HeaderCheck check = check_tmd_header(header);
    if (check != HeaderCheck::accepted) {
        return header_verdict(check, tmdName);
    }
    std::int64_t length = tmd_length(tmd);
    for (std::uint64_t k = 1; k <= header.objectCount; ++k) {
        ObjectWalk walk = start_object(tmd, length, static_cast<std::uint32_t>(k));
        bool going = walk.stop == WalkStop::none && check_object(walk);
        for (std::uint64_t i = 1; going && i <= walk.entry.vertexCount; ++i) {
            next_point(walk);
        }
        going = going && end_points(walk);
        for (std::uint64_t i = 1; going && i <= walk.entry.primitiveCount; ++i) {
            Primitive primitive{};
            going = next_packet(walk, primitive);
        }
        if (walk.stop != WalkStop::none) {
            return walk_verdict(walk, tmdName);
        }
    }
    return Verdict{statusDone, 0, 0, ""};
}

int convert_quietly(const char* tmdName, const char* prefix) {
    consoleQuiet = true;
    int status = convert_tmd(tmdName, prefix);
    consoleQuiet = false;
    return status;
}

int convert_into_folder(std::FILE* tmd, const char* tmdName, const Folder& folder, const char* prefix) {
    consoleQuiet = true;
    Run run{tmd, tmdName, 0, stream_identity(tmd), prefix, nullptr, false, folder};
    // The stream may have been read to its end: rewind() clears the
    // end-of-file flag, which MinGW's 64-bit seek leaves set.
    std::rewind(tmd);
    int status = convert_objects(run);
    consoleQuiet = false;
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
    int status = convert_tmd(argv[1], argv[2]);
    // A report that never reached its reader is a failed run, even when every
    // file was written; there is nowhere left to say so.
    bool printed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!printed && (status == statusDone || status == statusDeleteFailed)) {
        return statusWriteFailed;
    }
    return status;
}

}  // namespace kesparo
