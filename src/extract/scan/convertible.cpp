// The convertible copy of a model. Every number is split into single bytes,
// least significant first, as TMD files store them.
#include <vector>

#include "extract/scan/scan.h"

namespace kesparo {

namespace {

constexpr std::uint32_t grey = 0x808080u;  // the colour of a packet that has none

void put_u16(std::FILE* out, std::uint32_t value) {
    put_byte(out, static_cast<int>(value & 0xFFu));
    put_byte(out, static_cast<int>((value >> 8) & 0xFFu));
}

void put_u32(std::FILE* out, std::uint32_t value) {
    put_u16(out, value & 0xFFFFu);
    put_u16(out, value >> 16);
}

// One rewritten packet: the corners in the order the converter's widths
// will read them, and the colour it carries.
struct Rewritten {
    std::uint32_t cornerCount;  // 0: left out
    std::uint16_t corners[4];
    std::uint32_t colour;       // r | g << 8 | b << 16
};

Rewritten rewrite(const LengthPacket& packet, const std::uint8_t* bytes) {
    Rewritten out{};
    if (packet.layout.kind == PacketKind::sprite) {
        return out;
    }
    out.colour = grey;
    if (packet.layout.colourAt != 0) {
        const std::uint8_t* c = bytes + packet.layout.colourAt;
        out.colour = static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
                     static_cast<std::uint32_t>(c[2]) << 16;
    }
    out.cornerCount = packet.corners.cornerCount;
    for (std::uint32_t j = 0; j < out.cornerCount; ++j) {
        out.corners[j] = packet.corners.corners[j];
    }
    if (out.cornerCount == 4) {
        // The loop around the face is 0, 1, 3, 2; where it names only three
        // distinct points, it is that triangle, in loop order.
        const CornerList loop = loop_order(packet.corners);
        std::uint16_t distinct[4];
        std::uint32_t count = 0;
        for (std::uint16_t corner : loop.corners) {
            bool seen = false;
            for (std::uint32_t j = 0; j < count; ++j) {
                seen = seen || distinct[j] == corner;
            }
            if (!seen) {
                distinct[count++] = corner;
            }
        }
        if (count == 3) {
            out.cornerCount = 3;
            for (std::uint32_t j = 0; j < 3; ++j) {
                out.corners[j] = distinct[j];
            }
        }
    }
    return out;
}

std::uint32_t rewritten_bytes(const Rewritten& packet) {
    switch (packet.cornerCount) {
    case 4: return 20;
    case 3: return 16;
    case 2: return 12;
    default: return 0;
    }
}

// The three layouts whose fixed widths the converter reads exactly as real
// files lay them out: a lit flat triangle (flag 0x00, mode 0x20), a lit
// flat quadrilateral (0x00, 0x28) and an unlit flat line (0x01, 0x40).
void write_packet(std::FILE* out, const Rewritten& packet) {
    const std::uint32_t mode = packet.cornerCount == 4 ? 0x28u : packet.cornerCount == 3 ? 0x20u : 0x40u;
    const std::uint32_t words = rewritten_bytes(packet) / 4 - 1;
    put_byte(out, static_cast<int>(words + 1));  // the drawing packet's length; nothing here reads it
    put_byte(out, static_cast<int>(words));
    put_byte(out, packet.cornerCount == 2 ? 0x01 : 0x00);
    put_byte(out, static_cast<int>(mode));
    put_u32(out, packet.colour | mode << 24);  // r, g, b and the code, as real files have it
    if (packet.cornerCount != 2) {
        put_u16(out, 0);  // normal 0
    }
    for (std::uint32_t j = 0; j < packet.cornerCount; ++j) {
        put_u16(out, packet.corners[j]);
    }
    if (packet.cornerCount == 4) {
        put_u16(out, 0);  // pad to a word
    }
}

struct ObjectPlan {
    ObjectEntry fields;  // as relative_entry() gives it
    std::uint32_t packetsOut;
    std::uint64_t packetBytesOut;
};

std::uint32_t normals_out(const ObjectEntry& fields) {
    return fields.normalCount == 0 ? 1 : fields.normalCount;
}

std::uint64_t object_bytes_out(const ObjectPlan& plan) {
    return 8ull * plan.fields.vertexCount + 8ull * normals_out(plan.fields) + plan.packetBytesOut;
}

// Each object's fields and the packets its copy will hold, so that the
// table can be written before the blocks.
std::vector<ObjectPlan> plan_objects(DataView& view, const Model& model) {
    std::uint8_t bytes[maxPacketBytes];
    const std::uint64_t table = model.start + static_cast<std::uint64_t>(tmdHeaderSize);
    std::vector<ObjectPlan> plans(model.objects);
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        ObjectPlan& plan = plans[k];
        plan.fields = relative_entry(view, model, k);
        // Objects often share the packets of the one before.
        if (k > 0 && plans[k - 1].fields.primitiveOffset == plan.fields.primitiveOffset &&
            plans[k - 1].fields.primitiveCount == plan.fields.primitiveCount) {
            plan.packetsOut = plans[k - 1].packetsOut;
            plan.packetBytesOut = plans[k - 1].packetBytesOut;
            continue;
        }
        std::uint64_t at = table + plan.fields.primitiveOffset;
        for (std::uint32_t i = 0; i < plan.fields.primitiveCount; ++i) {
            LengthPacket packet = packet_at(view, at, bytes);
            Rewritten rewritten = rewrite(packet, bytes);
            plan.packetsOut += rewritten.cornerCount != 0 ? 1 : 0;
            plan.packetBytesOut += rewritten_bytes(rewritten);
            at += static_cast<std::uint64_t>(packet.bytes);
        }
    }
    return plans;
}

// The bytes of the copy past its header, which its 32-bit offsets must reach.
std::uint64_t bytes_past_header(const std::vector<ObjectPlan>& plans) {
    std::uint64_t bytes = static_cast<std::uint64_t>(objectEntrySize) * plans.size();
    for (const ObjectPlan& plan : plans) {
        bytes += object_bytes_out(plan);
    }
    return bytes;
}

void put_bytes(std::FILE* out, const std::uint8_t* bytes, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        put_byte(out, bytes[i]);
    }
}

