// The packet lists of a framed image's candidates walked as its sectors are
// first read (source.h): the bytes are still in the processor's cache then,
// where the scan would read them from memory again, and take the view's
// pages in to do it.
#include <algorithm>

#include "extract/source/source.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

std::uint64_t window_end(const EarlyWalks& walks) {
    return walks.windowStart + walks.window.size();
}

// Whether the walks may step more: their packets and runs stay within an
// eighth of the bytes of data read, as a packet is at least 8 bytes, and
// many headers naming one list cannot make them walk it many times over.
bool within_budget(const EarlyWalks& walks) {
    return walks.steps <= walks.dataRead / 8 + (1u << 16);
}

// The walks of a candidate's first objects' packet lists (primitiveOffset
// and primitiveCount of each entry, from the table that follows the
// header), once its header and those entries lie in the window: false
// while they do not yet. A model saved from memory (flags 1) places its
// lists by addresses, and is left to the scan.
bool open_walks(EarlyWalks& walks, std::uint64_t c) {
    const std::uint64_t have = window_end(walks) - c;
    const std::uint8_t* h = walks.window.data() + (c - walks.windowStart);
    if (have < static_cast<std::uint64_t>(tmdHeaderSize)) {
        return false;
    }
    const TmdHeader header = decode_tmd_header(h);
    if (header.flags != 0) {
        return true;
    }
    const std::uint64_t objects = std::min<std::uint64_t>(header.objectCount, earlyObjects);
    if (have < tmdHeaderSize + objectEntrySize * objects) {
        return false;
    }
    for (std::uint64_t k = 0; k < objects; ++k) {
        const ObjectEntry e = decode_object_entry(h + tmdHeaderSize + objectEntrySize * k);
        const std::uint64_t start = c + static_cast<std::uint64_t>(tmdHeaderSize) + e.primitiveOffset;
        if (e.primitiveCount != 0 && e.primitiveCount <= maxPackets && walks.open.size() < earlyOpenWalks &&
            start - c <= earlyWindowBytes) {
            walks.open.push_back(EarlyWalk{.at = start,
                                           .count = e.primitiveCount,
                                           .end = start,
                                           .left = e.primitiveCount,
                                           .highestVertex = 0,
                                           .fixedWidths = true});
        }
    }
    return true;
}

// A walk finished: every packet valid, or stopped at one that is not.
void finish_walk(EarlyWalks& walks, const EarlyWalk& walk, bool valid) {
    if (walks.done.size() < earlyWalksKept) {
        walks.done.push_back(PacketWalk{.used = true,
                                        .at = walk.at,
                                        .count = walk.count,
                                        .valid = valid,
                                        .end = walk.end,
                                        .highestVertex = walk.highestVertex,
                                        .fixedWidths = walk.fixedWidths});
    }
}

// Steps a walk over the packets the window holds whole: true once it is
// finished or given up, false while it waits for the next sector's data.
bool step_walk(EarlyWalks& walks, EarlyWalk& walk) {
    if (walk.end < walks.windowStart || !within_budget(walks)) {
        return true;  // given up: the scan walks it
    }
    if (walk.end >= window_end(walks)) {
        return false;
    }
    const std::size_t from = static_cast<std::size_t>(walk.end - walks.windowStart);
    const LengthRun run = step_length_packets(walks.window.data() + from, walks.window.size() - from, walk.left);
    walks.steps += run.packets + 1;
    walk.highestVertex = std::max(walk.highestVertex, run.highestVertex);
    walk.fixedWidths = walk.fixedWidths && run.fixedWidths;
    walk.end += run.bytes;
    walk.left -= run.packets;
    if (walk.left == 0 || !run.cut) {
        finish_walk(walks, walk, walk.left == 0);
        return true;
    }
    return false;  // the next packet goes on past the window
}

// The window from the oldest place a head or a walk still needs on,
// dropped in front once that is half of it or more, so that each byte is
// moved about once; past its bound, what needs the oldest half is given
// up.
void trim_window(EarlyWalks& walks) {
    if (walks.window.size() > earlyWindowBytes) {
        const std::uint64_t oldest = window_end(walks) - earlyWindowBytes / 2;
        std::erase_if(walks.heads, [oldest](std::uint64_t c) { return c < oldest; });
        std::erase_if(walks.open, [oldest](const EarlyWalk& walk) { return walk.end < oldest; });
    }
    std::uint64_t keep = window_end(walks);
    for (const std::uint64_t c : walks.heads) {
        keep = std::min(keep, c);
    }
    for (const EarlyWalk& walk : walks.open) {
        keep = std::min(keep, walk.end);
    }
    const std::size_t dropped = static_cast<std::size_t>(keep - walks.windowStart);
    if (2 * dropped >= walks.window.size()) {
        walks.window.erase(walks.window.begin(), walks.window.begin() + static_cast<std::ptrdiff_t>(dropped));
        walks.windowStart = keep;
    }
}

// The next data into the window: after the window where it is under way,
// else from the tail of the data before it, where a header may start.
void take_data(EarlyWalks& walks, const std::uint8_t* tail, std::size_t tailLength, const std::uint8_t* data,
               std::uint64_t at) {
    if (walks.window.empty() || window_end(walks) != at) {
        if (walks.window.capacity() == 0) {
            walks.window.reserve(earlyWindowBytes + 2 * userDataSize);  // whole, so that growing never copies it
        }
        walks.window.assign(tail, tail + tailLength);
        walks.windowStart = at - tailLength;
    }
    walks.window.insert(walks.window.end(), data, data + userDataSize);
}

}  // namespace

void walk_early(EarlyWalks& walks, const CandidateLog& log, const std::uint8_t* tail, std::size_t tailLength,
                const std::uint8_t* data, std::uint64_t at) {
    walks.dataRead = at + userDataSize;
    for (; log.complete && walks.candidatesSeen < log.positions.size(); ++walks.candidatesSeen) {
        if (walks.heads.size() < earlyOpenWalks) {
            walks.heads.push_back(log.positions[walks.candidatesSeen]);
        }
    }
    if (walks.heads.empty() && walks.open.empty()) {
        walks.window.clear();  // nothing under way: no copy
        return;
    }
    take_data(walks, tail, tailLength, data, at);
    std::erase_if(walks.heads, [&walks](std::uint64_t c) { return open_walks(walks, c); });
    std::erase_if(walks.open, [&walks](EarlyWalk& walk) { return step_walk(walks, walk); });
    trim_window(walks);
}

void end_early_walks(EarlyWalks& walks) {
    std::vector<std::uint8_t>().swap(walks.window);
    std::vector<std::uint64_t>().swap(walks.heads);
    std::vector<EarlyWalk>().swap(walks.open);
    std::sort(walks.done.begin(), walks.done.end(), [](const PacketWalk& a, const PacketWalk& b) {
        return a.at != b.at ? a.at < b.at : a.count < b.count;
    });
}

const PacketWalk* early_walk(const EarlyWalks& walks, std::uint64_t at, std::uint32_t count) {
    auto found = std::lower_bound(walks.done.begin(), walks.done.end(), std::pair{at, count},
                                  [](const PacketWalk& walk, std::pair<std::uint64_t, std::uint32_t> key) {
                                      return walk.at != key.first ? walk.at < key.first : walk.count < key.second;
                                  });
    return found != walks.done.end() && found->at == at && found->count == count ? &*found : nullptr;
}

}  // namespace kesparo
