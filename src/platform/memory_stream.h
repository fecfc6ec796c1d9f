// kesparo-extract reads unpacked inputs that fit in memory through a stream
// over them (larger ones go to platform.h scratch_stream()): a read-only
// stream over bytes already in memory, where the C library has fmemopen;
// elsewhere the caller falls back to a scratch file.
#ifndef KESPARO_PLATFORM_MEMORY_STREAM_H
#define KESPARO_PLATFORM_MEMORY_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kesparo {

// The bytes as a stream opened for reading; they must outlive it. nullptr
// where the platform has no such streams (or size is 0).
std::FILE* memory_stream(const std::uint8_t* bytes, std::size_t size);

}  // namespace kesparo

#endif
