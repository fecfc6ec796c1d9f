/*
 * Builds disc images and packed files in memory from plain bytes, so that tests have input with
 * known contents. Sector check codes come first: fill_sector computes them in place, and ecm_of
 * uses the same function to decide which sectors can be stored without them. ecm_of gathers
 * neighbouring records in an EcmRun, which must be flushed before anything else is written. pbp_of
 * wraps one or more disc images made of deflated blocks, while rzip_of and, where zstd is
 * available, zstd_of compress any data.
 */
#include "packed_fixture.h"

#include <algorithm>

#include <zlib.h>

#if defined(KESPARO_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace fixture {

namespace {

// A product in GF(2^8) with the polynomial 0x11D, bit by bit.
std::uint8_t times(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if ((y & 1) != 0) {
            product ^= x;
        }
        // Doubling x may carry into bit 8, and the XOR brings it back to a byte. times(0x80, 2)
        // doubles 0x80 to 0x100, which becomes 0x1D.
        x <<= 1;
        if ((x & 0x100) != 0) {
            x ^= 0x11D;
        }
    }
    return static_cast<std::uint8_t>(product);
}

std::uint8_t divide_by_3(std::uint8_t value) {
    // Multiplying by 3 is one-to-one in this field, so the search finds exactly one factor: 6
    // gives 2, since times(2, 3) is 6.
    for (unsigned a = 0; a < 256; ++a) {
        if (times(static_cast<std::uint8_t>(a), 3) == value) {
            return static_cast<std::uint8_t>(a);
        }
    }
    return 0;
}

// The CD-ROM EDC, bit by bit: a CRC of polynomial 0xD8018001, reflected.
std::uint32_t edc(const std::uint8_t* bytes, std::size_t count) {
    // Starts at zero with no final inversion, so a run of zero bytes has the code 0.
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < count; ++k) {
        crc ^= bytes[k];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xD8018001u : 0u);
        }
    }
    return crc;
}

void put_edc(std::uint8_t* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// ECMA-130 annex A: each vector of n bytes v (taken `step` apart within
// the `size` bytes from the header on, wrapping) gets the two parities
// p0, p1 for which the sum of all n + 2 bytes is 0 and so is the sum of
// each times alpha^(n + 1 - i): p0 = (S0 + S1) / 3, p1 = S0 + p0.
void parity(std::uint8_t* sector, std::size_t vectors, std::size_t n, std::size_t first, std::size_t step,
            std::size_t out) {
    std::uint8_t* area = sector + 12;
    // 86 * 24 is 2064 bytes for the first call in put_ecc and 52 * 43 is 2236 for the second.
    const std::size_t size = vectors * n;
    for (std::size_t m = 0; m < vectors; ++m) {
        // Vectors come in pairs, one for the even and one for the odd bytes of 16-bit words. With
        // first = 86, vector 3 starts at 86 + 1 = 87.
        std::size_t index = (m / 2) * first + m % 2;
        std::uint8_t s0 = 0;
        std::uint8_t s1 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t power = 1;
            // The exponent falls from n + 1 to 2 over the data bytes, which leaves 1 for p0 and 0
            // for p1.
            for (std::size_t e = 0; e < n + 1 - i; ++e) {
                power = times(power, 2);
            }
            s0 ^= area[index];
            s1 ^= times(area[index], power);
            index = (index + step) % size;
        }
        const std::uint8_t p0 = divide_by_3(static_cast<std::uint8_t>(s0 ^ s1));
        // All p0 bytes are stored together, followed by all p1 bytes.
        sector[out + m] = p0;
        sector[out + vectors + m] = static_cast<std::uint8_t>(s0 ^ p0);
    }
}

void put_ecc(std::uint8_t* sector) {
    // This must run first: the second call's 2236 bytes include the 172 parity bytes written here
    // at 0x81C.
    parity(sector, 86, 24, 2, 86, 0x81C);
    parity(sector, 52, 43, 86, 88, 0x8C8);
}

bool synced(const std::uint8_t* sector) {
    return sector[0] == 0 && sector[11] == 0 && std::all_of(sector + 1, sector + 11, [](std::uint8_t b) {
               return b == 0xFF;
           });
}

void fill_sector(std::uint8_t* s) {
    // Without the sync pattern the bytes are taken as audio or other data with no codes, and stay
    // as they are.
    if (!synced(s)) {
        return;
    }
    if (s[15] == 1) {
        // The EDC goes in before the parities, which cover it.
        put_edc(s + 0x810, edc(s, 0x810));
        put_ecc(s);
    } else if (s[15] == 2 && (s[18] & 0x20) != 0) {
        // Mode 2 form 2, marked by bit 0x20 of the submode byte, has an EDC but no parities.
        put_edc(s + 0x92C, edc(s + 16, 0x91C));
    } else if (s[15] == 2) {
        put_edc(s + 0x818, edc(s + 16, 0x808));
        // In mode 2 the parities are computed as if the four header bytes were zero, so the header
        // is set aside and put back afterwards.
        std::uint8_t header[4];
        std::copy(s + 12, s + 16, header);
        std::fill(s + 12, s + 16, std::uint8_t{0});
        put_ecc(s);
        std::copy(header, header + 4, s + 12);
    }
}

