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

}  // namespace kesparo

#endif
