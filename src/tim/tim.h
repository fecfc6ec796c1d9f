// TIM images, the console's own picture format: the header and blocks
// decoded from bytes, the rule a TIM found in data must pass, and its
// pixels decoded to RGBA.
//
// Contract: everything here works on bytes the caller has read (at least
// the sizes named at each function); nothing reads a file, prints or ends
// anything. Multi-byte fields are little-endian and assembled a byte at a
// time. A TIM is an 8-byte header (id 0x10, flags), a CLUT block when flag
// bit 3 is set, then the image block; each block opens with 12 bytes
// (length, x, y, width, height: the place and size in the console's
// 1024 x 512 words of video memory) and holds width x height 16-bit words.
//
// The rule (check_tim_flags, check_clut_block, check_image_block), as
// strict as the TMD scan's:
// - the id is exactly 0x00000010; the flags hold the pixel mode in bits
//   0-2 and the CLUT flag in bit 3, nothing else. Modes 0 (4-bit), 1
//   (8-bit), 2 (15-bit) and 3 (24-bit) are taken; mode 4 (mixed) is
//   refused, as its blocks say nothing of how its pixels are read.
// - 4- and 8-bit images have a CLUT block (they cannot be read without
//   one); 15- and 24-bit images may have one or not.
// - each block's length is 12 + width x height x 2 exactly; its width and
//   height are not 0; it lies inside video memory (x + width <= 1024,
//   y + height <= 512).
// - a CLUT lies where a face can name it: x a multiple of 16 words (a
//   packet's CBA counts x in 16-word steps). For a 4-bit image its width is
//   a multiple of 16 (rows of one or more 16-colour tables side by side),
//   for an 8-bit image a multiple of 256.
// - a 24-bit image's width holds at least one pixel (2 words).
//
// Video memory (video_memory.cpp): the blocks of the TIMs a model's
// textures come from placed where the console places them, and the texels
// a packet's texture page (TSB) and CLUT (CBA) values name read back.
//
// Pixels (decode_tim_row): 4- and 8-bit through the first CLUT row, the
// lowest nibble or byte of a word the leftmost pixel; 15-bit colours
// expanded to 8 bits a channel (c << 3 | c >> 2); 24-bit as stored (red,
// green, blue). Alpha follows the console: the colour 0x0000 is
// transparent (alpha 0); every other colour is opaque, its STP bit (bit
// 15) kept in alpha's lowest bit: 255 with STP clear, 254 with STP set.
// 24-bit pixels have no STP and are all opaque (255).
#ifndef KESPARO_TIM_H
#define KESPARO_TIM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesparo {

inline constexpr std::uint32_t timId = 0x10;
inline constexpr std::size_t timHeaderSize = 8;
inline constexpr std::size_t timBlockHeaderSize = 12;
inline constexpr std::uint32_t vramWidth = 1024;  // in 16-bit words
inline constexpr std::uint32_t vramHeight = 512;  // in lines
inline constexpr std::uint32_t timClutFlag = 0x8;

// The TIM header: the id (bytes 0-3) and the flags (bytes 4-7).
struct TimHeader {
    std::uint32_t id;
    std::uint32_t flags;
};

// A block's 12-byte header.
struct TimBlock {
    std::uint32_t length;  // bytes, these 12 included
    std::uint16_t x;       // in video memory, words
    std::uint16_t y;       // lines
    std::uint16_t width;   // words
    std::uint16_t height;  // lines
};

enum class TimFault {
    none,
    notTim,        // the id is not 0x10
    flagBits,      // a flag bit other than the mode and the CLUT flag
    mixedMode,     // pixel mode 4 (mixed) or above
    noClut,        // a 4- or 8-bit image without a CLUT block
    badLength,     // the block's length is not 12 + width x height x 2
    empty,         // width or height 0
    outsideVram,   // past 1024 x 512
    clutX,         // a CLUT at an x a face cannot name (not a multiple of 16)
    clutWidth,     // not a multiple of 16 (4-bit) or 256 (8-bit)
    noPixels,      // a 24-bit image narrower than one pixel
    pastEnd,       // a block runs past the end of the data (told by the scan)
};

// From 8 bytes.
TimHeader decode_tim_header(const std::uint8_t* bytes);
// From 12 bytes.
TimBlock decode_tim_block(const std::uint8_t* bytes);

// The pixel mode (bits 0-2) and its bits a pixel: 4, 8, 15 or 24.
inline std::uint32_t tim_mode(std::uint32_t flags) { return flags & 7; }
inline bool tim_has_clut(std::uint32_t flags) { return (flags & timClutFlag) != 0; }
unsigned tim_bits(std::uint32_t mode);

