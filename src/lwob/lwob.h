// LWOB writer: big-endian writers, the staging file and the finished object
// file. It writes two kinds of file in the working folder and the objects'
// folders, and reads nothing but the staging file it wrote.
//
// One object's LightWave data is written in its final order into the staging
// file "temp.quorvex", with the FORM size left zero and the primitive count
// standing in for the POLS size, and then copied into the object's own file
// with both sizes put in. Nothing of the object is held in memory but the
// current value and the streams' buffers.
//
// The staging file is claimed once per run: opened (never through a link),
// checked not to be the TMD file, to be a plain file with one name owned by
// this user, and locked, so that runs in the same folder take turns. A fresh
// file of the run's own, made under an unguessable name and locked, then takes
// the name from it, so that the run's bytes land in no file that has had
// another name; where that cannot be, the claimed file is made private and
// written instead. It stays open and locked until the run ends, and every
// object writes it over from its start; a complete run removes it, one that
// stops leaves it cut where writing stopped. An object file is written under a
// short temporary name in its folder, for this user alone, and renamed onto
// its own name once complete, so that no reader ever sees half an object; a
// name that leads to the TMD file, or a file this user may not write, is never
// replaced, and what stands at a temporary name is never written, followed or
// removed. The folder is opened once per run and every step there is taken
// relative to it.
//
// The caller takes an object's steps in order: object_fits() first, whose
// sizes the rest relies on, then start_staging(), vertexCount points,
// begin_polygons(), the polygon records, finish_staging(), and
// assemble_object() with the same vertexCount and the POLS size the
// records came to; release_staging() once the run ends. A staging file
// shorter than those counts is a failed copy, never an object file.
//
// The writer prints nothing and ends nothing: every operation that can fail
// says how, and the caller reports it.
#ifndef KESPARO_LWOB_H
#define KESPARO_LWOB_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/files.h"
#include "geometry.h"
#include "platform.h"

namespace kesparo {

inline constexpr const char* stagingFileName = "temp.quorvex";

// Every size field of an LWOB file is 32 bits: the FORM size, 36 + 12 V + P,
// is the largest of them.
inline constexpr std::uint64_t lwobSizeLimit = 0xFFFFFFFFu;

// The bytes every object's data opens with, the same for every object:
// "FORM", the FORM size, "LWOB", the SRFS chunk naming the one surface
// "Default", and the PNTS chunk id. The PNTS size follows them.
inline constexpr std::int64_t lwobHeadSize = 32;

enum class StagingClaim {
    claimed,
    busy,     // another run holds the lock (only when not waiting)
    failed,   // cannot be opened as a plain file: missing rights, a folder, a link
    isInput,  // the name is the TMD file itself
    otherUser,  // the file at the name belongs to another user
};

struct Staging {
    StagingClaim claim;
    std::FILE* stream;  // open for reading and writing, and locked, once claimed
    // A fresh file made to take the staging name that could neither take
    // it nor be removed (a folder that allows adding only); empty when
    // none is left.
    std::string leftBehind;
};

// byte_writer.cpp
// The low 16 bits, the 32 bits, and a float's IEEE 754 single bits, most
// significant byte first, a byte at a time through the stream's buffer;
// a failed write shows in the stream's error flag.
void write_u16be(std::FILE* stream, std::uint32_t value);
void write_u32be(std::FILE* stream, std::uint32_t value);
void write_f32be(std::FILE* stream, float value);

// staging.cpp
// Opens and locks the staging file. With wait false a lock held by another
// run gives busy at once; with wait true it waits for it.
Staging claim_staging(FileIdentity tmdFile, bool wait);
// How a run leaves the staging file when it lets go of it.
enum class StagingEnd {
    remove,         // a complete run: deleted
    keepAsWritten,  // stopped while writing an object: cut where writing stopped
    keepWhole,      // stopped after the object's data was finished: as it is
};
// Ends the run's use of the staging file, then closes it, which releases the
// lock; false if it was to be removed and could not be.
bool release_staging(std::FILE* staging, StagingEnd end);
// Whether an object of vertexCount points, and polygon records of
// polsByteCount bytes, fits the 32-bit sizes of an LWOB file.
bool object_fits(std::uint32_t vertexCount, std::uint64_t polsByteCount);
// The bytes of the POLS record a CornerList is written as: 0 for an empty list.
std::uint32_t polygon_bytes(CornerList corners);
// Starts an object's data at the start of the staging file.
void start_staging(std::FILE* staging, std::uint32_t vertexCount);
void write_point(std::FILE* staging, Point point);
void begin_polygons(std::FILE* staging, std::uint32_t primitiveCount);
// Writes one POLS record (nothing for an empty list) and returns
// polsByteCount grown by the bytes written.
std::uint32_t write_polygon(std::FILE* staging, CornerList corners, std::uint32_t polsByteCount);
// Ends the object's data where writing stopped; false if any write failed.
bool finish_staging(std::FILE* staging);

// assemble.cpp
// Copies the finished staging data into a stream, the two sizes put in;
// false if a read or a write failed.
bool copy_object(std::FILE* staging, std::FILE* output, std::uint32_t vertexCount, std::uint32_t polsByteCount);
// Writes the object file outputName, which lies in folder, through
// objectBuffer (see give_buffer()), which the caller keeps from one object
// to the next.
WriteResult assemble_object(std::FILE* staging, const Folder& folder, const char* outputName,
                             std::uint32_t vertexCount, std::uint32_t polsByteCount, FileIdentity tmdFile,
                             std::vector<char>& objectBuffer);

}  // namespace kesparo

#endif
