// The texture page and CLUT pairs a model's faces name, and whether video
// memory holds what they read.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gltf/writer.h"

namespace kesparo {

namespace {

void widen(TextureUse& use, const PacketFace& face) {
    for (std::uint32_t i = 0; i < face.cornerCount; ++i) {
        use.uLow = face.u[i] < use.uLow ? face.u[i] : use.uLow;
        use.vLow = face.v[i] < use.vLow ? face.v[i] : use.vLow;
        use.uHigh = face.u[i] > use.uHigh ? face.u[i] : use.uHigh;
        use.vHigh = face.v[i] > use.vHigh ? face.v[i] : use.vHigh;
    }
}

void note_face(std::vector<TextureUse>& uses, const PacketFace& face) {
    for (TextureUse& use : uses) {
        if (use.page == face.texturePage && use.clut == face.clut) {
            widen(use, face);
            return;
        }
    }
    if (uses.size() < mostTextureUses) {
        uses.push_back(TextureUse{face.texturePage, face.clut, 255, 255, 0, 0});
        widen(uses.back(), face);
    }
}

void list_object_uses(std::FILE* tmd, std::uint32_t object, std::vector<TextureUse>& uses) {
    const ObjectTables tables = read_object_tables(tmd, object, 1.0);
    const std::uint32_t packets = seek_object_packets(tmd, tables) ? tables.entry.primitiveCount : 0;
    for (std::uint32_t packet = 0; packet < packets; ++packet) {
        const PacketFace face = read_packet_face(tmd);
        GroupKey key{};
        if (face.fault != LengthFault::none) {
            break;
        }
        if (face_key(face, key) && key.textured && face_corners(face, tables).count != 0) {
            note_face(uses, face);
        }
    }
}

}  // namespace

std::vector<TextureUse> list_texture_uses(std::FILE* tmd) {
    std::vector<TextureUse> uses;
    std::clearerr(tmd);
    if (!seek_to(tmd, 0)) {
        return uses;
    }
    const TmdHeader header = read_tmd_header(tmd);
    if (check_tmd_header(header) != HeaderCheck::accepted || header.objectCount > maxObjects) {
        return uses;
    }
    const std::int64_t length = tmd_length(tmd);
    for (std::uint32_t object = 1; object <= header.objectCount && object_entry_in_file(object, length); ++object) {
        list_object_uses(tmd, object, uses);
    }
    return uses;
}

VramArea texture_use_area(TextureUse use) {
    return page_area(texture_page(use.page), use.uLow, use.vLow, use.uHigh, use.vHigh);
}

VramArea texture_use_clut_area(TextureUse use) {
    return clut_area(use.clut, texture_page(use.page).bits);
}

bool texture_covered(const VideoMemory& memory, TextureUse use) {
    const VramArea page = texture_use_area(use);
    const VramArea clut = texture_use_clut_area(use);
    return texture_page(use.page).bits != 0 && page.width != 0 &&
           placed_words(memory, page) == std::uint64_t{page.width} * page.height &&
           placed_words(memory, clut) == std::uint64_t{clut.width} * clut.height;
}

}  // namespace kesparo
