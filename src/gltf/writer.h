// The glTF writer's own declarations, shared by its files and by nothing outside
// src/gltf: what one walk of the packets learns, and the corners a face
// becomes (model.cpp), the JSON chunk (json.cpp) and the file (glb.cpp).
#ifndef KESPARO_GLTF_WRITER_H
#define KESPARO_GLTF_WRITER_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "gltf/gltf.h"
#include "tmd/tmd.h"

namespace kesparo {

struct Vec3 {
    float x;
    float y;
    float z;
};

// What faces share one primitive: lines or triangles, the material (light
// calculation off, double-sided), and for textured faces the page and CLUT
// values, unless the object has too many pairs (mixed).
struct GroupKey {
    bool line;
    bool unlit;
    bool doubleSided;
    bool textured;
    bool mixed;
    std::uint16_t page;
    std::uint16_t clut;
};

// One primitive as the first walk counts it.
struct GroupStats {
    GroupKey key;
    std::uint32_t object;    // from 1
    std::uint64_t corners;   // 3 per triangle, 2 per line
    Vec3 low;                // the bounds of its positions, as written
    Vec3 high;
};

// The whole model as the first walk saw it: the groups of every object in
// object order, each object's in the order its faces first met them.
struct ModelStats {
    std::uint32_t objects;
    std::deque<GroupStats> groups;  // grows without copying: its peak is its size
    std::uint32_t materialsUsed;  // bit unlit * 2 + doubleSided for each material some face takes
};

// An object's vertex and normal records as the faces use them: positions
// in metres on glTF's axes, normals turned and of unit length (a zero one
// stays zero).
struct ObjectTables {
    ObjectEntry entry;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

// One corner as written.
struct Corner {
    Vec3 position;
    Vec3 normal;
    Vec3 colour;
    float u;
    float v;
};

// What a face becomes: two corners for a line, three per triangle.
struct FaceCorners {
    std::uint32_t count;
    Corner corners[6];
};

// Page and CLUT pairs of one object that get primitives of their own.
inline constexpr std::uint32_t mostTexturePairs = 16;

// model.cpp
// The object's entry and the records its indices can reach (at most 65536
// of each block).
ObjectTables read_object_tables(std::FILE* tmd, std::uint32_t object, double scale);
// Puts the stream at the object's first packet; false when the primitive
// block starts past the end of the file (a memory stream cannot seek
// there), so that the object has no packets to walk.
bool seek_object_packets(std::FILE* tmd, const ObjectTables& tables);
// The group a face's key belongs to among groups[first..] (one object's),
// or groups.size() when it has none yet: the exact key, else, for a
// textured face, the object's mixed group of its material.
std::size_t find_group(const std::deque<GroupStats>& groups, std::size_t first, GroupKey key);
// The key of a valid face; whether it is drawn at all (sprites are not).
bool face_key(const PacketFace& face, GroupKey& key);
// The corners of a face, in glTF's winding; count 0 when it names a
// vertex past the object's block.
FaceCorners face_corners(const PacketFace& face, const ObjectTables& tables);
// The first walk over every object (objects past the end of the file or
// of the table are not there).
ModelStats count_model(std::FILE* tmd, std::uint32_t objects, double scale);
// Bytes one corner of the group takes in the binary chunk.
std::uint32_t group_stride(GroupKey key);

// json.cpp
// The JSON chunk's text; with `out` nullptr only measured. Gives its length
// in bytes, unpadded; a byte the stream refuses leaves its error flag set.
struct JsonText {
    std::FILE* out;
    std::uint64_t length;
};
void write_json(JsonText& text, const ModelStats& stats, const GltfOptions& options, std::uint64_t bufferBytes);

// glb.cpp
// A float's four bytes, least significant first.
void put_float(std::FILE* out, float value);
void put_u32(std::FILE* out, std::uint32_t value);

}  // namespace kesparo

#endif
