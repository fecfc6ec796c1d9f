// A CHD's header and hunk map (version 5), as MAME's chd.cpp writes them:
// the header's big-endian fields, then the map that says where each hunk
// lies and how it is stored, checked with its own CRC16.
#include <array>
#include <cstring>

#include "extract/unpack/unpack.h"
#include "platform.h"

namespace kesparo {

namespace {

// The kinds a compressed map codes with its Huffman table: the four codecs
// of the header, then the stored forms and the short forms of repeats.
enum MapKind : unsigned {
    kindCodec3 = 3,
    kindNone = 4,
    kindSelf = 5,
    kindParent = 6,
    kindRleSmall = 7,
    kindRleLarge = 8,
    kindSelf0 = 9,
    kindSelf1 = 10,
    kindParentSelf = 11,
    kindParent0 = 12,
    kindParent1 = 13,
};

constexpr unsigned mapCodes = 16;
constexpr unsigned mapMaxBits = 8;  // the longest code the map's table may hold
constexpr std::size_t mapHeaderBytes = 16;
// The most bytes a map of chdMaxHunks hunks needs: a kind, a length of up to
// 32 bits and a CRC16 each, and the table.
constexpr std::uint64_t mapMaxBytes = chdMaxHunks * 8ull + 64;

std::uint64_t big_endian(const std::uint8_t* at, int count) {
    std::uint64_t value = 0;
    for (int k = 0; k < count; ++k) {
        value = value << 8 | at[k];
    }
    return value;
}

// The map's bits, most significant first; zeros past its end.
struct MapBits {
    const std::uint8_t* bytes;
    std::size_t length;
    std::uint64_t at;  // in bits
};

std::uint32_t peek_bits(const MapBits& bits, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k) {
        const std::uint64_t bit = bits.at + k;
        const std::size_t byte = static_cast<std::size_t>(bit >> 3);
        const unsigned set = byte < bits.length ? (bits.bytes[byte] >> (7 - (bit & 7))) & 1u : 0u;
        value = value << 1 | set;
    }
    return value;
}

std::uint32_t read_bits(MapBits& bits, unsigned count) {
    const std::uint32_t value = peek_bits(bits, count);
    bits.at += count;
    return value;
}

// The map's table of codes: each kind's code length, sent as 4-bit
// numbers where 1 escapes a repeat, then codes given canonically (the
// longest lengths take the lowest codes, as MAME's huffman.cpp assigns
// them); a lookup of mapMaxBits bits gives kind and length.
struct MapCodes {
    std::uint8_t lengths[mapCodes];
    std::uint16_t lookup[1 << mapMaxBits];  // kind << 5 | length; 0 where no code starts
};

bool read_code_lengths(MapBits& bits, MapCodes& codes) {
    unsigned at = 0;
    while (at < mapCodes) {
        unsigned length = read_bits(bits, 4);
        if (length != 1) {
            codes.lengths[at++] = static_cast<std::uint8_t>(length);
            continue;
        }
        length = read_bits(bits, 4);
        if (length == 1) {
            codes.lengths[at++] = 1;
            continue;
        }
        const unsigned repeat = read_bits(bits, 4) + 3;
        if (at + repeat > mapCodes) {
            return false;
        }
        for (unsigned k = 0; k < repeat; ++k) {
            codes.lengths[at++] = static_cast<std::uint8_t>(length);
        }
    }
    return true;
}

bool build_codes(MapCodes& codes) {
    std::uint32_t start[mapMaxBits + 1] = {};
    for (std::uint8_t length : codes.lengths) {
        if (length > mapMaxBits) {
            return false;
        }
        ++start[length];
    }
    // From the longest length down, each length's first code, as a whole
    // tree must give them.
    std::uint32_t next = 0;
    for (unsigned length = mapMaxBits; length > 0; --length) {
        const std::uint32_t sum = next + start[length];
        if (length != 1 && (sum & 1u) != 0) {
            return false;
        }
        start[length] = next;
        next = sum >> 1;
    }
    std::memset(codes.lookup, 0, sizeof codes.lookup);
    for (unsigned kind = 0; kind < mapCodes; ++kind) {
        const unsigned length = codes.lengths[kind];
        if (length == 0) {
            continue;
        }
        const std::uint32_t code = start[length]++;
        const unsigned shift = mapMaxBits - length;
        if (((code + 1) << shift) > (1u << mapMaxBits)) {
            return false;
        }
        for (std::uint32_t k = code << shift; k < (code + 1) << shift; ++k) {
            codes.lookup[k] = static_cast<std::uint16_t>(kind << 5 | length);
        }
    }
    return true;
}

unsigned decode_kind(MapBits& bits, const MapCodes& codes) {
    const std::uint16_t entry = codes.lookup[peek_bits(bits, mapMaxBits)];
    bits.at += entry & 0x1Fu;
    return entry >> 5;
}

// Each hunk's kind: a kind, or a run of the last one (small: 3 to 18
// hunks, large: 19 to 274).
bool read_kinds(MapBits& bits, const MapCodes& codes, std::vector<ChdHunk>& hunks) {
    unsigned last = 0;
    std::uint32_t repeat = 0;
    for (ChdHunk& hunk : hunks) {
        if (repeat > 0) {
            --repeat;
        } else if (const unsigned kind = decode_kind(bits, codes); kind == kindRleSmall) {
            repeat = 2 + decode_kind(bits, codes);
        } else if (kind == kindRleLarge) {
            repeat = 2 + 16 + (decode_kind(bits, codes) << 4);
            repeat += decode_kind(bits, codes);
        } else {
            last = kind;
        }
        hunk.offset = last;  // the kind, until read_places() places the hunk
        if (bits.at > bits.length * 8) {
            return false;
        }
    }
    return true;
}

// The 12 bytes MAME keeps for a hunk, which the map's CRC16 covers: kind,
// length (24 bits), offset (48 bits), CRC16.
std::uint16_t entry_crc(std::uint16_t crc, unsigned kind, std::uint32_t length, std::uint64_t offset,
                        std::uint16_t hunkCrc) {
    std::uint8_t entry[12] = {static_cast<std::uint8_t>(kind)};
    for (int k = 0; k < 3; ++k) {
        entry[1 + k] = static_cast<std::uint8_t>(length >> (16 - 8 * k));
    }
    for (int k = 0; k < 6; ++k) {
        entry[4 + k] = static_cast<std::uint8_t>(offset >> (40 - 8 * k));
    }
    entry[10] = static_cast<std::uint8_t>(hunkCrc >> 8);
    entry[11] = static_cast<std::uint8_t>(hunkCrc);
    return chd_crc16(entry, sizeof entry, crc);
}

struct MapFields {
    std::uint64_t firstOffset;  // the first compressed hunk's place in the file
    unsigned lengthBits;
    unsigned selfBits;
    unsigned parentBits;
};

// A repeat names the hunk it repeats by number: an earlier one, whose own
// repeat is followed so that each repeat names a stored hunk; any other
// is left unplaced (zeros, failing its check).
void place_repeat(std::vector<ChdHunk>& hunks, std::size_t at, std::uint64_t target) {
    if (target >= at) {
        hunks[at] = ChdHunk{0, 0, 0, ChdStorage::unplaced, false};
        return;
    }
    const ChdHunk& source = hunks[static_cast<std::size_t>(target)];
    const bool stored = source.storage != ChdStorage::self && source.storage != ChdStorage::unplaced &&
                        source.storage != ChdStorage::parent;
    hunks[at] = stored ? ChdHunk{target, 0, 0, ChdStorage::self, false} : source;
}

// Then each hunk's fields, in order: a stored hunk's length and CRC16, a
// repeat's hunk number, a parent's unit.
std::uint16_t read_places(MapBits& bits, const MapFields& fields, std::vector<ChdHunk>& hunks, std::uint32_t hunkBytes,
                          std::uint32_t unitBytes) {
    std::uint64_t offset = fields.firstOffset;
    std::uint64_t lastSelf = 0;
    std::uint64_t lastParent = 0;
    std::uint16_t crc = 0xFFFF;
    for (std::size_t at = 0; at < hunks.size(); ++at) {
        ChdHunk& hunk = hunks[at];
        unsigned kind = static_cast<unsigned>(hunk.offset);
        std::uint32_t length = 0;
        std::uint64_t place = offset;
        std::uint16_t hunkCrc = 0;
        if (kind <= kindNone) {
            length = kind == kindNone ? hunkBytes : read_bits(bits, fields.lengthBits);
            hunkCrc = static_cast<std::uint16_t>(read_bits(bits, 16));
            offset += length;
            hunk = ChdHunk{place, length, hunkCrc, static_cast<ChdStorage>(kind), true};
        } else if (kind == kindSelf || kind == kindSelf0 || kind == kindSelf1) {
            lastSelf = kind == kindSelf ? read_bits(bits, fields.selfBits) : lastSelf + (kind == kindSelf1 ? 1 : 0);
            kind = kindSelf;
            place = lastSelf;
            place_repeat(hunks, at, lastSelf);
        } else if (kind > kindParent1) {
            hunk = ChdHunk{0, 0, 0, ChdStorage::unplaced, false};  // a kind the format does not have
        } else {
            // A parent's unit: the image is refused before it gets here when
            // it names a parent, so these hunks cannot be read.
            if (kind == kindParent) {
                lastParent = read_bits(bits, fields.parentBits);
            } else if (kind == kindParentSelf) {
                lastParent = static_cast<std::uint64_t>(at) * hunkBytes / unitBytes;
            } else if (kind == kindParent1) {
                lastParent += hunkBytes / unitBytes;
            }
            kind = kindParent;
            place = lastParent;
            hunk = ChdHunk{place, 0, 0, ChdStorage::parent, false};
        }
        crc = entry_crc(crc, kind, length, place, hunkCrc);
    }
    return crc;
}

ChdMap bad_map(const char* why) {
    ChdMap map{};
    map.refusal = ChdRefusal::badMap;
    map.why = why;
    return map;
}

// An uncompressed image's map: a hunk's offset in hunks, 4 bytes each; 0
// for a hunk of zeros.
ChdMap read_plain_map(std::FILE* file, std::int64_t fileSize, const ChdHeader& header, std::size_t count) {
    if (header.mapOffset + 4ull * count > static_cast<std::uint64_t>(fileSize)) {
        return bad_map("its hunk map runs past the file's end");
    }
    ChdMap map{};
    map.hunks.resize(count);
    std::vector<std::uint8_t> bytes(4 * count);
    if (!seek_to(file, static_cast<std::int64_t>(header.mapOffset)) ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return bad_map("its hunk map cannot be read");
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t offset = big_endian(&bytes[4 * k], 4) * header.hunkBytes;
        map.hunks[k] = ChdHunk{offset, header.hunkBytes, 0,
                               offset == 0 ? ChdStorage::zeros : ChdStorage::uncompressed, false};
    }
    return map;
}

}  // namespace

