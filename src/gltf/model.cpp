// The model as the glTF file needs it: each object's vertex and normal
// records on glTF's axes, the corners each face becomes, and the first walk
// that counts the primitives and their bounds.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "gltf/writer.h"
#include "platform.h"

namespace kesparo {

namespace {

// The most records of a block that 16-bit indices can name.
constexpr std::uint32_t mostIndexed = 65536;

float held(double value) {
    return static_cast<float>(std::fmax(-static_cast<double>(FLT_MAX), std::fmin(static_cast<double>(FLT_MAX), value)));
}

Vec3 unit_or_zero(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0 || !std::isfinite(length)) {
        return Vec3{0, 0, 0};
    }
    return Vec3{static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

bool is_zero(Vec3 v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The normal of a triangle a, b, c wound counter-clockwise seen from its
// front; straight up where it has no area.
Vec3 face_normal(Vec3 a, Vec3 b, Vec3 c) {
    const double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y,
                 uz = static_cast<double>(b.z) - a.z;
    const double vx = static_cast<double>(c.x) - a.x, vy = static_cast<double>(c.y) - a.y,
                 vz = static_cast<double>(c.z) - a.z;
    const Vec3 n = unit_or_zero(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
    return is_zero(n) ? Vec3{0, 1, 0} : n;
}

// Corner j of the face as stored: its vertex, and its normal, colour and
// texture coordinates, each from the one the face has or its own.
Corner stored_corner(const PacketFace& face, const ObjectTables& tables, std::uint32_t j) {
    Corner corner{};
    corner.position = tables.positions[face.vertices[j]];
    if (face.normalCount != 0) {
        const std::uint16_t index = face.normals[face.normalCount == 1 ? 0 : j];
        corner.normal = index < tables.normals.size() ? tables.normals[index] : Vec3{0, 0, 0};
    }
    corner.colour = Vec3{1, 1, 1};  // a lit textured polygon has no colour word: the texture as it is
    corner.shade[0] = corner.shade[1] = corner.shade[2] = 128;
    if (face.colourCount != 0) {
        const PacketColour c = face.colours[face.colourCount == 1 ? 0 : j];
        corner.colour = Vec3{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
        corner.shade[0] = c.r;
        corner.shade[1] = c.g;
        corner.shade[2] = c.b;
    }
    corner.u = face.u[j] / 256.0f;
    corner.v = face.v[j] / 256.0f;
    corner.texelU = face.u[j];
    corner.texelV = face.v[j];
    return corner;
}

// How many records of 8 bytes from a block's offset the file holds, up
// to its count and to what 16-bit indices can name.
std::uint32_t records_in_file(std::uint32_t offset, std::uint32_t count, std::int64_t length) {
    const std::int64_t room = (length - block_position(offset)) / 8;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>({room, count, mostIndexed})));
}

}  // namespace

ObjectTables read_object_tables(std::FILE* tmd, std::uint32_t object, double scale) {
    ObjectTables tables{};
    // Records past the end of the file are not there: a face naming one is
    // left out, a normal index naming one gives the face's normal.
    const std::int64_t length = tmd_length(tmd);
    tables.entry = read_object_entry(tmd, object);
    // TMD units x 2^scaleExponent / 256 are metres; y and z turn over.
    const double metres = std::ldexp(1.0, std::max(-2000, std::min(2000, tables.entry.scaleExponent))) / 256 * scale;
    const std::uint32_t vertices = records_in_file(tables.entry.vertexOffset, tables.entry.vertexCount, length);
    const bool atVertices = seek_to(tmd, block_position(tables.entry.vertexOffset));
    for (std::uint32_t i = 0; atVertices && i < vertices; ++i) {
        const TmdVertex v = read_tmd_vertex(tmd);
        tables.positions.push_back(Vec3{held(v.x * metres), held(-v.y * metres), held(-v.z * metres)});
    }
    // Normal records: x, y, z as signed 16-bit values (4096 is 1), then two
    // unused bytes.
    const std::uint32_t normals = records_in_file(tables.entry.normalOffset, tables.entry.normalCount, length);
    const bool atNormals = seek_to(tmd, block_position(tables.entry.normalOffset));
    for (std::uint32_t i = 0; atNormals && i < normals; ++i) {
        const TmdVertex n = read_tmd_vertex(tmd);
        tables.normals.push_back(unit_or_zero(n.x, -n.y, -n.z));
    }
    return tables;
}

bool seek_object_packets(std::FILE* tmd, const ObjectTables& tables) {
    const std::int64_t at = block_position(tables.entry.primitiveOffset);
    return at < tmd_length(tmd) && seek_to(tmd, at);
}

bool face_key(const PacketFace& face, GroupKey& key) {
    key = GroupKey{};
    key.doubleSided = face.doubleSided;
    if (face.kind == PacketKind::line) {
        key.line = true;
        key.unlit = true;  // lines carry no normals: the console draws them as they are coloured
        return true;
    }
    if (face.kind != PacketKind::triangle && face.kind != PacketKind::quadrilateral) {
        return false;
    }
    key.unlit = face.unlit;
    key.textured = face.textured;
    key.page = face.textured ? face.texturePage : 0;
    key.clut = face.textured ? face.clut : 0;
    return true;
}

FaceCorners face_corners(const PacketFace& face, const ObjectTables& tables) {
    FaceCorners out{};
    for (std::uint32_t j = 0; j < face.cornerCount; ++j) {
        if (face.vertices[j] >= tables.positions.size()) {
            return out;
        }
    }
    // The console's triangles, (0, 1, 2) and for a quadrilateral (1, 3, 2),
    // each taken the other way round.
    static constexpr std::uint32_t triangle[3] = {0, 2, 1};
    static constexpr std::uint32_t quadrilateral[6] = {0, 2, 1, 1, 2, 3};
    static constexpr std::uint32_t line[2] = {0, 1};
    const std::uint32_t* order = face.cornerCount == 4 ? quadrilateral : face.cornerCount == 3 ? triangle : line;
    out.count = face.cornerCount == 4 ? 6 : face.cornerCount;
    for (std::uint32_t i = 0; i < out.count; ++i) {
        out.corners[i] = stored_corner(face, tables, order[i]);
    }
    for (std::uint32_t t = 0; face.normalCount != 0 && t + 3 <= out.count; t += 3) {
        Corner* c = out.corners + t;
        if (is_zero(c[0].normal) || is_zero(c[1].normal) || is_zero(c[2].normal)) {
            const Vec3 own = face_normal(c[0].position, c[1].position, c[2].position);
            for (std::uint32_t i = 0; i < 3; ++i) {
                c[i].normal = is_zero(c[i].normal) ? own : c[i].normal;
            }
        }
    }
    return out;
}

std::size_t find_group(const std::deque<GroupStats>& groups, std::size_t first, GroupKey key) {
    std::size_t mixed = groups.size();
    for (std::size_t i = first; i < groups.size(); ++i) {
        const GroupKey k = groups[i].key;
        if (k.line == key.line && k.unlit == key.unlit && k.doubleSided == key.doubleSided &&
            k.textured == key.textured) {
            if (k.mixed == key.mixed && k.page == key.page && k.clut == key.clut) {
                return i;
            }
            mixed = k.mixed && key.textured && !key.imaged ? i : mixed;
        }
    }
    return mixed;
}

std::uint32_t group_stride(GroupKey key) {
    if (key.line) {
        return 24;  // position, colour
    }
    return 12u + (key.unlit ? 0u : 12u) + 12u + (key.textured ? 8u : 0u);  // position, normal, colour, uv
}

namespace {

void add_corners(GroupStats& group, const FaceCorners& corners) {
    for (std::uint32_t i = 0; i < corners.count; ++i) {
        const Vec3 p = corners.corners[i].position;
        if (group.corners == 0 && i == 0) {
            group.low = p;
            group.high = p;
        }
        group.low = Vec3{std::fmin(group.low.x, p.x), std::fmin(group.low.y, p.y), std::fmin(group.low.z, p.z)};
        group.high = Vec3{std::fmax(group.high.x, p.x), std::fmax(group.high.y, p.y), std::fmax(group.high.z, p.z)};
    }
    group.corners += corners.count;
}

// The group a face of the object joins in the first walk, made when new:
// past mostTexturePairs page and CLUT pairs not imaged, the material's
// mixed group.
std::size_t join_group(ModelStats& stats, std::size_t first, std::uint32_t object, GroupKey key,
                       std::uint32_t& pairs) {
    std::size_t g = find_group(stats.groups, first, key);
    if (g == stats.groups.size()) {
        if (key.textured && !key.imaged && pairs >= mostTexturePairs) {
            key.mixed = true;
            key.page = 0;
            key.clut = 0;
        } else if (key.textured && !key.imaged) {
            ++pairs;
        }
        stats.groups.push_back(GroupStats{.key = key, .object = object, .corners = 0, .low = {}, .high = {}});
        g = stats.groups.size() - 1;
    }
    return g;
}

void note_material(ModelStats& stats, GroupKey key) {
    const std::uint32_t bit = (key.unlit ? 2u : 0u) + (key.doubleSided ? 1u : 0u);
    if (!key.imaged) {
        stats.materialsUsed |= 1u << bit;
        return;
    }
    for (const TexturedMaterial& material : stats.texturedMaterials) {
        if (material.bit == bit && material.image == key.image) {
            return;
        }
    }
    stats.texturedMaterials.push_back(TexturedMaterial{bit, key.image});
}

void count_object(std::FILE* tmd, ModelStats& stats, std::uint32_t object, double scale) {
    const ObjectTables tables = read_object_tables(tmd, object, scale);
    const std::uint32_t packets = seek_object_packets(tmd, tables) ? tables.entry.primitiveCount : 0;
    const std::size_t first = stats.groups.size();
    std::uint32_t pairs = 0;
    for (std::uint32_t packet = 0; packet < packets; ++packet) {
        const PacketFace face = read_packet_face(tmd);
        GroupKey key{};
        if (face.fault != LengthFault::none) {
            break;
        }
        const FaceCorners corners = face_key(face, key) ? face_corners(face, tables) : FaceCorners{};
        if (corners.count == 0) {
            continue;
        }
        mark_image(key, stats.images);
        const std::size_t g = join_group(stats, first, object, key, pairs);
        add_corners(stats.groups[g], corners);
        note_material(stats, key);
    }
}

}  // namespace

ModelStats count_model(std::FILE* tmd, std::uint32_t objects, double scale, std::vector<TextureUse> images) {
    ModelStats stats{};
    stats.images = std::move(images);
    const std::int64_t length = tmd_length(tmd);
    for (std::uint32_t object = 1; object <= objects && object_entry_in_file(object, length); ++object) {
        count_object(tmd, stats, object, scale);
        stats.objects = object;
    }
    return stats;
}

}  // namespace kesparo
