/*
 * Builds the tests' inputs in memory: gzip data, raw CD sectors, small ISO 9660 images and TMD
 * models. raw_image() wraps data in sectors and notes where each 2048-byte piece landed, which
 * raw_offset() uses to turn a data offset into an image offset. hand_iso() lays descriptors, a
 * root directory and further sectors at fixed places. Most model builders first gather an object's
 * blocks, with offsets counted from the start of those blocks, and model_bytes() then puts the
 * header and object table in front and shifts the offsets to match.
 */
#include "disc_fixture.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <zlib.h>

namespace fixture {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string text_of(const std::filesystem::path& path) {
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform; each
// byte is the low 8 bits of one draw.
Bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Pads to eight digits but does not cut: a value above 0xFFFFFFFF prints longer, up to 16 digits,
// which the buffer holds.
std::string hex8(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(value));
    return text;
}

// Overwrites in place and grows the buffer only when the part runs past its end; a gap before the
// part is filled with zeros.
void put_at(Bytes& bytes, std::size_t at, const Bytes& part) {
    if (bytes.size() < at + part.size()) {
        bytes.resize(at + part.size(), 0);
    }
    std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes gzip_of(const Bytes& data, int level) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    // Level 0 gives stored blocks.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound and the spare 64 bytes let a single deflate() call finish, which the Z_STREAM_END
    // check below relies on; the buffer is then cut to the bytes written.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---------------------------------------------------------------- raw sectors

namespace {

// Sync and header: where the sector's next field starts.
std::size_t put_sync_and_header(Bytes& sector, std::size_t n, Sector kind) {
    sector[0] = 0;
    // Fills bytes 1 to 10; byte 11 keeps its zero and closes the sync pattern.
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    // Minute, second and frame at 75 frames a second, counted from sector 0: sector 4576 gives 1,
    // 1, 1.
    sector[12] = static_cast<std::uint8_t>(n / 4500);
    sector[13] = static_cast<std::uint8_t>(n / 75 % 60);
    sector[14] = static_cast<std::uint8_t>(n % 75);
    // A damaged sector keeps a good sync and address, and only its mode byte, 7, is none of the
    // defined modes.
    sector[15] = kind == Sector::mode1 ? 1 : kind == Sector::damaged ? 7 : 2;
    return 16;
}

}  // namespace

// Only mode1 and mode2Form1 sectors take up data, so a pattern needs one of them whenever data is
// not empty, or the loop would not end. The pattern repeats until the data is placed and is gone
// through at least once. 3000 bytes with {mode1, audio} give mode1, audio, mode1, and dataAt holds
// 16 and 2 * 2352 + 16 = 4720.
RawImage raw_image(const Bytes& data, const std::vector<Sector>& pattern, bool mode2Only) {
    RawImage image;
    std::size_t used = 0;
    for (std::size_t n = 0; used < data.size() || n < pattern.size(); ++n) {
        Sector kind = pattern.empty() ? Sector::mode1 : pattern[n % pattern.size()];
        // A 2336-byte sector is the full one without its 16 bytes of sync and header.
        Bytes sector(mode2Only ? 2336 : 2352, 0);
        std::size_t at = !mode2Only && kind != Sector::audio ? put_sync_and_header(sector, n, kind) : 0;
        // The eight subheader bytes are two copies of four, so the submode is set in both before
        // the data position moves past them.
        if (kind == Sector::mode2Form1 || kind == Sector::mode2Form2) {
            const std::uint8_t submode = kind == Sector::mode2Form2 ? 0x20 : 0x08;
            sector[at + 2] = submode;
            sector[at + 6] = submode;
            at += 8;
        }
        const bool holdsData = kind == Sector::mode1 || kind == Sector::mode2Form1;
        for (std::size_t i = 0; i < 2048; ++i) {
            if (holdsData) {
                // The last data sector is padded with zeros. Whatever follows the 2048 bytes in a
                // sector, where a disc has its check codes, also stays zero.
                sector[at + i] = used + i < data.size() ? data[used + i] : 0;
            } else {
                sector[at + i] = static_cast<std::uint8_t>(0x41 * (i + n));  // filler, never data
            }
        }
        if (holdsData) {
            // Taken before the sector is appended, while image.bytes.size() is still that sector's
            // start.
            image.dataAt.push_back(image.bytes.size() + at);
            used += 2048;
        }
        image.bytes.insert(image.bytes.end(), sector.begin(), sector.end());
    }
    return image;
}

// The offset must fall in a sector that holds data. With dataAt {16, 4720}, offset 3000 gives 4720
// + 952 = 5672.
std::uint64_t raw_offset(const RawImage& image, std::uint64_t dataOffset) {
    return image.dataAt[dataOffset / 2048] + dataOffset % 2048;
}

// Empty data is answered here because raw_image() would still go through the pattern once and make
// a sector.
Bytes raw_sectors(const Bytes& data, Sector kind) {
    return data.empty() ? Bytes{} : raw_image(data, {kind}).bytes;
}

Bytes mode2_sectors(const Bytes& data) {
    return data.empty() ? Bytes{} : raw_image(data, {Sector::mode2Form1}, true).bytes;
}

// ---------------------------------------------------------------- ISO 9660

Bytes directory_record(std::uint32_t extent, std::uint32_t size, std::uint8_t flags, const std::string& name,
                       std::size_t xaBytes) {
    Bytes r(33, 0);
    // The record length is one byte, so the whole must stay within 255. A name of even length
    // takes a pad byte: "LAST.DAT;1" gives 33 + 10 + 1 = 44, while "SUB" gives 36.
    r[0] = static_cast<std::uint8_t>(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0) + xaBytes);
    // Fills the little-endian copies of both numbers; the big-endian copies, at 6 and 14, stay
    // zero.
    for (int i = 0; i < 4; ++i) {
        r[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(extent >> (8 * i));
        r[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    r[25] = flags;
    r[32] = static_cast<std::uint8_t>(name.size());
    for (char c : name) {
        r.push_back(static_cast<std::uint8_t>(c));
    }
    // Adds the pad byte and the xaBytes together, so with xaBytes set the pad byte is 0x58 too.
    r.resize(r[0], xaBytes > 0 ? 0x58 : 0);
    return r;
}

Bytes primary_volume_descriptor(const std::string& volume, const Bytes& rootRecord) {
    Bytes pvd(2048, 0);
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd.begin() + 1);
    pvd[6] = 1;
    std::string padded = volume;
    // The volume field is exactly 32 bytes: a shorter name is filled with spaces, a longer one
    // cut.
    padded.resize(32, ' ');
    std::copy(padded.begin(), padded.end(), pvd.begin() + 40);
    put_at(pvd, 156, rootRecord);
    return pvd;
}

Bytes descriptor_terminator() {
    Bytes terminator(2048, 0);
    terminator[0] = 255;
    std::copy_n("CD001", 5, terminator.begin() + 1);
    return terminator;
}

// Sectors 0 to 15 are empty, the volume descriptor is 16, the terminator 17 and the root directory
// 18, so moreSectors[k] lands at 19 + k. Records must name their extents by these numbers. The
// root has a single sector, and records beyond its 2048 bytes are cut off.
Bytes hand_iso(const std::vector<Bytes>& rootRecords, const std::vector<Bytes>& moreSectors) {
    Bytes iso(16 * 2048, 0);
    // The literal is split because D is a hex digit and would otherwise be read as part of the
    // \x01 escape.
    Bytes pvd = primary_volume_descriptor("EVIL\x01" "DISC", directory_record(18, 2048, folderFlag, std::string(1, '\0')));
    iso.insert(iso.end(), pvd.begin(), pvd.end());
    Bytes terminator = descriptor_terminator();
    iso.insert(iso.end(), terminator.begin(), terminator.end());
    Bytes directory = join(rootRecords);
    directory.resize(2048, 0);
    iso.insert(iso.end(), directory.begin(), directory.end());
    for (Bytes sector : moreSectors) {
        sector.resize(2048, 0);
        iso.insert(iso.end(), sector.begin(), sector.end());
    }
    return iso;
}

// ---------------------------------------------------------------- models

Bytes model_bytes(const std::vector<TableEntry>& entries, const Bytes& blocks) {
    // Stored offsets count from the end of the 12-byte header, where the table starts, so each is
    // moved by the table's size. With two entries the table is 56 bytes, and a block at 8 is
    // stored as 64, file position 76.
    const std::uint32_t table = 28 * static_cast<std::uint32_t>(entries.size());
    Bytes model;
    for (std::uint32_t word : {0x41u, 0u, static_cast<std::uint32_t>(entries.size())}) {
        put_u32le(model, word);
    }
    for (const TableEntry& e : entries) {
        for (std::uint32_t word : {table + e.vertexAt, e.vertexCount, table + e.normalAt, e.normalCount,
                                   table + e.primitiveAt, e.primitiveCount, e.scale}) {
            put_u32le(model, word);
        }
    }
    model.insert(model.end(), blocks.begin(), blocks.end());
    return model;
}

// An unknown name throws with that name as its message, so a misspelt layout shows up at once.
const LengthLayoutCase& layout_named(const std::string& name) {
    for (const LengthLayoutCase& c : every_length_layout()) {
        if (name == c.name) {
            return c;
        }
    }
    throw std::runtime_error(name);
}

// The point indices run to 3, so a model that uses these packets needs at least four points.
std::vector<Bytes> three_packets() {
    return {length_packet(layout_named("LitFlatTriangle"), {0, 1, 2, 0}),
            length_packet(layout_named("UnlitGouraudQuadrilateral"), {0, 1, 2, 3}),
            length_packet(layout_named("FlatLine"), {1, 3, 0, 0})};
}

namespace {

// Normals of (0, -4096, 0).
void put_normals(Bytes& blocks, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) {
        // The low half of the word is x, 0, and the high half is y, where 0xF000 is -4096 as a
        // signed 16-bit value. The next word holds z and the padding.
        put_u32le(blocks, 0xF000u << 16);
        put_u32le(blocks, 0);
    }
}

}  // namespace

// Each offset is taken just before its block is appended, so the order of the appends is the
// layout. normalsLast moves an object's normals behind its packets without changing any count.
Bytes model_of(const std::vector<ModelObject>& objects, int salt, bool normalsLast) {
    Bytes blocks;
    std::vector<TableEntry> entries;
    for (const ModelObject& object : objects) {
        TableEntry e{};
        e.vertexAt = static_cast<std::uint32_t>(blocks.size());
        e.vertexCount = object.points;
        for (std::uint32_t v = 0; v < 4 * object.points; ++v) {
            // Every fourth value is the point's padding and stays 0. With salt 5 the first point
            // is (5, 1005, 2005) and the second starts at 4005; the mask wraps larger or negative
            // sums to 16 bits.
            put_u16le(blocks, (v % 4 == 3 ? 0 : (v * 1000 + static_cast<std::uint32_t>(salt))) & 0xFFFF);
        }
        e.normalCount = object.normals;
        if (!normalsLast) {
            e.normalAt = static_cast<std::uint32_t>(blocks.size());
            put_normals(blocks, object.normals);
        }
        e.primitiveAt = static_cast<std::uint32_t>(blocks.size());
        e.primitiveCount = static_cast<std::uint32_t>(object.packets.size());
        Bytes packets = join(object.packets);
        blocks.insert(blocks.end(), packets.begin(), packets.end());
        if (normalsLast) {
            e.normalAt = static_cast<std::uint32_t>(blocks.size());
            put_normals(blocks, object.normals);
        }
        entries.push_back(e);
    }
    return model_bytes(entries, blocks);
}

const Bytes& shipped_sample() {
    // Read from disk at the first call only; later callers share the same bytes.
    static const Bytes bytes = read_file(std::filesystem::path(KESPARO_EXAMPLES) / "sample.tmd");
    return bytes;
}

Bytes sound_model(int salt) { return model_of({ModelObject{4, 1, three_packets()}}, salt); }

// Points 0 to 2 lie 4096 along x, y and z, and point 3 is the origin; salt shifts every coordinate
// alike, so the shape stays the same.
Bytes real_model(int salt, int objects) {
    Bytes blocks;
    for (int v = 0; v < 4; ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            put_u16le(blocks, static_cast<std::uint32_t>((v == axis ? 4096 : 0) + salt) & 0xFFFF);
        }
        put_u16le(blocks, 0);
    }
    const std::uint32_t normals = static_cast<std::uint32_t>(blocks.size());
    put_u32le(blocks, 0xF000u);  // x -4096
    put_u32le(blocks, 0);
    const std::uint32_t primitives = static_cast<std::uint32_t>(blocks.size());
    Bytes packets = join(three_packets());
    blocks.insert(blocks.end(), packets.begin(), packets.end());
    // All the entries point at the same blocks, so more objects lengthen only the table. The
    // counts 4, 1 and 3 are written out and must match the points, the normal and three_packets()
    // above.
    return model_bytes(std::vector<TableEntry>(static_cast<std::size_t>(objects), {0, 4, normals, 1, primitives, 3, 0}),
                       blocks);
}

// Five points, so packets may use indices 0 to 4. Without normals the count is 0 and normalAt
// equals primitiveAt.
Bytes one_object_model(const std::vector<Bytes>& packets, bool normals) {
    Bytes blocks;
    for (int v = 0; v < 5; ++v) {
        for (std::uint32_t c : {static_cast<std::uint32_t>(v * 1000), 0u, static_cast<std::uint32_t>(v * 500), 0u}) {
            put_u16le(blocks, c);
        }
    }
    const std::uint32_t normalAt = static_cast<std::uint32_t>(blocks.size());
    put_normals(blocks, normals ? 1 : 0);
    const std::uint32_t primitiveAt = static_cast<std::uint32_t>(blocks.size());
    Bytes all = join(packets);
    blocks.insert(blocks.end(), all.begin(), all.end());
    return model_bytes({{0, 5, normalAt, normals ? 1u : 0u, primitiveAt, static_cast<std::uint32_t>(packets.size()), 0}},
                       blocks);
}

Bytes found_model(int salt) {
    Object object = small_object();
    object.vertices[0][0] = static_cast<std::int16_t>(salt);
    Bytes model = make_tmd({object});
    // Skips the header, one table entry and three points of 8 bytes to the second byte of the
    // first packet. The length counts 4-byte words after the 4-byte packet header: 4 + 3 * 4 = 16.
    // A change in the number of points in small_object() would move this byte.
    model[12 + 28 + 24 + 1] = 3;  // the triangle's length byte: 16 bytes
    return model;
}

}  // namespace fixture
