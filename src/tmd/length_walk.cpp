// Packets walked by their own length: 4 + 4 * inLength bytes each, laid out
// as real files lay them out. This is not the converter's walk, which steps
// the fixed widths its flag and mode bits select; it is what a packet's own
// bytes say, used to check candidate models and to explain where the
// converter's walk leaves the packets.
#include <algorithm>

#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// A polygon (code 1): texture words, then colour words (none on lit
// textured polygons), then the indices, padded to a whole word.
LengthLayout polygon_layout(std::uint32_t flag, std::uint32_t mode) {
    LengthLayout layout{};
    const bool gouraud = (mode & 0x10u) != 0;
    const bool quadrilateral = (mode & 0x08u) != 0;
    const bool textured = (mode & 0x04u) != 0;
    const bool unlit = (flag & 0x01u) != 0;
    const bool gradation = (flag & 0x04u) != 0;
    const std::uint32_t n = quadrilateral ? 4 : 3;
    layout.kind = quadrilateral ? PacketKind::quadrilateral : PacketKind::triangle;
    layout.cornerCount = n;
    layout.textureAt = textured ? primitiveHeaderSize : 0;
    std::uint32_t at = primitiveHeaderSize + (textured ? 4 * n : 0);
    if (unlit || !textured) {
        layout.colourAt = at;
        layout.colourCount = gradation || (unlit && gouraud) ? n : 1;
        at += 4 * layout.colourCount;
    }
    layout.normalCount = unlit ? 0 : gouraud ? n : 1;
    for (std::uint32_t j = 0; j < n; ++j) {
        if (unlit) {
            layout.vertexAt[j] = at + 2 * j;  // vertex indices alone
        } else if (gouraud) {
            layout.normalAt[j] = at + 4 * j;  // (normal, vertex) pairs
            layout.vertexAt[j] = at + 4 * j + 2;
        } else {
            layout.vertexAt[j] = at + 2 + 2 * j;  // one normal, then the vertices
        }
    }
    if (!unlit && !gouraud) {
        layout.normalAt[0] = at;
    }
    const std::uint32_t end = layout.vertexAt[n - 1] + 2;
    layout.words = (end + 3) / 4 - 1;
    return layout;
}

}  // namespace

LengthLayout length_layout(std::uint32_t flag, std::uint32_t mode) {
    LengthLayout layout{};
    const std::uint32_t code = (mode >> 5) & 7u;
    const bool gouraud = (mode & 0x10u) != 0;
    if (code == 1) {
        layout = polygon_layout(flag, mode);
    } else if (code == 2) {
        layout.kind = PacketKind::line;
        layout.cornerCount = 2;
        layout.colourAt = primitiveHeaderSize;
        layout.colourCount = gouraud ? 2 : 1;  // a colour per end when Gouraud
        const std::uint32_t at = primitiveHeaderSize + 4 * layout.colourCount;
        layout.vertexAt[0] = at;
        layout.vertexAt[1] = at + 2;
        layout.words = gouraud ? 3 : 2;
    } else if (code == 3) {
        // A vertex, a page value, a texture word, and a size word when the
        // size bits (mode bits 3-4) are 0.
        layout.kind = PacketKind::sprite;
        layout.cornerCount = 0;
        layout.vertexAt[0] = primitiveHeaderSize;
        layout.textureAt = primitiveHeaderSize + 4;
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
// bits 3-7 clear and every mode: the inLength it has (noWords, which no
// length byte holds, where it is no primitive), where its vertex indices
// stand (a sprite's one vertex as its one corner), and whether the
// converter's fixed widths take the same bytes. Four places each: a
// layout of fewer corners repeats its first, which leaves the highest
// index the same and spares the walk a loop per packet.
constexpr std::uint16_t noWords = 0x100;

struct StepLayout {
    std::uint16_t words;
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
            step.words = static_cast<std::uint16_t>(layout.words);
            const std::uint32_t corners = layout.kind == PacketKind::sprite ? 1 : layout.cornerCount;
            for (std::uint32_t j = 0; j < 4; ++j) {
                step.vertexAt[j] = static_cast<std::uint8_t>(layout.vertexAt[j < corners ? j : 0]);
            }
            const PacketLayout fixed = packet_layout(flag, mode);
            step.fixedWidth = fixed.kind != PacketKind::undefined && packet_bytes(fixed) == length_layout_bytes(layout);
        }
    }
    return table;
}

