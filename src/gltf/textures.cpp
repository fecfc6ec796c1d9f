// The texture page and CLUT pairs a model's faces name, whether video
// memory holds what they read, and the image of each covered pair.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gltf/writer.h"
#include "png/png.h"

namespace kesparo {

namespace {

// Grows the use's box to take in the face's corners. Both ends are inclusive, and only the first
// cornerCount entries of u and v are read.
void widen(TextureUse& use, const PacketFace& face) {
    for (std::uint32_t i = 0; i < face.cornerCount; ++i) {
        use.uLow = face.u[i] < use.uLow ? face.u[i] : use.uLow;
        use.vLow = face.v[i] < use.vLow ? face.v[i] : use.vLow;
        use.uHigh = face.u[i] > use.uHigh ? face.u[i] : use.uHigh;
        use.vHigh = face.v[i] > use.vHigh ? face.v[i] : use.vHigh;
    }
}

// Keeps one entry per page and CLUT pair, in the order faces first name them; a repeated pair only
// widens its box.
void note_face(std::vector<TextureUse>& uses, const PacketFace& face) {
    for (TextureUse& use : uses) {
        if (use.page == face.texturePage && use.clut == face.clut) {
            widen(use, face);
            return;
        }
    }
    // Once the list is full a new pair is dropped, while pairs already listed still widen.
    if (uses.size() < mostTextureUses) {
        // The box starts inside out (low 255, high 0) so that the first corner sets both ends: u
        // values 10, 40 and 25 leave uLow 10 and uHigh 40.
        uses.push_back(TextureUse{face.texturePage, face.clut, 255, 255, 0, 0});
        widen(uses.back(), face);
    }
}

void list_object_uses(std::FILE* tmd, std::uint32_t object, std::vector<TextureUse>& uses) {
    // Any scale would do, as only the corner count is used here, not the positions.
    const ObjectTables tables = read_object_tables(tmd, object, 1.0);
    const std::uint32_t packets = seek_object_packets(tmd, tables) ? tables.entry.primitiveCount : 0;
    for (std::uint32_t packet = 0; packet < packets; ++packet) {
        const PacketFace face = read_packet_face(tmd);
        GroupKey key{};
        // A faulty packet ends this object's walk; the uses noted before it stay.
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
    // Objects count from 1, and the walk ends at the first whose entry lies outside the file.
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
    // An area is covered when its placed words equal its size: 64 by 32 needs 2048. The width test
    // comes first because an empty page area would otherwise match with 0 words.
    return texture_page(use.page).bits != 0 && page.width != 0 &&
           placed_words(memory, page) == std::uint64_t{page.width} * page.height &&
           placed_words(memory, clut) == std::uint64_t{clut.width} * clut.height;
}

std::vector<TextureUse> covered_uses(std::FILE* tmd, const VideoMemory* memory) {
    std::vector<TextureUse> covered;
    if (memory == nullptr) {
        return covered;
    }
    for (const TextureUse& use : list_texture_uses(tmd)) {
        if (texture_covered(*memory, use)) {
            covered.push_back(use);
        }
    }
    return covered;
}

// The image number is the pair's index in images, so that list must keep its order afterwards.
// Without a match the key stays as it was.
void mark_image(GroupKey& key, const std::vector<TextureUse>& images) {
    for (std::size_t i = 0; key.textured && i < images.size(); ++i) {
        if (images[i].page == key.page && images[i].clut == key.clut) {
            key.imaged = true;
            key.image = static_cast<std::uint32_t>(i);
            return;
        }
    }
}

float image_texcoord(std::uint8_t t, std::uint8_t low, std::uint8_t high) {
    // glTF's coordinate 0 is the image's left (or top) edge and 1 its
    // right (or bottom) edge; texel k's centre is (k + 0.5) / width.
    return static_cast<float>((t - low + 0.5) / (high - low + 1));
}

std::uint64_t write_texture_png(const VideoMemory& memory, TextureUse use, std::FILE* out) {
    const TexturePage page = texture_page(use.page);
    // Both ends count, so 0 to 255 gives 256 texels, the most that row holds at four bytes each.
    const std::uint32_t width = use.uHigh - use.uLow + 1u;
    PngWriter png{};
    bool written = png_begin(png, out, width, use.vHigh - use.vLow + 1u);
    std::uint8_t row[256 * 4];
    // The counters are wider than the byte bounds: a byte counter would wrap at 255 and never pass
    // a high of 255.
    for (unsigned v = use.vLow; written && v <= use.vHigh; ++v) {
        for (unsigned u = use.uLow; u <= use.uHigh; ++u) {
            colour_to_rgba(read_texel(memory, page, use.clut, u, v), row + 4 * (u - use.uLow));
        }
        written = png_row(png, row);
    }
    // png_end stands first so that it runs even after a failed row; the other order would skip it.
    written = png_end(png) && written;
    return written ? png.written : 0;
}

}  // namespace kesparo
