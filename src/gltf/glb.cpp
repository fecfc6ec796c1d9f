// The .glb file: its 12-byte header, the JSON chunk, measured first and
// then written, and the binary chunk, streamed primitive by primitive with
// one walk of the object's packets each, then the texture images.
//
// Each image's PNG is deflated twice, once only measured (the JSON chunk,
// written first, holds its length) and once written, rather than held:
// memory stays one row of texels and zlib's state whatever the number of
// pairs, and deflate gives the same bytes for the same texels each time.
#include <bit>

#include "gltf/writer.h"
#include "platform.h"

namespace kesparo {

void put_u32(std::FILE* out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        put_byte(out, static_cast<int>((value >> shift) & 0xFFu));
    }
}

void put_float(std::FILE* out, float value) { put_u32(out, std::bit_cast<std::uint32_t>(value)); }

namespace {

// The ids of the file and of its two chunks: "glTF", "JSON", "BIN\0".
constexpr std::uint32_t glbMagic = 0x46546C67;
constexpr std::uint32_t jsonChunk = 0x4E4F534A;
constexpr std::uint32_t binaryChunk = 0x004E4942;

void put_vec3(std::FILE* out, Vec3 v) {
    put_float(out, v.x);
    put_float(out, v.y);
    put_float(out, v.z);
}

// The console's modulation, texel x colour / 128, as far as COLOR_0 (a
// factor of at most 1) reaches: a colour above 128 is held at 1.
float modulation(std::uint8_t shade) { return shade >= 128 ? 1.0f : shade / 128.0f; }

// One corner as the group's buffer view interleaves it: position, normal
// (lit triangles), colour, texture coordinates (textured); an imaged
// group's colour is the modulation and its coordinates the texel centres
// in the pair's image.
void put_corner(std::FILE* out, const Corner& corner, GroupKey key, const ModelStats& stats) {
    put_vec3(out, corner.position);
    if (!key.line && !key.unlit) {
        put_vec3(out, corner.normal);
    }
    if (key.imaged) {
        const TextureUse use = stats.images[key.image];
        put_vec3(out, Vec3{modulation(corner.shade[0]), modulation(corner.shade[1]), modulation(corner.shade[2])});
        put_float(out, image_texcoord(corner.texelU, use.uLow, use.uHigh));
        put_float(out, image_texcoord(corner.texelV, use.vLow, use.vHigh));
        return;
    }
    put_vec3(out, corner.colour);
    if (key.textured) {
        put_float(out, corner.u);
        put_float(out, corner.v);
    }
}

// Whether a face of the key belongs to group g: a group of one key takes
// exactly that key (keys are not repeated within an object); a mixed one
// the textured faces that have no group of their own.
bool joins_group(const std::deque<GroupStats>& groups, std::size_t first, std::size_t g, GroupKey key) {
    const GroupKey k = groups[g].key;
    if (!k.mixed) {
        return k.line == key.line && k.unlit == key.unlit && k.doubleSided == key.doubleSided &&
               k.textured == key.textured && k.page == key.page && k.clut == key.clut;
    }
    return find_group(groups, first, key) == g;
}

// Every corner of group g, one walk over its object's packets that keeps
// the faces the first walk put in it; false when the walk met other
// corners than the first walk counted (the stream gave other bytes).
bool write_group(std::FILE* tmd, std::FILE* out, const ObjectTables& tables, const ModelStats& stats,
                 std::size_t first, std::size_t g) {
    const std::uint32_t packets = seek_object_packets(tmd, tables) ? tables.entry.primitiveCount : 0;
    const std::uint64_t counted = stats.groups[g].corners;
    std::uint64_t met = 0;  // never more corners written than the JSON gives
    for (std::uint32_t packet = 0; packet < packets && met <= counted; ++packet) {
        const PacketFace face = read_packet_face(tmd);
        GroupKey key{};
        if (face.fault != LengthFault::none) {
            break;
        }
        if (!face_key(face, key)) {
            continue;
        }
        mark_image(key, stats.images);
        if (!joins_group(stats.groups, first, g, key)) {
            continue;
        }
        const FaceCorners corners = face_corners(face, tables);
        for (std::uint32_t i = 0; i < corners.count; ++i, ++met) {
            if (met < counted) {
                put_corner(out, corners.corners[i], key, stats);
            }
        }
    }
    return met == counted;
}

// The binary chunk; false when a second walk met other corners than the
// first, and the chunk does not hold what the JSON says.
bool write_binary(std::FILE* tmd, std::FILE* out, const ModelStats& stats, double scale) {
    for (std::size_t first = 0; first < stats.groups.size();) {
        const std::uint32_t object = stats.groups[first].object;
        const ObjectTables tables = read_object_tables(tmd, object, scale);
        std::size_t end = first;
        for (; end < stats.groups.size() && stats.groups[end].object == object; ++end) {
            if (!write_group(tmd, out, tables, stats, first, end)) {
                return false;
            }
        }
        first = end;
    }
    return true;
}

// The images after the corners, each padded with zeros to a whole word;
// false when one came out other than measured.
bool write_images(std::FILE* out, const ModelStats& stats, const VideoMemory* memory) {
    for (std::size_t i = 0; i < stats.images.size(); ++i) {
        if (write_texture_png(*memory, stats.images[i], out) != stats.imageBytes[i]) {
            return false;
        }
        for (std::uint64_t pad = stats.imageBytes[i]; pad % 4 != 0; ++pad) {
            put_byte(out, 0);
        }
    }
    return true;
}

std::uint64_t buffer_bytes(const ModelStats& stats) {
    std::uint64_t bytes = 0;
    for (const GroupStats& group : stats.groups) {
        bytes += group.corners * group_stride(group.key);
    }
    for (const std::uint64_t image : stats.imageBytes) {
        bytes += (image + 3) / 4 * 4;
    }
    return bytes;
}

// Each image's PNG measured; false when zlib refused one.
bool measure_images(ModelStats& stats, const VideoMemory* memory) {
    for (const TextureUse& use : stats.images) {
        stats.imageBytes.push_back(write_texture_png(*memory, use, nullptr));
        if (stats.imageBytes.back() == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

GltfFault write_gltf(std::FILE* tmd, const GltfOptions& options, std::FILE* out) {
    std::clearerr(tmd);  // what earlier readers of the stream met is not this walk's
    if (!seek_to(tmd, 0)) {
        return GltfFault::notTmd;
    }
    const TmdHeader header = read_tmd_header(tmd);
    if (check_tmd_header(header) != HeaderCheck::accepted) {
        return GltfFault::notTmd;
    }
    if (header.objectCount > maxObjects) {
        return GltfFault::tooManyObjects;
    }
    ModelStats stats = count_model(tmd, header.objectCount, options.scale, covered_uses(tmd, options.textures));
    if (!measure_images(stats, options.textures)) {
        return GltfFault::writeFailed;
    }
    const std::uint64_t bufferBytes = buffer_bytes(stats);  // whole floats and padded images: a multiple of 4
    JsonText measured{.out = nullptr, .length = 0};
    write_json(measured, stats, options, bufferBytes);
    const std::uint64_t jsonBytes = (measured.length + 3) / 4 * 4;
    const std::uint64_t total = 12 + 8 + jsonBytes + (bufferBytes != 0 ? 8 + bufferBytes : 0);
    if (total > UINT32_MAX) {
        return GltfFault::tooLarge;
    }
    put_u32(out, glbMagic);
    put_u32(out, 2);
    put_u32(out, static_cast<std::uint32_t>(total));
    put_u32(out, static_cast<std::uint32_t>(jsonBytes));
    put_u32(out, jsonChunk);
    JsonText text{.out = out, .length = 0};
    write_json(text, stats, options, bufferBytes);
    for (std::uint64_t pad = measured.length; pad < jsonBytes; ++pad) {
        put_byte(out, ' ');  // the JSON chunk is padded with spaces
    }
    if (bufferBytes != 0) {
        put_u32(out, static_cast<std::uint32_t>(bufferBytes));
        put_u32(out, binaryChunk);
        if (!write_binary(tmd, out, stats, options.scale) || !write_images(out, stats, options.textures)) {
            return GltfFault::modelChanged;
        }
    }
    // A byte the stream refused leaves its error flag set.
    return std::fflush(out) != 0 || std::ferror(out) != 0 ? GltfFault::writeFailed : GltfFault::none;
}

}  // namespace kesparo
