// glTF writer: one TMD model as a glTF 2.0 binary file (.glb), for any
// program that has the model's bytes in a seekable stream.
//
// The model is read as the stream holds it from byte 0 (a TMD file with
// offsets from its object table, as kesparo-extract carves models and
// makes their convertible copies), its packets by their own lengths (as
// real files lay them out, the walk decode_packet_face() takes), so a model
// that the converter's fixed widths stop on still gets its file. The file:
//
// - One scene with one root node named after the model; its children are
//   the TMD's objects in order, "object 1", "object 2" and on, each with
//   its mesh, all in the model's one frame. An object with no polygons or
//   lines has a node without a mesh.
// - Positions in metres: TMD units x 2^scaleExponent (the object entry's)
//   / 256 x the caller's scale, turned to glTF's axes as (x, -y, -z), a
//   rotation, so nothing is mirrored. A value past single precision's range
//   is held at its largest finite value.
// - Every face keeps corners of its own (no index accessors, no corner
//   shared between faces): a triangle is its three corners, a
//   quadrilateral, stored in strip order 0 1 2 3, is the two triangles the
//   console draws, (0, 1, 2) and (1, 3, 2). Faces are written wound the
//   other way round from the TMD's corner order, so the console's front
//   side is glTF's counter-clockwise front. Lines are a LINES primitive;
//   sprites are left out.
// - Per object, faces are grouped into primitives by material (light
//   calculation off: KHR_materials_unlit; double-sided: doubleSided true)
//   and, for textured ones, by texture page and CLUT value, which the
//   primitive's extras hold ("texturePage", "clut"). Past 16 page and CLUT
//   pairs in one object, further textured faces of a material share one
//   primitive without them, except those of covered pairs (below), which
//   always get their own. Lines are always unlit (they carry no normals).
// - COLOR_0: the packet's colour words / 255, one for the face or one per
//   corner; white where the packet has none (lit textured polygons).
//   NORMAL on lit faces: the normal the packet names, unit length, axes
//   turned; a zero normal, or an index past the normal block, gives the
//   face's own normal. TEXCOORD_0 on textured faces: u / 256, v / 256.
// - Textures, when the caller gives video memory: each pair of
//   list_texture_uses() that texture_covered() finds held gets an image,
//   its texel box (uLow..uHigh x vLow..vHigh) read as read_texel() reads
//   it and turned to RGBA by colour_to_rgba(), stored as a PNG in the
//   binary chunk after the corners (a buffer view each, padded to a whole
//   word); a texture over it with one sampler (NEAREST, CLAMP_TO_EDGE);
//   and a material per light and sides it is used with, the image its
//   baseColorTexture, alphaMode MASK (a 0x0000 texel is not drawn). Those
//   faces' TEXCOORD_0 is the centre of texel (u, v) in the image,
//   (u - uLow + 0.5) / width, so nearest sampling reads the texel the
//   console reads at the corner; their COLOR_0 is the console's modulation,
//   colour / 128, held at 1 (it cannot brighten); without a colour word
//   (lit), 1. Uncovered pairs are written as without video memory.
// - A packet that is not valid by its own length ends its object's packets
//   (as it would end a walk of the console's); a face naming a vertex past
//   the object's vertex block is left out.
//
// Memory stays flat whatever the model's size: the packets are walked
// twice (counts and bounds first, so that the JSON chunk, written first,
// has its lengths; then once per primitive to stream its corners), the
// vertex and normal blocks an object's indices reach (at most 65536 each)
// are held while it is written, and the counts take a few dozen bytes per
// primitive; each image is decoded and deflated twice (measured for the
// JSON chunk, then written), a row of texels at a time, so no picture is
// held. Every multi-byte value is written a byte at a time, and
// numbers are formatted without the locale, so the bytes are the same on
// every system.
#ifndef KESPARO_GLTF_H
#define KESPARO_GLTF_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tim/tim.h"

namespace kesparo {

enum class GltfFault {
    none,
    notTmd,          // the header is not a TMD header with offsets from its object table
    tooManyObjects,  // more than maxObjects objects
    tooLarge,        // the .glb would pass the 4 GiB its 32-bit lengths reach
    writeFailed,     // the output stream refused a byte
    modelChanged,    // the model's stream gave other packets on the second walk than on the first:
                     // what was written does not hold what its JSON says
};

// What the caller chooses: the root node's name (UTF-8; bytes that are not
// valid UTF-8 read as the Latin-1 characters of their numbers) and the
// factor every position is multiplied by (--scale).
struct GltfOptions {
    std::string modelName;
    double scale = 1.0;
    // The video memory the model's textures are read from (tim/tim.h), the
    // caller's TIMs placed in it; nullptr: none, and faces keep their colours.
    const VideoMemory* textures = nullptr;
};

// One texture page and CLUT pair the model's textured faces name, and the
// texels they reach in it (inclusive bounds of their u and v).
struct TextureUse {
    std::uint16_t page;  // the packets' texture page value (TSB)
    std::uint16_t clut;  // their CLUT value (CBA)
    std::uint8_t uLow;
    std::uint8_t vLow;
    std::uint8_t uHigh;
    std::uint8_t vHigh;
};
inline constexpr std::size_t mostTextureUses = 256;

// The pairs the model's drawn textured faces (polygons, not sprites) name,
// in the order they are first met, at most mostTextureUses (further pairs
// are left out); read by the same walk write_gltf() makes. Empty when the
// stream holds no model write_gltf() takes.
std::vector<TextureUse> list_texture_uses(std::FILE* tmd);
// The video memory the use reads: its page's words its texels reach, and
// its CLUT (none for a 15-bit page).
VramArea texture_use_area(TextureUse use);
VramArea texture_use_clut_area(TextureUse use);
// Whether the memory holds the use's texture: every word of both areas
// placed, and a page mode that is not the reserved one.
bool texture_covered(const VideoMemory& memory, TextureUse use);

// Writes the model in `tmd` as a .glb to `out` from its current position;
// nothing is written when the model is refused before the first byte
// (notTmd, tooManyObjects, tooLarge); after writeFailed or modelChanged the
// bytes written are not a whole file. The caller opens and closes both
// streams and makes the file safe (written under a temporary name).
GltfFault write_gltf(std::FILE* tmd, const GltfOptions& options, std::FILE* out);

}  // namespace kesparo

#endif
