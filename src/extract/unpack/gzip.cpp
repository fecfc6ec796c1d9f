// gzip inputs: every member inflated in turn with zlib, into memory while
// the data is small and into an unnamed scratch file past that (the sink
// of unpacked.cpp).
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "extract/unpack/unpack.h"
#include "magic/magic.h"
#include "text/text.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::size_t outputBlock = 256 * 1024;

// Keeps at least `want` unread bytes in the input where the file has them.
void refill(Gunzipping& g, std::size_t want) {
    if (g.z.avail_in >= want || g.atEnd) {
        return;
    }
    if (g.z.avail_in > 0) {
        std::memmove(g.input.data(), g.z.next_in, g.z.avail_in);
    }
    const std::size_t room = g.input.size() - g.z.avail_in;
    const std::size_t got = std::fread(g.input.data() + g.z.avail_in, 1, room, g.in);
    g.atEnd = got < room;
    g.sink.out.readFailed = g.sink.out.readFailed || std::ferror(g.in) != 0;
    g.z.next_in = g.input.data();
    g.z.avail_in += static_cast<uInt>(got);
    g.read += got;
}

bool mark_damaged(Gunzipping& g, const char* why) { return sink_damaged(g.sink, gunzip_position(g), why); }

// The start of the next member, or the end of the data: the file ends, or
// what follows is not gzip data.
bool next_member(Gunzipping& g) {
    if (g.z.avail_in == 0) {
        return false;
    }
    if (g.z.avail_in < 2 || g.z.next_in[0] != 0x1F || g.z.next_in[1] != 0x8B) {
        g.sink.out.trailing = g.fileSize > gunzip_position(g) ? g.fileSize - gunzip_position(g) : 0;
        return false;
    }
    inflateReset(&g.z);
    ++g.sink.out.members;
    g.inMember = true;
    return true;
}

// One call of inflate; false once the data is complete, damaged, cut off
// at the limit or cannot be kept.
bool inflate_once(Gunzipping& g) {
    refill(g, g.inMember ? 1 : 2);
    if (g.sink.out.readFailed || (!g.inMember && !next_member(g))) {
        return false;
    }
    if (g.z.avail_in == 0) {
        return mark_damaged(g, "the file ends inside the compressed data");
    }
    g.z.next_out = g.made.data();
    g.z.avail_out = static_cast<uInt>(g.made.size());
    const int result = inflate(&g.z, Z_NO_FLUSH);
    if (!sink_keep(g.sink, g.made.data(), g.made.size() - g.z.avail_out)) {
        return false;
    }
    if (result == Z_STREAM_END) {
        g.inMember = false;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return mark_damaged(g, g.z.msg != nullptr ? g.z.msg : "data that does not inflate");
    }
    return true;
}

}  // namespace

bool is_gzip(const std::uint8_t* head, std::size_t length) {
    return magic_kind(head, length) == MagicKind::gzip;
}

void gunzip_start(Gunzipping& g, std::FILE* in, std::uint64_t limit) {
    g.in = in;
    const std::int64_t size = seek_to_end(in) ? tell_position(in) : -1;
    if (size < 0 || !seek_to(in, 0)) {
        g.sink.out.readFailed = true;
        return;
    }
    g.fileSize = static_cast<std::uint64_t>(size);
    sink_start(g.sink, limit);
    g.input.resize(inputBlock);
    g.made.resize(outputBlock);
    g.z = z_stream{};
    g.started = inflateInit2(&g.z, 16 + MAX_WBITS) == Z_OK;  // 16: gzip framing only
    g.sink.out.noRoom = !g.started;
    g.running = g.started;
}

bool gunzip_more(Gunzipping& g, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - g.sink.out.length ? UINT64_MAX : g.sink.out.length + step;
    while (g.running && g.sink.out.length < until) {
        g.running = inflate_once(g);
    }
    return g.running;
}

std::uint64_t gunzip_position(const Gunzipping& g) { return g.read - g.z.avail_in; }

Gunzipped gunzip_finish(Gunzipping& g) {
    if (g.started) {
        inflateEnd(&g.z);
        g.started = false;
    }
    // The data as one stream: the memory itself where the platform can, the
    // scratch file otherwise.
    if (!g.sink.out.readFailed || g.sink.scratch != nullptr || !g.sink.memory.empty()) {
        return sink_finish(g.sink);
    }
    return std::move(g.sink.out);
}

Gunzipped gunzip(std::FILE* in, std::uint64_t limit) {
    Gunzipping work{};
    gunzip_start(work, in, limit);
    while (gunzip_more(work, UINT64_MAX)) {
    }
    return gunzip_finish(work);
}

void close_gunzipped(Gunzipped& data) {
    if (data.stream != nullptr) {
        std::fclose(data.stream);
        data.stream = nullptr;
    }
    std::vector<std::uint8_t>().swap(data.memory);
}

std::string gunzip_limit_note(std::uint64_t limit) {
    const std::uint64_t gib = 1ull << 30;
    const std::string size = limit % gib == 0 ? std::to_string(limit / gib) + " GiB" : plural(limit, "byte", "bytes");
    return "the data unpacks to more than " + size +
           ", more than any disc or RAM image holds: it is scanned no further";
}

std::string gunzip_damage_note(const Gunzipped& data) { return unpack_damage_note("gzip data", data); }

}  // namespace kesparo
