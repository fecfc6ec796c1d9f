// The records that pass from the TMD reader to the LWOB writer, and the one
// byte-stream helper both use. The reader fills them, the driver hands them
// on, the writer writes them; neither side sees the other.
#ifndef KESPARO_GEOMETRY_H
#define KESPARO_GEOMETRY_H

#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace kesparo {

// One decoded vertex, already scaled and with the vertical axis flipped.
struct Point {
    float x;
    float y;
    float z;
};

// One decoded primitive: 0, 2, 3 or 4 vertex indices in output order.
struct CornerList {
    std::uint32_t cornerCount;
    std::uint16_t corners[4];
};

// Consumes count bytes by reading them, never by seeking: a read past the
// end sets the stream's end-of-file flag, which the truncation check of the
// primitive walk relies on, and the position moves exactly as the reads go.
// A count of 0 or less consumes nothing.
inline void skip_bytes(std::FILE* stream, std::int64_t count) {
    for (std::int64_t i = 1; i <= count; ++i) {
        get_byte(stream);
    }
}

}  // namespace kesparo

#endif
