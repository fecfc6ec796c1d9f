// zstd inputs: every frame decoded in turn with libzstd's streaming
// decoder, into the same sink as gzip data. Built without libzstd (the
// Windows build), the run refuses zstd data before it comes here.
#include <algorithm>
#include <cstring>

#if defined(KESPARO_HAVE_ZSTD)
#include <zstd.h>
#endif

#include "extract/unpack/unpack.h"
#include "platform.h"

namespace kesparo {

#if defined(KESPARO_HAVE_ZSTD)

namespace {

constexpr std::size_t inputBlock = 128 * 1024;
constexpr std::size_t outputBlock = 256 * 1024;

// A frame's window is held whole while it is decoded: 8 MB at most (what
// `zstd -19` uses), so that memory stays within bounds; a frame that
// needs more (--ultra, --long) is reported as one that cannot be decoded.
constexpr int windowLogMax = 23;

ZSTD_DCtx* context_of(const Unzstding& u) { return static_cast<ZSTD_DCtx*>(u.context); }

// Keeps at least `want` unread bytes in the input where the file has them.
void refill(Unzstding& u, std::size_t want) {
    const std::size_t unread = u.inputEnd - u.inputAt;
    if (unread >= want || u.atEnd) {
        return;
    }
    std::memmove(u.input.data(), u.input.data() + u.inputAt, unread);
    const std::size_t got = std::fread(u.input.data() + unread, 1, u.input.size() - unread, u.in);
    u.atEnd = got < u.input.size() - unread;
    u.sink.out.readFailed = u.sink.out.readFailed || std::ferror(u.in) != 0;
    u.inputAt = 0;
    u.inputEnd = unread + got;
    u.read += got;
}

bool mark_damaged(Unzstding& u, const char* why) { return sink_damaged(u.sink, unzstd_position(u), why); }

// Whether a frame starts at the input: a zstd frame's magic, or a
// skippable frame's (0x184D2A50 to 0x184D2A5F, little-endian).
bool frame_starts(const Unzstding& u) {
    const std::uint8_t* at = u.input.data() + u.inputAt;
    if (u.inputEnd - u.inputAt < 4) {
        return false;
    }
    const bool zstd = at[0] == 0x28 && at[1] == 0xB5 && at[2] == 0x2F && at[3] == 0xFD;
    const bool skippable = (at[0] & 0xF0u) == 0x50 && at[1] == 0x2A && at[2] == 0x4D && at[3] == 0x18;
    return zstd || skippable;
}

// One call of the decoder; false once the data is complete, damaged, cut
// off at the limit or cannot be kept.
bool decode_once(Unzstding& u) {
    refill(u, u.inFrame ? 1 : 4);
    if (u.sink.out.readFailed) {
        return false;
    }
    if (!u.inFrame) {
        if (u.inputAt == u.inputEnd) {
            return false;
        }
        if (!frame_starts(u)) {
            u.sink.out.trailing = u.fileSize > unzstd_position(u) ? u.fileSize - unzstd_position(u) : 0;
            return false;
        }
        u.inFrame = true;
        ++u.sink.out.members;
    }
    if (u.inputAt == u.inputEnd) {
        return mark_damaged(u, "the file ends inside the compressed data");
    }
    ZSTD_inBuffer in{u.input.data(), u.inputEnd, u.inputAt};
    ZSTD_outBuffer out{u.made.data(), u.made.size(), 0};
    const std::size_t result = ZSTD_decompressStream(context_of(u), &out, &in);
    u.inputAt = in.pos;
    if (!sink_keep(u.sink, u.made.data(), out.pos)) {
        return false;
    }
    if (ZSTD_isError(result) != 0) {
        return mark_damaged(u, ZSTD_getErrorName(result));
    }
    u.inFrame = result != 0;
    return true;
}

}  // namespace

void unzstd_start(Unzstding& u, std::FILE* in, std::uint64_t limit) {
    u.in = in;
    sink_start(u.sink, limit);
    const std::int64_t size = seek_to_end(in) ? tell_position(in) : -1;
    if (size < 0 || !seek_to(in, 0)) {
        u.sink.out.readFailed = true;
        return;
    }
    u.fileSize = static_cast<std::uint64_t>(size);
    u.input.resize(inputBlock);
    u.made.resize(outputBlock);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    u.context = context;
    u.running = context != nullptr &&
                ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, windowLogMax)) == 0;
    u.sink.out.noRoom = !u.running;
}

bool unzstd_more(Unzstding& u, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - u.sink.out.length ? UINT64_MAX : u.sink.out.length + step;
    while (u.running && u.sink.out.length < until) {
        u.running = decode_once(u);
    }
    return u.running;
}

Gunzipped unzstd_finish(Unzstding& u) {
    if (u.context != nullptr) {
        ZSTD_freeDCtx(context_of(u));
        u.context = nullptr;
    }
    if (!u.sink.out.readFailed) {
        return sink_finish(u.sink);
    }
    return std::move(u.sink.out);
}

#else

void unzstd_start(Unzstding& u, std::FILE*, std::uint64_t) { u.sink.out.readFailed = true; }

bool unzstd_more(Unzstding&, std::uint64_t) { return false; }

Gunzipped unzstd_finish(Unzstding& u) { return std::move(u.sink.out); }

#endif

std::uint64_t unzstd_position(const Unzstding& u) { return u.read - (u.inputEnd - u.inputAt); }

}  // namespace kesparo
