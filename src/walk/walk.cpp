// The converter's object walk.
#include "walk/walk.h"

#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

bool stopped(ObjectWalk& walk, WalkStop stop) {
    walk.stop = stop;
    return false;
}

// Where the packet just read stops a walk, whether the converter's or the
// look ahead of it: an undefined packet (a header cut short is one), or a
// packet whose indices or stepped-over bytes run past the end, a truncated
// file.
WalkStop packet_stop(std::FILE* tmd, const Primitive& primitive) {
    if (primitive.layout.kind == PacketKind::undefined) {
        return WalkStop::undefinedPrimitive;
    }
    return read_past_end(tmd) ? WalkStop::truncated : WalkStop::none;
}

// Whether the object's polygon records fit LWOB's sizes. Only an object
// whose packets could pass the limit at the most a packet writes (12 bytes,
// a quadrilateral) pays for this extra walk; where it meets a packet that
// stops the walk, the real walk stops there too.
bool polygons_fit(std::FILE* tmd, ObjectEntry entry) {
    if (object_fits(entry.vertexCount, 12 * std::uint64_t{entry.primitiveCount})) {
        return true;
    }
    Prewalk prewalk = start_prewalk(tmd, entry);
    std::uint64_t polsByteCount = 0;
    for (Primitive primitive{}; prewalk_packet(prewalk, primitive);) {
        polsByteCount += polygon_bytes(primitive.corners);
        if (!object_fits(entry.vertexCount, polsByteCount)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ObjectWalk start_object(std::FILE* tmd, std::int64_t tmdLength, std::uint32_t objectNumber) {
    ObjectWalk walk{};
    walk.tmd = tmd;
    walk.tmdLength = tmdLength;
    walk.objectNumber = objectNumber;
    if (!object_entry_in_file(objectNumber, tmdLength)) {
        walk.stop = WalkStop::truncated;
        return walk;
    }
    walk.entry = read_object_entry(tmd, objectNumber);
    walk.entryRead = true;
    return walk;
}

bool check_object(ObjectWalk& walk) {
    if (!vertex_block_in_file(walk.entry, walk.tmdLength)) {
        return stopped(walk, WalkStop::truncated);
    }
    if (!object_fits(walk.entry.vertexCount, 0) || !polygons_fit(walk.tmd, walk.entry)) {
        return stopped(walk, WalkStop::tooLarge);
    }
    seek_vertices(walk.tmd, walk.entry);
    return true;
}

Point next_point(ObjectWalk& walk) {
    return read_vertex(walk.tmd, walk.entry.scaleFactor);
}

TmdVertex next_vertex(ObjectWalk& walk) {
    return read_tmd_vertex(walk.tmd);
}

bool end_points(ObjectWalk& walk) {
    // The file's length was taken once; a file cut short since then shows
    // here, as points read past its end.
    if (read_past_end(walk.tmd)) {
        return stopped(walk, WalkStop::truncated);
    }
    seek_primitives(walk.tmd, walk.entry);
    walk.nextPacketAt = block_position(walk.entry.primitiveOffset);
    return true;
}

bool next_packet(ObjectWalk& walk, Primitive& primitive) {
    primitive = read_primitive(walk.tmd);
    ++walk.packet;
    walk.packetAt = walk.nextPacketAt;
    walk.nextPacketAt += packet_bytes(primitive.layout);
    walk.lastHeader = primitive.header;
    walk.stopPacket = walk.packet;
    if (WalkStop stop = packet_stop(walk.tmd, primitive); stop != WalkStop::none) {
        return stopped(walk, stop);
    }
    std::int64_t takes = packet_bytes(primitive.layout);
    std::int64_t lengthBytes = packet_length_bytes(primitive.header);
    if (!walk.outOfStep.found && takes != lengthBytes) {
        walk.outOfStep = OutOfStep{.found = true, .packet = walk.packet, .takes = takes, .lengthBytes = lengthBytes};
    }
    walk.polsByteCount += polygon_bytes(primitive.corners);
    if (!object_fits(walk.entry.vertexCount, walk.polsByteCount)) {
        return stopped(walk, WalkStop::tooLarge);
    }
    walk.stopPacket = 0;
    return true;
}

bool walk_rest(ObjectWalk& walk) {
    if (walk.stop != WalkStop::none || !check_object(walk)) {
        return false;
    }
    for (std::uint64_t i = 1; i <= walk.entry.vertexCount; ++i) {
        next_vertex(walk);  // only its bytes count here, not its value
    }
    if (!end_points(walk)) {
        return false;
    }
    // 64-bit counters: a loop up to a count of 2^32 - 1 must not wrap.
    for (std::uint64_t i = 1; i <= walk.entry.primitiveCount; ++i) {
        Primitive primitive{};
        if (!next_packet(walk, primitive)) {
            return false;
        }
    }
    return true;
}

Prewalk start_prewalk(std::FILE* tmd, ObjectEntry entry) {
    seek_primitives(tmd, entry);
    return Prewalk{.tmd = tmd, .primitiveCount = entry.primitiveCount, .packet = 0, .stopped = false};
}

bool prewalk_packet(Prewalk& prewalk, Primitive& primitive) {
    if (prewalk.stopped || prewalk.packet >= prewalk.primitiveCount) {
        return false;
    }
    primitive = read_primitive(prewalk.tmd);
    ++prewalk.packet;
    prewalk.stopped = packet_stop(prewalk.tmd, primitive) != WalkStop::none;
    return !prewalk.stopped;
}

}  // namespace kesparo
