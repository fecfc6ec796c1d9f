// Platform shims for byte-at-a-time stream I/O and 64-bit file positions.
//
// Every byte the converter moves goes through one of these two calls, so they
// must cost no lock and never a system call: the unlocked variants read and
// write the stream's own buffer directly. The program is single-threaded, so
// skipping the stream lock is safe. This is the only file that differs
// between platforms.
#ifndef KESPARO_PLATFORM_H
#define KESPARO_PLATFORM_H

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kesparo {

#if defined(_WIN32)
inline int get_byte(std::FILE* stream) { return _getc_nolock(stream); }
inline void put_byte(std::FILE* stream, int byte) { _putc_nolock(byte, stream); }
inline bool read_failed(std::FILE* stream) { return feof(stream) != 0 || ferror(stream) != 0; }
inline bool seek_to(std::FILE* stream, std::int64_t offset) { return _fseeki64(stream, offset, SEEK_SET) == 0; }
inline bool seek_to_end(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }
inline std::int64_t tell_position(std::FILE* stream) { return _ftelli64(stream); }
inline bool cut_at_position(std::FILE* stream) {
    std::int64_t length = _ftelli64(stream);
    return std::fflush(stream) == 0 && length >= 0 && _chsize_s(_fileno(stream), length) == 0;
}
#else
inline int get_byte(std::FILE* stream) { return getc_unlocked(stream); }
inline void put_byte(std::FILE* stream, int byte) { putc_unlocked(byte, stream); }
// Checked once per primitive packet, so it takes no lock either.
inline bool read_failed(std::FILE* stream) { return feof_unlocked(stream) != 0 || ferror_unlocked(stream) != 0; }
inline bool seek_to(std::FILE* stream, std::int64_t offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }
inline bool seek_to_end(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0; }
inline std::int64_t tell_position(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }
// Ends the file where the stream stands, dropping anything behind it.
inline bool cut_at_position(std::FILE* stream) {
    std::int64_t length = tell_position(stream);
    return std::fflush(stream) == 0 && length >= 0 && ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}
#endif

}  // namespace kesparo

#endif
