// The .glb file: its 12-byte header, the JSON chunk, measured first and
// then written, and the binary chunk, streamed primitive by primitive with
// one walk of the object's packets each.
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

// One corner as the group's buffer view interleaves it: position, normal
// (lit triangles), colour, texture coordinates (textured).
void put_corner(std::FILE* out, const Corner& corner, GroupKey key) {
    put_vec3(out, corner.position);
    if (!key.line && !key.unlit) {
        put_vec3(out, corner.normal);
    }
    put_vec3(out, corner.colour);
    if (key.textured) {
        put_float(out, corner.u);
        put_float(out, corner.v);
    }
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
        if (!face_key(face, key) || find_group(stats.groups, first, key) != g) {
            continue;
        }
        const FaceCorners corners = face_corners(face, tables);
        for (std::uint32_t i = 0; i < corners.count; ++i, ++met) {
            if (met < counted) {
                put_corner(out, corners.corners[i], key);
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

std::uint64_t buffer_bytes(const ModelStats& stats) {
    std::uint64_t bytes = 0;
    for (const GroupStats& group : stats.groups) {
        bytes += group.corners * group_stride(group.key);
    }
    return bytes;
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
    const ModelStats stats = count_model(tmd, header.objectCount, options.scale);
    const std::uint64_t bufferBytes = buffer_bytes(stats);  // whole floats: a multiple of 4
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
        if (!write_binary(tmd, out, stats, options.scale)) {
            return GltfFault::modelChanged;
        }
    }
    // A byte the stream refused leaves its error flag set.
    return std::fflush(out) != 0 || std::ferror(out) != 0 ? GltfFault::writeFailed : GltfFault::none;
}

}  // namespace kesparo
