// The converter's walk through one object, step by step: its checks in its
// order, its stops as values, and where its packet walk first leaves the
// packets' own lengths. kesparo writes LWOB from it, kesparo-inspect
// summarises and draws from it, and kesparo-extract takes its verdict from
// it, so all three agree on every file.
//
// A caller starts an object, checks its blocks, takes vertexCount points,
// ends the points, and takes primitiveCount packets, in that order; any
// step that returns false has set `stop`, and the walk goes no further.
// The walk reads the TMD stream and keeps LWOB's size limit in view; it
// prints nothing, and the statuses and messages are the driver's.
#ifndef KESPARO_WALK_H
#define KESPARO_WALK_H

#include <cstdint>
#include <cstdio>

#include "tmd/tmd.h"

namespace kesparo {

enum class WalkStop {
    none,
    truncated,           // the entry, the vertex block, the points or the last packet run past the end
    tooLarge,            // the object's LWOB file would pass 4 GiB
    undefinedPrimitive,  // a packet of no kind the converter knows
};

// The first packet whose converter walk and own length disagree.
struct OutOfStep {
    bool found;
    std::uint64_t packet;
    std::int64_t takes;  // bytes the converter's walk takes
    std::int64_t says;   // bytes the packet's inLength gives
};

struct ObjectWalk {
    std::FILE* tmd;
    std::int64_t tmdLength;  // taken once, when the header was accepted
    std::uint32_t objectNumber;
    ObjectEntry entry;
    bool entryRead;
    std::uint64_t packet;         // packets walked so far
    std::uint64_t polsByteCount;  // POLS bytes the packets so far make
    OutOfStep outOfStep;
    WalkStop stop;
    std::uint64_t stopPacket;      // 0: not inside the packet walk
    PrimitiveHeader stopHeader;    // the packet the walk stopped at
    std::int64_t packetAt;         // file position of the last packet's header
    std::int64_t nextPacketAt;     // where the walk reads the next header
};

// Reads the object's table entry when it lies inside the file.
ObjectWalk start_object(std::FILE* tmd, std::int64_t tmdLength, std::uint32_t objectNumber);
// The vertex block lies inside the file, and the points and the polygon
// records fit LWOB's sizes (an object whose packets could pass the limit
// has them counted first); then the stream stands at the first point.
bool check_object(ObjectWalk& walk);
Point next_point(ObjectWalk& walk);
// The same point as the file stores it, for a caller that wants both.
TmdVertex next_vertex(ObjectWalk& walk);
// False when the points ran past the end of the file (it shrank since its
// length was taken); then the stream stands at the first packet.
bool end_points(ObjectWalk& walk);
// The next packet as the converter reads it; false when the walk stops there.
bool next_packet(ObjectWalk& walk, Primitive& primitive);

}  // namespace kesparo

#endif
