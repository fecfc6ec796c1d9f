// gzip inputs: every member inflated in turn with zlib, into memory while
// the data is small and into an unnamed scratch file past that.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "driver/driver.h"
#include "extract/source/source.h"
#include "magic/magic.h"
#include "platform.h"
#include "platform/memory_stream.h"

namespace kesparo {

namespace {

constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::size_t outputBlock = 256 * 1024;

// The uncompressed data goes to memory first, to the scratch file once it
// outgrows gunzipInMemory.
bool move_to_scratch(Gunzipping& g) {
    g.scratch = scratch_stream();
    if (g.scratch == nullptr || std::fwrite(g.memory.data(), 1, g.memory.size(), g.scratch) != g.memory.size()) {
        return false;
    }
    std::vector<std::uint8_t>().swap(g.memory);  // gives the memory back
    return true;
}

bool sink_write(Gunzipping& g, const std::uint8_t* bytes, std::size_t count) {
    if (g.scratch == nullptr && g.memory.size() + count <= gunzipInMemory) {
        g.memory.insert(g.memory.end(), bytes, bytes + count);
        return true;
    }
    if (g.scratch == nullptr && !move_to_scratch(g)) {
        return false;
    }
    return std::fwrite(bytes, 1, count, g.scratch) == count;
}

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
    g.out.readFailed = g.out.readFailed || std::ferror(g.in) != 0;
    g.z.next_in = g.input.data();
    g.z.avail_in += static_cast<uInt>(got);
    g.read += got;
}

// Keeps what one call of inflate made, up to the limit; false to stop.
bool keep(Gunzipping& g, std::size_t count) {
    Gunzipped& out = g.out;
    std::size_t take = count;
    if (out.length + count > g.limit) {
        take = static_cast<std::size_t>(g.limit - out.length);
        out.cutOff = true;
    }
    if (take > 0 && !sink_write(g, g.made.data(), take)) {
        out.noRoom = true;
        out.noRoomError = errno;
        return false;
    }
    out.length += take;
    return !out.cutOff;
}

bool mark_damaged(Gunzipping& g, const char* why) {
    g.out.damaged = true;
    g.out.damagedAt = gunzip_position(g);
    g.out.damage = why;
    return false;
}

// The start of the next member, or the end of the data: the file ends, or
// what follows is not gzip data.
bool next_member(Gunzipping& g) {
    if (g.z.avail_in == 0) {
        return false;
    }
    if (g.z.avail_in < 2 || g.z.next_in[0] != 0x1F || g.z.next_in[1] != 0x8B) {
        g.out.trailing = g.fileSize > gunzip_position(g) ? g.fileSize - gunzip_position(g) : 0;
        return false;
    }
    inflateReset(&g.z);
    ++g.out.members;
    g.inMember = true;
    return true;
}

// One call of inflate; false once the data is complete, damaged, cut off
// at the limit or cannot be kept.
bool inflate_once(Gunzipping& g) {
    refill(g, g.inMember ? 1 : 2);
    if (g.out.readFailed || (!g.inMember && !next_member(g))) {
        return false;
    }
    if (g.z.avail_in == 0) {
        return mark_damaged(g, "the file ends inside the compressed data");
    }
    g.z.next_out = g.made.data();
    g.z.avail_out = static_cast<uInt>(g.made.size());
    const int result = inflate(&g.z, Z_NO_FLUSH);
    if (!keep(g, g.made.size() - g.z.avail_out)) {
        return false;
    }
    if (result == Z_STREAM_END) {
        g.inMember = false;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return mark_damaged(g, g.z.msg != nullptr ? g.z.msg : "data that does not inflate");
    }
    return true;
}

// The data as one stream: the memory itself where the platform can, the
// scratch file otherwise.
void finish(Gunzipping& g) {
    Gunzipped& out = g.out;
    if (!out.noRoom && g.scratch == nullptr) {
        out.stream = memory_stream(g.memory.data(), g.memory.size());
        if (out.stream != nullptr) {
            out.memory = std::move(g.memory);  // the same buffer, now owned by the result
            return;
        }
        out.noRoom = !move_to_scratch(g);
        out.noRoomError = out.noRoom ? errno : 0;
    }
    if (!out.noRoom && std::fflush(g.scratch) == 0 && std::ferror(g.scratch) == 0) {
        out.stream = g.scratch;
        return;
    }
    if (!out.noRoom) {
        out.noRoom = true;
        out.noRoomError = errno;
    }
    // What was unpacked before the scratch file ran out of room is still
    // scanned where the run goes on: the data in memory when it could not
    // be moved out, else no more than reached the file.
    if (!g.memory.empty()) {
        if (g.scratch != nullptr) {
            std::fclose(g.scratch);
        }
        out.stream = memory_stream(g.memory.data(), g.memory.size());
        out.length = out.stream != nullptr ? g.memory.size() : 0;
        out.memory = std::move(g.memory);
        return;
    }
    out.stream = g.scratch != nullptr ? reopen_scratch(g.scratch) : nullptr;
    const std::int64_t held = out.stream != nullptr && seek_to_end(out.stream) ? tell_position(out.stream) : 0;
    out.length = std::min(out.length, static_cast<std::uint64_t>(held));
}

}  // namespace

bool is_gzip(const std::uint8_t* head, std::size_t length) {
    return magic_kind(head, length) == MagicKind::gzip;
}

void gunzip_start(Gunzipping& g, std::FILE* in, std::uint64_t limit) {
    g.in = in;
    g.limit = limit;
    const std::int64_t size = seek_to_end(in) ? tell_position(in) : -1;
    if (size < 0 || !seek_to(in, 0)) {
        g.out.readFailed = true;
        return;
    }
    g.fileSize = static_cast<std::uint64_t>(size);
    g.memory.reserve(gunzipInMemory);  // pages are only taken as they are written
    g.input.resize(inputBlock);
    g.made.resize(outputBlock);
    g.z = z_stream{};
    g.started = inflateInit2(&g.z, 16 + MAX_WBITS) == Z_OK;  // 16: gzip framing only
    g.out.noRoom = !g.started;
    g.running = g.started;
}

bool gunzip_more(Gunzipping& g, std::uint64_t step) {
    const std::uint64_t until = step > UINT64_MAX - g.out.length ? UINT64_MAX : g.out.length + step;
    while (g.running && g.out.length < until) {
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
    if (!g.out.readFailed || g.scratch != nullptr || !g.memory.empty()) {
        finish(g);
    }
    return std::move(g.out);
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

std::string gunzip_damage_note(const Gunzipped& data) {
    if (!data.damaged) {
        return "";
    }
    return "the gzip data is damaged at byte " + std::to_string(data.damagedAt) + " (" + data.damage + "): the " +
           plural(data.length, "byte", "bytes") + " unpacked before that are scanned";
}

}  // namespace kesparo
