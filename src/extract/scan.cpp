// What counts as a model, and the search for the next one.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/extract.h"
#include "tmd/tmd.h"

namespace kesparo {

std::uint32_t data_u32(DataView& view, std::uint64_t at) {
    std::uint8_t b[4] = {0, 0, 0, 0};  // what lies past the data reads as 0
    copy_data(view, at, b, 4);
    return bytes_u32le(b);
}

namespace {

// A model saved from the console's memory stands where the game had it:
// its object table in main RAM (KSEG0, up to the 8 MB of a development
// unit), and every block behind the table within it. Random bytes with
// flags 1 rarely give addresses so close together.
constexpr std::uint64_t ramStart = 0x80000000u;
constexpr std::uint64_t ramEnd = 0x80800000u;

// A block of count records of recordSize bytes at a stored offset, which
// counts from the object table: where it lies, and whether inside the data.
bool block_inside(const Model& model, std::uint64_t length, std::uint32_t offset, std::uint32_t count,
                  std::uint64_t recordSize, Span& block) {
    block.start = model.start + static_cast<std::uint64_t>(tmdHeaderSize) + offset;
    block.end = block.start + recordSize * count;
    return block.start <= length && block.end <= length;
}

// The packets of the current walk whose 64-packet jumps are not yet known,
// with the largest vertex index of the window kept by a queue of
// decreasing maxima.
struct JumpWindow {
    std::uint64_t at[packetJumpLength];
    std::uint32_t highest[packetJumpLength];
    std::uint32_t first, count;                 // the window, as a ring
    std::uint32_t maxima[packetJumpLength];     // ring positions, their highest decreasing
    std::uint32_t maxFirst, maxCount;
};

PacketJump& jump_slot(DataView& view, std::uint64_t at) {
    return view.jumps[static_cast<std::size_t>((at * 0x9E3779B97F4A7C15ull) >> 48) % packetJumpSlots];
}

// One more valid packet walked; once the window holds 64, the jump from its
// oldest packet to past this one is remembered.
void widen_window(DataView& view, JumpWindow& window, std::uint64_t at, std::uint32_t highest, std::uint64_t end) {
    const std::uint32_t slot = (window.first + window.count) % packetJumpLength;
    window.at[slot] = at;
    window.highest[slot] = highest;
    ++window.count;
    while (window.maxCount > 0 &&
           window.highest[window.maxima[(window.maxFirst + window.maxCount - 1) % packetJumpLength]] <= highest) {
        --window.maxCount;
    }
    window.maxima[(window.maxFirst + window.maxCount++) % packetJumpLength] = slot;
    if (window.count == packetJumpLength) {
        const std::uint32_t oldest = window.first;
        jump_slot(view, window.at[oldest]) =
            PacketJump{true, window.at[oldest], end, window.highest[window.maxima[window.maxFirst]]};
        if (window.maxima[window.maxFirst] == oldest) {
            window.maxFirst = (window.maxFirst + 1) % packetJumpLength;
            --window.maxCount;
        }
        window.first = (window.first + 1) % packetJumpLength;
        --window.count;
    }
}

// count packets from a position, walked by their own lengths. A walk
// already made from there is not made again, and 64 valid packets already
// walked from a position are passed in one step, so that headers naming
// one packet list at many points of it walk it once in all.
PacketWalk walk_packets(DataView& view, std::uint64_t at, std::uint32_t count) {
    const std::uint64_t key = (at ^ static_cast<std::uint64_t>(count) << 40) * 0x9E3779B97F4A7C15ull;
    PacketWalk& kept = view.walks[static_cast<std::size_t>(key >> 52) % packetWalkSlots];
    if (kept.used && kept.at == at && kept.count == count) {
        return kept;
    }
    PacketWalk walk{true, at, count, true, at, 0};
    const bool jumping = count >= packetJumpLength;
    if (jumping && view.jumps.empty()) {
        view.jumps.assign(packetJumpSlots, PacketJump{});
    }
    JumpWindow window{};
    std::uint8_t bytes[maxPacketBytes];
    for (std::uint32_t left = count; left > 0;) {
        if (const PacketJump* jump = jumping ? &jump_slot(view, walk.end) : nullptr;
            left >= packetJumpLength && jump != nullptr && jump->used && jump->at == walk.end) {
            walk.highestVertex = std::max(walk.highestVertex, jump->highestVertex);
            walk.end = jump->end;
            left -= packetJumpLength;
            window.count = 0;  // the window starts again past the jump
            window.maxCount = 0;
            continue;
        }
        LengthPacket packet = packet_at(view, walk.end, bytes);
        if (packet.fault != LengthFault::none) {
            walk.valid = false;
            break;
        }
        const std::uint64_t from = walk.end;
        walk.highestVertex = std::max(walk.highestVertex, packet.highestVertex);
        walk.end += static_cast<std::uint64_t>(packet.bytes);
        if (jumping) {
            widen_window(view, window, from, packet.highestVertex, walk.end);
        }
        --left;
    }
    kept = walk;
    return walk;
}

// Object k's table entry (from 0) as the model stores it; what lies past
// the data reads as 0.
ObjectEntry stored_entry(DataView& view, const Model& model, std::uint32_t k) {
    std::uint8_t bytes[objectEntrySize] = {};
    copy_data(view, model.start + static_cast<std::uint64_t>(tmdHeaderSize + objectEntrySize * k), bytes,
              objectEntrySize);
    return decode_object_entry(bytes);
}

// Where a mapped model's object table stood: below the lowest block that
// holds something, in main RAM; found false when it cannot have.
MappedTable table_of_mapped(DataView& view, const Model& model) {
    std::uint64_t lowest = noBlockAddress;
    std::uint64_t highest = 0;
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        const ObjectEntry e = stored_entry(view, model, k);
        lowest = lowest_block_address(e, lowest);
        const std::uint32_t blocks[3][2] = {
            {e.vertexOffset, e.vertexCount}, {e.normalOffset, e.normalCount}, {e.primitiveOffset, e.primitiveCount}};
        for (const auto& block : blocks) {
            highest = block[1] != 0 ? std::max<std::uint64_t>(highest, block[0]) : highest;
        }
    }
    MappedTable table = mapped_table_address(lowest, model.objects);
    table.found = table.found && table.address >= ramStart && highest < ramEnd;
    return table;
}

// Whether the id and flags are a model's: flags 0 (offsets from the object
// table) or 1 (memory addresses), and the converter's id. The flags are
// tested first: the scan meets many ids followed by other bytes, which
// flags <= 1 turns away in one well-predicted branch, where the converter's
// test of bit 0 alone would split them at random.
bool header_kind_fits(TmdHeader header) {
    return header.flags <= 1 && check_tmd_header(header) != HeaderCheck::notTmd;
}

// The header tests a candidate must pass before anything else is read: the
// id and flags of a model, and 1 to 10,000 objects. Of the converter's
// check only the id counts here: a model whose offsets are memory
// addresses is relocated, and its count is tested all the same.
bool header_fits(TmdHeader header) {
    return header_kind_fits(header) && header.objectCount >= 1 && header.objectCount <= maxObjects;
}

// The header by header_fits(), and a table that lies in the data.
Model read_header(DataView& view, std::uint64_t at) {
    Model model{};
    model.start = at;
    std::uint8_t bytes[tmdHeaderSize] = {};  // what lies past the data reads as 0
    copy_data(view, at, bytes, tmdHeaderSize);
    const TmdHeader header = decode_tmd_header(bytes);
    if (!header_kind_fits(header)) {
        return model;
    }
    model.objects = header.objectCount;
    model.end = at + static_cast<std::uint64_t>(tmdHeaderSize + objectEntrySize * model.objects);
    model.found = header_fits(header) && model.end <= view.image->dataLength;
    if (model.found && header.flags == 1) {
        const MappedTable table = table_of_mapped(view, model);
        model.found = table.found;
        model.mapped = true;
        model.tableAddress = table.address;
    }
    return model;
}

// One object by the rule: counts in bounds, every block that holds
// something inside the data, its packets valid and naming only its own
// vertices. Its blocks go to `spans` when given.
bool object_valid(DataView& view, Model& model, std::uint32_t k, std::vector<Span>* spans) {
    const ObjectEntry f = relative_entry(view, model, k);
    if (f.vertexCount > maxVertices || f.normalCount > maxNormals || f.primitiveCount > maxPackets) {
        return false;
    }
    const std::uint64_t length = view.image->dataLength;
    Span vertices{}, normals{}, packets{};
    if ((f.vertexCount != 0 && !block_inside(model, length, f.vertexOffset, f.vertexCount, 8, vertices)) ||
        (f.normalCount != 0 && !block_inside(model, length, f.normalOffset, f.normalCount, 8, normals)) ||
        (f.primitiveCount != 0 && !block_inside(model, length, f.primitiveOffset, 0, 0, packets))) {
        return false;
    }
    if (f.primitiveCount != 0) {
        const PacketWalk walk = walk_packets(view, packets.start, f.primitiveCount);
        if (!walk.valid || walk.highestVertex >= f.vertexCount) {
            return false;
        }
        packets.end = walk.end;
    }
    for (const Span& block : {vertices, normals, packets}) {
        model.end = std::max(model.end, block.end);
        if (spans != nullptr && block.end > block.start) {
            spans->push_back(block);
        }
    }
    model.points += f.vertexCount;
    model.packets += f.primitiveCount;
    return true;
}

// A model by the rule, without looking at other models.
Model model_candidate(DataView& view, std::uint64_t at, std::vector<Span>* spans) {
    Model model = read_header(view, at);
    if (!model.found) {
        return model;
    }
    if (spans != nullptr) {
        spans->assign(1, Span{at, model.end});
    }
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        if (!object_valid(view, model, k, spans)) {
            return Model{false, at, 0, 0, 0, 0, false, 0};
        }
    }
    model.found = model.packets != 0;
    return model;
}

