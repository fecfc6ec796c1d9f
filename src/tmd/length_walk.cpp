// Packets walked by their own length: 4 + 4 * inLength bytes each, laid out
// as real files lay them out. This is not the converter's walk, which steps
// the fixed widths its flag and mode bits select; it is what a packet's own
// bytes say, used to check candidate models and to explain where the
// converter's walk leaves the packets.
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

LengthLayout length_layout(std::uint32_t flag, std::uint32_t mode) {
    LengthLayout layout{};
    const std::uint32_t code = (mode >> 5) & 7u;
    const bool gouraud = (mode & 0x10u) != 0;
    if (code == 1) {
        const bool quadrilateral = (mode & 0x08u) != 0;
        const bool textured = (mode & 0x04u) != 0;
        const bool unlit = (flag & 0x01u) != 0;
        const bool gradation = (flag & 0x04u) != 0;
        const std::uint32_t n = quadrilateral ? 4 : 3;
        layout.kind = quadrilateral ? PacketKind::quadrilateral : PacketKind::triangle;
        layout.cornerCount = n;
        // Texture words, then colour words (none on lit textured polygons),
        // then the indices.
        std::uint32_t at = primitiveHeaderSize + (textured ? 4 * n : 0);
        if (unlit || !textured) {
            layout.colourAt = at;
            at += 4 * (gradation || (unlit && gouraud) ? n : 1);
        }
        for (std::uint32_t j = 0; j < n; ++j) {
            if (unlit) {
                layout.vertexAt[j] = at + 2 * j;  // vertex indices alone
            } else if (gouraud) {
                layout.vertexAt[j] = at + 4 * j + 2;  // (normal, vertex) pairs
            } else {
                layout.vertexAt[j] = at + 2 + 2 * j;  // one normal, then the vertices
            }
        }
        std::uint32_t end = layout.vertexAt[n - 1] + 2;
        layout.words = (end + 3) / 4 - 1;  // padded to a whole word
    } else if (code == 2) {
        layout.kind = PacketKind::line;
        layout.cornerCount = 2;
        layout.colourAt = primitiveHeaderSize;
        const std::uint32_t at = primitiveHeaderSize + (gouraud ? 8 : 4);  // a colour per end when Gouraud
        layout.vertexAt[0] = at;
        layout.vertexAt[1] = at + 2;
        layout.words = gouraud ? 3 : 2;
    } else if (code == 3) {
        // A vertex, a page value, a texture word, and a size word when the
        // size bits (mode bits 3-4) are 0.
        layout.kind = PacketKind::sprite;
        layout.cornerCount = 0;
        layout.vertexAt[0] = primitiveHeaderSize;
        layout.words = (mode & 0x18u) == 0 ? 3 : 2;
    } else {
        layout.kind = PacketKind::undefined;
    }
    return layout;
}

std::int64_t length_layout_bytes(LengthLayout layout) {
    return primitiveHeaderSize + 4 * static_cast<std::int64_t>(layout.words);
}

LengthPacket decode_length_packet(const std::uint8_t* bytes, std::int64_t available) {
    LengthPacket packet{};
    if (available < primitiveHeaderSize) {
        packet.fault = LengthFault::pastEnd;
        return packet;
    }
    packet.header = PrimitiveHeader{.outLength = bytes[0], .inLength = bytes[1], .flag = bytes[2], .mode = bytes[3]};
    packet.layout = length_layout(packet.header.flag, packet.header.mode);
    packet.bytes = packet_length_bytes(packet.header);
    if (packet.layout.kind == PacketKind::undefined) {
        packet.fault = LengthFault::noPrimitive;
    } else if ((packet.header.flag & 0xF8u) != 0) {
        packet.fault = LengthFault::flagBits;
    } else if (packet.header.inLength != packet.layout.words) {
        packet.fault = LengthFault::wrongLength;
    } else if (packet.bytes > available) {
        packet.fault = LengthFault::pastEnd;
    }
    if (packet.fault != LengthFault::none) {
        return packet;
    }
    // The vertex indices as stored, a quadrilateral's in strip order. A
    // sprite has no corners: its one vertex counts only in highestVertex.
    packet.corners.cornerCount = packet.layout.cornerCount;
    for (std::uint32_t j = 0; j < packet.layout.cornerCount; ++j) {
        packet.corners.corners[j] = static_cast<std::uint16_t>(bytes_u16le(bytes + packet.layout.vertexAt[j]));
    }
    packet.highestVertex = 0;
    for (std::uint32_t j = 0; j < packet.layout.cornerCount; ++j) {
        packet.highestVertex = packet.corners.corners[j] > packet.highestVertex ? packet.corners.corners[j]
                                                                                : packet.highestVertex;
    }
    if (packet.layout.kind == PacketKind::sprite) {
        packet.highestVertex = bytes_u16le(bytes + packet.layout.vertexAt[0]);
    }
    return packet;
}

