// The conversion run: banner, arguments, header, and one object after another.
#include <cstdarg>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "lwob/lwob.h"
#include "tmd/tmd.h"

namespace kesparo {

void end_run(int status) {
    throw RunEnd{status};
}

void fail_run(int status, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    end_run(status);
}

namespace {

// "%s%03u.lwo": the prefix unchanged, the object number zero-filled to at
// least three digits. Built as a string, so a long prefix is never cut short.
std::string output_name(const char* prefix, std::uint32_t objectNumber) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", objectNumber);
    return std::string(prefix) + number + ".lwo";
}

struct TmdInput {
    std::FILE* stream;
    const char* name;
    std::int64_t length;
};

[[noreturn]] void fail_truncated(TmdInput tmd, std::uint32_t objectNumber) {
    fail_run(statusTruncated, textTruncated, tmd.name, objectNumber);
}

// What one object writes is bounded by the input's size F: its entry and
// vertex block must lie inside the file, so it has at most F / 8 points of
// 12 bytes; its primitive walk must end inside the file, and every packet
// takes at least 4 bytes and writes at most 12 (a quadrilateral takes at
// least 18), so the records come to at most F. An object file is therefore
// at most 44 + 2.5 F bytes.
void convert_object(TmdInput input, std::FILE*& staging, const char* prefix, std::uint32_t objectNumber) {
    std::FILE* tmd = input.stream;
    std::printf(textDecoding, objectNumber);
    if (!object_entry_in_file(objectNumber, input.length)) {
        fail_truncated(input, objectNumber);
    }
    ObjectEntry entry = read_object_entry(tmd, objectNumber);
    std::printf(textReportObject, objectNumber);
    std::printf(textReportVertices, entry.vertexCount);
    std::printf(textReportPrimitives, entry.primitiveCount);
    std::printf(textReportScale, static_cast<double>(entry.scaleFactor));

    if (!vertex_block_in_file(entry, input.length)) {
        fail_truncated(input, objectNumber);
    }

    staging = open_staging(entry.vertexCount);
    seek_vertices(tmd, entry);
    // 64-bit counters: a loop up to a count of 2^32 - 1 must not wrap.
    for (std::uint64_t i = 1; i <= entry.vertexCount; ++i) {
        write_point(staging, read_vertex(tmd, entry.scaleFactor));
    }
    begin_polygons(staging, entry.primitiveCount);
    std::uint32_t polsByteCount = 0;
    seek_primitives(tmd, entry);
    for (std::uint64_t i = 1; i <= entry.primitiveCount; ++i) {
        CornerList corners = read_primitive(tmd, static_cast<std::uint32_t>(i));
        // A header cut short is an undefined packet; a packet whose indices
        // or stepped-over bytes run past the end is a truncated file.
        if (read_past_end(tmd)) {
            fail_truncated(input, objectNumber);
        }
        polsByteCount = write_polygon(staging, corners, polsByteCount);
    }
    close_staging(std::exchange(staging, nullptr));

    assemble_object(output_name(prefix, objectNumber).c_str(), entry.vertexCount, polsByteCount);
}

int convert_tmd(const char* tmdName, const char* prefix) {
    std::FILE* tmd = std::fopen(tmdName, "rb");
    if (tmd == nullptr) {
        fail_run(statusOpenFailed, textOpenFailed, tmdName);
    }
    std::FILE* staging = nullptr;
    try {
        std::uint32_t objectCount = read_tmd_header(tmd, tmdName);
        std::printf(textObjectCount, tmdName, objectCount);
        TmdInput input{tmd, tmdName, tmd_length(tmd)};
        for (std::uint64_t objectNumber = 1; objectNumber <= objectCount; ++objectNumber) {
            convert_object(input, staging, prefix, static_cast<std::uint32_t>(objectNumber));
        }
    } catch (const RunEnd&) {
        // A failed run keeps what it wrote: the staging file is closed with
        // exactly what this object put into it, never deleted.
        if (staging != nullptr) {
            abandon_staging(staging);
        }
        std::fclose(tmd);
        throw;
    }
    std::fclose(tmd);
    return std::remove(stagingFileName) == 0 ? statusDone : statusDeleteFailed;
}

}  // namespace

int run_kesparo(int argc, char** argv) {
    std::printf("%s", textBanner);
    if (argc != 3) {
        std::printf("%s", textUsage1);
        std::printf("%s", textUsage2);
        std::printf("%s", textUsage3);
        return statusUsage;
    }
    int status = statusDone;
    try {
        status = convert_tmd(argv[1], argv[2]);
    } catch (const RunEnd& end) {
        status = end.status;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace kesparo