Model first_model(DataView& view, std::uint64_t from, std::uint64_t until, bool wholeRule);

// The first position in [from, until) where a model by the rule starts;
// until when there is none. What is learnt is kept: the candidates checked
// for one model's blocks are not checked again for the next.
std::uint64_t next_candidate_model(DataView& view, std::uint64_t from, std::uint64_t until) {
    ModelFrontier& frontier = view.frontier;
    if (from < frontier.from || from > frontier.until) {
        frontier = ModelFrontier{from, from, false};
    }
    if (!frontier.found && frontier.until < until) {
        Model model = first_model(view, frontier.until, until, false);
        frontier.found = model.found;
        frontier.until = model.found ? model.start : until;
    }
    return std::min(frontier.until, until);
}

// Whether the header of another model lies on the candidate's table or
// blocks: then the candidate is a cut copy read on into the other model.
bool covers_another(DataView& view, const Model& model, std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::size_t merged = 0;
    for (const Span& span : spans) {
        if (merged > 0 && span.start <= spans[merged - 1].end) {
            spans[merged - 1].end = std::max(spans[merged - 1].end, span.end);
        } else {
            spans[merged++] = span;
        }
    }
    spans.resize(merged);
    for (std::uint64_t q = next_candidate_model(view, model.start + 1, model.end); q < model.end;
         q = next_candidate_model(view, q + 1, model.end)) {
        auto after = std::upper_bound(spans.begin(), spans.end(), q + static_cast<std::uint64_t>(tmdHeaderSize),
                                      [](std::uint64_t at, const Span& span) { return at <= span.start; });
        if (after != spans.begin() && std::prev(after)->end > q) {
            return true;
        }
    }
    return false;
}

}  // namespace