namespace {

// What a walk by lengths needs of each layout, for the eight flags with
// bits 3-7 clear and every mode: the inLength it has (noWords where it is
// no primitive), where its vertex indices stand (a sprite's one vertex as
// its one corner), and whether the converter's fixed widths take the same
// bytes.
constexpr std::uint8_t noWords = 0xFF;

struct StepLayout {
    std::uint8_t words;
    std::uint8_t corners;
    std::uint8_t vertexAt[4];
    bool fixedWidth;
};

struct StepTable {
    StepLayout layouts[8 * 256];
};

StepTable step_table() {
    StepTable table{};
    for (std::uint32_t flag = 0; flag < 8; ++flag) {
        for (std::uint32_t mode = 0; mode < 256; ++mode) {
            const LengthLayout layout = length_layout(flag, mode);
            StepLayout& step = table.layouts[flag << 8 | mode];
            if (layout.kind == PacketKind::undefined) {
                step.words = noWords;
                continue;
            }
            step.words = static_cast<std::uint8_t>(layout.words);
            step.corners = static_cast<std::uint8_t>(layout.kind == PacketKind::sprite ? 1 : layout.cornerCount);
            for (std::uint32_t j = 0; j < step.corners; ++j) {
                step.vertexAt[j] = static_cast<std::uint8_t>(layout.vertexAt[j]);
            }
            const PacketLayout fixed = packet_layout(flag, mode);
            step.fixedWidth = fixed.kind != PacketKind::undefined && packet_bytes(fixed) == length_layout_bytes(layout);
        }
    }
    return table;
}

}  // namespace

LengthStep step_length_packet(const std::uint8_t* bytes, std::int64_t available) {
    const LengthRun run = step_length_packets(bytes, available > 0 ? static_cast<std::size_t>(available) : 0, 1);
    const bool valid = run.packets == 1;
    return LengthStep{.valid = valid,
                      .bytes = static_cast<std::uint32_t>(run.bytes),
                      .highestVertex = run.highestVertex,
                      .fixedWidth = valid && run.fixedWidths};
}

LengthRun step_length_packets(const std::uint8_t* bytes, std::size_t available, std::uint32_t count) {
    static const StepTable table = step_table();
    LengthRun run{.packets = 0, .bytes = 0, .highestVertex = 0, .fixedWidths = true, .cut = false};
    std::size_t at = 0;
    std::uint32_t highest = 0;
    bool fixed = true;
    for (; run.packets < count; ++run.packets) {
        const std::uint8_t* packet = bytes + at;
        // The header (bytes 0-3) and the whole packet its length byte says.
        if (available - at < primitiveHeaderSize || available - at < 4 + 4 * static_cast<std::size_t>(packet[1])) {
            run.cut = true;
            break;
        }
        if ((packet[2] & 0xF8u) != 0) {
            break;
        }
        const StepLayout& layout = table.layouts[static_cast<std::uint32_t>(packet[2]) << 8 | packet[3]];
        if (layout.words == noWords || packet[1] != layout.words) {
            break;
        }
        for (std::uint32_t j = 0; j < layout.corners; ++j) {
            const std::uint8_t* index = packet + layout.vertexAt[j];
            const std::uint32_t vertex = static_cast<std::uint32_t>(index[0]) | static_cast<std::uint32_t>(index[1]) << 8;
            highest = vertex > highest ? vertex : highest;
        }
        fixed = fixed && layout.fixedWidth;
        at += 4 + 4 * static_cast<std::size_t>(packet[1]);
    }
    run.bytes = at;
    run.highestVertex = highest;
    run.fixedWidths = fixed;
    return run;
}

LengthPacket read_length_packet(std::FILE* tmd) {
    // At most 4 + 4 * 255 bytes: the header, then what its length byte says.
    std::uint8_t bytes[primitiveHeaderSize + 4 * 255];
    std::int64_t got = 0;
    for (; got < primitiveHeaderSize; ++got) {
        int byte = read_byte(tmd);
        if (byte < 0) {
            return decode_length_packet(bytes, got);
        }
        bytes[got] = static_cast<std::uint8_t>(byte);
    }
    std::int64_t want = packet_length_bytes(
        PrimitiveHeader{.outLength = bytes[0], .inLength = bytes[1], .flag = bytes[2], .mode = bytes[3]});
    for (; got < want; ++got) {
        int byte = read_byte(tmd);
        if (byte < 0) {
            break;
        }
        bytes[got] = static_cast<std::uint8_t>(byte);
    }
    return decode_length_packet(bytes, got);
}

}  // namespace kesparo
