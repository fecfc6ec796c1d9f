// Little-endian readers. Values are assembled from single bytes, least
// significant first, so the host's byte order and alignment never matter.
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

int read_byte(std::FILE* tmd) {
    // EOF is -1 on every platform we build for; a failed read gives the same
    // value, so callers see one "missing byte" value whatever went wrong.
    int byte = get_byte(tmd);
    return byte == EOF ? -1 : byte;
}

std::int32_t read_u16le(std::FILE* tmd) {
    std::int32_t b0 = read_byte(tmd);
    std::int32_t b1 = read_byte(tmd);
    // A missing byte enters the sum as -1: two missing bytes give -257.
    return b0 + b1 * 256;
}

std::int32_t read_s16le(std::FILE* tmd) {
    std::uint32_t low16 = static_cast<std::uint32_t>(read_u16le(tmd)) & 0xFFFFu;
    // Two's-complement sign extension of the low 16 bits, done arithmetically.
    return low16 >= 0x8000u ? static_cast<std::int32_t>(low16) - 0x10000 : static_cast<std::int32_t>(low16);
}

std::uint32_t read_u32le(std::FILE* tmd) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // A missing byte is -1, all bits set; adding it modulo 2^32 is what
        // makes four missing bytes read as 0xFEFEFEFF.
        value += static_cast<std::uint32_t>(read_byte(tmd)) << shift;
    }
    return value;
}

std::uint32_t bytes_u16le(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

std::uint32_t bytes_u32le(const std::uint8_t* bytes) {
    return bytes_u16le(bytes) | bytes_u16le(bytes + 2) << 16;
}

}  // namespace kesparo
