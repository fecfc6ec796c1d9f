// CHD images written here by hand, as the format describes them, so that
// their maps can lie: hunks that repeat others, a map whose own check or a
// hunk's check fails, lengths past the file's end, a map that ends before
// its hunks. Each lists the models of the raw track it holds, and notes
// what it could not read. They need no chdman, and run on Windows too,
// where a zstd image is refused with chdman's advice.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#if !defined(_WIN32)
#include <zstd.h>
#endif

#include "disc_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::random_bytes;
using fixture::Sector;
using fixture::shipped_sample;
using fixture::write_file;

namespace {

constexpr std::size_t frameBytes = 2448;
constexpr std::size_t hunkFrames = 8;
constexpr std::size_t hunkBytes = hunkFrames * frameBytes;

void put_big(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int k = 0; k < count; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - k)));
    }
}

void append_big(Bytes& bytes, std::uint64_t value, int count) {
    bytes.resize(bytes.size() + static_cast<std::size_t>(count));
    put_big(bytes, bytes.size() - static_cast<std::size_t>(count), value, count);
}

// CRC16 as CHD checks its hunks and map: CCITT, from 0xFFFF, a bit at a time.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0xFFFF) {
    for (std::size_t k = 0; k < count; ++k) {
        crc = static_cast<std::uint16_t>(crc ^ bytes[k] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

Bytes deflated(const std::uint8_t* bytes, std::size_t count) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);  // raw deflate, as chdman's
    Bytes out(deflateBound(&z, static_cast<uLong>(count)));
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zstd_packed(const std::uint8_t* bytes, std::size_t count) {
#if defined(_WIN32)
    return deflated(bytes, count);  // never read: the Windows build refuses cdzs first
#else
    Bytes out(ZSTD_compressBound(count));
    out.resize(ZSTD_compress(out.data(), out.size(), bytes, count, 3));
    return out;
#endif
}

struct BitWriter {
    Bytes bytes;
    std::size_t bits = 0;
};

void put_bits(BitWriter& w, std::uint64_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) {
        if (w.bits % 8 == 0) {
            w.bytes.push_back(0);
        }
        w.bytes.back() = static_cast<std::uint8_t>(w.bytes.back() | ((value >> k) & 1) << (7 - w.bits % 8));
        ++w.bits;
    }
}

struct HandChd {
    std::string codec = "cdzl";
    std::vector<int> repeats;        // by hunk: the hunk it repeats, -1 for one stored
    int lengthPastFile = -1;         // this hunk's length made claimedLength
    int wrongCrc = -1;               // this hunk's CRC16 changed
    bool wrongMapCrc = false;
    bool mapCut = false;             // the map's last bytes left out
    std::uint32_t claimedLength = hunkBytes;
};

