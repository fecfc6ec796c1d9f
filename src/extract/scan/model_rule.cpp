// What counts as a model, and the search for the next one.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/scan/scan.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// No model, at a position the search goes on from.
Model no_model_at(std::uint64_t at) {
    return Model{.found = false,
                 .start = at,
                 .end = 0,
                 .objects = 0,
                 .points = 0,
                 .packets = 0,
                 .mapped = false,
                 .tableAddress = 0};
}

// A block of count records of recordSize bytes at a stored offset, which
// counts from the object table: where it lies, and whether inside the data.
bool block_inside(const Model& model, std::uint64_t length, std::uint32_t offset, std::uint32_t count,
                  std::uint64_t recordSize, Span& block) {
    block.start = model.start + static_cast<std::uint64_t>(tmdHeaderSize) + offset;
    block.end = block.start + recordSize * count;
    return block.start <= length && block.end <= length;
}

// A position's slot among the jumps, and a tag of 16 more bits of its hash
// kept apart (never 0, which marks a slot with none): most looks are for
// positions that have no jump, and are answered by the 128 KB of tags,
// which stay in the processor's cache where the 2 MB of jumps do not.
std::size_t jump_index(std::uint64_t at) {
    return static_cast<std::size_t>((at * 0x9E3779B97F4A7C15ull) >> 48) % packetJumpSlots;
}

std::uint16_t jump_tag(std::uint64_t at) {
    return static_cast<std::uint16_t>((((at * 0xC2B2AE3D27D4EB4Full) >> 48) & 0xFFFFu) | 1u);
}

// The jump from a position, or none.
const PacketJump* jump_from(const DataView& view, std::uint64_t at) {
    const std::size_t slot = jump_index(at);
    if (view.jumpTags[slot] != jump_tag(at) || !view.jumps[slot].used || view.jumps[slot].at != at) {
        return nullptr;
    }
    return &view.jumps[slot];
}

void keep_jump(DataView& view, const PacketJump& jump) {
    const std::size_t slot = jump_index(jump.at);
    view.jumps[slot] = jump;
    view.jumpTags[slot] = jump_tag(jump.at);
}

// Jumps are remembered from every 64th packet of a walk (by its number in
// the walk, from 0), over the 64 packets from there where the walk stepped
// them singly, and looked for (by their tags) at every packet walked
// singly: a jump kept is a write at a random place in 2 MB, which every
// packet would pay for, where a look mostly reads the tags alone. A walk
// that meets the packets of an earlier one meets one of its jumps within
// 64 packets, and lands on another at the end of each, so time stays
// linear.
// The 64 packets from a jump's start as they are walked singly.
struct JumpChunk {
    bool open;
    std::uint64_t at;
    std::uint32_t count;
    std::uint32_t highest;
    bool fixedWidths;
};

// Packets walked singly, numbered from `index` in the walk (a run that
// never passes a 64th packet), from `at` to `end`: it opens a chunk at
// every 64th packet, and the jump is kept once the chunk holds 64.
void widen_chunk(DataView& view, JumpChunk& chunk, std::uint32_t index, std::uint64_t at, const LengthRun& run,
                 std::uint64_t end) {
    if (index % packetJumpCount == 0) {
        chunk = JumpChunk{.open = true, .at = at, .count = 0, .highest = 0, .fixedWidths = true};
    }
    if (!chunk.open) {
        return;
    }
    chunk.highest = std::max(chunk.highest, run.highestVertex);
    chunk.fixedWidths = chunk.fixedWidths && run.fixedWidths;
    chunk.count += run.packets;
    if (chunk.count == packetJumpCount) {
        view.lastJumpAt = std::max(view.lastJumpAt, chunk.at);
        keep_jump(view, PacketJump{.used = true,
                                   .at = chunk.at,
                                   .end = end,
                                   .highestVertex = chunk.highest,
                                   .fixedWidths = chunk.fixedWidths});
        chunk.open = false;
    }
}

// Where a walk reads its packets: the bytes from position `at` that the
// view gave in one piece, `available` of them.
struct PacketCursor {
    const std::uint8_t* bytes;
    std::uint64_t at;
    std::size_t available;
};

