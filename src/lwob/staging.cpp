// The staging file: one object's LWOB data in final order, written front to
// back with no seek, with two sizes left as placeholders.
#include "driver/driver.h"
#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

// FORM, its size (left zero), LWOB, the SRFS chunk naming the one surface
// "Default", and the PNTS chunk id: the first 32 bytes of every staging file.
constexpr unsigned char chunkTemplate[32] = {
    'F', 'O', 'R', 'M', 0,   0,   0,   0,   'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S',
    0,   0,   0,   8,   'D', 'e', 'f', 'a', 'u', 'l', 't', 0,   'P', 'N', 'T', 'S',
};

constexpr std::uint32_t polsChunkId = 0x504F4C53u;  // "POLS"
constexpr std::uint32_t defaultSurface = 1;         // first name of SRFS

}  // namespace

std::FILE* open_staging(std::uint32_t vertexCount) {
    // The previous object's staging file is written over from its start and
    // cut to the new length when it is closed (close_staging, or the end of
    // a failed run), rather than emptied on opening. Per object that saves
    // what file systems make costly: emptying a freshly written file has ext4
    // write it out first (its guard against zero-length files after a
    // crash), and deleting and creating one per object has it search for
    // inodes it may reuse.
    std::FILE* staging = std::fopen(stagingFileName, "r+b");
    if (staging == nullptr) {
        staging = std::fopen(stagingFileName, "wb");
    }
    if (staging == nullptr) {
        fail_run(statusStagingFailed, textStagingFailed, stagingFileName);
    }
    for (unsigned char byte : chunkTemplate) {
        put_byte(staging, byte);
    }
    write_u32be(staging, vertexCount * 12u);  // PNTS size, modulo 2^32
    return staging;
}

void write_point(std::FILE* staging, Point point) {
    write_f32be(staging, point.x);
    write_f32be(staging, point.y);
    write_f32be(staging, point.z);
}

void begin_polygons(std::FILE* staging, std::uint32_t primitiveCount) {
    write_u32be(staging, polsChunkId);
    // Placeholder for the POLS size: the real size is known only once every
    // primitive is decoded, and the copy into the object file puts it in.
    write_u32be(staging, primitiveCount);
}

std::uint32_t write_polygon(std::FILE* staging, CornerList corners, std::uint32_t polsByteCount) {
    if (corners.cornerCount == 0) {
        return polsByteCount;  // sprites leave no record
    }
    write_u16be(staging, corners.cornerCount);
    for (std::uint32_t i = 1; i <= corners.cornerCount; ++i) {
        write_u16be(staging, corners.corners[i - 1]);
    }
    write_u16be(staging, defaultSurface);
    return polsByteCount + 2 * corners.cornerCount + 4;
}

void close_staging(std::FILE* staging) {
    // A write that failed (a full disk, a file size limit) leaves the error
    // flag set; the close writes out the buffer and can fail on its own.
    bool failed = !cut_at_position(staging);
    failed = std::ferror(staging) != 0 || failed;
    failed = std::fclose(staging) != 0 || failed;
    if (failed) {
        fail_run(statusWriteFailed, textWriteFailed, stagingFileName);
    }
}

void abandon_staging(std::FILE* staging) {
    cut_at_position(staging);
    std::fclose(staging);
}

}  // namespace kesparo
