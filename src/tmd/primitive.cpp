// Primitive packets. A packet is walked by the widths that its flag and mode
// bytes select, never by its own length bytes, and exactly those bytes are
// consumed: the next header is read wherever the walk stops.
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

void seek_primitives(std::FILE* tmd, ObjectEntry entry) {
    // A regular file seeks to any offset below 2^33; past its end, the
    // header read there is missing and the walk stops on it.
    seek_to(tmd, block_position(entry.primitiveOffset));
}

PrimitiveHeader read_primitive_header(std::FILE* tmd) {
    // A header byte past the end reads as 0xFF, so a truncated block ends at
    // its first incomplete header as an undefined packet.
    PrimitiveHeader header{};
    header.outLength = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;
    header.inLength = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;
    header.flag = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;
    header.mode = static_cast<std::uint32_t>(read_byte(tmd)) & 0xFFu;
    return header;
}

namespace {

// The kind lives in mode bits 7-5 and 3; the tests run in this order, so a
// sprite (0x60-0x7F) is a sprite whatever bit 3 holds.
PacketKind packet_kind(std::uint32_t mode) {
    std::uint32_t kind = mode & 0xE8u;
    if (kind == 0x28u) {
        return PacketKind::quadrilateral;
    }
    if (kind == 0x20u) {
        return PacketKind::triangle;
    }
    if (kind == 0x40u) {
        return PacketKind::line;
    }
    if ((mode & 0xE0u) == 0x60u) {
        return PacketKind::sprite;
    }
    return PacketKind::undefined;
}

std::uint32_t corner_count(PacketKind kind) {
    switch (kind) {
    case PacketKind::quadrilateral: return 4;
    case PacketKind::triangle: return 3;
    case PacketKind::line: return 2;
    default: return 0;
    }
}

}  // namespace

PacketLayout packet_layout(std::uint32_t flag, std::uint32_t mode) {
    const bool textured = (mode & 0x04u) != 0;           // texture coordinates per corner
    const bool normalPerCorner = (mode & 0x10u) != 0;    // Gouraud: a normal before every index
    const bool unlit = (flag & 0x01u) != 0;              // no normal at all before the first index
    const bool colourPerCorner = (flag & 0x04u) != 0;    // one colour word per corner
    PacketLayout layout{};
    layout.kind = packet_kind(mode);
    layout.cornerCount = corner_count(layout.kind);
    const std::int64_t n = layout.cornerCount;
    // One colour word, a colour per corner, or texture coordinates (with a
    // colour per corner as well when the packet is unlit) stand in front.
    layout.frontBlock = 4;
    if (colourPerCorner) {
        layout.frontBlock = 4 * n;
    }
    if (textured) {
        layout.frontBlock = unlit ? 8 * n : 4 * n;
    }
    layout.normalBeforeFirst = unlit ? 0 : 2;
    layout.normalBeforeLater = normalPerCorner ? 2 : 0;
    // A quadrilateral without a normal per corner, and a triangle with no
    // normal at all, end in two unused bytes; lines never do.
    if (n == 4 && !normalPerCorner) {
        layout.trailingPad = 2;
    }
    if (n == 3 && unlit && !normalPerCorner) {
        layout.trailingPad = 2;
    }
    if (n == 0) {
        layout.normalBeforeFirst = 0;
    }
    return layout;
}

std::int64_t packet_bytes(PacketLayout layout) {
    if (layout.kind == PacketKind::undefined) {
        return primitiveHeaderSize;
    }
    const std::int64_t n = layout.cornerCount;
    std::int64_t indices = n == 0 ? 0 : layout.normalBeforeFirst + 2 + (n - 1) * (layout.normalBeforeLater + 2);
    return primitiveHeaderSize + layout.frontBlock + indices + layout.trailingPad;
}

std::int64_t packet_length_bytes(PrimitiveHeader header) {
    return primitiveHeaderSize + 4 * static_cast<std::int64_t>(header.inLength);
}

CornerList loop_order(CornerList strip) {
    // LightWave wants the corners around the face; a strip's third and
    // fourth corner lie the other way round.
    if (strip.cornerCount == 4) {
        std::uint16_t third = strip.corners[2];
        strip.corners[2] = strip.corners[3];
        strip.corners[3] = third;
    }
    return strip;
}

CornerList read_corners(std::FILE* tmd, PacketLayout layout) {
    CornerList list{};
    list.cornerCount = layout.cornerCount;
    skip_bytes(tmd, layout.frontBlock);
    for (std::uint32_t j = 1; j <= layout.cornerCount; ++j) {
        skip_bytes(tmd, j == 1 ? layout.normalBeforeFirst : layout.normalBeforeLater);
        list.corners[j - 1] = static_cast<std::uint16_t>(read_u16le(tmd));  // vertex index j
    }
    skip_bytes(tmd, layout.trailingPad);
    return loop_order(list);
}

Primitive read_primitive(std::FILE* tmd) {
    Primitive primitive{};
    primitive.header = read_primitive_header(tmd);
    primitive.layout = packet_layout(primitive.header.flag, primitive.header.mode);
    if (primitive.layout.kind != PacketKind::undefined) {
        primitive.corners = read_corners(tmd, primitive.layout);
    }
    return primitive;
}

}  // namespace kesparo