ObjectEntry relative_entry(DataView& view, const Model& model, std::uint32_t k) {
    const std::uint32_t base = model.mapped ? model.tableAddress : 0;
    ObjectEntry e = stored_entry(view, model, k);
    e.vertexOffset -= base;
    e.normalOffset -= base;
    e.primitiveOffset -= base;
    return e;
}

LengthPacket packet_at(DataView& view, std::uint64_t at, std::uint8_t* bytes) {
    std::size_t got = copy_data(view, at, bytes, primitiveHeaderSize);
    if (got == primitiveHeaderSize) {
        std::size_t want = static_cast<std::size_t>(4 + 4 * bytes[1]);
        got += copy_data(view, at + primitiveHeaderSize, bytes + primitiveHeaderSize, want - primitiveHeaderSize);
    }
    return decode_length_packet(bytes, static_cast<std::int64_t>(got));
}

Model check_model(DataView& view, std::uint64_t at) {
    Model model = model_candidate(view, at, &view.spans);
    if (model.found && covers_another(view, model, view.spans)) {
        return Model{false, at, 0, 0, 0, 0, false, 0};
    }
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

// Whether the id 41 00 00 00 stands anywhere wholly inside 2048 bytes of
// user data: most sectors hold none, and are passed without looking for
// where. Every lane is folded into one mask, so that no position costs a
// branch; the last 32 positions are looked at on their own, overlapping
// the runs before them, rather than read past the data.
constexpr std::size_t idEnds = userDataSize - 3;  // positions where an id ends inside
constexpr std::size_t idRuns = idEnds / 32 * 32;  // those the loop looks at, 32 at a time

Lanes ids_in_16(const std::uint8_t* p) {
    const Lanes zeros = (lanes_at(p + 1) | lanes_at(p + 2) | lanes_at(p + 3)) == 0;
    return (lanes_at(p) == 0x41) & zeros;
}

#if defined(__x86_64__) || defined(__i386__)
// The same 32 lanes at a time, where the processor has AVX2: twice the
// positions for each instruction.
using WideLanes = std::uint8_t __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void fold_ids_32(const std::uint8_t* p, WideLanes& found) {
    WideLanes id, next, second, third;
    std::memcpy(&id, p, sizeof id);
    std::memcpy(&next, p + 1, sizeof next);
    std::memcpy(&second, p + 2, sizeof second);
    std::memcpy(&third, p + 3, sizeof third);
    found |= (id == 0x41) & ((next | second | third) == 0);
}

__attribute__((target("avx2"))) bool sector_has_id_avx2(const std::uint8_t* data) {
    WideLanes found{};
    fold_ids_32(data + idEnds - 32, found);
    for (std::size_t i = 0; i < idRuns; i += 32) {
        fold_ids_32(data + i, found);
    }
    std::uint64_t quarters[4];
    std::memcpy(quarters, &found, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}
#endif

bool sector_has_id(const std::uint8_t* data) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return sector_has_id_avx2(data);
    }
#endif
    Lanes found = ids_in_16(data + idEnds - 32) | ids_in_16(data + idEnds - 16);
    Lanes more{};  // a second mask, so that two runs are looked at together
    for (std::size_t i = 0; i < idRuns; i += 32) {
        found |= ids_in_16(data + i);
        more |= ids_in_16(data + i + 16);
    }
    found |= more;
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

bool sector_has_id(const std::uint8_t* data) {
    for (std::size_t i = 0; i + 4 <= userDataSize; ++i) {
        if (data[i] == 0x41 && (data[i + 1] | data[i + 2] | data[i + 3]) == 0) {
            return true;
        }
    }
    return false;
}
#endif

#if defined(__SSE2__)
// One bit per position of the 64 from p, set where the id 41 00 00 00
// stands; reads 80 bytes. The bits are masks of comparisons, never values
// from the file.
std::uint64_t id_mask(const std::uint8_t* p) {
    std::uint64_t ids = 0;
    std::uint64_t zeros = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        ids |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x41)))))
               << k;
        zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))))
                 << k;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64));
    const std::uint64_t after = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, _mm_setzero_si128())));
    return ids & (zeros >> 1 | after << 63) & (zeros >> 2 | after << 62) & (zeros >> 3 | after << 61);
}
#endif