void put_le(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
    // Grows the buffer with zeros when needed, so writing at bytes.size() appends.
    if (bytes.size() < at + static_cast<std::size_t>(size)) {
        bytes.resize(at + static_cast<std::size_t>(size), 0);
    }
    for (int k = 0; k < size; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// The records of one type that follow each other, then written at once.
struct EcmRun {
    unsigned type = 0;
    // Counts bytes for type 0 and sectors for the other types.
    std::uint64_t count = 0;
    Bytes bytes;
};

void flush(Bytes& out, EcmRun& run) {
    // An empty run must be skipped, because ecm_record subtracts one from the count.
    if (run.count > 0) {
        Bytes head = ecm_record(run.type, run.count);
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), run.bytes.begin(), run.bytes.end());
    }
    run = EcmRun{};
}

void add(Bytes& out, EcmRun& run, unsigned type, const std::uint8_t* from, std::size_t size, std::size_t items) {
    // Records of the same type join the current run; a change of type writes it out first.
    if (run.type != type) {
        flush(out, run);
        run.type = type;
    }
    run.count += items;
    run.bytes.insert(run.bytes.end(), from, from + size);
}

Bytes deflated(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    // Negative window bits ask zlib for a raw deflate stream without header or checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint8_t bcd(unsigned value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

// One PSISOIMG: the header, the table of contents, the index and the blocks.
Bytes psisoimg(const PbpDisc& disc) {
    constexpr std::size_t block = 16 * 2352;
    Bytes raw = disc.raw;
    // Rounds up to whole blocks of 16 sectors: 17 sectors become 32, the rest zeros.
    raw.resize((raw.size() + block - 1) / block * block, 0);
    Bytes image(0x100000, 0);
    const char magic[] = "PSISOIMG0000";
    std::copy(magic, magic + 12, image.begin());
    const char id[] = "_SLUS_00000";
    std::copy(id, id + 11, image.begin() + 0x400);
    if (disc.leadOut) {
        // Uses the length before padding, plus the two-second lead-in of 150 frames. 4350 sectors
        // give 4500 frames, written as 01:00:00.
        const unsigned frames = static_cast<unsigned>(disc.raw.size() / 2352) + 150;
        const std::uint8_t leadOut[10] = {0x01, 0, 0xA2, 0, 0, 0, 0, bcd(frames / 4500), bcd(frames / 75 % 60),
                                          bcd(frames % 75)};
        std::copy(leadOut, leadOut + 10, image.begin() + 0x800);
    }
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k * block < raw.size(); ++k) {
        Bytes packed = deflated(raw.data() + k * block, block);
        // A block that deflate does not shrink is kept raw, and its index entry then has the full
        // size, 37632, which still fits in the two bytes.
        if (disc.stored || packed.size() >= block) {
            packed.assign(raw.begin() + static_cast<std::ptrdiff_t>(k * block),
                          raw.begin() + static_cast<std::ptrdiff_t>((k + 1) * block));
        }
        // Offsets count from the first block, at 0x100000 in the image, and not from the image's
        // start.
        put_le(image, 0x4000 + 32 * k, offset, 4);
        put_le(image, 0x4000 + 32 * k + 4, packed.size(), 2);
        image.insert(image.end(), packed.begin(), packed.end());
        offset += packed.size();
    }
    return image;
}

}  // namespace

Bytes with_edc_and_ecc(Bytes raw) {
    // A last piece shorter than a sector is left unchanged.
    for (std::size_t at = 0; at + 2352 <= raw.size(); at += 2352) {
        fill_sector(raw.data() + at);
    }
    return raw;
}

Bytes ecm_record(unsigned type, std::uint64_t count) {
    const std::uint64_t n = count - 1;
    Bytes out;
    std::uint64_t rest = n >> 5;
    // The first byte holds the type, the low five bits of count - 1 and a flag for more; each
    // further byte holds seven bits. Type 0 with count 2352 has n = 2351 = 73 * 32 + 15, giving
    // 0xBC 0x49. The count must be at least 1.
    out.push_back(static_cast<std::uint8_t>(type | (n & 0x1F) << 2 | (rest != 0 ? 0x80 : 0)));
    while (rest != 0) {
        const std::uint64_t byte = rest & 0x7F;
        rest >>= 7;
        out.push_back(static_cast<std::uint8_t>(byte | (rest != 0 ? 0x80 : 0)));
    }
    return out;
}