// Four bytes a step (every hunk of an image is checked, 800 MB for a CD):
// by linearity, the CRC after bytes b0..b3 is the sum of what each byte,
// with the part of the CRC it meets, gives when followed by the zeros
// still to come -- table k holds a byte followed by k zeros.
std::uint16_t chd_crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
    using Tables = std::array<std::array<std::uint16_t, 256>, 4>;
    static const Tables tables = [] {
        Tables made{};
        for (unsigned k = 0; k < 256; ++k) {
            unsigned value = k << 8;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 0x8000u) != 0 ? (value << 1) ^ 0x1021u : value << 1;
            }
            made[0][k] = static_cast<std::uint16_t>(value);
        }
        for (std::size_t t = 1; t < 4; ++t) {
            for (unsigned k = 0; k < 256; ++k) {
                const std::uint16_t before = made[t - 1][k];
                made[t][k] = static_cast<std::uint16_t>(before << 8 ^ made[0][before >> 8]);
            }
        }
        return made;
    }();
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        crc = static_cast<std::uint16_t>(tables[3][(crc >> 8 ^ bytes[k]) & 0xFFu] ^
                                         tables[2][(crc ^ bytes[k + 1]) & 0xFFu] ^ tables[1][bytes[k + 2]] ^
                                         tables[0][bytes[k + 3]]);
    }
    for (; k < count; ++k) {
        crc = static_cast<std::uint16_t>(crc << 8 ^ tables[0][(crc >> 8 ^ bytes[k]) & 0xFFu]);
    }
    return crc;
}

