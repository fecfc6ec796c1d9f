// Video memory: TIM blocks placed where the console puts them, and texels
// read back through a page and a CLUT as the console reads them.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tim/tim.h"

namespace kesparo {
namespace {

// A block: its 12-byte header, then width x height words from `word`.
std::vector<std::uint8_t> block(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                                std::uint16_t (*word)(unsigned, unsigned)) {
    const std::uint32_t length = 12u + 2u * width * height;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : {length & 0xFFFFu, length >> 16, std::uint32_t{x}, std::uint32_t{y}, std::uint32_t{width},
                            std::uint32_t{height}}) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            const std::uint16_t w = word(column, row);
            bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
    }
    return bytes;
}

TEST(VideoMemory, PagesAndCluts) {
    // A car's packets name TSB 0x99 and CBA 0x7814.
    const TexturePage page = texture_page(0x99);
    EXPECT_EQ(page.x, 576u);
    EXPECT_EQ(page.y, 256u);
    EXPECT_EQ(page.bits, 8u);
    const VramArea clut = clut_area(0x7814, 8);
    EXPECT_EQ(clut.x, 320u);
    EXPECT_EQ(clut.y, 480u);
    EXPECT_EQ(clut.width, 256u);
    EXPECT_EQ(clut.height, 1u);
    EXPECT_EQ(clut_area(0x7814, 15).width, 0u);
    EXPECT_EQ(texture_page(0x180).bits, 0u);  // the reserved mode
    // 128 x 128 8-bit texels are 64 words x 128 lines.
    const VramArea area = page_area(page, 0, 0, 127, 127);
    EXPECT_EQ(area.x, 576u);
    EXPECT_EQ(area.width, 64u);
    EXPECT_EQ(area.height, 128u);
    // A 4-bit page's last texels end at its 64th word; a page at the right edge is cut there.
    EXPECT_EQ(page_area(texture_page(0x0F), 0, 0, 255, 0).width, 64u);
    EXPECT_EQ(page_area(texture_page(0x8F), 0, 0, 255, 0).width, 64u);  // 8-bit: 128 words, cut at 1024
}

TEST(VideoMemory, TexelsReadThroughTheClut) {
    VideoMemory memory = empty_video_memory();
    // A 4-bit image at (64, 0): word (c, r) holds nibbles c, c+1, c+2, c+3 (mod 16).
    const auto nibbles = [](unsigned c, unsigned) -> std::uint16_t {
        return static_cast<std::uint16_t>((c % 16) | ((c + 1) % 16) << 4 | ((c + 2) % 16) << 8 | ((c + 3) % 16) << 12);
    };
    const std::vector<std::uint8_t> image = block(64, 0, 64, 4, nibbles);
    place_tim_block(memory, image.data());
    // Its CLUT at (0, 300): colour i is 0x100 + i.
    const std::vector<std::uint8_t> table = block(0, 300, 16, 1, [](unsigned c, unsigned) -> std::uint16_t {
        return static_cast<std::uint16_t>(0x100 + c);
    });
    place_tim_block(memory, table.data());
    const TexturePage page = texture_page(0x01);  // (64, 0), 4-bit
    const std::uint16_t cba = static_cast<std::uint16_t>(300 << 6);
    EXPECT_EQ(read_texel(memory, page, cba, 0, 0), 0x100);
    EXPECT_EQ(read_texel(memory, page, cba, 3, 2), 0x103);
    EXPECT_EQ(read_texel(memory, page, cba, 9, 1), 0x100 + (2 + 1) % 16);  // word 2, nibble 1
    EXPECT_EQ(placed_words(memory, VramArea{64, 0, 64, 4}), 256u);
    EXPECT_EQ(placed_words(memory, VramArea{60, 0, 8, 5}), 16u);  // 4 of 8 words on 4 of 5 lines
    EXPECT_EQ(placed_words(memory, VramArea{1020, 510, 100, 100}), 0u);
    // A 15-bit page at x 960 wraps to the left edge.
    const std::uint16_t word = 0x7FFF;
    place_words(memory, 0, 0, reinterpret_cast<const std::uint8_t*>("\xff\x7f"), 1);
    EXPECT_EQ(read_texel(memory, texture_page(0x10F), 0, 64, 0), word);
    clear_video_memory(memory);
    EXPECT_EQ(placed_words(memory, VramArea{0, 0, vramWidth, vramHeight}), 0u);
}

}  // namespace
}  // namespace kesparo