// One hunk as a cd codec stores it: no sector's ECC left out (a zero
// byte), the sector data's length, the sector data, the subcode.
Bytes packed_hunk(const Bytes& hunk, const std::string& codec) {
    Bytes data;
    Bytes subcode;
    for (std::size_t f = 0; f < hunkFrames; ++f) {
        data.insert(data.end(), hunk.begin() + static_cast<std::ptrdiff_t>(f * frameBytes),
                    hunk.begin() + static_cast<std::ptrdiff_t>(f * frameBytes + 2352));
        subcode.insert(subcode.end(), 96, 0);
    }
    const Bytes base = codec == "cdzs" ? zstd_packed(data.data(), data.size()) : deflated(data.data(), data.size());
    const Bytes sub = codec == "cdzs" ? zstd_packed(subcode.data(), subcode.size())
                                      : deflated(subcode.data(), subcode.size());
    Bytes out{0};
    append_big(out, base.size(), 2);
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

// The map: every kind's code 4 bits long (so kind k is coded k), a kind a
// hunk, then a stored hunk's length (24 bits) and CRC16, or the hunk a
// repeat names (16 bits); its CRC16 over the 12 bytes a reader keeps.
Bytes map_of(const HandChd& c, const std::vector<std::uint64_t>& offsets, const std::vector<std::uint32_t>& lengths,
             const std::vector<std::uint16_t>& crcs, std::uint64_t firstOffset) {
    BitWriter w;
    for (int k = 0; k < 16; ++k) {
        put_bits(w, 4, 4);
    }
    const std::size_t count = offsets.size();
    for (std::size_t h = 0; h < count; ++h) {
        put_bits(w, c.repeats[h] < 0 ? 0 : 5, 4);
    }
    std::uint16_t crc = 0xFFFF;
    for (std::size_t h = 0; h < count; ++h) {
        Bytes entry(12, 0);
        if (c.repeats[h] < 0) {
            put_bits(w, lengths[h], 24);
            put_bits(w, crcs[h], 16);
            put_big(entry, 1, lengths[h], 3);
            put_big(entry, 4, offsets[h], 6);
            put_big(entry, 10, crcs[h], 2);
        } else {
            put_bits(w, static_cast<std::uint64_t>(c.repeats[h]), 16);
            entry[0] = 5;
            put_big(entry, 4, static_cast<std::uint64_t>(c.repeats[h]), 6);
        }
        crc = crc16(entry.data(), entry.size(), crc);
    }
    Bytes bits = w.bytes;
    if (c.mapCut) {
        bits.resize(bits.size() - 4);
    }
    Bytes map(16, 0);
    put_big(map, 0, bits.size(), 4);
    put_big(map, 4, firstOffset, 6);
    put_big(map, 10, static_cast<std::uint16_t>(crc ^ (c.wrongMapCrc ? 1 : 0)), 2);
    map[12] = 24;
    map[13] = 16;
    map.insert(map.end(), bits.begin(), bits.end());
    return map;
}

// A version 5 CHD of one MODE1_RAW track: header, its CHT2 record, the
// hunks, then the map.
Bytes hand_chd(const Bytes& track, HandChd c) {
    const std::size_t frames = track.size() / 2352;
    const std::size_t logical = (frames + 3) / 4 * 4 * frameBytes;  // chdman pads a track to 4 frames
    const std::size_t count = (logical + hunkBytes - 1) / hunkBytes;
    c.repeats.resize(count, -1);
    Bytes chd(124, 0);
    const std::string tag = "MComprHD";
    std::copy(tag.begin(), tag.end(), chd.begin());
    put_big(chd, 8, 124, 4);
    put_big(chd, 12, 5, 4);
    std::copy(c.codec.begin(), c.codec.end(), chd.begin() + 16);
    put_big(chd, 32, logical, 8);
    put_big(chd, 48, 124, 8);
    put_big(chd, 56, hunkBytes, 4);
    put_big(chd, 60, frameBytes, 4);
    const std::string record = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                               " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    chd.insert(chd.end(), {'C', 'H', 'T', '2', 1});
    append_big(chd, record.size() + 1, 3);
    append_big(chd, 0, 8);
    chd.insert(chd.end(), record.begin(), record.end());
    chd.push_back(0);
    const std::uint64_t firstOffset = chd.size();
    std::vector<std::uint64_t> offsets(count);
    std::vector<std::uint32_t> lengths(count);
    std::vector<std::uint16_t> crcs(count);
    for (std::size_t h = 0; h < count; ++h) {
        Bytes hunk(hunkBytes, 0);
        for (std::size_t f = 0; f < hunkFrames && h * hunkFrames + f < frames; ++f) {
            const auto from = track.begin() + static_cast<std::ptrdiff_t>((h * hunkFrames + f) * 2352);
            std::copy(from, from + 2352, hunk.begin() + static_cast<std::ptrdiff_t>(f * frameBytes));
        }
        if (c.repeats[h] >= 0) {
            continue;
        }
        const Bytes packed = packed_hunk(hunk, c.codec);
        offsets[h] = chd.size();
        lengths[h] = static_cast<std::uint32_t>(static_cast<int>(h) == c.lengthPastFile ? c.claimedLength : packed.size());
        crcs[h] = static_cast<std::uint16_t>(crc16(hunk.data(), hunk.size()) ^ (static_cast<int>(h) == c.wrongCrc));
        chd.insert(chd.end(), packed.begin(), packed.end());
    }
    put_big(chd, 40, chd.size(), 8);
    const Bytes map = map_of(c, offsets, lengths, crcs, firstOffset);
    chd.insert(chd.end(), map.begin(), map.end());
    return chd;
}

// 48 raw Mode 1 sectors (6 hunks) with a model in hunks 0, 2 and 4;
// hunks 3 and 5 are copies of hunk 0, so that they may be stored as
// repeats: 5 models in all.
Bytes raw_track() {
    Bytes data = random_bytes(48 * 2048, 21);
    for (std::size_t at : {std::size_t{300}, std::size_t{2048 * 17 + 1000}, std::size_t{2048 * 33 + 7}}) {
        std::copy(shipped_sample().begin(), shipped_sample().end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Bytes track = fixture::raw_image(data, {Sector::mode1}).bytes;
    std::copy_n(track.begin(), 8 * 2352, track.begin() + 24 * 2352);
    std::copy_n(track.begin(), 8 * 2352, track.begin() + 40 * 2352);
    return track;
}

std::string models_part(const std::string& output) {
    const std::size_t from = output.find("\ngame-");
    const std::size_t to = output.rfind(" scanned, ");
    return from == std::string::npos || to == std::string::npos || to < from ? "" : output.substr(from, to - from);
}

class HandMadeChd : public ExtractorInScratchDir {};

struct HandCase {
    const char* name;
    HandChd chd;
    std::size_t models;
    const char* note;  // "" for none
};

class HandMadeChdMaps : public HandMadeChd, public testing::WithParamInterface<HandCase> {};

// The listing is the raw track's, but for the hunk noted.
TEST_P(HandMadeChdMaps, ListTheRawTracksModelsAndNoteWhatTheyCannotRead) {
    const HandCase& c = GetParam();
#if defined(_WIN32)
    if (c.chd.codec == "cdzs") {
        GTEST_SKIP() << "no zstd in the Windows build";
    }
#endif
    write_file(dir / "game.bin", raw_track());
    write_file(dir / "game.chd", hand_chd(raw_track(), c.chd));
    fixture::RunResult raw = extract({"game.bin"});
    fixture::RunResult r = extract({"game.chd"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\n" + std::to_string(c.models) + " models found in ")) << r.output;
    if (std::string(c.note).empty()) {
        EXPECT_FALSE(has(r.output, "\n  chd: ")) << r.output;
        EXPECT_EQ(models_part(r.output), models_part(raw.output)) << r.output << raw.output;
    } else {
        EXPECT_TRUE(has(r.output, c.note)) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeChdMaps,
    testing::Values(
        HandCase{"Deflate", {"cdzl", {}, -1, -1, false, false}, 5, ""},
        HandCase{"Zstd", {"cdzs", {}, -1, -1, false, false, hunkBytes}, 5, ""},
        HandCase{"RepeatOfAnEarlierHunk", {"cdzl", {-1, -1, -1, 0}, -1, -1, false, false}, 5, ""},
        HandCase{"RepeatOfARepeat", {"cdzl", {-1, -1, -1, 0, -1, 3}, -1, -1, false, false}, 5, ""},
        HandCase{"RepeatOfALaterHunk", {"cdzl", {-1, 4}, -1, -1, false, false}, 5,
                 "\n  chd: hunk 1 (sectors 8-15) repeats a hunk the map does not place"},
        HandCase{"HunkCheckFails", {"cdzl", {}, -1, 2, false, false}, 4, "\n  chd: hunk 2 (sectors 16-23) fails its check (CRC16)"},
        HandCase{"LengthPastTheFile", {"cdzl", {}, 5, -1, false, false}, 4,
                 "\n  chd: hunk 5 (sectors 40-47) lies past the file's end"},
        HandCase{"LongerThanAHunk", {"cdzl", {}, 5, -1, false, false, 8 << 20}, 4,
                 "\n  chd: hunk 5 (sectors 40-47) is longer than a hunk"},
        HandCase{"MapCheckFails", {"cdzl", {}, -1, -1, true, false}, 5, "\n  chd: the hunk map fails its check (CRC16)"}),
    fixture::CaseName());

TEST_F(HandMadeChd, MapThatEndsBeforeItsHunksEndsWith65) {
    HandChd c;
    c.mapCut = true;
    write_file(dir / "game.chd", hand_chd(raw_track(), c));
    fixture::RunResult r = extract({"game.chd"});
    EXPECT_EQ(r.status, 65) << r.output;
    EXPECT_TRUE(has(r.output, "cannot be read: its hunk map ends before its\n  hunks do\n")) << r.output;
}

#if defined(_WIN32)
TEST_F(HandMadeChd, ZstdImageIsRefusedWithChdmansAdvice) {
    HandChd c;
    c.codec = "cdzs";
    write_file(dir / "game.chd", hand_chd(raw_track(), c));
    fixture::RunResult r = extract({"game.chd"});
    EXPECT_EQ(r.status, 65) << r.output;
    EXPECT_TRUE(has(r.output, "is a CHD image compressed with zstd (cdzs)")) << r.output;
    EXPECT_TRUE(has(r.output, "    chdman extractcd -i game.chd -o game.cue\n")) << r.output;
}
#endif

}  // namespace