ChdRefusal read_chd_header(std::FILE* file, std::int64_t fileSize, ChdHeader& header) {
    std::uint8_t bytes[chdHeaderBytes] = {};
    const std::size_t got = seek_to(file, 0) ? std::fread(bytes, 1, sizeof bytes, file) : 0;
    if (got < 16) {
        return ChdRefusal::cut;
    }
    header = ChdHeader{};
    header.version = static_cast<std::uint32_t>(big_endian(bytes + 12, 4));
    if (header.version != 5) {
        return ChdRefusal::version;
    }
    if (got < chdHeaderBytes || fileSize < static_cast<std::int64_t>(chdHeaderBytes)) {
        return ChdRefusal::cut;
    }
    for (int k = 0; k < 4; ++k) {
        header.codecs[k] = static_cast<std::uint32_t>(big_endian(bytes + 16 + 4 * k, 4));
    }
    header.logicalBytes = big_endian(bytes + 32, 8);
    header.mapOffset = big_endian(bytes + 40, 8);
    header.metaOffset = big_endian(bytes + 48, 8);
    header.hunkBytes = static_cast<std::uint32_t>(big_endian(bytes + 56, 4));
    header.unitBytes = static_cast<std::uint32_t>(big_endian(bytes + 60, 4));
    header.parent = false;
    for (std::size_t k = 104; k < 124; ++k) {
        header.parent = header.parent || bytes[k] != 0;
    }
    return ChdRefusal::none;
}

