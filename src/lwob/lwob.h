// LWOB writer: big-endian writers, the staging file and the finished object file.
//
// One object's LightWave data is written in its final order into the staging
// file "temp.quorvex", with the FORM size and the POLS size left open, and
// then copied into the object's own file with both sizes filled in. Nothing
// is held in memory but the current value. Failures end the run through
// fail_run(): a staging file that cannot be opened (or opened again for the
// copy) with status 5, an object file that cannot be created with status 7,
// a failed write or close with status 8, after removing a half-written
// object file. The staging file is never removed here.
#ifndef KESPARO_LWOB_H
#define KESPARO_LWOB_H

#include <cstdint>
#include <cstdio>

#include "tmd/tmd.h"

namespace kesparo {

inline constexpr const char* stagingFileName = "temp.quorvex";

// byte_writer.cpp
void write_u16be(std::FILE* stream, std::uint32_t value);
void write_u32be(std::FILE* stream, std::uint32_t value);
void write_f32be(std::FILE* stream, float value);

// staging.cpp
std::FILE* open_staging(std::uint32_t vertexCount);
void write_point(std::FILE* staging, Point point);
void begin_polygons(std::FILE* staging, std::uint32_t primitiveCount);
// Writes one PolygonRecord (nothing for an empty list) and returns
// polsByteCount grown by the bytes written.
std::uint32_t write_polygon(std::FILE* staging, CornerList corners, std::uint32_t polsByteCount);
// Ends the staging file where writing stopped and closes it; status 8 if
// any write failed.
void close_staging(std::FILE* staging);
// Ends the staging file where writing stopped and closes it, reporting
// nothing: for a run that is stopping on an error already.
void abandon_staging(std::FILE* staging);

// assemble.cpp
void assemble_object(const char* outputName, std::uint32_t vertexCount, std::uint32_t polsByteCount);

}  // namespace kesparo

#endif
