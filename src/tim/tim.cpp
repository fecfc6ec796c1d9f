// The TIM format: header and blocks from bytes, the rule, and pixels.
#include "tim/tim.h"

namespace kesparo {

namespace {

std::uint16_t u16_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift: a top byte of 0x80 or more, shifted by 24 as a plain int,
// would run into the sign bit.
std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The checks every block passes: its length field against its size, a
// size, and a place inside video memory.
TimFault check_block(TimBlock block) {
    // Counted in 64 bits, since two 16-bit sizes can give a byte count past 32 bits, which could
    // wrap round to match a small length. A 16 x 1 block needs 12 + 32 = 44.
    const std::uint64_t words = static_cast<std::uint64_t>(block.width) * block.height;
    if (block.length != timBlockHeaderSize + 2 * words) {
        return TimFault::badLength;
    }
    // A block of no words with length 12 passes the test above, so its sizes need a test of their
    // own.
    if (block.width == 0 || block.height == 0) {
        return TimFault::empty;
    }
    // The sums may equal the limits: x 1008 with width 16 ends at 1024 and fits.
    if (static_cast<std::uint32_t>(block.x) + block.width > vramWidth ||
        static_cast<std::uint32_t>(block.y) + block.height > vramHeight) {
        return TimFault::outsideVram;
    }
    return TimFault::none;
}

}  // namespace

TimHeader decode_tim_header(const std::uint8_t* bytes) {
    return TimHeader{u32_at(bytes), u32_at(bytes + 4)};
}

TimBlock decode_tim_block(const std::uint8_t* bytes) {
    return TimBlock{u32_at(bytes), u16_at(bytes + 4), u16_at(bytes + 6), u16_at(bytes + 8), u16_at(bytes + 10)};
}

unsigned tim_bits(std::uint32_t mode) {
    static const unsigned bits[4] = {4, 8, 15, 24};
    return mode < 4 ? bits[mode] : 0;
}

TimFault check_tim_header(TimHeader header) {
    if (header.id != timId) {
        return TimFault::notTim;
    }
    if ((header.flags & ~std::uint32_t{0xF}) != 0) {
        return TimFault::flagBits;
    }
    const std::uint32_t mode = tim_mode(header.flags);
    // Three mode bits can also hold 5 to 7, which are refused here along with 4.
    if (mode > 3) {
        return TimFault::mixedMode;
    }
    return mode <= 1 && !tim_has_clut(header.flags) ? TimFault::noClut : TimFault::none;
}

TimFault check_clut_block(std::uint32_t mode, TimBlock block) {
    // The shared checks go first, so a block with several faults is reported by its length, size
    // or place before its CLUT rules.
    if (const TimFault fault = check_block(block); fault != TimFault::none) {
        return fault;
    }
    if (block.x % 16 != 0) {
        return TimFault::clutX;
    }
    // The rows of a direct-colour image's CLUT are not read for its pixels.
    const std::uint32_t colours = mode == 0 ? 16 : mode == 1 ? 256 : 1;
    // With 16 colours a width of 48 passes as three tables and 40 leaves 8 over; the direct modes
    // divide by 1, so every width passes.
    return block.width % colours == 0 ? TimFault::none : TimFault::clutWidth;
}

TimFault check_image_block(std::uint32_t mode, TimBlock block) {
    if (const TimFault fault = check_block(block); fault != TimFault::none) {
        return fault;
    }
    // The width is known not to be 0 here, so of the modes the header check accepts only 24-bit
    // can give 0: one word is 2 bytes, and 2 / 3 is 0.
    return tim_pixel_width(mode, block.width) == 0 ? TimFault::noPixels : TimFault::none;
}

std::uint32_t tim_pixel_width(std::uint32_t mode, std::uint32_t wordWidth) {
    switch (mode) {
    case 0: return wordWidth * 4;
    case 1: return wordWidth * 2;
    case 2: return wordWidth;
    // Multiplied before dividing, so that 3 words (6 bytes) give 2 pixels.
    case 3: return wordWidth * 2 / 3;
    default: return 0;
    }
}

void colour_to_rgba(std::uint16_t colour, std::uint8_t* rgba) {
    for (int channel = 0; channel < 3; ++channel) {
        const unsigned c = (colour >> (5 * channel)) & 0x1F;
        // The top bits fill the low ones, so the range reaches both ends: 31 gives 248 | 7 = 255,
        // 16 gives 132 and 0 stays 0.
        rgba[channel] = static_cast<std::uint8_t>(c << 3 | c >> 2);
    }
    // The whole value is tested, bit 15 included: 0x8000 is black too, but gets alpha 254.
    rgba[3] = colour == 0 ? 0 : (colour & 0x8000) != 0 ? 254 : 255;
}

void decode_tim_row(std::uint32_t mode, const std::uint8_t* row, std::uint32_t pixelWidth, const std::uint8_t* clut,
                    std::uint8_t* rgba) {
    for (std::uint32_t x = 0; x < pixelWidth; ++x) {
        std::uint8_t* out = rgba + 4 * static_cast<std::size_t>(x);
        switch (mode) {
        case 0: {
            // Pixel 5 is in byte 2, in its high nibble.
            const unsigned index = (row[x / 2] >> (4 * (x % 2))) & 0xF;  // low nibble first
            colour_to_rgba(u16_at(clut + 2 * index), out);
            break;
        }
        case 1: colour_to_rgba(u16_at(clut + 2 * static_cast<std::size_t>(row[x])), out); break;
        case 2: colour_to_rgba(u16_at(row + 2 * static_cast<std::size_t>(x)), out); break;
        // Any mode not named above is read as 24-bit, so the mode must have been checked before.
        default:
            out[0] = row[3 * static_cast<std::size_t>(x)];
            out[1] = row[3 * static_cast<std::size_t>(x) + 1];
            out[2] = row[3 * static_cast<std::size_t>(x) + 2];
            out[3] = 255;
            break;
        }
    }
}

}  // namespace kesparo
