// The data of a packed input as it is unpacked (zstd, RetroArch's RZIP, a
// PBP disc, an ECM image): into memory while it is small, into an unnamed
// scratch file past that, cut off at a limit, as gzip data is.
#include <algorithm>
#include <cerrno>

#include "extract/unpack/unpack.h"
#include "platform.h"
#include "platform/memory_stream.h"
#include "text/text.h"

namespace kesparo {

namespace {

bool move_to_scratch(UnpackSink& sink) {
    sink.scratch = scratch_stream();
    if (sink.scratch == nullptr ||
        std::fwrite(sink.memory.data(), 1, sink.memory.size(), sink.scratch) != sink.memory.size()) {
        return false;
    }
    std::vector<std::uint8_t>().swap(sink.memory);  // gives the memory back
    return true;
}

bool write_out(UnpackSink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (sink.scratch == nullptr && sink.memory.size() + count <= gunzipInMemory) {
        sink.memory.insert(sink.memory.end(), bytes, bytes + count);
        return true;
    }
    if (sink.scratch == nullptr && !move_to_scratch(sink)) {
        return false;
    }
    return std::fwrite(bytes, 1, count, sink.scratch) == count;
}

// What was unpacked before the scratch file ran out of room: the data in
// memory when it could not be moved out, else no more than reached the file.
void keep_what_fits(UnpackSink& sink) {
    Gunzipped& out = sink.out;
    if (!sink.memory.empty()) {
        if (sink.scratch != nullptr) {
            std::fclose(sink.scratch);
        }
        out.stream = memory_stream(sink.memory.data(), sink.memory.size());
        out.length = out.stream != nullptr ? sink.memory.size() : 0;
        out.memory = std::move(sink.memory);
        return;
    }
    out.stream = sink.scratch != nullptr ? reopen_scratch(sink.scratch) : nullptr;
    const std::int64_t held = out.stream != nullptr && seek_to_end(out.stream) ? tell_position(out.stream) : 0;
    out.length = std::min(out.length, static_cast<std::uint64_t>(held));
}

}  // namespace

void sink_start(UnpackSink& sink, std::uint64_t limit) {
    sink.limit = limit;
    sink.memory.reserve(gunzipInMemory);  // pages are only taken as they are written
}

bool sink_keep(UnpackSink& sink, const std::uint8_t* bytes, std::size_t count) {
    Gunzipped& out = sink.out;
    if (out.cutOff || out.noRoom) {
        return false;
    }
    std::size_t take = count;
    if (out.length + count > sink.limit) {
        take = static_cast<std::size_t>(sink.limit - out.length);
        out.cutOff = true;
    }
    if (take > 0 && !write_out(sink, bytes, take)) {
        out.noRoom = true;
        out.noRoomError = errno;
        return false;
    }
    out.length += take;
    return !out.cutOff;
}

bool sink_damaged(UnpackSink& sink, std::uint64_t at, const std::string& why) {
    sink.out.damaged = true;
    sink.out.damagedAt = at;
    sink.out.damage = why;
    return false;
}

Gunzipped sink_finish(UnpackSink& sink) {
    Gunzipped& out = sink.out;
    if (!out.noRoom && sink.scratch == nullptr) {
        out.stream = memory_stream(sink.memory.data(), sink.memory.size());
        if (out.stream != nullptr) {
            out.memory = std::move(sink.memory);  // the same buffer, now owned by the result
            return std::move(out);
        }
        out.noRoom = !move_to_scratch(sink);
        out.noRoomError = out.noRoom ? errno : 0;
    }
    if (!out.noRoom && std::fflush(sink.scratch) == 0 && std::ferror(sink.scratch) == 0) {
        out.stream = sink.scratch;
        return std::move(out);
    }
    if (!out.noRoom) {
        out.noRoom = true;
        out.noRoomError = errno;
    }
    keep_what_fits(sink);
    return std::move(out);
}

std::string unpack_damage_note(const char* what, const Gunzipped& data) {
    if (!data.damaged) {
        return "";
    }
    return std::string("the ") + what + " is damaged at byte " + std::to_string(data.damagedAt) + " (" + data.damage +
           "): the " + plural(data.length, "byte", "bytes") + " unpacked before that are scanned";
}

}  // namespace kesparo
