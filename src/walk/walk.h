// The converter's walk through one object, step by step: its checks in its
// order, its stops as values, and where its packet walk first leaves the
// packets' own lengths. kesparo writes LWOB from it, kesparo-inspect
// summarises and draws from it, and kesparo-extract takes its verdict from
// it, so all three agree on every file.
//
// A caller starts an object, checks its blocks, takes vertexCount points,
// ends the points, and takes primitiveCount packets, in that order; any
// step that returns false has set `stop`, and the walk goes no further.
// walk_rest() takes those steps for a caller that wants only the verdict.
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
    std::int64_t lengthBytes;   // bytes the packet's inLength gives
};

struct ObjectWalk {
    std::FILE* tmd;
    std::int64_t tmdLength;  // taken once, when the header was accepted
    std::uint32_t objectNumber;  // from 1
    ObjectEntry entry;
    bool entryRead;
    std::uint64_t packet;         // packets walked so far
    std::uint64_t polsByteCount;  // POLS bytes the packets so far make
    OutOfStep outOfStep;
    WalkStop stop;
    std::uint64_t stopPacket;      // 0: not inside the packet walk
    PrimitiveHeader lastHeader;    // the last packet's header: the one it stopped at when stopPacket is not 0
    std::int64_t packetAt;         // file position of the last packet's header
    std::int64_t nextPacketAt;     // where the walk reads the next header
};

// Every function below is safe on untrusted bytes: the steps stop where the
// file ends, time is linear in the bytes read, and no count an entry states
// makes one allocate. The stream must be a seekable file.

// Reads the entry of object objectNumber (from 1) when it lies inside a file
// of tmdLength bytes, the length tmd_length() gave; otherwise stop is
// truncated and entryRead false.
ObjectWalk start_object(std::FILE* tmd, std::int64_t tmdLength, std::uint32_t objectNumber);
// The vertex block lies inside the file, and the points and the polygon
// records fit LWOB's sizes (an object whose packets could pass the limit
// has them counted first); then the stream stands at the first point.
bool check_object(ObjectWalk& walk);
// The next point, decoded; call it exactly entry.vertexCount times.
Point next_point(ObjectWalk& walk);
// The same point as the file stores it, for a caller that wants both.
TmdVertex next_vertex(ObjectWalk& walk);
// False when the points ran past the end of the file (it shrank since its
// length was taken); then the stream stands at the first packet.
bool end_points(ObjectWalk& walk);
// The next packet as the converter reads it; false when the walk stops
// there. Call it at most entry.primitiveCount times.
bool next_packet(ObjectWalk& walk, Primitive& primitive);
// Everything after start_object(), for a caller that wants only where the
// walk stops: the checks, every point and every packet. True when the
// object is walked to its end; false with stop set, as it already is when
// start_object() stopped.
bool walk_rest(ObjectWalk& walk);

// A look at an object's packets ahead of its walk: the packets read as the
// converter reads them, up to the first one that stops its walk (an
// undefined packet, or one that runs past the end of the file), with no
// other check. Starting it seeks to the first packet.
struct Prewalk {
    std::FILE* tmd;
    std::uint32_t primitiveCount;
    std::uint64_t packet;  // packets read so far, the one that stopped it included
    bool stopped;          // a packet that stops the walk came before primitiveCount
};

// A look ahead through the object's packets from its primitive block, as
// the converter will walk them, reading nothing else of the file.
Prewalk start_prewalk(std::FILE* tmd, ObjectEntry entry);
// The next packet; false after the last one, or at the one that stops the
// walk, which `stopped` then tells.
bool prewalk_packet(Prewalk& prewalk, Primitive& primitive);

}  // namespace kesparo

#endif
