// TMD reader: little-endian byte readers, the file header, the object table,
// vertex decoding and the walk through primitive packets.
//
// Every function reads an open binary stream that the caller owns, one byte at
// a time through the stream's buffer, and positions it only by absolute seeks.
// A byte the stream cannot deliver (end of file or a read error) reads as -1,
// so a read past the end yields a defined value instead of an overrun. The
// header tests end the run through fail_run() with statuses 2 to 4, an
// undefined primitive with status 6. The checks that an object's entry and
// blocks lie inside the file are the caller's to act on.
#ifndef KESPARO_TMD_H
#define KESPARO_TMD_H

#include <cstdint>
#include <cstdio>

namespace kesparo {

// One record of the object table, without the two normal fields, which the
// converter never uses.
struct ObjectEntry {
    std::uint32_t vertexOffset;     // from the start of the object table
    std::uint32_t vertexCount;
    std::uint32_t primitiveOffset;  // from the start of the object table
    std::uint32_t primitiveCount;
    std::int32_t scaleExponent;
    float scaleFactor;              // 2 to the power scaleExponent
};

// One decoded vertex, already scaled and with the vertical axis flipped.
struct Point {
    float x;
    float y;
    float z;
};

// One decoded primitive: 0, 2, 3 or 4 vertex indices in output order.
struct CornerList {
    std::uint32_t cornerCount;
    std::uint16_t corners[4];
};

// Sizes of the on-disk records.
inline constexpr std::int64_t tmdHeaderSize = 12;
inline constexpr std::int64_t objectEntrySize = 28;
inline constexpr std::int64_t tmdVertexSize = 8;

// byte_reader.cpp
int read_byte(std::FILE* tmd);
std::int32_t read_u16le(std::FILE* tmd);
std::int32_t read_s16le(std::FILE* tmd);
std::uint32_t read_u32le(std::FILE* tmd);
void skip_bytes(std::FILE* stream, std::int64_t count);

// tmd_object.cpp
std::uint32_t read_tmd_header(std::FILE* tmd, const char* tmdName);
std::int64_t tmd_length(std::FILE* tmd);
bool object_entry_in_file(std::uint32_t objectNumber, std::int64_t tmdLength);
bool vertex_block_in_file(ObjectEntry entry, std::int64_t tmdLength);
// True once a read has met the end of the file or a read error since the
// last seek: some byte read as missing.
bool read_past_end(std::FILE* tmd);
float scale_factor(std::int32_t scaleExponent);
ObjectEntry read_object_entry(std::FILE* tmd, std::uint32_t objectNumber);
void seek_vertices(std::FILE* tmd, ObjectEntry entry);
Point read_vertex(std::FILE* tmd, float scaleFactor);

// primitive.cpp
void seek_primitives(std::FILE* tmd, ObjectEntry entry);
CornerList read_primitive(std::FILE* tmd, std::uint32_t primitiveNumber);

}  // namespace kesparo

#endif