// Whether 8 bytes open a TIM by its id and flags: the scan's first test,
// made on every position where 10 00 00 00 stands.
TimFault check_tim_header(TimHeader header);
TimFault check_clut_block(std::uint32_t mode, TimBlock block);
TimFault check_image_block(std::uint32_t mode, TimBlock block);
inline bool tim_id_and_flags_fit(const std::uint8_t* bytes) {
    return check_tim_header(decode_tim_header(bytes)) == TimFault::none;
}

// The image block's width in pixels: its words x 4 (4-bit), x 2 (8-bit),
// x 1 (15-bit), x 2 / 3 (24-bit, a last odd byte unused).
std::uint32_t tim_pixel_width(std::uint32_t mode, std::uint32_t wordWidth);

// One colour of video memory as RGBA, by the rule above.
void colour_to_rgba(std::uint16_t colour, std::uint8_t* rgba);
// One row of the image block (wordWidth x 2 bytes) as pixelWidth RGBA
// pixels; clut is the first CLUT row as stored (clutColours x 2 bytes,
// 16 or more for 4-bit, 256 or more for 8-bit; unused for 15 and 24-bit).
void decode_tim_row(std::uint32_t mode, const std::uint8_t* row, std::uint32_t pixelWidth, const std::uint8_t* clut,
                    std::uint8_t* rgba);

// Video memory as textured faces read it: the console's 1024 x 512 words,
// with a bit a word saying whether a TIM's block has been placed there, so
// that a texture nothing placed is told from one that is black. 1 MB of
// words and 64 KB of bits; a caller keeps one and clears it between models.
struct VideoMemory {
    std::vector<std::uint16_t> words;   // vramWidth x vramHeight, line by line
    std::vector<std::uint64_t> placed;  // bit (y * vramWidth + x)
};

// A rectangle of video memory, in words and lines.
struct VramArea {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

// A packet's texture page value (TSB): the page's place, x = (TSB & 0xF) x
// 64 words and y = ((TSB >> 4) & 1) x 256 lines, and its colour mode, bits
// 7-8: 0 4-bit, 1 8-bit, 2 15-bit; 3 is reserved (bits 0 here), which
// faces cannot be textured from.
struct TexturePage {
    std::uint32_t x;
    std::uint32_t y;
    unsigned bits;  // 4, 8, 15, or 0 for the reserved mode
};

// Every word 0 and none placed.
VideoMemory empty_video_memory();
void clear_video_memory(VideoMemory& memory);
// Places `count` words, stored little-endian in `bytes` (2 x count), from
// (x, y) to the right; words past the right edge or below the last line are
// not placed (a TIM that passes the rule has none).
void place_words(VideoMemory& memory, std::uint32_t x, std::uint32_t y, const std::uint8_t* bytes,
                 std::uint32_t count);
// Places a TIM's block: its 12-byte header then width x height words, as
// held in `bytes` (12 + 2 x width x height of them, as the rule checks).
void place_tim_block(VideoMemory& memory, const std::uint8_t* bytes);
// The words of `area` that some block has placed (an area past the edges
// counts only what lies inside).
std::uint64_t placed_words(const VideoMemory& memory, VramArea area);
bool areas_overlap(VramArea a, VramArea b);

TexturePage texture_page(std::uint16_t tsb);
// The words a page's texels from (uLow, vLow) to (uHigh, vHigh), both
// inclusive, are read from: a 4-bit texel is a quarter of a word, an 8-bit
// one half, a 15-bit one a whole word. Cut at video memory's right edge.
VramArea page_area(TexturePage page, unsigned uLow, unsigned vLow, unsigned uHigh, unsigned vHigh);
// A CLUT value's (CBA) table: x = (CBA & 0x3F) x 16 words, y = CBA >> 6
// (bits 6-14); 16 colours for a 4-bit page, 256 for an 8-bit one, none for
// 15-bit (width 0). Cut at the right edge.
VramArea clut_area(std::uint16_t cba, unsigned bits);
// The colour the console reads for texel (u, v) of the page through the
// CLUT at `cba`: 4-bit word (x + u / 4, y + v), nibble u % 4; 8-bit word
// (x + u / 2, y + v), byte u % 2; both then the CLUT's entry; 15-bit the
// word itself. x wraps at the right edge, as the console's does; the
// reserved mode gives 0.
std::uint16_t read_texel(const VideoMemory& memory, TexturePage page, std::uint16_t cba, unsigned u, unsigned v);

}  // namespace kesparo

#endif