Bytes ecm_of(const Bytes& raw) {
    Bytes out = {'E', 'C', 'M', 0};
    EcmRun run;
    std::size_t at = 0;
    for (; at + 2352 <= raw.size(); at += 2352) {
        const std::uint8_t* s = raw.data() + at;
        Bytes rebuilt(s, s + 2352);
        fill_sector(rebuilt.data());
        // A sector may drop its codes if computing them afresh gives exactly the bytes it has;
        // otherwise it is stored literally.
        const bool whole = synced(s) && std::equal(rebuilt.begin(), rebuilt.end(), s);
        // The record does not carry the eight bytes at 0x814, and fill_sector does not set them,
        // so they are checked for zero separately.
        if (whole && s[15] == 1 && std::all_of(s + 0x814, s + 0x81C, [](std::uint8_t b) { return b == 0; })) {
            add(out, run, 1, s + 12, 3, 1);
            run.bytes.insert(run.bytes.end(), s + 16, s + 16 + 2048);
        } else if (whole && s[15] == 2) {
            const bool form2 = (s[18] & 0x20) != 0;
            add(out, run, 0, s, 16, 16);
            // Starts at the second copy of the subheader: 4 + 2048 bytes for form 1, 4 + 2324 for
            // form 2.
            add(out, run, form2 ? 3 : 2, s + 20, form2 ? 0x918 : 0x804, 1);
        } else {
            add(out, run, 0, s, 2352, 2352);
        }
    }
    if (at < raw.size()) {
        add(out, run, 0, raw.data() + at, raw.size() - at, raw.size() - at);
    }
    flush(out, run);
    // The end marker is a count whose n is 0xFFFFFFFF; the EDC of the whole unpacked data follows
    // it.
    const Bytes end = ecm_record(0, 0x100000000ull);
    out.insert(out.end(), end.begin(), end.end());
    put_le(out, out.size(), edc(raw.data(), raw.size()), 4);
    return out;
}

Bytes pbp_of(const std::vector<PbpDisc>& discs) {
    Bytes file(40, 0);
    const char magic[] = "\0PBP";
    // Copied by length because the magic begins with a zero byte.
    std::copy(magic, magic + 4, file.begin());
    put_le(file, 4, 0x00010000, 4);
    for (std::size_t k = 0; k < 7; ++k) {
        put_le(file, 8 + 4 * k, k == 0 ? 40 : 56, 4);  // PARAM.SFO's 16 bytes, then nothing to DATA.PSAR
    }
    put_le(file, 36, pbpPsar, 4);
    file.resize(pbpPsar, 0);
    if (discs.size() == 1) {
        const Bytes image = psisoimg(discs[0]);
        file.insert(file.end(), image.begin(), image.end());
        return file;
    }
    Bytes title(0x8000, 0);
    const char multi[] = "PSTITLEIMG000000";
    std::copy(multi, multi + 16, title.begin());
    for (const PbpDisc& disc : discs) {
        // The table entry is the image's offset within the title, so it is taken before the image
        // is appended; the first is 0x8000. The loop variable must stay a reference for the index
        // to come out right.
        put_le(title, 0x200 + 4 * static_cast<std::size_t>(&disc - discs.data()), title.size(), 4);
        const Bytes image = psisoimg(disc);
        title.insert(title.end(), image.begin(), image.end());
    }
    file.insert(file.end(), title.begin(), title.end());
    return file;
}

Bytes rzip_of(const Bytes& data, std::uint32_t chunkSize) {
    Bytes out = {'#', 'R', 'Z', 'I', 'P', 'v', 1, '#'};
    put_le(out, 8, chunkSize, 4);
    put_le(out, 12, data.size(), 8);
    // chunkSize must not be zero, or the loop would not advance.
    for (std::size_t at = 0; at < data.size(); at += chunkSize) {
        const std::size_t size = std::min<std::size_t>(chunkSize, data.size() - at);
        uLongf packedSize = compressBound(static_cast<uLong>(size));
        Bytes packed(packedSize);
        // packedSize goes in as the room available and comes back as the length used.
        compress2(packed.data(), &packedSize, data.data() + at, static_cast<uLong>(size), 6);
        put_le(out, out.size(), packedSize, 4);
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    }
    return out;
}

#if defined(KESPARO_HAVE_ZSTD)
Bytes zstd_of(const Bytes& data, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    if (windowLog != 0) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        // Leaves the content size out of the frame header, so that a reader cannot learn it there.
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    }
    Bytes out(ZSTD_compressBound(data.size()));
    ZSTD_outBuffer made{out.data(), out.size(), 0};
    // In pieces, so that the frame does not take its window from the size.
    constexpr std::size_t piece = 64 * 1024;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t size = std::min(piece, data.size() - at);
        ZSTD_inBuffer in{data.data() + at, size, 0};
        while (in.pos < in.size) {
            ZSTD_compressStream2(context, &made, &in, ZSTD_e_continue);
        }
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    // Repeats until zstd reports nothing left to flush, which closes the frame.
    while (ZSTD_compressStream2(context, &made, &none, ZSTD_e_end) != 0) {
    }
    out.resize(made.pos);
    ZSTD_freeCCtx(context);
    return out;
}
#endif

}  // namespace fixture
