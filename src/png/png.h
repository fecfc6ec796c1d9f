// PNG pictures written a row at a time: 8-bit RGBA (colour type 6), each
// row unfiltered (filter 0), deflated by zlib as it comes so that memory
// stays flat whatever the picture's size.
//
// Contract: png_begin writes the signature and IHDR to an open binary
// stream the caller owns; png_row takes each row of width x 4 bytes in
// turn, top first; png_end finishes the deflate stream and writes IEND.
// The deflated data goes out in IDAT chunks of at most pngChunkBytes, each
// with its CRC (zlib's crc32). The bytes written depend only on the pixels
// and zlib's deflate at level 9, so they are the same on every system.
// Each returns false once a write has failed or zlib has refused; after
// png_begin, png_end (or png_abandon) must be called to free zlib's state.
// With out nullptr nothing is written and `written` alone counts the bytes
// the file would take, so a container that stores its lengths first (the
// glTF writer's .glb) can measure a picture before it writes it.
#ifndef KESPARO_PNG_H
#define KESPARO_PNG_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include <zlib.h>

namespace kesparo {

inline constexpr std::size_t pngChunkBytes = 32 * 1024;

struct PngWriter {
    std::FILE* out;         // nullptr: only measured
    std::uint64_t written;  // bytes of the file so far
    z_stream z;
    bool started;  // z is set up
    bool failed;
    std::uint32_t width;
    std::uint32_t rowsLeft;
    std::vector<std::uint8_t> chunk;  // deflated bytes waiting for their IDAT
};

bool png_begin(PngWriter& png, std::FILE* out, std::uint32_t width, std::uint32_t height);
bool png_row(PngWriter& png, const std::uint8_t* rgba);
bool png_end(PngWriter& png);
// Frees zlib's state without finishing the picture.
void png_abandon(PngWriter& png);

}  // namespace kesparo

#endif
