// Which positions of the data start a TIM image: the rule of tim/tim.h
// over bytes read through the data view, as a model's are.
#include <algorithm>

#include "extract/scan/scan.h"

namespace kesparo {

namespace {

// A block's header at position at, and whether it and its words lie in
// the data.
bool block_at(DataView& view, std::uint64_t at, TimBlock& block) {
    std::uint8_t bytes[timBlockHeaderSize];
    if (copy_data(view, at, bytes, sizeof bytes) != sizeof bytes) {
        return false;
    }
    block = decode_tim_block(bytes);
    return at + block.length <= view.image->dataLength;
}

Tim refused(TimFault why, TimFault* fault) {
    if (fault != nullptr) {
        *fault = why;
    }
    return Tim{};
}

}  // namespace

Tim check_tim(DataView& view, std::uint64_t at, TimFault* fault) {
    std::uint8_t head[timHeaderSize];
    if (copy_data(view, at, head, sizeof head) != sizeof head) {
        return refused(TimFault::notTim, fault);
    }
    const TimHeader header = decode_tim_header(head);
    if (const TimFault why = check_tim_header(header); why != TimFault::none) {
        return refused(why, fault);
    }
    Tim tim{};
    tim.start = at;
    tim.flags = header.flags;
    tim.hasClut = tim_has_clut(header.flags);
    const std::uint32_t mode = tim_mode(header.flags);
    std::uint64_t next = at + timHeaderSize;
    if (tim.hasClut) {
        // The length is checked against the sizes before it is stepped by.
        const bool inside = block_at(view, next, tim.clut);
        if (const TimFault why = check_clut_block(mode, tim.clut); why != TimFault::none || !inside) {
            return refused(why != TimFault::none ? why : TimFault::pastEnd, fault);
        }
        tim.clutAt = next + timBlockHeaderSize;
        next += tim.clut.length;
    }
    const bool inside = block_at(view, next, tim.image);
    if (const TimFault why = check_image_block(mode, tim.image); why != TimFault::none || !inside) {
        return refused(why != TimFault::none ? why : TimFault::pastEnd, fault);
    }
    tim.imageAt = next + timBlockHeaderSize;
    tim.end = next + tim.image.length;
    tim.found = true;
    if (fault != nullptr) {
        *fault = TimFault::none;
    }
    return tim;
}

namespace {

// The first TIM among candidates noted beforehand: when the sectors were
// read, or for the stretch of the data being scanned.
Tim first_noted_tim(DataView& view, const std::vector<std::uint64_t>& positions, std::uint64_t from,
                    std::uint64_t until) {
    for (auto at = std::lower_bound(positions.begin(), positions.end(), from); at != positions.end() && *at < until;
         ++at) {
        if (Tim tim = check_tim(view, *at); tim.found) {
            return tim;
        }
    }
    return Tim{};
}

}  // namespace

Tim find_tim(DataView& view, std::uint64_t from, std::uint64_t until) {
#if defined(KESPARO_NO_TIM_SCAN)
    return Tim{};  // a build that measures what the TIM search costs
#endif
    if (view.image->candidates.complete) {
        return first_noted_tim(view, view.image->candidates.timPositions, from, until);
    }
    if (stretch_noted(view, from, until)) {
        return first_noted_tim(view, view.stretch.tims, from, until);
    }
    const std::uint64_t length = view.image->dataLength;
    // Every position that is a multiple of 4 is a candidate (next_tim_id).
    for (std::uint64_t at = (from + 3) / 4 * 4; at < until && at + timHeaderSize + timBlockHeaderSize <= length;) {
        std::size_t available = 0;
        const std::uint8_t* bytes = data_at(view, at, available);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(available, until - at));
        for (std::size_t i = next_tim_id(bytes, 0, room, available); i < room;
             i = next_tim_id(bytes, i + 1, room, available)) {
            if (Tim tim = check_tim(view, at + i); tim.found) {
                return tim;
            }
            bytes = data_at(view, at, available);  // the check may have read other blocks
        }
        const bool zeros = bytes[0] == 0 && bytes[available - 1] == 0;
        at = (at + room + 3) / 4 * 4;
        // A hole of a sparse file holds no TIM, as it holds no model.
        if (view.image->framing == Framing::plain && zeros) {
            const std::int64_t start = view.image->fileStart;
            const std::int64_t next = data_after_hole(view.image->file, start + static_cast<std::int64_t>(at)) - start;
            at = std::max(at, (static_cast<std::uint64_t>(next) + 3) / 4 * 4);
        }
    }
    return Tim{};
}

}  // namespace kesparo
