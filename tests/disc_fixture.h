// Discs and models built by hand for kesparo-extract's tests (and the few
// text checks every end-to-end test makes): raw CD sectors around data,
// ISO 9660 images with the records a test gives, and TMD models laid out
// as real files lay them out, each with bytes a test can tell apart.
#ifndef KESPARO_TESTS_DISC_FIXTURE_H
#define KESPARO_TESTS_DISC_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fixture {

// ---------------------------------------------------------------- text and bytes

bool has(const std::string& text, const std::string& part);
// A file's bytes as text.
std::string text_of(const std::filesystem::path& path);
// count bytes of noise, the same for the same seed.
Bytes random_bytes(std::size_t count, unsigned seed);
// Eight hex digits, as kesparo-extract names a model's offset.
std::string hex8(std::uint64_t value);
// Copies part into bytes at `at`, growing bytes with zeros to hold it.
void put_at(Bytes& bytes, std::size_t at, const Bytes& part);

// One gzip member holding the data, deflated at the level given (0: in
// stored blocks).
Bytes gzip_of(const Bytes& data, int level = 6);

// ---------------------------------------------------------------- raw sectors

enum class Sector { mode1, mode2Form1, mode2Form2, audio, damaged };

// Raw 2352-byte sectors: sync (00 FF x10 00), header (minute, second,
// frame, mode: 7 for a damaged one), subheader for Mode 2 (submode 0x08 in
// both copies, 0x20 for Form 2), user data; EDC and ECC left zero, as on
// some real images. An audio sector has no sync. With mode2Only, 2336-byte
// sectors: subheader and data. The sectors follow the pattern in turn
// (Mode 1 when it is empty) until the data is used up and the pattern has
// been laid once; every sector that is not Form 1 data holds filler.
struct RawImage {
    Bytes bytes;
    std::vector<std::uint64_t> dataAt;  // raw offset of each Form 1 sector's data
};
RawImage raw_image(const Bytes& data, const std::vector<Sector>& pattern, bool mode2Only = false);
// The raw offset of a position in the data.
std::uint64_t raw_offset(const RawImage& image, std::uint64_t dataOffset);
// The data as 2352-byte sectors of one kind (none for no data).
Bytes raw_sectors(const Bytes& data, Sector kind);
// The data as 2336-byte Mode 2 Form 1 sectors (none for no data).
Bytes mode2_sectors(const Bytes& data);

// ---------------------------------------------------------------- ISO 9660

// Bits of a directory record's file flags (byte 25).
inline constexpr std::uint8_t folderFlag = 0x02;
inline constexpr std::uint8_t notLastExtentFlag = 0x80;

// A directory record: length (byte 0), extent and data length (both-endian
// fields at 2 and 10, the little-endian half set), flags (25), name length
// (32) and name, a pad byte after a name of even length, then xaBytes of
// system use ('X'; the pad byte too is 'X' where they follow, else zero).
Bytes directory_record(std::uint32_t extent, std::uint32_t size, std::uint8_t flags, const std::string& name,
                       std::size_t xaBytes = 14);
// A primary volume descriptor (type 1, "CD001", version 1) naming the
// volume (padded with spaces to 32 bytes at 40) with its root's record at 156.
Bytes primary_volume_descriptor(const std::string& volume, const Bytes& rootRecord);
// The set terminator (type 255).
Bytes descriptor_terminator();
// A small image: the primary volume descriptor at sector 16 (volume
// "EVIL\x01DISC"), the terminator at 17, the root directory at sector 18
// holding the records given, and the sectors given from 19 on.
Bytes hand_iso(const std::vector<Bytes>& rootRecords, const std::vector<Bytes>& moreSectors);

// ---------------------------------------------------------------- models

// One object's table entry, its blocks as offsets from the start of the
// blocks that follow the table.
struct TableEntry {
    std::uint32_t vertexAt, vertexCount, normalAt, normalCount, primitiveAt, primitiveCount, scale;
};
// A model: header (id 0x41, flags 0, object count), the table, the blocks.
Bytes model_bytes(const std::vector<TableEntry>& entries, const Bytes& blocks);

const LengthLayoutCase& layout_named(const std::string& name);
// A lit flat triangle, an unlit Gouraud quadrilateral and a line over four
// points, laid out as real files have them.
std::vector<Bytes> three_packets();

// One object of model_of: its point and normal counts and its packets.
struct ModelObject {
    std::uint32_t points = 4;
    std::uint32_t normals = 1;
    std::vector<Bytes> packets;
};
// Each object's points (x = 1000 v + salt), normals (0, -4096, 0) and
// packets in turn, or its packets before its normals.
Bytes model_of(const std::vector<ModelObject>& objects, int salt = 0, bool normalsLast = false);
// model_of one object of four points, a normal and three_packets().
Bytes sound_model(int salt = 0);
// examples/sample.tmd, a model laid out as real files are: kesparo-extract
// finds it whole.
const Bytes& shipped_sample();
// The three packets over four points on the axes (each coordinate plus
// salt) and one normal, every object sharing those blocks.
Bytes real_model(int salt, int objects = 1);
// One object: five points, one normal (none with normals false), the packets.
Bytes one_object_model(const std::vector<Bytes>& packets, bool normals = true);
// small_object() with its first x set to salt and its length byte as real
// files have it: an 80-byte model the scan finds and kesparo converts.
Bytes found_model(int salt);

}  // namespace fixture

#endif
