// The JSON chunk: the scene, its nodes and meshes, the materials, and an
// accessor per attribute of each primitive over its one interleaved buffer
// view. Numbers are written by std::to_chars, which no locale changes, so
// the text is the same on every system.
#include <charconv>
#include <string>

#include "gltf/writer.h"
#include "platform.h"

namespace kesparo {

namespace {

// Each byte of the JSON text passes through here and is counted whether or not it is written, so
// one set of functions both measures (out is nullptr) and writes. write_gltf() sizes the chunk
// from the measured count, so text sent to the stream by another way would make the chunk length
// wrong.
void put(JsonText& text, const char* s) {
    for (; *s != '\0'; ++s) {
        ++text.length;
        if (text.out != nullptr) {
            put_byte(text.out, static_cast<unsigned char>(*s));
        }
    }
}

void put_number(JsonText& text, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 23 places and the terminator are enough.
    // std::to_chars writes no terminator; put() needs the one stored at the returned end.
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    put(text, digits);
}

// The shortest text that reads back as the float's exact value as a
// double, so a reader comparing in either precision finds the bounds the
// data has.
void put_real(JsonText& text, float value) {
    // The widening to double makes 0.1f come out as 0.10000000149011612, not 0.1. JSON has no
    // infinity or NaN; the bounds printed here are finite because held() clamps the positions they
    // come from.
    char digits[40];
    *std::to_chars(digits, digits + sizeof digits - 1, static_cast<double>(value)).ptr = '\0';
    put(text, digits);
}

// The length of the valid UTF-8 sequence at s (1 to 4), or 0.
std::size_t utf8_length(const std::string& s, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the string counts as invalid, which also keeps the reads
    // below inside it.
    if (length == 0 || at + length > s.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // The length is at least 2 here, so the second byte exists.
    const unsigned char second = static_cast<unsigned char>(s[at + 1]);
    // E0 followed by a byte under A0 would spell a value below 0x800, which two bytes can hold; F0
    // followed by one under 90 a value below 0x10000, which three can.
    const bool overlong = (lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90);
    const bool beyond = (lead == 0xED && second >= 0xA0) || (lead == 0xF4 && second >= 0x90);  // surrogates, past U+10FFFF
    return overlong || beyond ? 0 : length;
}

// A JSON string: `"` and `\` escaped, control characters and bytes outside
// valid UTF-8 as \u00XX.
void put_string(JsonText& text, const std::string& s) {
    put(text, "\"");
    for (std::size_t at = 0; at < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        // utf8_length() gives 0 for ASCII bytes, so they must not be passed to it, or plain
        // letters would be escaped as invalid.
        const std::size_t length = c >= 0x80 ? utf8_length(s, at) : 1;
        if (c == '"' || c == '\\') {
            const char escaped[3] = {'\\', static_cast<char>(c), '\0'};
            put(text, escaped);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            static constexpr char hex[] = "0123456789abcdef";
            const char escaped[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
            put(text, escaped);
        } else {
            put(text, s.substr(at, length).c_str());
        }
        // An invalid byte is passed alone, so the byte after it is examined afresh as a possible
        // lead; adding the length of 0 would loop forever.
        at += length == 0 ? 1 : length;
    }
    put(text, "\"");
}

void put_vec3(JsonText& text, Vec3 v) {
    put(text, "[");
    put_real(text, v.x);
    put(text, ",");
    put_real(text, v.y);
    put(text, ",");
    put_real(text, v.z);
    put(text, "]");
}

// A material's place among those some face takes: the untextured ones by
// their bits in materialsUsed, then the textured ones in their order.
std::uint32_t material_index(const ModelStats& stats, GroupKey key) {
    // The same numbering as in note_material() and the table in write_materials(): 0 lit, 1 lit
    // double-sided, 2 unlit, 3 unlit double-sided. All three must change together.
    const std::uint32_t bit = (key.unlit ? 2u : 0u) + (key.doubleSided ? 1u : 0u);
    std::uint32_t index = 0;
    // Counts the used materials written before this one. With materialsUsed 1101 in binary and bit
    // 2, bit 0 adds 1 and bit 1 adds 0, so the index is 1. An imaged key first passes all the used
    // untextured ones.
    for (std::uint32_t b = 0; b < (key.imaged ? 4u : bit); ++b) {
        index += (stats.materialsUsed >> b) & 1u;
    }
    for (std::size_t m = 0; key.imaged && m < stats.texturedMaterials.size(); ++m, ++index) {
        if (stats.texturedMaterials[m].bit == bit && stats.texturedMaterials[m].image == key.image) {
            break;
        }
    }
    return index;
}

// How many accessors a primitive takes: 2 for a line, 4 for a lit textured face. It must agree
// with what write_accessors() emits for the same key, or the primitives after it would name
// accessors of other groups.
std::uint32_t attribute_count(GroupKey key) {
    return key.line ? 2u : 2u + (key.unlit ? 0u : 1u) + (key.textured ? 1u : 0u);
}

// Node 0 is the root and object n is node n, so the object number serves directly as the child
// index. With no objects the children key is left out, since glTF does not allow an empty array
// there.
void write_nodes(JsonText& text, const ModelStats& stats, const GltfOptions& options) {
    put(text, "\"nodes\":[{\"name\":");
    put_string(text, options.modelName);
    for (std::uint32_t object = 1; object <= stats.objects; ++object) {
        put(text, object == 1 ? ",\"children\":[" : ",");
        put_number(text, object);
        put(text, object == stats.objects ? "]" : "");
    }
    put(text, "}");
    // Groups lie in object order, so one cursor passes over them once. Meshes are numbered by the
    // objects that have groups: if only objects 1 and 3 do, they get meshes 0 and 1, the order
    // write_meshes() writes them in.
    std::size_t g = 0;
    std::uint64_t mesh = 0;
    for (std::uint32_t object = 1; object <= stats.objects; ++object) {
        put(text, ",{\"name\":\"object ");
        put_number(text, object);
        put(text, "\"");
        if (g < stats.groups.size() && stats.groups[g].object == object) {
            put(text, ",\"mesh\":");
            put_number(text, mesh++);
        }
        for (; g < stats.groups.size() && stats.groups[g].object == object; ++g) {
        }
        put(text, "}");
    }
    put(text, "]");
}

// Accessor numbers are handed out in the order position, normal, colour, texture coordinates, the
// order write_accessors() follows. A line's key is also unlit, so it gets no NORMAL.
void write_primitive(JsonText& text, const GroupStats& group, std::uint32_t material, std::uint64_t accessor) {
    put(text, "{\"attributes\":{\"POSITION\":");
    put_number(text, accessor++);
    if (!group.key.unlit) {
        put(text, ",\"NORMAL\":");
        put_number(text, accessor++);
    }
    put(text, ",\"COLOR_0\":");
    put_number(text, accessor++);
    if (group.key.textured) {
        put(text, ",\"TEXCOORD_0\":");
        put_number(text, accessor++);
    }
    put(text, "},\"material\":");
    put_number(text, material);
    // Mode 1 is LINES, 4 is TRIANGLES.
    put(text, group.key.line ? ",\"mode\":1" : ",\"mode\":4");
    // A mixed group gathers faces of several pairs and its page and clut are set to 0, so they
    // would tell the reader nothing true.
    if (group.key.textured && !group.key.mixed) {
        put(text, ",\"extras\":{\"texturePage\":");
        put_number(text, group.key.page);
        put(text, ",\"clut\":");
        put_number(text, group.key.clut);
        put(text, "}");
    }
    put(text, "}");
}

// Needs at least one group: the closing brackets at the end belong to a mesh opened in the loop. A
// new mesh starts where the object number changes, which works because an object's groups are
// adjacent.
void write_meshes(JsonText& text, const ModelStats& stats) {
    put(text, ",\"meshes\":[");
    std::uint64_t accessor = 0;
    for (std::size_t g = 0; g < stats.groups.size(); ++g) {
        const GroupStats& group = stats.groups[g];
        const bool opens = g == 0 || stats.groups[g - 1].object != group.object;
        if (opens) {
            put(text, g == 0 ? "{\"name\":\"object " : "]},{\"name\":\"object ");
            put_number(text, group.object);
            put(text, "\",\"primitives\":[");
        } else {
            put(text, ",");
        }
        write_primitive(text, group, material_index(stats, group.key), accessor);
        accessor += attribute_count(group.key);
    }
    put(text, "]}]");
}

// A material with a texture: its untextured twin's light and sides, the
// image as its base colour, and the console's rule that a 0x0000 texel is
// not drawn (alpha 0 against 255 or 254) as an alpha mask.
void write_textured_material(JsonText& text, TexturedMaterial material, bool first) {
    static const char* const names[4] = {"lit", "lit, double-sided", "unlit", "unlit, double-sided"};
    put(text, first ? "{\"name\":\"" : ",{\"name\":\"");
    put(text, names[material.bit]);
    put(text, ", texture ");
    put_number(text, material.image);
    put(text, "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":");
    // Texture i uses image i, so the image number is also the texture index.
    put_number(text, material.image);
    // glTF's default metallicFactor is 1, which would shade the surface as metal, so 0 is written
    // out.
    put(text, "},\"metallicFactor\":0}");
    put(text, (material.bit & 1u) != 0 ? ",\"doubleSided\":true" : "");
    // No alphaCutoff is given, so glTF's default of 0.5 applies: alpha 0 is dropped, 254 and 255
    // are both kept.
    put(text, ",\"alphaMode\":\"MASK\"");
    put(text, (material.bit & 2u) != 0 ? ",\"extensions\":{\"KHR_materials_unlit\":{}}}" : "}");
}

void write_materials(JsonText& text, const ModelStats& stats) {
    const std::uint32_t used = stats.materialsUsed;
    // Indexed by the bit number that material_index() computes.
    static const char* const materials[4] = {
        "{\"name\":\"lit\",\"pbrMetallicRoughness\":{\"metallicFactor\":0}}",
        "{\"name\":\"lit, double-sided\",\"pbrMetallicRoughness\":{\"metallicFactor\":0},\"doubleSided\":true}",
        "{\"name\":\"unlit\",\"pbrMetallicRoughness\":{\"metallicFactor\":0},"
        "\"extensions\":{\"KHR_materials_unlit\":{}}}",
        "{\"name\":\"unlit, double-sided\",\"pbrMetallicRoughness\":{\"metallicFactor\":0},\"doubleSided\":true,"
        "\"extensions\":{\"KHR_materials_unlit\":{}}}"};
    put(text, ",\"materials\":[");
    bool first = true;
    for (std::uint32_t bit = 0; bit < 4; ++bit) {
        if ((used >> bit & 1u) != 0) {
            put(text, first ? "" : ",");
            put(text, materials[bit]);
            first = false;
        }
    }
    // These follow the untextured ones in list order, as material_index() counts them; first
    // carries over, so no comma leads when there were no untextured materials.
    for (const TexturedMaterial& material : stats.texturedMaterials) {
        write_textured_material(text, material, first);
        first = false;
    }
    put(text, "]");
}

// One texture and one image a covered pair, the image in a buffer view of
// its own after the primitives'; one sampler for all: nearest texels, as
// the console reads them, and no wrapping (a face's texels stay inside
// its image).
void write_textures(JsonText& text, const ModelStats& stats) {
    // glTF does not allow empty arrays, so the three keys are left out altogether.
    if (stats.images.empty()) {
        return;
    }
    put(text, ",\"textures\":[");
    for (std::size_t i = 0; i < stats.images.size(); ++i) {
        put(text, i == 0 ? "{\"sampler\":0,\"source\":" : ",{\"sampler\":0,\"source\":");
        put_number(text, i);
        put(text, "}");
    }
    put(text, "],\"images\":[");
    for (std::size_t i = 0; i < stats.images.size(); ++i) {
        put(text, i == 0 ? "{\"bufferView\":" : ",{\"bufferView\":");
        // The groups take the first buffer views, one each, so image i has view groups.size() + i.
        put_number(text, stats.groups.size() + i);
        put(text, ",\"mimeType\":\"image/png\"}");
    }
    // 9728 is NEAREST and 33071 is CLAMP_TO_EDGE.
    put(text, "],\"samplers\":[{\"magFilter\":9728,\"minFilter\":9728,\"wrapS\":33071,\"wrapT\":33071}]");
}

// Leaves the accessor's object open, so that the caller can add min and max before closing it. An
// offset of 0 is glTF's default and is not written; component type 5126 is a 32-bit float.
void write_accessor(JsonText& text, std::size_t view, std::uint32_t offset, std::uint64_t count, const char* type) {
    put(text, "{\"bufferView\":");
    put_number(text, view);
    if (offset != 0) {
        put(text, ",\"byteOffset\":");
        put_number(text, offset);
    }
    put(text, ",\"componentType\":5126,\"count\":");
    put_number(text, count);
    put(text, ",\"type\":\"");
    put(text, type);
    put(text, "\"");
}

void write_accessors(JsonText& text, const ModelStats& stats) {
    put(text, ",\"accessors\":[");
    for (std::size_t g = 0; g < stats.groups.size(); ++g) {
        const GroupStats& group = stats.groups[g];
        put(text, g == 0 ? "" : ",");
        write_accessor(text, g, 0, group.corners, "VEC3");
        // glTF requires bounds on POSITION accessors; the other attributes go without.
        put(text, ",\"min\":");
        put_vec3(text, group.low);
        put(text, ",\"max\":");
        put_vec3(text, group.high);
        put(text, "}");
        // Offsets within one corner, in the order put_corner() writes its floats. A lit textured
        // corner has its normal at 12, colour at 24 and texture coordinates at 36, in a stride of
        // 44.
        std::uint32_t offset = 12;
        if (!group.key.unlit) {
            put(text, ",");
            write_accessor(text, g, offset, group.corners, "VEC3");
            put(text, "}");
            offset += 12;
        }
        put(text, ",");
        write_accessor(text, g, offset, group.corners, "VEC3");
        put(text, "}");
        offset += 12;
        if (group.key.textured) {
            put(text, ",");
            write_accessor(text, g, offset, group.corners, "VEC2");
            put(text, "}");
        }
    }
    put(text, "]");
}

// Lays out the buffer as write_binary() and write_images() fill it, groups first, then images. The
// offsets must add up as buffer_bytes() does: 6 unlit untextured corners of 24 bytes take 144, so
// the next view starts at 144.
void write_views(JsonText& text, const ModelStats& stats, std::uint64_t bufferBytes) {
    put(text, ",\"bufferViews\":[");
    std::uint64_t offset = 0;
    for (std::size_t g = 0; g < stats.groups.size(); ++g) {
        const std::uint32_t stride = group_stride(stats.groups[g].key);
        put(text, g == 0 ? "{\"buffer\":0,\"byteOffset\":" : ",{\"buffer\":0,\"byteOffset\":");
        put_number(text, offset);
        put(text, ",\"byteLength\":");
        put_number(text, stats.groups[g].corners * stride);
        put(text, ",\"byteStride\":");
        put_number(text, stride);
        // 34962 is ARRAY_BUFFER, vertex data; the image views below carry neither target nor
        // stride.
        put(text, ",\"target\":34962}");
        offset += stats.groups[g].corners * stride;
    }
    // Each image's PNG, from a whole word (the bytes between are zero).
    for (const std::uint64_t bytes : stats.imageBytes) {
        put(text, ",{\"buffer\":0,\"byteOffset\":");
        put_number(text, offset);
        put(text, ",\"byteLength\":");
        // The length is the PNG's own, without padding, while the offset moves by whole words: an
        // image of 101 bytes is given as 101 and the next starts 104 further on.
        put_number(text, bytes);
        put(text, "}");
        offset += (bytes + 3) / 4 * 4;
    }
    // A buffer without a uri is the .glb's binary chunk.
    put(text, "],\"buffers\":[{\"byteLength\":");
    put_number(text, bufferBytes);
    put(text, "}]");
}

}  // namespace

// Called twice with the same arguments, to measure and to write. Its text must depend on nothing
// else, or the chunk length already written would not fit.
void write_json(JsonText& text, const ModelStats& stats, const GltfOptions& options, std::uint64_t bufferBytes) {
    put(text, "{\"asset\":{\"version\":\"2.0\",\"generator\":\"KESPARO\"},");  // no version: the bytes stay those of the model
    // 0xC covers bits 2 and 3, the two unlit materials. glTF wants an extension declared when a
    // material uses it, and the textured materials are not in materialsUsed, so they are checked
    // separately.
    bool unlit = (stats.materialsUsed & 0xCu) != 0;
    for (const TexturedMaterial& material : stats.texturedMaterials) {
        unlit = unlit || (material.bit & 2u) != 0;
    }
    if (unlit) {
        put(text, "\"extensionsUsed\":[\"KHR_materials_unlit\"],");
    }
    put(text, "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],");
    write_nodes(text, stats, options);
    // Without a group these arrays would be empty, and write_meshes() would close brackets it
    // never opened; the file is then only a scene of nodes.
    if (!stats.groups.empty()) {
        write_meshes(text, stats);
        write_materials(text, stats);
        write_textures(text, stats);
        write_accessors(text, stats);
        write_views(text, stats, bufferBytes);
    }
    put(text, "}");
}

}  // namespace kesparo
