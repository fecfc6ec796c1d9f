// RetroArch's compressed save states (RZIP, as its rzip_stream.c writes
// them): a header of 20 bytes, the magic "#RZIPv", the version (1) and
// "#", then the size of a chunk of data (4 bytes, little-endian) and the
// size of all the data (8 bytes); then the chunks, each its compressed
// size (4 bytes) and a zlib stream of that many bytes that inflates to a
// chunk's size at most, until the data is whole.
#include <algorithm>

#include <zlib.h>

#include "extract/unpack/unpack.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::size_t outputBlock = 256 * 1024;
constexpr std::size_t headerSize = 20;

std::uint64_t field(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) {
        value = value << 8 | at[k];
    }
    return value;
}

bool mark_damaged(Unrzipping& r, const char* why) { return sink_damaged(r.sink, unrzip_position(r), why); }

bool read_bytes(Unrzipping& r, std::uint8_t* out, std::size_t count) {
    const std::size_t got = std::fread(out, 1, count, r.in);
    r.read += got;
    r.sink.out.readFailed = r.sink.out.readFailed || std::ferror(r.in) != 0;
    return got == count;
}

// The next chunk's compressed size, and its stream begun.
bool next_chunk(Unrzipping& r) {
    std::uint8_t size[4] = {};
    if (!read_bytes(r, size, 4)) {
        return mark_damaged(r, "the file ends before the data its header gives");
    }
    r.chunkLeft = field(size, 4);
    if (r.chunkLeft == 0) {
        return mark_damaged(r, "a chunk of no bytes");
    }
    inflateReset(&r.z);
    r.chunkMade = 0;
    r.inChunk = true;
    ++r.sink.out.members;
    return true;
}

// Takes what one call of inflate made, up to the data's size.
bool keep_made(Unrzipping& r, std::size_t made) {
    r.chunkMade += made;
    if (r.chunkMade > r.chunkSize) {
        return mark_damaged(r, "a chunk that unpacks to more than the chunk size its header gives");
    }
    const std::uint64_t room = r.totalSize - r.sink.out.length;
    return sink_keep(r.sink, r.made.data(), static_cast<std::size_t>(std::min<std::uint64_t>(made, room)));
}

// One call of inflate within the current chunk, or the next chunk.
bool inflate_once(Unrzipping& r) {
    if (r.sink.out.length >= r.totalSize) {
        const std::uint64_t at = unrzip_position(r);
        r.sink.out.trailing = r.fileSize > at ? r.fileSize - at : 0;
        return false;
    }
    if (!r.inChunk) {
        return next_chunk(r);
    }
    if (r.z.avail_in == 0 && r.chunkLeft > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(r.chunkLeft, r.input.size()));
        const std::size_t got = std::fread(r.input.data(), 1, want, r.in);
        r.read += got;
        r.chunkLeft -= got;
        r.z.next_in = r.input.data();
        r.z.avail_in = static_cast<uInt>(got);
        if (got < want) {
            return mark_damaged(r, "the file ends inside a chunk");
        }
    }
    r.z.next_out = r.made.data();
    r.z.avail_out = static_cast<uInt>(r.made.size());
    const int result = inflate(&r.z, Z_NO_FLUSH);
    if (!keep_made(r, r.made.size() - r.z.avail_out)) {
        return false;
    }
    if (result == Z_STREAM_END) {
        r.inChunk = false;
        return r.z.avail_in == 0 && r.chunkLeft == 0 ? true : mark_damaged(r, "a chunk with bytes after its stream");
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
        return mark_damaged(r, r.z.msg != nullptr ? r.z.msg : "data that does not inflate");
    }
    if (r.z.avail_in == 0 && r.chunkLeft == 0 && r.z.avail_out != 0) {
        return mark_damaged(r, "a chunk whose stream does not end");
    }
    return true;
}

}  // namespace

void unrzip_start(Unrzipping& r, std::FILE* in, std::uint64_t limit) {
    r.in = in;
    sink_start(r.sink, limit);
    const std::int64_t size = seek_to_end(in) ? tell_position(in) : -1;
    std::uint8_t header[headerSize] = {};
    if (size < 0 || !seek_to(in, 0)) {
        r.sink.out.readFailed = true;
        return;
    }
    r.fileSize = static_cast<std::uint64_t>(size);
    if (!read_bytes(r, header, headerSize)) {
        mark_damaged(r, "the file ends inside the header");
        return;
    }
    r.chunkSize = field(header + 8, 4);
    r.totalSize = field(header + 12, 8);
    r.input.resize(inputBlock);
    r.made.resize(outputBlock);
    r.z = z_stream{};
    r.started = inflateInit(&r.z) == Z_OK;
    r.sink.out.noRoom = !r.started;
    // RetroArch writes the sizes once the state is written whole: a header
    // of no data is a state never finished, and the file is scanned as it is.
    r.running = r.started && (r.chunkSize != 0 || mark_damaged(r, "a header that gives chunks of no bytes")) &&
                (r.totalSize != 0 || mark_damaged(r, "a header that gives no data"));
}

bool unrzip_more(Unrzipping& r, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - r.sink.out.length ? UINT64_MAX : r.sink.out.length + step;
    while (r.running && r.sink.out.length < until) {
        r.running = inflate_once(r) && !r.sink.out.readFailed;
    }
    return r.running;
}

std::uint64_t unrzip_position(const Unrzipping& r) { return r.read - r.z.avail_in; }

Gunzipped unrzip_finish(Unrzipping& r) {
    if (r.started) {
        inflateEnd(&r.z);
        r.started = false;
    }
    if (!r.sink.out.readFailed) {
        return sink_finish(r.sink);
    }
    return std::move(r.sink.out);
}

}  // namespace kesparo