// Whether the header at h passes header_fits().
bool header_candidate(const std::uint8_t* h) {
    return header_fits(decode_tmd_header(h));
}

// Whether the first object's counts (vertexCount, normalCount,
// primitiveCount), where its entry lies in these bytes, are within the
// limits every object's must be.
bool first_counts_fit(const std::uint8_t* h, std::size_t available) {
    if (available < static_cast<std::size_t>(tmdHeaderSize + objectEntrySize)) {
        return true;
    }
    const ObjectEntry e = decode_object_entry(h + tmdHeaderSize);
    return e.vertexCount <= maxVertices && e.normalCount <= maxNormals && e.primitiveCount <= maxPackets;
}

}  // namespace

namespace {

// The next position from `from` on, before `room`, where 0x41 stands
// followed by three zeros, or where a header may start too near the end
// of `readable` bytes to look ahead; `room` when there is none.
std::size_t next_id(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = from;
#if defined(__SSE2__)
    // 64 positions at a time, each one's id tested exactly.
    for (; i + 80 <= readable && i + 64 <= room; i += 64) {
        if (const std::uint64_t ids = id_mask(bytes + i); ids != 0) {
            return i + static_cast<std::size_t>(__builtin_ctzll(ids));
        }
    }
#endif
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

// The same, passing first whole runs of positions where no id stands with
// one folded test of the 2048 bytes from each: data read as it is holds
// few ids too.
std::size_t next_id_far(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = from;
    while (i + userDataSize <= readable && i + idEnds <= room && !sector_has_id(bytes + i)) {
        i += idEnds;
    }
    return next_id(bytes, i, room, readable);
}

// Notes one candidate; false once there are too many to note, when the
// scan reads the data itself instead.
bool note_candidate(CandidateLog& log, std::uint64_t at) {
    if (log.positions.size() >= maxCandidates) {
        log.complete = false;
        std::vector<std::uint64_t>().swap(log.positions);
        std::vector<HeldSpan>().swap(log.held);
        std::vector<std::uint8_t>().swap(log.heldBytes);
        return false;
    }
    log.positions.push_back(at);
    return true;
}

}  // namespace

namespace {

// How many bytes from a candidate to hold: its header and table and, where
// its first object's entry lies in the `available` bytes from h, as far as
// that object's blocks reach, its packets taken at 32 bytes each. A model
// saved from memory stores addresses, which say nothing of that here.
std::size_t held_length(const std::uint8_t* h, std::size_t available) {
    const TmdHeader header = decode_tmd_header(h);
    std::uint64_t reach = tmdHeaderSize + objectEntrySize * static_cast<std::uint64_t>(header.objectCount);
    if (available >= static_cast<std::size_t>(tmdHeaderSize + objectEntrySize) && header.flags == 0) {
        const ObjectEntry e = decode_object_entry(h + tmdHeaderSize);
        const std::uint64_t blocks = std::max({e.vertexOffset + 8 * static_cast<std::uint64_t>(e.vertexCount),
                                               e.normalOffset + 8 * static_cast<std::uint64_t>(e.normalCount),
                                               e.primitiveOffset + 32 * static_cast<std::uint64_t>(e.primitiveCount)});
        reach = std::max<std::uint64_t>(reach, tmdHeaderSize + blocks);
    } else {
        reach = maxHeldLength;
    }
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(reach, minHeldLength, maxHeldLength));
}

// The last held span filled with what of it lies in the tail and in the
// 2048 bytes of data at position at.
void fill_held(CandidateLog& log, const std::uint8_t* data, std::uint64_t at) {
    if (log.held.empty()) {
        return;
    }
    const HeldSpan& span = log.held.back();
    std::uint64_t filled = span.start + (log.heldBytes.size() - span.offset);
    const std::uint64_t until = std::min<std::uint64_t>(span.end, at + userDataSize);
    if (filled < at && filled < until) {
        const std::uint64_t tailStart = at - log.tailLength;
        const std::uint64_t tailEnd = std::min(at, until);
        log.heldBytes.insert(log.heldBytes.end(), log.tail + (filled - tailStart), log.tail + (tailEnd - tailStart));
        filled = tailEnd;
    }
    if (filled < until) {
        log.heldBytes.insert(log.heldBytes.end(), data + (filled - at), data + (until - at));
    }
}

// Holds length bytes from a candidate at position c, which lies in the tail
// or in the data at position at: the last span reaches further if it
// reaches c, or a new span starts once the last one is filled.
void hold_from(CandidateLog& log, std::uint64_t c, std::size_t length, const std::uint8_t* data, std::uint64_t at) {
    if (!log.held.empty() && c <= log.held.back().end) {
        HeldSpan& span = log.held.back();
        const std::uint64_t end = std::max<std::uint64_t>(span.end, c + length);
        if (log.heldPromised + (end - span.end) <= maxHeldBytes) {
            log.heldPromised += end - span.end;
            span.end = end;
        }
        return;
    }
    fill_held(log, data, at);
    if (log.heldPromised + length > maxHeldBytes) {
        return;
    }
    if (log.held.empty()) {
        // Reserved whole, so that growing never copies them; only what is
        // filled is touched.
        log.heldBytes.reserve(maxHeldBytes);
        log.held.reserve(maxHeldBytes / minHeldLength);
    }
    log.held.push_back(HeldSpan{c, c + length, log.heldBytes.size()});
    log.heldPromised += length;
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
            if (header_candidate(joined + i)) {
                if (!note_candidate(log, at - kept + i)) {
                    return;
                }
                hold_from(log, at - kept + i, held_length(joined + i, 2 * kept - i), data, at);
            }
        }
    }
    const std::size_t room = userDataSize - kept;  // headers that end within these bytes
    const std::size_t first = sector_has_id(data) ? next_id(data, 0, room, userDataSize) : room;
    for (std::size_t i = first; i < room; i = next_id(data, i + 1, room, userDataSize)) {
        if (header_candidate(data + i) && first_counts_fit(data + i, userDataSize - i)) {
            if (!note_candidate(log, at + i)) {
                return;
            }
            hold_from(log, at + i, held_length(data + i, userDataSize - i), data, at);
        }
    }
    fill_held(log, data, at);
    std::memcpy(log.tail, data + room, kept);
    log.tailLength = kept;
}

