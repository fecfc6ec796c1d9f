// gzip inputs: every member inflated in turn with zlib, into memory while
// the data is small and into an unnamed scratch file past that.
#include <cstring>

#include <zlib.h>

#include "driver/driver.h"
#include "extract/inputs.h"
#include "platform/scratch.h"

namespace kesparo {

namespace {

constexpr std::size_t inputBlock = 64 * 1024;
constexpr std::size_t outputBlock = 256 * 1024;

// Where the uncompressed data goes: memory first, the scratch file once it
// outgrows gunzipInMemory.
struct Sink {
    std::vector<std::uint8_t> memory;
    std::FILE* scratch;
};

bool move_to_scratch(Sink& sink) {
    sink.scratch = unnamed_scratch_file();
    if (sink.scratch == nullptr ||
        std::fwrite(sink.memory.data(), 1, sink.memory.size(), sink.scratch) != sink.memory.size()) {
        return false;
    }
    std::vector<std::uint8_t>().swap(sink.memory);  // gives the memory back
    return true;
}

bool sink_write(Sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (sink.scratch == nullptr && sink.memory.size() + count <= gunzipInMemory) {
        sink.memory.insert(sink.memory.end(), bytes, bytes + count);
        return true;
    }
    if (sink.scratch == nullptr && !move_to_scratch(sink)) {
        return false;
    }
    return std::fwrite(bytes, 1, count, sink.scratch) == count;
}

struct Inflater {
    z_stream z;
    std::FILE* in;
    std::vector<std::uint8_t> input;
    std::uint64_t read;  // bytes of the gzip file read so far
    bool atEnd;
};

std::uint64_t consumed(const Inflater& f) { return f.read - f.z.avail_in; }

// Keeps at least `want` unread bytes in the input where the file has them.
void refill(Inflater& f, std::size_t want, Gunzipped& out) {
    if (f.z.avail_in >= want || f.atEnd) {
        return;
    }
    if (f.z.avail_in > 0) {
        std::memmove(f.input.data(), f.z.next_in, f.z.avail_in);
    }
    const std::size_t got = std::fread(f.input.data() + f.z.avail_in, 1, f.input.size() - f.z.avail_in, f.in);
    f.atEnd = got < f.input.size() - f.z.avail_in;
    out.readFailed = out.readFailed || std::ferror(f.in) != 0;
    f.z.next_in = f.input.data();
    f.z.avail_in += static_cast<uInt>(got);
    f.read += got;
}

// Keeps what one call of inflate made, up to the limit; false to stop.
bool keep(Sink& sink, Gunzipped& out, const std::uint8_t* bytes, std::size_t count, std::uint64_t limit) {
    std::size_t take = count;
    if (out.length + count > limit) {
        take = static_cast<std::size_t>(limit - out.length);
        out.cutOff = true;
    }
    if (take > 0 && !sink_write(sink, bytes, take)) {
        out.noRoom = true;
        return false;
    }
    out.length += take;
    return !out.cutOff;
}

void mark_damaged(Gunzipped& out, const Inflater& f, const char* why) {
    out.damaged = true;
    out.damagedAt = consumed(f);
    out.damage = why;
}

// Member after member until the file ends, it stops being gzip data, a
// member is damaged or the limit is reached.
void inflate_members(Inflater& f, Sink& sink, Gunzipped& out, std::uint64_t limit, std::uint64_t fileSize) {
    std::vector<std::uint8_t> made(outputBlock);
    bool inMember = false;
    while (!out.readFailed) {
        refill(f, inMember ? 1 : 2, out);
        if (!inMember && f.z.avail_in == 0) {
            return;
        }
        if (!inMember && (f.z.avail_in < 2 || f.z.next_in[0] != 0x1F || f.z.next_in[1] != 0x8B)) {
            out.trailing = fileSize > consumed(f) ? fileSize - consumed(f) : 0;
            return;
        }
        if (!inMember) {
            inflateReset(&f.z);
            ++out.members;
            inMember = true;
        }
        if (f.z.avail_in == 0) {
            mark_damaged(out, f, "the file ends inside the compressed data");
            return;
        }
        f.z.next_out = made.data();
        f.z.avail_out = static_cast<uInt>(made.size());
        const int result = inflate(&f.z, Z_NO_FLUSH);
        if (!keep(sink, out, made.data(), made.size() - f.z.avail_out, limit)) {
            return;
        }
        if (result == Z_STREAM_END) {
            inMember = false;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            mark_damaged(out, f, f.z.msg != nullptr ? f.z.msg : "data that does not inflate");
            return;
        }
    }
}

// The data as one stream: the memory itself where the platform can, the
// scratch file otherwise.
void finish(Sink& sink, Gunzipped& out) {
    if (!out.noRoom && sink.scratch == nullptr) {
        out.stream = memory_stream(sink.memory.data(), sink.memory.size());
        if (out.stream != nullptr) {
            out.memory = std::move(sink.memory);  // the same buffer, now owned by the result
            return;
        }
        out.noRoom = !move_to_scratch(sink);
    }
    if (!out.noRoom && std::fflush(sink.scratch) == 0 && std::ferror(sink.scratch) == 0) {
        out.stream = sink.scratch;
        return;
    }
    out.noRoom = true;
    if (sink.scratch != nullptr) {
        std::fclose(sink.scratch);
    }
}

}  // namespace

bool is_gzip(const std::uint8_t* head, std::size_t length) {
    return length >= 2 && head[0] == 0x1F && head[1] == 0x8B;
}

Gunzipped gunzip(std::FILE* in, std::uint64_t limit) {
    Gunzipped out{};
    const std::int64_t fileSize = seek_to_end(in) ? tell_position(in) : -1;
    if (fileSize < 0 || !seek_to(in, 0)) {
        out.readFailed = true;
        return out;
    }
    Sink sink{};
    sink.memory.reserve(gunzipInMemory);  // pages are only taken as they are written
    Inflater f{};
    f.in = in;
    f.input.resize(inputBlock);
    if (inflateInit2(&f.z, 16 + MAX_WBITS) != Z_OK) {  // 16: gzip framing only
        out.noRoom = true;
        return out;
    }
    inflate_members(f, sink, out, limit, static_cast<std::uint64_t>(fileSize));
    inflateEnd(&f.z);
    finish(sink, out);
    return out;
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
