// TMD reader: little-endian byte readers, the file header, the object table,
// vertex decoding, and the primitive packets two ways: by the fixed widths
// the converter steps, and by their own lengths in the layout real files
// follow.
//
// Every function reads an open binary stream that the caller owns, one byte at
// a time through the stream's buffer, and positions it only by absolute seeks.
// A byte the stream cannot deliver (end of file or a read error) reads as -1,
// so a read past the end yields a defined value instead of an overrun. The
// reader prints nothing and ends nothing: it says what it found (a header
// check, a packet kind, whether a block lies inside the file), and the caller
// decides what that means for the run.
#ifndef KESPARO_TMD_H
#define KESPARO_TMD_H

#include <cstdint>
#include <cstdio>

#include "geometry.h"

namespace kesparo {

// The 12-byte file header: id, flags and objectCount, in that order, each
// 32 bits little-endian.
struct TmdHeader {
    std::uint32_t id;           // tmdId for a TMD file
    std::uint32_t flags;        // bit 0: offsets are memory addresses
    std::uint32_t objectCount;  // entries in the object table
};

// The header tests, in the order they are made: the first that fails counts.
enum class HeaderCheck { accepted, notTmd, memoryAddresses, noObjects };

// One record of the object table, as stored in its 28 bytes: vertexOffset,
// vertexCount, normalOffset, normalCount, primitiveOffset, primitiveCount,
// scaleExponent. The converter never uses the normal block; the extractor
// checks and copies it.
struct ObjectEntry {
    std::uint32_t vertexOffset;     // from the start of the object table
    std::uint32_t vertexCount;
    std::uint32_t primitiveOffset;  // from the start of the object table
    std::uint32_t primitiveCount;
    std::int32_t scaleExponent;
    float scaleFactor;              // 2 to the power scaleExponent
    std::uint32_t normalOffset = 0;  // from the start of the object table
    std::uint32_t normalCount = 0;
};

// A vertex record's three coordinates as stored, each a signed 16-bit value.
struct TmdVertex {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
};

// The four bytes that open every primitive packet.
struct PrimitiveHeader {
    std::uint32_t outLength;  // the size of the drawing packet it makes, in words; no walk steps by it
    std::uint32_t inLength;   // the packet's own size in words past the header: the converter's walk
                              // never steps by it, the walk by own lengths does
    std::uint32_t flag;
    std::uint32_t mode;
};

enum class PacketKind { quadrilateral, triangle, line, sprite, undefined };

// What the flag and mode bytes say a packet holds, in bytes stepped over.
// Only the vertex indices are read.
struct PacketLayout {
    PacketKind kind;
    std::uint32_t cornerCount;        // 4, 3, 2, or 0 for a sprite or an undefined packet
    std::int64_t frontBlock;          // colours or texture coordinates in front of the indices
    std::int64_t normalBeforeFirst;   // a normal index before the first vertex index
    std::int64_t normalBeforeLater;   // a normal index before each further vertex index
    std::int64_t trailingPad;         // after the last index
};

// One packet as the walk read it.
struct Primitive {
    PrimitiveHeader header;
    PacketLayout layout;
    CornerList corners;  // empty for a sprite or an undefined packet
};

// Where a packet's vertex indices stand in the layout real files follow,
// which the packet's own length gives: 4 + 4 * words bytes.
struct LengthLayout {
    PacketKind kind;            // from the code in mode bits 5-7; undefined for no primitive
    std::uint32_t cornerCount;  // 4, 3, 2, or 0 for a sprite
    std::uint32_t words;        // the inLength the layout has
    std::uint32_t vertexAt[4];  // packet offsets of the vertex indices (a sprite's one vertex at [0])
    std::uint32_t colourAt;     // packet offset of the first colour word; 0 where there is none
    std::uint32_t colourCount;  // colour words: 0, 1, or one per corner
    std::uint32_t normalAt[4];  // packet offsets of the normal indices
    std::uint32_t normalCount;  // normal indices: 0 (unlit, lines, sprites), 1 (lit flat), or one per corner
    std::uint32_t textureAt;    // packet offset of the first texture word; 0 where there is none
};

// Why a packet walked by its own length is not one.
enum class LengthFault {
    none,
    noPrimitive,  // code 0 or 4-7
    flagBits,     // flag bits 3-7 set
    wrongLength,  // inLength differs from the layout's
    pastEnd,      // the packet runs past the bytes there are
};

// One packet walked by its own length.
struct LengthPacket {
    PrimitiveHeader header;
    LengthLayout layout;
    LengthFault fault;
    std::int64_t bytes;           // 4 + 4 * inLength
    CornerList corners;           // vertex indices as stored (quadrilaterals in strip order)
    std::uint32_t highestVertex;  // the largest vertex index it names (a sprite's too)
};

// A colour word's first three bytes.
struct PacketColour {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// One packet decoded whole by its own length: everything its bytes say,
// each list as many entries long as its count (the rest zero).
struct PacketFace {
    LengthFault fault;          // none: the fields below hold the packet
    PacketKind kind;
    std::int64_t bytes;         // 4 + 4 * inLength
    std::uint32_t cornerCount;  // 4, 3, 2, or 0 for a sprite
    std::uint16_t vertices[4];  // as stored: a quadrilateral's in strip order 0 1 2 3
    std::uint32_t normalCount;  // 0, 1 (one for the whole face) or cornerCount
    std::uint16_t normals[4];
    std::uint32_t colourCount;  // 0, 1 (one for the whole face) or cornerCount
    PacketColour colours[4];
    bool textured;              // polygons with mode bit 2, and every sprite
    std::uint8_t u[4];          // per corner (a sprite's one at [0])
    std::uint8_t v[4];
    std::uint16_t texturePage;  // the page value of the second texture word (a sprite's after its vertex)
    std::uint16_t clut;         // the palette value of the first texture word
    bool unlit;                 // flag bit 0: light source calculation off
    bool doubleSided;           // flag bit 1
    bool gradation;             // flag bit 2
    bool gouraud;               // mode bit 4 on polygons and lines
    bool semiTransparent;       // mode bit 1
};

// The id a TMD file's header opens with.
inline constexpr std::uint32_t tmdId = 0x41;

// Sizes of the on-disk records.
inline constexpr std::int64_t tmdHeaderSize = 12;
inline constexpr std::int64_t objectEntrySize = 28;
inline constexpr std::int64_t tmdVertexSize = 8;
inline constexpr std::int64_t primitiveHeaderSize = 4;

// Every function below is safe on untrusted bytes: none reads outside the
// buffers it is given, none loops longer than the bytes there are, and no
// count or offset a file states makes one allocate.

// byte_reader.cpp
// The next byte, 0-255, or -1 when the stream has none to give.
int read_byte(std::FILE* tmd);
// Two bytes, least significant first; a missing byte enters the sum as -1.
std::int32_t read_u16le(std::FILE* tmd);
// The low 16 bits of read_u16le(), sign-extended: -32768 to 32767.
std::int32_t read_s16le(std::FILE* tmd);
// Four bytes, least significant first, summed modulo 2^32 with a missing
// byte as -1: four missing bytes give 0xFEFEFEFF.
std::uint32_t read_u32le(std::FILE* tmd);
// The same numbers from bytes already in memory, at bytes[0] onward; the
// caller vouches for 2 or 4 readable bytes.
std::uint32_t bytes_u16le(const std::uint8_t* bytes);
std::uint32_t bytes_u32le(const std::uint8_t* bytes);

// tmd_object.cpp
// The 12 bytes at the stream's position (the caller seeks to 0 first),
// each field as read_u32le() gives it, so a field the file cuts short is
// never 0 and never the id.
TmdHeader read_tmd_header(std::FILE* tmd);
// The header from the tmdHeaderSize bytes in memory at bytes[0] onward,
// which the caller vouches for.
TmdHeader decode_tmd_header(const std::uint8_t* bytes);
// The header as stored, into the tmdHeaderSize bytes at out[0] onward.
void encode_tmd_header(TmdHeader header, std::uint8_t* out);
// The first header test that fails, or accepted: the converter's rule,
// which every reader of a header starts from.
HeaderCheck check_tmd_header(TmdHeader header);
// The file's length in bytes, or 0 when it cannot be taken; leaves the
// stream at its end.
std::int64_t tmd_length(std::FILE* tmd);
// The file offset of a block, whose stored offset counts from the start of
// the object table. Never overflows: at most 2^32 - 1 + 12.
std::int64_t block_position(std::uint32_t storedOffset);
// Whether the whole 28-byte entry of object objectNumber (counted from 1,
// as every object number here is) lies inside a file of tmdLength bytes.
bool object_entry_in_file(std::uint32_t objectNumber, std::int64_t tmdLength);
// Whether the entry's whole vertex block lies inside the file.
bool vertex_block_in_file(ObjectEntry entry, std::int64_t tmdLength);
// True once a read has met the end of the file or a read error since the
// last seek: some byte read as missing.
bool read_past_end(std::FILE* tmd);
// 2 to the power scaleExponent in single precision, for every exponent:
// +0 far below the range, +infinity above it.
float scale_factor(std::int32_t scaleExponent);
// One object-table entry from the objectEntrySize bytes in memory at
// bytes[0] onward, which the caller vouches for.
ObjectEntry decode_object_entry(const std::uint8_t* bytes);
// The entry as stored, into the objectEntrySize bytes at out[0] onward;
// decode_object_entry() gives it back (scaleFactor is not stored, but
// follows from scaleExponent).
void encode_object_entry(ObjectEntry entry, std::uint8_t* out);
// The entry of object objectNumber (from 1), sought from the start of the
// table wherever the stream stands. The caller checks object_entry_in_file()
// first; a byte past the end reads as 0xFF.
ObjectEntry read_object_entry(std::FILE* tmd, std::uint32_t objectNumber);
// Puts the stream at the entry's first vertex record.
void seek_vertices(std::FILE* tmd, ObjectEntry entry);
// One vertex record as stored, and the same decoded: scaled, y flipped.
// Missing bytes read as read_s16le() gives them; read_past_end() tells.
TmdVertex read_tmd_vertex(std::FILE* tmd);
Point decode_vertex(TmdVertex vertex, float scaleFactor);
Point read_vertex(std::FILE* tmd, float scaleFactor);

// primitive.cpp
// Puts the stream at the entry's first packet header.
void seek_primitives(std::FILE* tmd, ObjectEntry entry);
// The four header bytes; a missing one reads as 0xFF, so a header cut short
// is an undefined packet.
PrimitiveHeader read_primitive_header(std::FILE* tmd);
// The converter's widths for any flag and mode byte (only their low 8 bits
// are looked at).
PacketLayout packet_layout(std::uint32_t flag, std::uint32_t mode);
// Bytes the walk takes for a packet of this layout, header included: 4 for
// an undefined packet.
std::int64_t packet_bytes(PacketLayout layout);
// The bytes a packet's inLength says it holds, header included: 4 to 1024.
std::int64_t packet_length_bytes(PrimitiveHeader header);
// A quadrilateral's corners, stored in strip order 0 1 2 3, in the order a
// polygon's loop takes them: 0 1 3 2. Any other list comes back as it is.
CornerList loop_order(CornerList strip);
// Steps through the packet body of this layout after its header, reading
// exactly packet_bytes() - 4 bytes; gives the vertex indices in loop order.
CornerList read_corners(std::FILE* tmd, PacketLayout layout);
// One whole packet: its header, and for a defined kind everything the layout
// takes. An undefined packet is left right after its header.
Primitive read_primitive(std::FILE* tmd);

// mapped.cpp
// A file whose flags have bit 0 set stores memory addresses where others
// store offsets from the object table. One object's three blocks as stored
// there, with their counts.
struct MappedEntry {
    std::uint32_t vertexAddress;
    std::uint32_t vertexCount;
    std::uint32_t normalAddress;
    std::uint32_t normalCount;
    std::uint32_t primitiveAddress;
    std::uint32_t primitiveCount;
};
struct MappedTable {
    bool found;             // some block holds something, and the table fits below it
    std::uint32_t address;  // where the object table stood
};
inline constexpr std::uint64_t noBlockAddress = UINT64_MAX;
// The most a model may hold, as the most used TMD viewer has it: the
// limits kesparo-extract's scan holds a model to, and kesparo-inspect's
// diagnosis of a file saved from memory with it.
inline constexpr std::uint32_t maxObjects = 10000;
inline constexpr std::uint32_t maxVertices = 20000;
inline constexpr std::uint32_t maxNormals = 20000;
inline constexpr std::uint32_t maxPackets = 10000;
// A model saved from the console's memory stands where the game had it:
// its object table in main RAM (KSEG0, up to the 8 MB of a development
// unit), and every block behind the table within it.
inline constexpr std::uint64_t mainRamStart = 0x80000000u;
inline constexpr std::uint64_t mainRamEnd = 0x80800000u;
// The lowest address so far among blocks with a nonzero count, starting
// from noBlockAddress; a block with a count of 0 is not looked at.
std::uint64_t lower_block_address(std::uint64_t lowest, std::uint32_t address, std::uint32_t count);
// The same over one object's three blocks.
std::uint64_t lowest_block_address(MappedEntry entry, std::uint64_t lowest);
// The same for an entry as read_object_entry() or decode_object_entry()
// gives it, its offsets taken as the addresses they are in such a file.
std::uint64_t lowest_block_address(ObjectEntry entry, std::uint64_t lowest);
// The object table's address: the lowest block address of all the objects
// less 28 bytes per object, as files put the first block right after the
// table.
MappedTable mapped_table_address(std::uint64_t lowestBlockAddress, std::uint32_t objectCount);

// length_walk.cpp
// Where the vertex indices stand in a packet of this flag and mode, in the
// layout real files follow.
LengthLayout length_layout(std::uint32_t flag, std::uint32_t mode);
// The packet's bytes in that layout, header included.
std::int64_t length_layout_bytes(LengthLayout layout);
// One packet from bytes in memory, of which `available` (0 or more) are
// there; nothing past them is read, and a packet they cut short is pastEnd.
LengthPacket decode_length_packet(const std::uint8_t* bytes, std::int64_t available);
// The same packet's step in a walk: whether it is valid (no fault), its
// bytes, the largest vertex index it names, and whether the converter's
// fixed widths (packet_layout) take exactly its bytes; the walk's fast
// path, looking up the layouts of the eight flags and every mode in a
// table.
struct LengthStep {
    bool valid;
    std::uint32_t bytes;
    std::uint32_t highestVertex;
    bool fixedWidth;
};
LengthStep step_length_packet(const std::uint8_t* bytes, std::int64_t available);
// Up to count packets stepped one after another from bytes, while each lies
// whole in the `available` bytes: the same steps in one call, for a walk
// over bytes that lie together. cut: the run stopped at a packet the bytes
// do not hold whole (which may still be valid past them); otherwise at
// count packets, or at the first that is not valid (fewer than count).
struct LengthRun {
    std::uint32_t packets;  // valid packets stepped
    std::uint64_t bytes;
    std::uint32_t highestVertex;
    bool fixedWidths;
    bool cut;
};
LengthRun step_length_packets(const std::uint8_t* bytes, std::size_t available, std::uint32_t count);
// The packet at the stream's position, read by its own length: at most
// 1024 bytes are read, and the stream is left after them.
LengthPacket read_length_packet(std::FILE* tmd);
// One packet decoded whole, from bytes in memory as decode_length_packet()
// reads them (the same faults), and from the stream as read_length_packet()
// reads it.
PacketFace decode_packet_face(const std::uint8_t* bytes, std::int64_t available);
PacketFace read_packet_face(std::FILE* tmd);

}  // namespace kesparo

#endif