// Up to `most` packets from the cursor's position, stepped in one run
// where the view holds them whole in one piece; a packet the piece cuts is
// copied together from the pieces, as packet_at does, and stepped alone
// (cut then says only that the walk goes on past it).
LengthRun next_walked_run(DataView& view, PacketCursor& cursor, std::uint64_t at, std::uint8_t* bytes,
                          std::uint32_t most) {
    if (cursor.bytes == nullptr || at < cursor.at || at - cursor.at >= cursor.available) {
        cursor.at = at;
        cursor.bytes = data_at(view, at, cursor.available);
    } else {
        cursor.bytes += at - cursor.at;
        cursor.available -= static_cast<std::size_t>(at - cursor.at);
        cursor.at = at;
    }
    if (cursor.bytes != nullptr) {
        const LengthRun run = step_length_packets(cursor.bytes, cursor.available, most);
        if (run.packets > 0 || !run.cut) {
            return run;
        }
    }
    cursor.bytes = nullptr;  // the copy may read other blocks in place of this one
    std::size_t got = copy_data(view, at, bytes, primitiveHeaderSize);
    if (got == primitiveHeaderSize) {
        std::size_t want = static_cast<std::size_t>(4 + 4 * bytes[1]);
        got += copy_data(view, at + primitiveHeaderSize, bytes + primitiveHeaderSize, want - primitiveHeaderSize);
    }
    const LengthStep packet = step_length_packet(bytes, static_cast<std::int64_t>(got));
    return LengthRun{.packets = packet.valid ? 1u : 0u,
                     .bytes = packet.valid ? packet.bytes : 0u,
                     .highestVertex = packet.valid ? packet.highestVertex : 0u,
                     .fixedWidths = !packet.valid || packet.fixedWidth,
                     .cut = packet.valid};  // the run goes on after it
}

// The jump from the walk's end, taken where there is one.
bool take_jump(const DataView& view, PacketWalk& walk) {
    const PacketJump* jump = jump_from(view, walk.end);
    if (jump == nullptr) {
        return false;
    }
    walk.highestVertex = std::max(walk.highestVertex, jump->highestVertex);
    walk.fixedWidths = walk.fixedWidths && jump->fixedWidths;
    walk.end = jump->end;
    return true;
}

