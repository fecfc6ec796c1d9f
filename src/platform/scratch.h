// Scratch data for kesparo-extract's unpacked inputs: an unnamed file in
// the temporary folder that no end of the run can leave behind, and a
// read-only stream over bytes already in memory.
//
// POSIX: the file is made in $TMPDIR (or /tmp when it is unset or empty),
// with O_TMPFILE where the file system has it, so it never has a name, and
// otherwise under a fresh name that is removed the moment it is opened.
// Windows: the file is made in the folder GetTempPath names (TMP, TEMP)
// and marked to be deleted when its last handle closes, which the system
// does however the process ends. A memory stream exists only where the C
// library has fmemopen; elsewhere the caller falls back to the file.
#ifndef KESPARO_PLATFORM_SCRATCH_H
#define KESPARO_PLATFORM_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kesparo {

// Open for reading and writing, empty; nullptr when none can be made.
std::FILE* unnamed_scratch_file();

// The bytes as a stream opened for reading; they must outlive it. nullptr
// where the platform has no such streams (or size is 0).
std::FILE* memory_stream(const std::uint8_t* bytes, std::size_t size);

}  // namespace kesparo

#endif
