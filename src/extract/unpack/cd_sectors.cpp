// Raw CD sectors rebuilt from their user data, as ECMA-130 lays them out:
// the sync, the header, the EDC (a CRC of polynomial 0xD8018001 over the
// sector up to it) and the two Reed-Solomon parities of the ECC, P (86
// columns of 24 bytes) and Q (52 diagonals of 43), in GF(2^8) with the
// polynomial 0x11D.
#include <array>

#include "extract/unpack/unpack.h"
#include "magic/magic.h"

namespace kesparo {

namespace {

struct SectorTables {
    std::array<std::uint32_t, 256> edc;
    std::array<std::uint8_t, 256> times2;     // a byte times 2 in the field
    std::array<std::uint8_t, 256> divide3;    // (a ^ 2a) -> a: a byte divided by 3
};

SectorTables make_tables() {
    SectorTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t doubled = (i << 1) ^ ((i & 0x80u) != 0 ? 0x11Du : 0u);
        t.times2[i] = static_cast<std::uint8_t>(doubled);
        t.divide3[(i ^ doubled) & 0xFFu] = static_cast<std::uint8_t>(i);
        std::uint32_t edc = i;
        for (int bit = 0; bit < 8; ++bit) {
            edc = (edc >> 1) ^ ((edc & 1u) != 0 ? 0xD8018001u : 0u);
        }
        t.edc[i] = edc;
    }
    return t;
}

const SectorTables& tables() {
    static const SectorTables built = make_tables();
    return built;
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// One parity of the ECC over the 2340 bytes from the header on (12): for
// each of `major` vectors, `minor` bytes taken `step` apart (wrapping
// within major x minor), written as two bytes `major` apart from `out`.
void ecc_parity(std::uint8_t* sector, std::size_t major, std::size_t minor, std::size_t majorStep,
                std::size_t step, std::size_t out) {
    const SectorTables& t = tables();
    const std::uint8_t* from = sector + 12;
    const std::size_t size = major * minor;
    for (std::size_t m = 0; m < major; ++m) {
        std::size_t index = (m >> 1) * majorStep + (m & 1);
        std::uint8_t a = 0;
        std::uint8_t b = 0;
        for (std::size_t n = 0; n < minor; ++n) {
            const std::uint8_t byte = from[index];
            index += step;
            if (index >= size) {
                index -= size;
            }
            a = t.times2[a ^ byte];
            b ^= byte;
        }
        a = t.divide3[t.times2[a] ^ b];
        sector[out + m] = a;
        sector[out + m + major] = static_cast<std::uint8_t>(a ^ b);
    }
}

}  // namespace

std::uint32_t cd_edc(std::uint32_t edc, const std::uint8_t* bytes, std::size_t count) {
    const SectorTables& t = tables();
    for (std::size_t k = 0; k < count; ++k) {
        edc = (edc >> 8) ^ t.edc[(edc ^ bytes[k]) & 0xFFu];
    }
    return edc;
}

// P then Q: Q covers P's bytes.
void write_cd_ecc(std::uint8_t* sector, bool headerAsZeros) {
    std::uint8_t header[4];
    std::copy(sector + 12, sector + 16, header);
    if (headerAsZeros) {
        std::fill(sector + 12, sector + 16, std::uint8_t{0});
    }
    ecc_parity(sector, 86, 24, 2, 86, 0x81C);
    ecc_parity(sector, 52, 43, 86, 88, 0x8C8);
    std::copy(header, header + 4, sector + 12);
}

void rebuild_mode1_sector(std::uint8_t* sector) {
    std::copy(cdSync, cdSync + sizeof cdSync, sector);
    sector[15] = 1;
    put32(sector + 0x810, cd_edc(0, sector, 0x810));
    std::fill(sector + 0x814, sector + 0x81C, std::uint8_t{0});
    write_cd_ecc(sector, false);
}

void rebuild_mode2_sector(std::uint8_t* sector, bool form2) {
    std::copy(sector + 0x14, sector + 0x18, sector + 0x10);  // the subheader's first copy
    if (form2) {
        put32(sector + 0x92C, cd_edc(0, sector + 0x10, 0x91C));
        return;
    }
    put32(sector + 0x818, cd_edc(0, sector + 0x10, 0x808));
    write_cd_ecc(sector, true);  // Mode 2's ECC is reckoned with the header as zeros
}

}  // namespace kesparo
