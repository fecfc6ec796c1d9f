// Video memory: TIM blocks placed, and texels read back as the console
// reads them.
#include <cstddef>
#include <cstdint>

#include "tim/tim.h"

namespace kesparo {

namespace {

// 524288 words, a multiple of 64, so the placed bits fill 8192 whole 64-bit entries.
constexpr std::size_t vramWords = static_cast<std::size_t>(vramWidth) * vramHeight;

// x must be below vramWidth: a larger one would name a word on a later line, so callers cut or
// wrap it first.
std::size_t word_index(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::size_t>(y) * vramWidth + x;
}

// Word (70, 1) has index 1094, which is bit 6 of entry 17.
bool is_placed(const VideoMemory& memory, std::size_t index) {
    return ((memory.placed[index / 64] >> (index % 64)) & 1u) != 0;
}

// The area's part inside video memory.
VramArea inside(VramArea area) {
    // The corner is cut first, so the subtractions below cannot go under 0. An area at x 1000 of
    // width 256 keeps 24 words; one starting past the edge keeps none.
    const std::uint32_t x = area.x < vramWidth ? area.x : vramWidth;
    const std::uint32_t y = area.y < vramHeight ? area.y : vramHeight;
    const std::uint32_t width = area.width < vramWidth - x ? area.width : vramWidth - x;
    const std::uint32_t height = area.height < vramHeight - y ? area.height : vramHeight - y;
    return VramArea{x, y, width, height};
}

}  // namespace

VideoMemory empty_video_memory() {
    VideoMemory memory;
    memory.words.assign(vramWords, 0);
    memory.placed.assign(vramWords / 64, 0);
    return memory;
}

// Both vectors are reset together: a mark left behind would make an old model's texture count as
// placed.
void clear_video_memory(VideoMemory& memory) {
    memory.words.assign(vramWords, 0);
    memory.placed.assign(vramWords / 64, 0);
}

void place_words(VideoMemory& memory, std::uint32_t x, std::uint32_t y, const std::uint8_t* bytes,
                 std::uint32_t count) {
    if (y >= vramHeight) {
        return;
    }
    // Stopping at the edge keeps a long row from running on into the start of the next line.
    for (std::uint32_t i = 0; i < count && x + i < vramWidth; ++i) {
        const std::size_t index = word_index(x + i, y);
        memory.words[index] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        // The mark is set whatever the value, so a black word counts as placed; placing a word
        // again replaces its value and leaves the mark.
        memory.placed[index / 64] |= std::uint64_t{1} << (index % 64);
    }
}

void place_tim_block(VideoMemory& memory, const std::uint8_t* bytes) {
    const TimBlock block = decode_tim_block(bytes);
    const std::uint8_t* row = bytes + timBlockHeaderSize;
    // The sizes come from the header alone and are not held against the data here, so the block
    // must have passed the rule first.
    for (std::uint32_t line = 0; line < block.height; ++line) {
        place_words(memory, block.x, block.y + line, row, block.width);
        // Steps the full stored width even where the row was cut at the edge, so the next line
        // starts at its own bytes.
        row += 2 * static_cast<std::size_t>(block.width);
    }
}

std::uint64_t placed_words(const VideoMemory& memory, VramArea area) {
    const VramArea in = inside(area);
    std::uint64_t count = 0;
    for (std::uint32_t y = in.y; y < in.y + in.height; ++y) {
        for (std::uint32_t x = in.x; x < in.x + in.width; ++x) {
            count += is_placed(memory, word_index(x, y)) ? 1u : 0u;
        }
    }
    return count;
}

bool areas_overlap(VramArea a, VramArea b) {
    // Areas that only touch do not overlap: x 0 to 15 and a start at 16 fail on 16 < 16. The size
    // tests come first because an empty area inside another would pass the comparisons.
    return a.width != 0 && a.height != 0 && b.width != 0 && b.height != 0 && a.x < b.x + b.width &&
           b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TexturePage texture_page(std::uint16_t tsb) {
    static constexpr unsigned bitsByMode[4] = {4, 8, 15, 0};
    // 0x95 gives x = 5 x 64 = 320, y = 256 and mode 1, 8-bit.
    return TexturePage{(tsb & 0xFu) * 64u, ((tsb >> 4) & 1u) * 256u, bitsByMode[(tsb >> 7) & 3u]};
}

VramArea page_area(TexturePage page, unsigned uLow, unsigned vLow, unsigned uHigh, unsigned vHigh) {
    // Reversed ranges stop here, before the unsigned subtractions below could wrap.
    if (page.bits == 0 || uHigh < uLow || vHigh < vLow) {
        return VramArea{page.x, page.y, 0, 0};
    }
    const unsigned shift = page.bits == 4 ? 2 : page.bits == 8 ? 1 : 0;  // texels a word: 4, 2, 1
    const std::uint32_t first = page.x + (uLow >> shift);
    const std::uint32_t last = page.x + (uHigh >> shift);
    // Both end words count, hence the + 1: 4-bit texels 3 to 4 touch words 0 and 1, a width of 2.
    return inside(VramArea{first, page.y + vLow, last - first + 1, vHigh - vLow + 1});
}

VramArea clut_area(std::uint16_t cba, unsigned bits) {
    const std::uint32_t colours = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    return inside(VramArea{(cba & 0x3Fu) * 16u, (cba >> 6) & 0x1FFu, colours, colours == 0 ? 0u : 1u});
}

std::uint16_t read_texel(const VideoMemory& memory, TexturePage page, std::uint16_t cba, unsigned u, unsigned v) {
    // u and v are taken modulo 256, so a texel past the page's end comes from its start.
    const std::uint32_t y = (page.y + (v & 0xFFu)) % vramHeight;
    u &= 0xFFu;
    if (page.bits == 15) {
        return memory.words[word_index((page.x + u) % vramWidth, y)];
    }
    if (page.bits == 0) {
        return 0;
    }
    const bool four = page.bits == 4;
    const std::uint16_t word = memory.words[word_index((page.x + (four ? u / 4 : u / 2)) % vramWidth, y)];
    // For 4-bit u = 6 the word is the page's second and the nibble number 2: 0x4321 gives 3.
    const unsigned index = four ? (word >> (4 * (u % 4))) & 0xFu : (word >> (8 * (u % 2))) & 0xFFu;
    // An entry past the right edge is read from the start of the same line: base 1008 with index
    // 20 reads x 4.
    const std::uint32_t clutX = ((cba & 0x3Fu) * 16u + index) % vramWidth;
    return memory.words[word_index(clutX, (cba >> 6) & 0x1FFu)];
}

}  // namespace kesparo
