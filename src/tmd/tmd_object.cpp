// TMD header, object table and vertex blocks.
#include <cmath>

#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// Four bytes, least significant first.
void encode_u32le(std::uint32_t value, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
    }
}

}  // namespace

TmdHeader read_tmd_header(std::FILE* tmd) {
    // A short header reads each missing byte as -1, as read_u32le() sums
    // them: a field with no bytes left is 0xFEFEFEFF, one cut short has a top
    // byte of 0xFE or 0xFF. So an empty file fails the id test, a 4-byte file
    // holding only the id fails the flags test (bit 0 set), and a file cut
    // after a flags byte with bit 0 clear passes all three, its first entry
    // past the end.
    TmdHeader header{};
    header.id = read_u32le(tmd);
    header.flags = read_u32le(tmd);
    header.objectCount = read_u32le(tmd);
    return header;
}

TmdHeader decode_tmd_header(const std::uint8_t* bytes) {
    return TmdHeader{.id = bytes_u32le(bytes), .flags = bytes_u32le(bytes + 4), .objectCount = bytes_u32le(bytes + 8)};
}

void encode_tmd_header(TmdHeader header, std::uint8_t* out) {
    encode_u32le(header.id, out);
    encode_u32le(header.flags, out + 4);
    encode_u32le(header.objectCount, out + 8);
}

HeaderCheck check_tmd_header(TmdHeader header) {
    // In order, each on its own field: a file with a wrong id is never
    // looked at further.
    if (header.id != tmdId) {
        return HeaderCheck::notTmd;
    }
    if ((header.flags & 1u) != 0) {
        return HeaderCheck::memoryAddresses;  // offsets of a model loaded into memory
    }
    if (header.objectCount == 0) {
        return HeaderCheck::noObjects;
    }
    return HeaderCheck::accepted;
}

std::int64_t tmd_length(std::FILE* tmd) {
    if (!seek_to_end(tmd)) {
        return 0;
    }
    std::int64_t length = tell_position(tmd);
    return length < 0 ? 0 : length;
}

std::int64_t block_position(std::uint32_t storedOffset) {
    // Block offsets count from the start of the object table, right behind
    // the 12-byte header.
    return static_cast<std::int64_t>(storedOffset) + tmdHeaderSize;
}

bool object_entry_in_file(std::uint32_t objectNumber, std::int64_t tmdLength) {
    return tmdHeaderSize + objectEntrySize * static_cast<std::int64_t>(objectNumber) <= tmdLength;
}

bool vertex_block_in_file(ObjectEntry entry, std::int64_t tmdLength) {
    // 64-bit sums: neither the offset nor the count can wrap them.
    std::int64_t end = block_position(entry.vertexOffset) + tmdVertexSize * static_cast<std::int64_t>(entry.vertexCount);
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

ObjectEntry decode_object_entry(const std::uint8_t* bytes) {
    ObjectEntry entry{};
    entry.vertexOffset = bytes_u32le(bytes);
    entry.vertexCount = bytes_u32le(bytes + 4);
    entry.normalOffset = bytes_u32le(bytes + 8);
    entry.normalCount = bytes_u32le(bytes + 12);
    entry.primitiveOffset = bytes_u32le(bytes + 16);
    entry.primitiveCount = bytes_u32le(bytes + 20);
    std::uint32_t exponentBits = bytes_u32le(bytes + 24);  // scaleExponent, stored as 32 two's-complement bits
    // Two's-complement reinterpretation of the 32 bits, done arithmetically.
    entry.scaleExponent = exponentBits >= 0x80000000u
                              ? static_cast<std::int32_t>(exponentBits - 0x80000000u) - 0x7FFFFFFF - 1
                              : static_cast<std::int32_t>(exponentBits);
    entry.scaleFactor = scale_factor(entry.scaleExponent);
    return entry;
}

void encode_object_entry(ObjectEntry entry, std::uint8_t* out) {
    encode_u32le(entry.vertexOffset, out);
    encode_u32le(entry.vertexCount, out + 4);
    encode_u32le(entry.normalOffset, out + 8);
    encode_u32le(entry.normalCount, out + 12);
    encode_u32le(entry.primitiveOffset, out + 16);
    encode_u32le(entry.primitiveCount, out + 20);
    // scaleExponent as its 32 two's-complement bits: modulo 2^32, as the
    // conversion to unsigned is defined.
    encode_u32le(static_cast<std::uint32_t>(entry.scaleExponent), out + 24);
}

ObjectEntry read_object_entry(std::FILE* tmd, std::uint32_t objectNumber) {
    // Each entry is sought afresh; where the previous object left the stream
    // does not matter. The seek cannot fail: the input is a seekable file
    // and the offset is below 2^37, and a position past the end only makes
    // the reads there miss.
    seek_to(tmd, tmdHeaderSize + objectEntrySize * (static_cast<std::int64_t>(objectNumber) - 1));
    std::uint8_t bytes[objectEntrySize];
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(read_byte(tmd) & 0xFF);
    }
    return decode_object_entry(bytes);
}

void seek_vertices(std::FILE* tmd, ObjectEntry entry) {
    // Safe to drop the result, as in read_object_entry().
    seek_to(tmd, block_position(entry.vertexOffset));
}

TmdVertex read_tmd_vertex(std::FILE* tmd) {
    TmdVertex vertex{};
    vertex.x = read_s16le(tmd);
    vertex.y = read_s16le(tmd);
    vertex.z = read_s16le(tmd);
    skip_bytes(tmd, 2);  // two unused bytes end every vertex record
    return vertex;
}

Point decode_vertex(TmdVertex vertex, float scaleFactor) {
    // The divisors are single-precision constants. Dividing by a power of two
    // and multiplying by one only shifts the exponent, so the single rounding
    // at the end gives the same bits in any evaluation precision. The
    // negative divisor flips the vertical axis; a y of 0 becomes -0.0.
    const float unit = 32768.0f;
    float x = static_cast<float>(vertex.x);
    float y = static_cast<float>(vertex.y);
    float z = static_cast<float>(vertex.z);
    return Point{x / unit * scaleFactor, y / -unit * scaleFactor, z / unit * scaleFactor};
}

Point read_vertex(std::FILE* tmd, float scaleFactor) {
    return decode_vertex(read_tmd_vertex(tmd), scaleFactor);
}

}  // namespace kesparo