// The vertex index (2 bytes, little-endian) at p.
std::uint32_t index_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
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
        // The header (bytes 0-3) and the whole packet its length byte
        // (inLength, byte 1) says.
        const std::size_t left = available - at;
        if (left < primitiveHeaderSize) {
            run.cut = true;
            break;
        }
        const std::size_t length = 4 + 4 * static_cast<std::size_t>(packet[1]);
        if (left < length) {
            run.cut = true;
            break;
        }
        // The flag (byte 2) with bits 3-7 clear, and the length its mode
        // (byte 3) gives.
        if ((packet[2] & 0xF8u) != 0) {
            break;
        }
        const StepLayout& layout = table.layouts[static_cast<std::uint32_t>(packet[2]) << 8 | packet[3]];
        if (packet[1] != layout.words) {
            break;
        }
        const std::uint32_t low = std::max(index_at(packet + layout.vertexAt[0]), index_at(packet + layout.vertexAt[1]));
        const std::uint32_t high = std::max(index_at(packet + layout.vertexAt[2]), index_at(packet + layout.vertexAt[3]));
        highest = std::max(highest, std::max(low, high));
        fixed = fixed & layout.fixedWidth;
        at += length;
    }
    run.bytes = at;
    run.highestVertex = highest;
    run.fixedWidths = fixed;
    return run;
}

namespace {

// The packet at the stream's position into bytes[], by its own length: the
// header, then what its length byte says, as far as the stream gives them.
// Gives the count of bytes read.
std::int64_t read_packet_bytes(std::FILE* tmd, std::uint8_t* bytes) {
    std::int64_t got = 0;
    for (; got < primitiveHeaderSize; ++got) {
        int byte = read_byte(tmd);
        if (byte < 0) {
            return got;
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
    return got;
}

// At most 4 + 4 * 255 bytes: the header, then what its length byte says.
constexpr std::int64_t longestPacket = primitiveHeaderSize + 4 * 255;

// The texture words of a valid packet: u and v of each corner, the palette
// value in the first word, the page value in the second (a sprite: its page
// value after the vertex index, then one texture word with the palette).
void decode_texture(const std::uint8_t* bytes, LengthLayout layout, PacketFace& face) {
    face.textured = true;
    const std::uint8_t* words = bytes + layout.textureAt;
    if (layout.kind == PacketKind::sprite) {
        face.texturePage = static_cast<std::uint16_t>(bytes_u16le(bytes + 6));
        face.u[0] = words[0];
        face.v[0] = words[1];
        face.clut = static_cast<std::uint16_t>(bytes_u16le(words + 2));
        return;
    }
    for (std::uint32_t j = 0; j < layout.cornerCount; ++j) {
        face.u[j] = words[4 * j];
        face.v[j] = words[4 * j + 1];
    }
    face.clut = static_cast<std::uint16_t>(bytes_u16le(words + 2));
    face.texturePage = static_cast<std::uint16_t>(bytes_u16le(words + 6));
}

}  // namespace

LengthPacket read_length_packet(std::FILE* tmd) {
    std::uint8_t bytes[longestPacket];
    return decode_length_packet(bytes, read_packet_bytes(tmd, bytes));
}

PacketFace decode_packet_face(const std::uint8_t* bytes, std::int64_t available) {
    const LengthPacket packet = decode_length_packet(bytes, available);
    PacketFace face{};
    face.fault = packet.fault;
    face.kind = packet.layout.kind;
    face.bytes = packet.bytes;
    if (packet.fault != LengthFault::none) {
        return face;
    }
    const LengthLayout layout = packet.layout;
    face.cornerCount = layout.cornerCount;
    for (std::uint32_t j = 0; j < layout.cornerCount; ++j) {
        face.vertices[j] = packet.corners.corners[j];
    }
    face.normalCount = layout.normalCount;
    for (std::uint32_t j = 0; j < layout.normalCount; ++j) {
        face.normals[j] = static_cast<std::uint16_t>(bytes_u16le(bytes + layout.normalAt[j]));
    }
    face.colourCount = layout.colourCount;
    for (std::uint32_t j = 0; j < layout.colourCount; ++j) {
        const std::uint8_t* word = bytes + layout.colourAt + 4 * j;
        face.colours[j] = PacketColour{.r = word[0], .g = word[1], .b = word[2]};
    }
    if (layout.textureAt != 0) {
        decode_texture(bytes, layout, face);
    }
    face.unlit = (packet.header.flag & 0x01u) != 0;
    face.doubleSided = (packet.header.flag & 0x02u) != 0;
    face.gradation = (packet.header.flag & 0x04u) != 0;
    // Mode bit 4 is a size bit on a sprite; bit 1 is semi-transparency on
    // every kind the console draws.
    face.gouraud = layout.kind != PacketKind::sprite && (packet.header.mode & 0x10u) != 0;
    face.semiTransparent = (packet.header.mode & 0x02u) != 0;
    return face;
}

PacketFace read_packet_face(std::FILE* tmd) {
    std::uint8_t bytes[longestPacket];
    return decode_packet_face(bytes, read_packet_bytes(tmd, bytes));
}

}  // namespace kesparo