void write_table(std::FILE* out, const std::vector<ObjectPlan>& plans) {
    std::uint8_t header[tmdHeaderSize];
    encode_tmd_header(TmdHeader{.id = tmdId, .flags = 0, .objectCount = static_cast<std::uint32_t>(plans.size())},
                      header);
    put_bytes(out, header, tmdHeaderSize);
    // Offsets count from the object table; the caller has made sure they fit.
    std::uint64_t next = static_cast<std::uint64_t>(objectEntrySize) * plans.size();
    for (const ObjectPlan& plan : plans) {
        ObjectEntry e = plan.fields;  // its counts and scale as found
        e.vertexOffset = static_cast<std::uint32_t>(next);
        e.normalOffset = static_cast<std::uint32_t>(next + 8ull * e.vertexCount);
        e.normalCount = normals_out(plan.fields);
        e.primitiveOffset = static_cast<std::uint32_t>(next + 8ull * e.vertexCount + 8ull * e.normalCount);
        e.primitiveCount = plan.packetsOut;
        std::uint8_t entry[objectEntrySize];
        encode_object_entry(e, entry);
        put_bytes(out, entry, objectEntrySize);
        next += object_bytes_out(plan);
    }
}

void write_blocks(DataView& view, const Model& model, const ObjectPlan& plan, std::FILE* out) {
    std::uint8_t bytes[maxPacketBytes];
    const std::uint64_t table = model.start + static_cast<std::uint64_t>(tmdHeaderSize);
    const ObjectEntry& f = plan.fields;
    for (std::uint64_t i = 0; i < 8ull * f.vertexCount; ++i) {
        put_byte(out, data_byte(view, table + f.vertexOffset + i));
    }
    if (f.normalCount == 0) {
        for (std::uint32_t value : {0x0000u, 0xF000u, 0x0000u, 0x0000u}) {  // (0, -4096, 0)
            put_u16(out, value);
        }
    }
    for (std::uint64_t i = 0; i < 8ull * f.normalCount; ++i) {
        put_byte(out, data_byte(view, table + f.normalOffset + i));
    }
    std::uint64_t at = table + f.primitiveOffset;
    for (std::uint32_t i = 0; i < f.primitiveCount; ++i) {
        LengthPacket packet = packet_at(view, at, bytes);
        Rewritten rewritten = rewrite(packet, bytes);
        if (rewritten.cornerCount != 0) {
            write_packet(out, rewritten);
        }
        at += static_cast<std::uint64_t>(packet.bytes);
    }
}

}  // namespace

std::uint64_t convertible_bytes(DataView& view, const Model& model) {
    return static_cast<std::uint64_t>(tmdHeaderSize) + bytes_past_header(plan_objects(view, model));
}

bool convertible_fits(DataView& view, const Model& model) {
    return convertible_bytes(view, model) - static_cast<std::uint64_t>(tmdHeaderSize) <= UINT32_MAX;
}

bool write_convertible(DataView& view, const Model& model, std::FILE* out) {
    const std::vector<ObjectPlan> plans = plan_objects(view, model);
    if (bytes_past_header(plans) > UINT32_MAX) {
        return false;
    }
    write_table(out, plans);
    for (const ObjectPlan& plan : plans) {
        write_blocks(view, model, plan, out);
    }
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace kesparo