ChdMap read_chd_map(std::FILE* file, std::int64_t fileSize, const ChdHeader& header) {
    const std::uint64_t count = (header.logicalBytes + header.hunkBytes - 1) / header.hunkBytes;
    if (header.codecs[0] == 0) {
        return read_plain_map(file, fileSize, header, static_cast<std::size_t>(count));
    }
    std::uint8_t head[mapHeaderBytes] = {};
    if (header.mapOffset > static_cast<std::uint64_t>(fileSize) - mapHeaderBytes ||
        !seek_to(file, static_cast<std::int64_t>(header.mapOffset)) ||
        std::fread(head, 1, sizeof head, file) != sizeof head) {
        return bad_map("its hunk map lies past the file's end");
    }
    // The map's header: its length (0), the first hunk's offset (4, 48
    // bits), its CRC16 (10) and the widths of its fields (12-14).
    const std::uint64_t length = big_endian(head, 4);
    const MapFields fields{big_endian(head + 4, 6), head[12], head[13], head[14]};
    if (length > mapMaxBytes || length > static_cast<std::uint64_t>(fileSize) - header.mapOffset - mapHeaderBytes) {
        return bad_map("its hunk map is longer than the file or any CD's map");
    }
    if (fields.lengthBits > 32 || fields.selfBits > 32 || fields.parentBits > 32) {
        return bad_map("its hunk map gives fields wider than 32 bits");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        return bad_map("its hunk map cannot be read");
    }
    ChdMap map{};
    map.hunks.resize(static_cast<std::size_t>(count));
    MapBits bits{bytes.data(), bytes.size(), 0};
    MapCodes codes{};
    if (!read_code_lengths(bits, codes) || !build_codes(codes) || !read_kinds(bits, codes, map.hunks)) {
        return bad_map("its hunk map's codes make no sense");
    }
    const std::uint16_t crc = read_places(bits, fields, map.hunks, header.hunkBytes, header.unitBytes);
    if (bits.at > bits.length * 8) {
        // A map that runs out before its hunks do names hunks it does not
        // have, each read as nothing.
        return bad_map("its hunk map ends before its hunks do");
    }
    map.checkFailed = crc != static_cast<std::uint16_t>(big_endian(head + 10, 2));
    return map;
}

}  // namespace kesparo
