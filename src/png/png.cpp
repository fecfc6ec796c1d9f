// PNG written a row at a time through zlib.
#include "png/png.h"

namespace kesparo {

namespace {

void put_u32be(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

bool put_bytes(PngWriter& png, const std::uint8_t* bytes, std::size_t length) {
    // Counted before the write and also when out is nullptr, so a measuring run and a writing run
    // reach the same total.
    png.written += length;
    // A zero length returns before fwrite, which therefore isn't handed the null data of IEND.
    return png.out == nullptr || length == 0 || std::fwrite(bytes, 1, length, png.out) == length;
}

// One chunk: its length, type, data and the CRC of type and data.
bool write_chunk(PngWriter& png, const char* type, const std::uint8_t* data, std::size_t length) {
    std::uint8_t head[8];
    put_u32be(head, static_cast<std::uint32_t>(length));
    for (int k = 0; k < 4; ++k) {
        head[4 + k] = static_cast<std::uint8_t>(type[k]);
    }
    uLong crc = crc32(0L, head + 4, 4);
    // zlib's crc32 returns its starting value for a null buffer, so calling it for IEND would lose
    // the CRC of the type.
    if (length > 0) {
        crc = crc32(crc, data, static_cast<uInt>(length));
    }
    std::uint8_t tail[4];
    put_u32be(tail, static_cast<std::uint32_t>(crc));
    return put_bytes(png, head, sizeof head) && put_bytes(png, data, length) && put_bytes(png, tail, sizeof tail);
}

// Feeds `length` bytes (none at the end) through deflate, writing an IDAT
// each time the chunk fills, and the last one at the end.
bool deflate_some(PngWriter& png, const std::uint8_t* bytes, std::size_t length, bool finish) {
    png.z.next_in = const_cast<Bytef*>(bytes);
    png.z.avail_in = static_cast<uInt>(length);
    for (;;) {
        const std::size_t held = png.chunk.size();
        // Opened to full size so deflate can write behind the bytes already held, then cut back to
        // what was filled. With 100 bytes held, 32668 are offered; if deflate produces 50,
        // avail_out is 32618 and the size becomes 150.
        png.chunk.resize(pngChunkBytes);
        png.z.next_out = png.chunk.data() + held;
        png.z.avail_out = static_cast<uInt>(pngChunkBytes - held);
        const int result = deflate(&png.z, finish ? Z_FINISH : Z_NO_FLUSH);
        png.chunk.resize(pngChunkBytes - png.z.avail_out);
        if (result == Z_STREAM_ERROR) {
            return false;
        }
        // Before the finish, room left in the output shows that deflate has nothing more to hand
        // over, while a full buffer needs another turn. If that turn finds nothing pending, zlib
        // answers Z_BUF_ERROR, which is not treated as a failure and ends the loop here.
        const bool done = finish ? result == Z_STREAM_END : png.z.avail_in == 0 && png.z.avail_out != 0;
        if (png.chunk.size() == pngChunkBytes || (done && finish && !png.chunk.empty())) {
            if (!write_chunk(png, "IDAT", png.chunk.data(), png.chunk.size())) {
                return false;
            }
            png.chunk.clear();
        }
        if (done) {
            return true;
        }
    }
}

}  // namespace

bool png_begin(PngWriter& png, std::FILE* out, std::uint32_t width, std::uint32_t height) {
    png.out = out;
    png.written = 0;
    // The zeroed allocator fields make deflateInit use zlib's default allocator.
    png.z = z_stream{};
    png.width = width;
    png.rowsLeft = height;
    png.chunk.clear();
    png.chunk.reserve(pngChunkBytes);
    png.started = deflateInit(&png.z, 9) == Z_OK;
    png.failed = !png.started;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA), deflate,
    // filter method 0, no interlace.
    std::uint8_t header[13] = {};
    put_u32be(header, width);
    put_u32be(header + 4, height);
    header[8] = 8;
    header[9] = 6;
    png.failed = png.failed || !put_bytes(png, signature, sizeof signature) ||
                 !write_chunk(png, "IHDR", header, sizeof header);
    return !png.failed;
}

bool png_row(PngWriter& png, const std::uint8_t* rgba) {
    // A row beyond the height fails the whole picture, so png_end returns false too.
    if (png.failed || png.rowsLeft == 0) {
        png.failed = true;
        return false;
    }
    --png.rowsLeft;
    static const std::uint8_t filterNone = 0;
    png.failed = !deflate_some(png, &filterNone, 1, false) ||
                 !deflate_some(png, rgba, 4 * static_cast<std::size_t>(png.width), false);
    return !png.failed;
}

bool png_end(PngWriter& png) {
    // Missing rows count as failure, and the short circuit then skips both the final deflate and
    // IEND.
    png.failed = png.failed || png.rowsLeft != 0 || !deflate_some(png, nullptr, 0, true) ||
                 !write_chunk(png, "IEND", nullptr, 0);
    png_abandon(png);
    return !png.failed;
}

void png_abandon(PngWriter& png) {
    // Clearing started lets this be called again, as after png_end, without a second deflateEnd.
    if (png.started) {
        deflateEnd(&png.z);
        png.started = false;
    }
}

}  // namespace kesparo
