// Primitive packets. A packet is walked by the widths that its flag and mode
// bytes select, never by its own length bytes, and exactly those bytes are
// consumed: the next header is read wherever the walk stops.
#include "driver/driver.h"
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

void seek_primitives(std::FILE* tmd, ObjectEntry entry) {
    seek_to(tmd, static_cast<std::int64_t>(entry.primitiveOffset) + tmdHeaderSize);
}

CornerList read_primitive(std::FILE* tmd, std::uint32_t primitiveNumber) {
    // A header byte past the end reads as 0xFF, so a truncated block ends at
    // its first incomplete header as an undefined packet.
    std::uint32_t outLength = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;  // PrimitiveHeader.outLength
    std::uint32_t inLength = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;   // PrimitiveHeader.inLength
    std::uint32_t flag = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;       // PrimitiveHeader.flag
    std::uint32_t mode = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;       // PrimitiveHeader.mode
    // Read to keep the walk in step, then ignored: the widths come from flag
    // and mode alone.
    (void)outLength;
    (void)inLength;

    // The kind lives in mode bits 7-5 and 3; the tests run in this order, so
    // a sprite (0x60-0x7F) is a sprite whatever bit 3 holds.
    CornerList list{};
    std::uint32_t kind = mode & 0xE8u;
    if (kind == 0x28u) {
        list.cornerCount = 4;  // quadrilateral
    } else if (kind == 0x20u) {
        list.cornerCount = 3;  // triangle
    } else if (kind == 0x40u) {
        list.cornerCount = 2;  // line
    } else if ((mode & 0xE0u) == 0x60u) {
        list.cornerCount = 0;  // sprite
    } else {
        fail_run(statusUndefinedPrimitive, textUndefinedPrimitive, primitiveNumber, kind, flag);
    }

    // Widths of what is stepped over. flag bit 0 clear: a normal index comes
    // before the first vertex index. mode bit 4: every further index has its
    // own normal. mode bit 2 (texture coordinates) and flag bit 2 (a colour
    // per corner) lengthen the block in front of the indices.
    const std::uint32_t n = list.cornerCount;
    const bool modeBit2 = (mode & 0x04u) != 0;
    const bool modeBit4 = (mode & 0x10u) != 0;
    const bool flagBit0 = (flag & 0x01u) != 0;
    const bool flagBit2 = (flag & 0x04u) != 0;
    std::int64_t leadSkip = 4;
    if (flagBit2) {
        leadSkip = 4 * n;
    }
    if (modeBit2) {
        leadSkip = 4 * n;
        if (flagBit0) {
            leadSkip += 4 * n;
        }
    }
    const std::int64_t firstGap = flagBit0 ? 0 : 2;
    const std::int64_t laterGap = modeBit4 ? 2 : 0;

    skip_bytes(tmd, leadSkip);
    for (std::uint32_t j = 1; j <= n; ++j) {
        skip_bytes(tmd, j == 1 ? firstGap : laterGap);
        list.corners[j - 1] = static_cast<std::uint16_t>(read_u16le(tmd));  // vertex index j
        // Padding that keeps the packet word-aligned, after its last index.
        if (j == 4 && laterGap == 0) {
            skip_bytes(tmd, 2);
        }
        if (j == 3 && n == 3 && firstGap == 0 && laterGap == 0) {
            skip_bytes(tmd, 2);
        }
    }
    if (n == 4) {
        // Stored in strip order 0 1 2 3; LightWave wants a loop: 0 1 3 2.
        std::uint16_t third = list.corners[2];
        list.corners[2] = list.corners[3];
        list.corners[3] = third;
    }
    return list;
}

}  // namespace kesparo
