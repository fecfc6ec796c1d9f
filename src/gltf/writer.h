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
// values, unless the object has too many pairs (mixed). A pair the
// caller's video memory covers is imaged: its faces take the texture
// image of that pair (ModelStats::images[image]) and never share a mixed
// group.
struct GroupKey {
    bool line;
    bool unlit;
    bool doubleSided;
    bool textured;
    bool mixed;
    bool imaged;
    std::uint16_t page;
    std::uint16_t clut;
    std::uint32_t image;
};

// One primitive as the first walk counts it.
struct GroupStats {
    GroupKey key;
    std::uint32_t object;    // from 1
    std::uint64_t corners;   // 3 per triangle, 2 per line
    Vec3 low;                // the bounds of its positions, as written
    Vec3 high;
};

// A material with a texture: its bit as in materialsUsed, and its image.
struct TexturedMaterial {
    std::uint32_t bit;
    std::uint32_t image;
};

// The whole model as the first walk saw it: the groups of every object in
// object order, each object's in the order its faces first met them.
struct ModelStats {
    std::uint32_t objects;
    std::deque<GroupStats> groups;  // grows without copying: its peak is its size
    std::uint32_t materialsUsed;  // bit unlit * 2 + doubleSided for each untextured material some face takes
    std::vector<TextureUse> images;  // the covered pairs, one image each (at most mostTextureUses)
    std::vector<std::uint64_t> imageBytes;  // each image's PNG, in bytes
    std::vector<TexturedMaterial> texturedMaterials;  // in the order faces first take them
};

// An object's vertex and normal records as the faces use them: positions
// in metres on glTF's axes, normals turned and of unit length (a zero one
// stays zero).
struct ObjectTables {
    ObjectEntry entry;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

// One corner as written, and the packet's own texel and colour bytes
// (128 each where it has no colour) that an imaged group writes instead.
struct Corner {
    Vec3 position;
    Vec3 normal;
    Vec3 colour;
    float u;
    float v;
    std::uint8_t texelU;
    std::uint8_t texelV;
    std::uint8_t shade[3];
};

// What a face becomes: two corners for a line, three per triangle.
struct FaceCorners {
    std::uint32_t count;
    Corner corners[6];
};

// Page and CLUT pairs of one object, not imaged, that get primitives of
// their own (imaged pairs always do: at most mostTextureUses a model).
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
// of the table are not there), with the covered pairs that get images.
ModelStats count_model(std::FILE* tmd, std::uint32_t objects, double scale, std::vector<TextureUse> images);
// Bytes one corner of the group takes in the binary chunk.
std::uint32_t group_stride(GroupKey key);

// textures.cpp
// The pairs of list_texture_uses() the memory covers; none without memory.
std::vector<TextureUse> covered_uses(std::FILE* tmd, const VideoMemory* memory);
// Marks a textured face's key imaged when its pair has an image.
void mark_image(GroupKey& key, const std::vector<TextureUse>& images);
// The texture coordinate of texel t in an image whose texels run from low
// to high: the texel's centre, so that nearest sampling reads texel t.
float image_texcoord(std::uint8_t t, std::uint8_t low, std::uint8_t high);
// The use's texel box decoded through its CLUT as a PNG; with out nullptr
// only measured. Gives its length in bytes (0 when zlib refused).
std::uint64_t write_texture_png(const VideoMemory& memory, TextureUse use, std::FILE* out);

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
