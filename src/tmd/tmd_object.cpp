// TMD header, object table and vertex blocks.
#include <cmath>

#include "driver/driver.h"
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

std::uint32_t read_tmd_header(std::FILE* tmd, const char* tmdName) {
    // The three tests run in order, each on its own field, so a file with a
    // wrong id is never looked at further. A short header reads missing bytes
    // as 0xFF: an empty file fails the id test, a 4-byte file holding only
    // the id fails the flags test.
    std::uint32_t id = read_u32le(tmd);  // TmdHeader.id
    if (id != 0x41u) {
        fail_run(statusNotTmd, textNotTmd, tmdName);
    }
    std::uint32_t flags = read_u32le(tmd);  // TmdHeader.flags
    if ((flags & 1u) != 0) {
        // Bit 0: offsets are absolute memory addresses of a loaded model.
        fail_run(statusMemoryAddresses, "%s", textMemoryAddresses);
    }
    std::uint32_t objectCount = read_u32le(tmd);  // TmdHeader.objectCount
    if (objectCount == 0) {
        fail_run(statusNoObjects, "%s", textNoObjects);
    }
    return objectCount;
}

std::int64_t tmd_length(std::FILE* tmd) {
    if (!seek_to_end(tmd)) {
        return 0;
    }
    std::int64_t length = tell_position(tmd);
    return length < 0 ? 0 : length;
}

bool object_entry_in_file(std::uint32_t objectNumber, std::int64_t tmdLength) {
    return tmdHeaderSize + objectEntrySize * static_cast<std::int64_t>(objectNumber) <= tmdLength;
}

bool vertex_block_in_file(ObjectEntry entry, std::int64_t tmdLength) {
    // 64-bit sums: neither the offset nor the count can wrap them.
    std::int64_t end = tmdHeaderSize + static_cast<std::int64_t>(entry.vertexOffset) +
                       tmdVertexSize * static_cast<std::int64_t>(entry.vertexCount);
    return end <= tmdLength;
}

bool read_past_end(std::FILE* tmd) {
    return read_failed(tmd);
}

float scale_factor(std::int32_t scaleExponent) {
    // ldexp is exact in double precision for every int exponent (it gives
    // +infinity or +0 where the double range ends), so the one rounding is the
    // conversion to single: exact down to 2^-149, +infinity from 2^128, and
    // +0 from 2^-150 (a tie, rounded to even).
    return static_cast<float>(std::ldexp(1.0, scaleExponent));
}

ObjectEntry read_object_entry(std::FILE* tmd, std::uint32_t objectNumber) {
    // Each entry is sought afresh; where the previous object left the stream
    // does not matter.
    seek_to(tmd, tmdHeaderSize + objectEntrySize * (static_cast<std::int64_t>(objectNumber) - 1));
    ObjectEntry entry{};
    entry.vertexOffset = read_u32le(tmd);  // ObjectEntry.vertexOffset
    entry.vertexCount = read_u32le(tmd);   // ObjectEntry.vertexCount
    skip_bytes(tmd, 8);                    // normalOffset, normalCount
    entry.primitiveOffset = read_u32le(tmd);  // ObjectEntry.primitiveOffset
    entry.primitiveCount = read_u32le(tmd);   // ObjectEntry.primitiveCount
    std::uint32_t exponentBits = read_u32le(tmd);  // ObjectEntry.scaleExponent
    // Two's-complement reinterpretation of the 32 bits, done arithmetically.
    entry.scaleExponent = exponentBits >= 0x80000000u
                              ? static_cast<std::int32_t>(exponentBits - 0x80000000u) - 0x7FFFFFFF - 1
                              : static_cast<std::int32_t>(exponentBits);
    entry.scaleFactor = scale_factor(entry.scaleExponent);
    return entry;
}

void seek_vertices(std::FILE* tmd, ObjectEntry entry) {
    // Block offsets count from the start of the object table, 12 bytes in.
    seek_to(tmd, static_cast<std::int64_t>(entry.vertexOffset) + tmdHeaderSize);
}

Point read_vertex(std::FILE* tmd, float scaleFactor) {
    // The divisors are single-precision constants. Dividing by a power of two
    // and multiplying by one only shifts the exponent, so the single rounding
    // at the end gives the same bits in any evaluation precision. The
    // negative divisor flips the vertical axis; a y of 0 becomes -0.0.
    const float unit = 32768.0f;
    float x = static_cast<float>(read_s16le(tmd));  // TmdVertex.x
    float y = static_cast<float>(read_s16le(tmd));  // TmdVertex.y
    float z = static_cast<float>(read_s16le(tmd));  // TmdVertex.z
    skip_bytes(tmd, 2);                             // pad
    return Point{x / unit * scaleFactor, y / -unit * scaleFactor, z / unit * scaleFactor};
}

}  // namespace kesparo