// count packets from a position, walked by their own lengths. A walk
// already made from there is not made again, and 64 valid packets already
// walked from a position are passed in one step, so that headers naming
// one packet list at many points of it walk it once in all. No jump
// starts past the last one kept (a walk's own lie behind it), so past
// that the packets that lie together are stepped in runs, up to each 64th,
// and a model in data no walk has passed through pays for no look.
PacketWalk walk_packets(DataView& view, std::uint64_t at, std::uint32_t count) {
    const std::uint64_t key = (at ^ static_cast<std::uint64_t>(count) << 40) * 0x9E3779B97F4A7C15ull;
    PacketWalk& kept = view.walks[static_cast<std::size_t>(key >> 52) % packetWalkSlots];
    if (kept.used && kept.at == at && kept.count == count) {
        return kept;
    }
    if (const PacketWalk* early = early_walk(view.image->earlyWalks, at, count); early != nullptr) {
        kept = *early;  // walked as the sectors were first read
        return kept;
    }
    PacketWalk walk{
        .used = true, .at = at, .count = count, .valid = true, .end = at, .highestVertex = 0, .fixedWidths = true};
    const bool jumping = count >= packetJumpCount;
    if (jumping && view.jumps.empty()) {
        view.jumps.assign(packetJumpSlots, PacketJump{});
        view.jumpTags.assign(packetJumpSlots, 0);
    }
    JumpChunk chunk{.open = false, .at = 0, .count = 0, .highest = 0, .fixedWidths = true};
    std::uint8_t bytes[maxPacketBytes];
    PacketCursor cursor{nullptr, 0, 0};
    for (std::uint32_t left = count; left > 0;) {
        const bool look = jumping && walk.end <= view.lastJumpAt;
        if (look && left >= packetJumpCount && take_jump(view, walk)) {
            left -= packetJumpCount;
            chunk.open = false;  // a chunk is of packets walked singly
            continue;
        }
        const std::uint32_t index = count - left;
        const std::uint32_t most = look ? 1 : jumping ? std::min(left, packetJumpCount - index % packetJumpCount) : left;
        const LengthRun run = next_walked_run(view, cursor, walk.end, bytes, most);
        const std::uint64_t from = walk.end;
        walk.highestVertex = std::max(walk.highestVertex, run.highestVertex);
        walk.fixedWidths = walk.fixedWidths && run.fixedWidths;
        walk.end += run.bytes;
        left -= run.packets;
        if (jumping && run.packets > 0) {
            widen_chunk(view, chunk, index, from, run, walk.end);
        }
        if (run.packets < most && !run.cut) {
            walk.valid = false;  // the next packet is not valid
            break;
        }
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
// holds something, in main RAM (mainRamStart to mainRamEnd); found false
// when it cannot have. Random bytes with flags 1 rarely give addresses so
// close together.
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
    table.found = table.found && table.address >= mainRamStart && highest < mainRamEnd;
    return table;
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

// The objects of a model whose header and table read_header() took, by
// the rule. A model that fails still says whether it was mapped.
Model with_valid_objects(DataView& view, Model model, std::vector<Span>* spans) {
    if (spans != nullptr) {
        spans->assign(1, Span{model.start, model.end});
    }
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        if (!object_valid(view, model, k, spans)) {
            Model none = no_model_at(model.start);
            none.mapped = model.mapped;
            return none;
        }
    }
    model.found = model.packets != 0;
    return model;
}

// A model by the rule, without looking at other models.
Model model_candidate(DataView& view, std::uint64_t at, std::vector<Span>* spans) {
    Model model = read_header(view, at);
    return model.found ? with_valid_objects(view, model, spans) : model;
}

// Which rule a candidate is held to: the whole rule, or its own table and
// blocks alone (whether another model's header lies under them not asked);
// or, for the census of mapped models, a mapped header by read_header alone.
enum class ModelRule { whole, ownBlocks, mappedHeader };

Model first_model(DataView& view, std::uint64_t from, std::uint64_t until, ModelRule rule);

// The first position in [from, until) where a model by the rule starts;
// until when there is none. What is learnt is kept: the candidates checked
// for one model's blocks are not checked again for the next.
std::uint64_t next_candidate_model(DataView& view, std::uint64_t from, std::uint64_t until) {
    ModelFrontier& frontier = view.frontier;
    if (from < frontier.from || from > frontier.until) {
        frontier = ModelFrontier{from, from, false};
    }
    if (!frontier.found && frontier.until < until) {
        Model model = first_model(view, frontier.until, until, ModelRule::ownBlocks);
        frontier.found = model.found;
        frontier.until = model.found ? model.start : until;
    }
    return std::min(frontier.until, until);
}

// How far a mapped model's table address lies from where a RAM dump from
// the data's start would put it (0x80000000 + its position + 12).
std::int64_t mapped_shift(const Model& model) {
    return static_cast<std::int64_t>(model.tableAddress) - static_cast<std::int64_t>(mainRamStart) -
           static_cast<std::int64_t>(model.start + tmdHeaderSize);
}

// Every mapped header of the data, and the shift of each whose own blocks
// make a model: one more pass over the data, made at most once an input.
void take_census(DataView& view) {
    MappedCensus& census = view.mapped;
    census = MappedCensus{.taken = true, .models = 0, .shifts = {}, .sharedHeaderShifts = {}};
    std::vector<std::int64_t> headerShifts;
    for (std::uint64_t from = 0;;) {
        const Model header = first_model(view, from, UINT64_MAX, ModelRule::mappedHeader);
        if (!header.found) {
            break;
        }
        const std::int64_t shift = mapped_shift(header);
        if (headerShifts.size() < maxMappedShifts) {
            headerShifts.push_back(shift);
        }
        if (model_candidate(view, header.start, nullptr).found) {
            ++census.models;
            if (census.shifts.size() < maxMappedShifts) {
                census.shifts.push_back(shift);
            }
        }
        from = header.start + 1;
    }
    std::sort(census.shifts.begin(), census.shifts.end());
    std::sort(headerShifts.begin(), headerShifts.end());
    for (std::size_t i = 1; i < headerShifts.size(); ++i) {
        if (headerShifts[i] == headerShifts[i - 1] &&
            (census.sharedHeaderShifts.empty() || census.sharedHeaderShifts.back() != headerShifts[i])) {
            census.sharedHeaderShifts.push_back(headerShifts[i]);
        }
    }
}

// Whether a mapped model's table address agrees with where its own table
// lies. Within one input the console's addresses map to positions by one
// shift: none in a RAM dump from its start, the size of its header in a
// save state. A candidate whose blocks were read from another model's
// packets infers a table address that no other model of the input shares.
// So a model at another shift than a dump's is one only when another
// mapped model shares its shift; or when the mapped headers of the input,
// cut copies among them, show its shift alone (the one shift two of them
// share); or when they show none and it is the input's only mapped model
// (a file saved on its own, loaded anywhere).
bool shift_agrees(DataView& view, const Model& model) {
    const std::int64_t shift = mapped_shift(model);
    if (shift == 0) {
        return true;
    }
    if (!view.mapped.taken) {
        take_census(view);
    }
    const MappedCensus& census = view.mapped;
    const auto same = std::equal_range(census.shifts.begin(), census.shifts.end(), shift);
    if (same.second - same.first >= 2) {
        return true;
    }
    const std::vector<std::int64_t>& shared = census.sharedHeaderShifts;
    return shared.empty() ? census.models == 1 : shared.size() == 1 && shared[0] == shift;
}

// The input's one shift, as its mapped models show it: the one most of
// them share, two at least; else the one two or more mapped headers
// share; else none, as in a RAM dump from its start.
std::int64_t input_shift(DataView& view) {
    if (!view.mapped.taken) {
        take_census(view);
    }
    const std::vector<std::int64_t>& shifts = view.mapped.shifts;
    std::int64_t best = 0;
    std::ptrdiff_t most = 1;
    bool tied = false;
    for (auto at = shifts.begin(); at != shifts.end();) {
        const auto next = std::upper_bound(at, shifts.end(), *at);
        if (next - at > most) {
            best = *at;
            most = next - at;
            tied = false;
        } else if (next - at == most) {
            tied = true;
        }
        at = next;
    }
    if (most >= 2 && !tied) {
        return best;
    }
    const std::vector<std::int64_t>& shared = view.mapped.sharedHeaderShifts;
    return shared.size() == 1 ? shared[0] : 0;
}

// A mapped model whose blocks do not start right after its table (a gap
// between them), which the lowest block cannot place: its table where the
// input's one shift puts it (0x80000000 + shift + its position + 12),
// below that block.
Model gapped_model(DataView& view, std::uint64_t at, std::vector<Span>* spans) {
    Model model = read_header(view, at);
    if (!model.found || !model.mapped) {
        return no_model_at(at);
    }
    const std::int64_t table = static_cast<std::int64_t>(mainRamStart) + input_shift(view) +
                               static_cast<std::int64_t>(at + tmdHeaderSize);
    if (table < static_cast<std::int64_t>(mainRamStart) || table >= static_cast<std::int64_t>(model.tableAddress)) {
        return no_model_at(at);  // no gap: the table the lowest block gives was the one tried
    }
    model.tableAddress = static_cast<std::uint32_t>(table);
    return with_valid_objects(view, model, spans);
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
    if (model.mapped && !(model.found && shift_agrees(view, model))) {
        // Its table is not right below its lowest block, or its blocks were
        // borrowed: the input's one shift says where its table is.
        model = gapped_model(view, at, &view.spans);
        model.found = model.found && shift_agrees(view, model);
    }
    if (!model.found || covers_another(view, model, view.spans)) {
        return no_model_at(at);
    }
    return model;
}

bool walked_in_fixed_widths(DataView& view, std::uint64_t at, std::uint32_t count, std::uint64_t& end) {
    const PacketWalk walk = walk_packets(view, at, count);
    end = walk.end;
    return walk.valid && walk.fixedWidths;
}

namespace {

Model model_by_rule(DataView& view, std::uint64_t at, ModelRule rule) {
    if (rule == ModelRule::mappedHeader) {
        Model header = read_header(view, at);
        header.found = header.found && header.mapped;
        return header;
    }
    return rule == ModelRule::whole ? check_model(view, at) : model_candidate(view, at, nullptr);
}

// The first model among candidates noted beforehand: when the sectors were
// read, or for the stretch of the data being scanned.
Model first_noted_model(DataView& view, const std::vector<std::uint64_t>& positions, std::uint64_t from,
                        std::uint64_t until, ModelRule rule) {
    for (auto at = std::lower_bound(positions.begin(), positions.end(), from); at != positions.end() && *at < until;
         ++at) {
        Model model = model_by_rule(view, *at, rule);
        if (model.found) {
            return model;
        }
    }
    return Model{};
}

Model first_model(DataView& view, std::uint64_t from, std::uint64_t until, ModelRule rule) {
    if (view.image->candidates.complete) {
        return first_noted_model(view, view.image->candidates.positions, from, until, rule);
    }
    if (stretch_noted(view, from, until)) {
        return first_noted_model(view, view.stretch.headers, from, until, rule);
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
            Model model = model_by_rule(view, at + i, rule);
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

namespace {

// The first of the object's packets, walked one at a time from `at`, that
// fails the rule, in `refusal` (its rule none when every one passes).
Refusal packet_refusal(DataView& view, const ObjectEntry& f, std::uint64_t at, Refusal refusal) {
    std::uint8_t bytes[maxPacketBytes];
    for (std::uint32_t p = 0; p < f.primitiveCount; ++p) {
        const LengthPacket packet = packet_at(view, at, bytes);
        refusal.packet = p + 1;
        refusal.packetAt = packet;
        if (packet.fault != LengthFault::none) {
            refusal.rule = RefusedBy::badPacket;
            return refusal;
        }
        if (packet.highestVertex >= f.vertexCount) {
            refusal.rule = RefusedBy::vertexPastBlock;
            refusal.value = packet.highestVertex;
            refusal.limit = f.vertexCount;
            return refusal;
        }
        at += static_cast<std::uint64_t>(packet.bytes);
    }
    refusal.rule = RefusedBy::none;
    return refusal;
}

// Which of object k's checks by object_valid() it fails, for a model that
// is none; the packets walked one at a time, so that the one refused is
// named. Only ever asked once an input, of the position its data starts at.
Refusal object_refusal(DataView& view, const Model& model, std::uint32_t k) {
    const ObjectEntry f = relative_entry(view, model, k);
    Refusal refusal{.rule = RefusedBy::tooMany, .object = k + 1, .packet = 0, .block = "", .value = 0, .limit = 0,
                    .packetAt = {}};
    const std::uint32_t counts[3][2] = {
        {f.vertexCount, maxVertices}, {f.normalCount, maxNormals}, {f.primitiveCount, maxPackets}};
    const char* names[3] = {"vertex", "normal", "packet"};
    for (int b = 0; b < 3; ++b) {
        if (counts[b][0] > counts[b][1]) {
            refusal.block = names[b];
            refusal.value = counts[b][0];
            refusal.limit = counts[b][1];
            return refusal;
        }
    }
    const std::uint64_t length = view.image->dataLength;
    Span block{};
    refusal.rule = RefusedBy::blockPastEnd;
    const std::uint32_t offsets[3] = {f.vertexOffset, f.normalOffset, f.primitiveOffset};
    for (int b = 0; b < 3; ++b) {
        const std::uint64_t recordSize = b == 2 ? 0 : 8;
        const std::uint32_t records = b == 2 ? 0 : counts[b][0];  // a packet block's end is its walk's
        if (counts[b][0] != 0 && !block_inside(model, length, offsets[b], records, recordSize, block)) {
            refusal.block = names[b];
            refusal.value = block.start;
            refusal.limit = length;
            return refusal;
        }
    }
    block_inside(model, length, f.primitiveOffset, 0, 0, block);
    return packet_refusal(view, f, block.start, refusal);
}

}  // namespace

Refusal model_refusal(DataView& view, std::uint64_t at) {
    Refusal refusal{.rule = RefusedBy::none, .object = 0, .packet = 0, .block = "", .value = 0, .limit = 0,
                    .packetAt = {}};
    std::uint8_t bytes[tmdHeaderSize] = {};
    copy_data(view, at, bytes, tmdHeaderSize);
    if (!header_fits(decode_tmd_header(bytes)) || check_model(view, at).found) {
        return refusal;
    }
    Model model = read_header(view, at);
    if (!model.found) {
        refusal.rule = model.mapped ? RefusedBy::noTableAddress : RefusedBy::tablePastEnd;
        refusal.value = model.objects;
        refusal.limit = model.tableAddress;
        return refusal;
    }
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        if (!object_valid(view, model, k, nullptr)) {
            return object_refusal(view, model, k);
        }
    }
    refusal.rule = model.packets == 0                   ? RefusedBy::noPackets
                   : model.mapped && !shift_agrees(view, model) ? RefusedBy::shiftDisagrees
                                                                : RefusedBy::coversAnother;
    return refusal;
}

Model find_model(DataView& view, std::uint64_t from, std::uint64_t until) {
    return first_model(view, from, until, ModelRule::whole);
}

}  // namespace kesparo
