// Big-endian writers: every value is split into single bytes, most
// significant first, so the host's byte order never matters.
#include <bit>

#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

void write_u16be(std::FILE* stream, std::uint32_t value) {
    // Only the low 16 bits are written.
    put_byte(stream, static_cast<int>((value >> 8) & 0xFFu));
    put_byte(stream, static_cast<int>(value & 0xFFu));
}

void write_u32be(std::FILE* stream, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        put_byte(stream, static_cast<int>((value >> shift) & 0xFFu));
    }
}

void write_f32be(std::FILE* stream, float value) {
    // The IEEE single's bit pattern as it is: a negative zero keeps its sign,
    // a NaN its payload.
    write_u32be(stream, std::bit_cast<std::uint32_t>(value));
}

}  // namespace kesparo
