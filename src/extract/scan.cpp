// What counts as a model, and the search for the next one.
#include <algorithm>
#include <cstring>

#include "extract/extract.h"
#include "tmd/tmd.h"

namespace kesparo {

std::uint32_t data_u32(DataView& view, std::uint64_t at) {
    std::uint8_t b[4] = {0, 0, 0, 0};  // what lies past the data reads as 0
    copy_data(view, at, b, 4);
    return bytes_u32le(b);
}

namespace {

// A block of count records of size bytes at a stored offset, which counts
// from the object table: inside the data, and its end.
bool block_inside(const Model& model, std::uint64_t length, std::uint32_t offset, std::uint32_t count,
                  std::uint64_t recordSize, std::uint64_t& end) {
    std::uint64_t start = model.start + static_cast<std::uint64_t>(tmdHeaderSize) + offset;
    end = start + recordSize * count;
    return start <= length && end <= length;
}

// One object's packets walked by their own lengths: every one valid and
// naming only the object's vertices. Gives where the walk ends.
bool packets_valid(DataView& view, std::uint64_t at, std::uint32_t packets, std::uint32_t vertexCount,
                   std::uint64_t& end) {
    std::uint8_t bytes[maxPacketBytes];
    for (std::uint32_t i = 1; i <= packets; ++i) {
        OwnPacket packet = packet_at(view, at, bytes);
        if (packet.fault != OwnFault::none || packet.highestVertex >= vertexCount) {
            return false;
        }
        at += static_cast<std::uint64_t>(packet.bytes);
    }
    end = at;
    return true;
}

}  // namespace

OwnPacket packet_at(DataView& view, std::uint64_t at, std::uint8_t* bytes) {
    std::size_t got = copy_data(view, at, bytes, primitiveHeaderSize);
    if (got == primitiveHeaderSize) {
        std::size_t want = static_cast<std::size_t>(4 + 4 * bytes[1]);
        got += copy_data(view, at + primitiveHeaderSize, bytes + primitiveHeaderSize, want - primitiveHeaderSize);
    }
    return decode_own_packet(bytes, static_cast<std::int64_t>(got));
}

Model check_model(DataView& view, std::uint64_t at) {
    const std::uint64_t length = view.image->dataLength;
    Model model{};
    model.start = at;
    // Header: id 0x41, flags 0 (1 would mean memory addresses, which cannot
    // be carved), and a table that lies in the data.
    if (data_u32(view, at) != 0x41u || data_u32(view, at + 4) != 0) {
        return model;
    }
    const std::uint32_t objects = data_u32(view, at + 8);
    if (objects < 1 || objects > maxObjects) {
        return model;
    }
    std::uint64_t end = at + static_cast<std::uint64_t>(tmdHeaderSize + objectEntrySize * objects);
    if (end > length) {
        return model;
    }
    for (std::uint32_t k = 0; k < objects; ++k) {
        const std::uint64_t entry = at + static_cast<std::uint64_t>(tmdHeaderSize + objectEntrySize * k);
        const std::uint32_t vertexOffset = data_u32(view, entry);
        const std::uint32_t vertexCount = data_u32(view, entry + 4);
        const std::uint32_t normalOffset = data_u32(view, entry + 8);
        const std::uint32_t normalCount = data_u32(view, entry + 12);
        const std::uint32_t primitiveOffset = data_u32(view, entry + 16);
        const std::uint32_t primitiveCount = data_u32(view, entry + 20);
        if (vertexCount > maxVertices || normalCount > maxNormals || primitiveCount > maxPackets) {
            return model;
        }
        std::uint64_t vertexEnd = 0, normalEnd = 0, packetStart = 0, packetEnd = 0;
        if (!block_inside(model, length, vertexOffset, vertexCount, 8, vertexEnd) ||
            !block_inside(model, length, normalOffset, normalCount, 8, normalEnd) ||
            !block_inside(model, length, primitiveOffset, 0, 0, packetStart) ||
            !packets_valid(view, packetStart, primitiveCount, vertexCount, packetEnd)) {
            return model;
        }
        end = std::max({end, vertexEnd, normalEnd, packetEnd});
        model.points += vertexCount;
        model.packets += primitiveCount;
    }
    if (model.packets == 0) {
        return model;
    }
    model.found = true;
    model.objects = objects;
    model.end = end;
    return model;
}

namespace {

// Whether 32 positions from p hold a candidate's id, 41 00 00 00 (0x41
// alone is common in x86 code). Byte lanes compared 16 at a time, where the
// compiler has vectors; the result is a mask, never a value from the file.
#if defined(__GNUC__)
using Lanes = std::uint8_t __attribute__((vector_size(16)));

Lanes lanes_at(const std::uint8_t* p) {
    Lanes lanes;
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
}

bool any_id(const std::uint8_t* p) {
    Lanes found{};
    for (int k = 0; k < 32; k += 16) {
        Lanes id = lanes_at(p + k) == 0x41;
        Lanes zeros = (lanes_at(p + k + 1) | lanes_at(p + k + 2) | lanes_at(p + k + 3)) == 0;
        found |= id & zeros;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#else
bool any_id(const std::uint8_t* p) {
    bool found = false;
    for (int k = 0; k < 32; ++k) {
        found = found || (p[k] == 0x41 && (p[k + 1] | p[k + 2] | p[k + 3]) == 0);
    }
    return found;
}
#endif

// The header tests a candidate must pass before anything else is read: id
// 0x41, flags 0, and 1 to 10,000 objects.
bool header_candidate(const std::uint8_t* h) {
    const std::uint32_t objects = bytes_u32le(h + 8);
    return h[0] == 0x41 && (h[1] | h[2] | h[3] | h[4] | h[5] | h[6] | h[7]) == 0 && objects >= 1 &&
           objects <= maxObjects;
}

}  // namespace

namespace {

// The next position from `from` on, before `room`, where 0x41 stands
// followed by three zeros, or where a header may start too near the end
// of `readable` bytes to look ahead; `room` when there is none.
std::size_t next_id(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = from;
    while (i < room) {
        // Whole runs of 32 positions at a time while their id bytes can be
        // read; one at a time near the end.
        if (i + 35 <= readable && i + 32 <= room && !any_id(bytes + i)) {
            i += 32;
            continue;
        }
        for (const std::size_t end = std::min(room, i + 32); i < end; ++i) {
            if (bytes[i] == 0x41) {
                return i;
            }
        }
    }
    return room;
}

// Notes one candidate; false once there are too many to note, when the
// scan reads the data itself instead.
bool note_candidate(CandidateLog& log, std::uint64_t at) {
    if (log.positions.size() >= maxCandidates) {
        log.complete = false;
        std::vector<std::uint64_t>().swap(log.positions);
        return false;
    }
    log.positions.push_back(at);
    return true;
}

}  // namespace

void log_candidates(CandidateLog& log, const std::uint8_t* data, std::uint64_t at) {
    if (!log.complete) {
        return;
    }
    constexpr std::size_t kept = sizeof log.tail;  // a header is 12 bytes
    // Headers that start in the last bytes before these and end here.
    if (log.tailLength == kept) {
        std::uint8_t joined[2 * kept];
        std::memcpy(joined, log.tail, kept);
        std::memcpy(joined + kept, data, kept);
        for (std::size_t i = 0; i < kept; ++i) {
            if (header_candidate(joined + i) && !note_candidate(log, at - kept + i)) {
                return;
            }
        }
    }
    const std::size_t room = userDataSize - kept;  // headers that end within these bytes
    for (std::size_t i = next_id(data, 0, room, userDataSize); i < room; i = next_id(data, i + 1, room, userDataSize)) {
        if (header_candidate(data + i) && !note_candidate(log, at + i)) {
            return;
        }
    }
    std::memcpy(log.tail, data + room, kept);
    log.tailLength = kept;
}

Model find_model(DataView& view, std::uint64_t from, std::uint64_t until) {
    const CandidateLog& log = view.image->candidates;
    if (log.complete) {
        for (auto at = std::lower_bound(log.positions.begin(), log.positions.end(), from);
             at != log.positions.end() && *at < until; ++at) {
            Model model = check_model(view, *at);
            if (model.found) {
                return model;
            }
        }
        return Model{};
    }
    const std::uint64_t length = view.image->dataLength;
    // Every byte offset where the id 0x41 stands is a candidate: models in
    // executables and packed files are often not aligned.
    for (std::uint64_t at = from; at < until && at + tmdHeaderSize + objectEntrySize <= length;) {
        std::size_t available = 0;
        const std::uint8_t* bytes = data_at(view, at, available);
        // Candidates start before `until`; the bytes past it are still read
        // to test them.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(available, until - at));
        for (std::size_t i = next_id(bytes, 0, room, available); i < room; i = next_id(bytes, i + 1, room, available)) {
            Model model = check_model(view, at + i);
            if (model.found) {
                return model;
            }
            bytes = data_at(view, at, available);  // the check may have read other blocks
        }
        const bool zeros = bytes[0] == 0 && bytes[available - 1] == 0;
        at += room;
        // A block of zeros may be the start of a hole in a sparse file,
        // which holds no header.
        if (view.image->framing == Framing::plain && zeros) {
            const std::int64_t start = view.image->fileStart;  // holes lie at positions in the file
            const std::int64_t next = data_after_hole(view.image->file, start + static_cast<std::int64_t>(at)) - start;
            at = std::max(at, static_cast<std::uint64_t>(next));
        }
    }
    return Model{};
}

}  // namespace kesparo