void end_candidates(CandidateLog& log) {
    if (!log.held.empty()) {
        HeldSpan& span = log.held.back();
        span.end = span.start + (log.heldBytes.size() - span.offset);
    }
}

namespace {

Model check(DataView& view, std::uint64_t at, bool wholeRule) {
    return wholeRule ? check_model(view, at) : model_candidate(view, at, nullptr);
}

// The first model among the candidates noted when the sectors were read.
Model first_noted_model(DataView& view, std::uint64_t from, std::uint64_t until, bool wholeRule) {
    const std::vector<std::uint64_t>& positions = view.image->candidates.positions;
    for (auto at = std::lower_bound(positions.begin(), positions.end(), from); at != positions.end() && *at < until;
         ++at) {
        Model model = check(view, *at, wholeRule);
        if (model.found) {
            return model;
        }
    }
    return Model{};
}

Model first_model(DataView& view, std::uint64_t from, std::uint64_t until, bool wholeRule) {
    if (view.image->candidates.complete) {
        return first_noted_model(view, from, until, wholeRule);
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
        for (std::size_t i = next_id_far(bytes, 0, room, available); i < room;
             i = next_id_far(bytes, i + 1, room, available)) {
            Model model = check(view, at + i, wholeRule);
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

}  // namespace

Model find_model(DataView& view, std::uint64_t from, std::uint64_t until) {
    return first_model(view, from, until, true);
}

}  // namespace kesparo
