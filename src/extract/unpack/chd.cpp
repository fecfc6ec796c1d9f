// A CHD CD image's tracks (its CHT2 records) and their sectors, unpacked
// a hunk at a time into a scratch file that holds each data track as its
// BIN does.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extract/unpack/unpack.h"
#include "magic/magic.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr std::uint32_t tag_of(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

constexpr std::uint32_t trackTag = tag_of("CHT2");
constexpr std::uint32_t oldTrackTag = tag_of("CHTR");
constexpr std::uint32_t hardDiskTag = tag_of("GDDD");
constexpr std::uint32_t maxMetadata = 256;            // entries followed; 99 tracks and a few more
constexpr std::uint32_t maxMetadataText = 1024;        // a track record is under 100 bytes
constexpr std::uint64_t chdMaxFrames = 1 << 19;       // 116 minutes, past any CD
constexpr std::uint32_t sectorBytes = 2352;
constexpr std::uint32_t subcodeBytes = 96;

std::uint64_t big_endian(const std::uint8_t* at, int count) {
    std::uint64_t value = 0;
    for (int k = 0; k < count; ++k) {
        value = value << 8 | at[k];
    }
    return value;
}

// One "KEY:VALUE" of a track record; "" when it has none.
std::string record_field(const std::string& text, const char* key) {
    const std::string wanted = std::string(key) + ":";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (text.compare(at, wanted.size(), wanted) == 0 && at + wanted.size() <= end) {
            return text.substr(at + wanted.size(), end - at - wanted.size());
        }
        at = end + 1;
    }
    return "";
}

bool record_number(const std::string& text, const char* key, std::uint64_t& value) {
    const std::string field = record_field(text, key);
    value = 0;
    for (char c : field) {
        if (c < '0' || c > '9' || value > chdMaxFrames) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return !field.empty();
}

// The bytes of a frame a track's sectors take, as its BIN holds them
// (chdman's track types); 0 for a type it does not know.
std::uint32_t type_bytes(const std::string& type) {
    static const std::pair<const char*, std::uint32_t> types[] = {
        {"MODE1", 2048},       {"MODE1_RAW", 2352},      {"MODE2", 2336},     {"MODE2_FORM1", 2048},
        {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352}, {"AUDIO", 2352},
    };
    for (const auto& [name, bytes] : types) {
        if (type == name) {
            return bytes;
        }
    }
    return 0;
}

// One track record, placed after the tracks before it: chdman pads each
// track to a multiple of 4 frames, and keeps a pregap's frames at the
// track's start where PGTYPE starts with V, as the track's BIN has them
// before its INDEX 01.
bool add_track(ChdImage& chd, const std::string& text, std::uint64_t& nextFrame) {
    ChdTrack track{};
    std::uint64_t number = 0;
    std::uint64_t frames = 0;
    std::uint64_t pregap = 0;
    track.type = record_field(text, "TYPE");
    track.sectorBytes = type_bytes(track.type);
    if (!record_number(text, "TRACK", number) || number != chd.tracks.size() + 1 || number > cueMaxTracks ||
        !record_number(text, "FRAMES", frames) || track.sectorBytes == 0) {
        chd.why = "its track record \"" + text.substr(0, 80) + "\" makes no sense";
        return false;
    }
    const bool pregapKept = record_number(text, "PREGAP", pregap) && record_field(text, "PGTYPE").starts_with("V");
    const std::uint64_t skipped = pregapKept ? std::min(pregap, frames) : 0;
    track.number = static_cast<unsigned>(number);
    track.data = track.type != "AUDIO" && track.type != "MODE2_FORM2";
    track.firstFrame = nextFrame;
    track.frames = frames;
    track.pregapFrames = skipped;
    nextFrame += (frames + 3) / 4 * 4;
    chd.tracks.push_back(track);
    return nextFrame <= chdMaxFrames;
}

// The metadata entries from the header's offset: tag (0), flags and
// length (4), the next entry's offset (8), then the data. Track records
// make a CD image; a hard disk's geometry, a hard-disk one.
ChdRefusal read_tracks(ChdImage& chd, std::FILE* file, std::int64_t fileSize) {
    std::uint64_t at = chd.header.metaOffset;
    std::uint64_t nextFrame = 0;
    bool hardDisk = false;
    for (std::uint32_t count = 0; at != 0 && count < maxMetadata; ++count) {
        std::uint8_t head[16] = {};
        if (at > static_cast<std::uint64_t>(fileSize) - sizeof head || !seek_to(file, static_cast<std::int64_t>(at)) ||
            std::fread(head, 1, sizeof head, file) != sizeof head) {
            chd.why = "its metadata lies past the file's end";
            return ChdRefusal::cut;
        }
        const std::uint32_t tag = static_cast<std::uint32_t>(big_endian(head, 4));
        const std::uint64_t length = big_endian(head + 5, 3);
        hardDisk = hardDisk || tag == hardDiskTag;
        if ((tag == trackTag || tag == oldTrackTag) && length <= maxMetadataText) {
            std::string text(static_cast<std::size_t>(length), '\0');
            if (std::fread(text.data(), 1, text.size(), file) != text.size()) {
                chd.why = "its metadata lies past the file's end";
                return ChdRefusal::cut;
            }
            text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
            if (!add_track(chd, text, nextFrame)) {
                return ChdRefusal::notCd;
            }
        }
        at = big_endian(head + 8, 8);
    }
    if (hardDisk) {
        return ChdRefusal::hardDisk;
    }
    if (chd.tracks.empty()) {
        chd.why = "it holds no CD track records (CHT2)";
        return ChdRefusal::notCd;
    }
    return ChdRefusal::none;
}

// A CD image's sizes as chdman makes them: frames of 2448 bytes, whole
// frames in a hunk, and no more than any CD holds.
ChdRefusal check_sizes(ChdImage& chd) {
    const ChdHeader& h = chd.header;
    if (h.unitBytes != chdFrameBytes || h.hunkBytes == 0 || h.hunkBytes % chdFrameBytes != 0 ||
        h.hunkBytes > chdMaxHunkBytes) {
        chd.why = "its hunks of " + std::to_string(h.hunkBytes) + " bytes are not whole CD frames";
        return ChdRefusal::notCd;
    }
    if (h.logicalBytes > chdMaxFrames * chdFrameBytes ||
        (h.logicalBytes + h.hunkBytes - 1) / h.hunkBytes > chdMaxHunks) {
        chd.why = "it claims " + std::to_string(h.logicalBytes) + " bytes in hunks of " +
                  std::to_string(h.hunkBytes) + ", more than any CD holds";
        return ChdRefusal::tooLarge;
    }
    return ChdRefusal::none;
}

// chdman's LZMA dictionary for a hunk's sector data: LzmaEnc's level 8
// (64 MB) cut down to the least 2^n or 3 * 2^n that holds the data.
std::uint32_t lzma_dictionary(std::uint32_t dataBytes) {
    for (unsigned n = 11; n <= 30; ++n) {
        if (dataBytes <= (2u << n)) {
            return 2u << n;
        }
        if (dataBytes <= (3u << n)) {
            return 3u << n;
        }
    }
    return 1u << 26;
}

// A sector chdman kept without its sync and ECC (ECMA-130 annex A), as
// they can be made again from the rest; a hunk's CRC16 covers them. A
// Mode 2 sector's ECC is reckoned with its header as zeros.
void restore_sector(std::uint8_t* sector) {
    std::copy(cdSync, cdSync + sizeof cdSync, sector);
    write_cd_ecc(sector, sector[15] == 2);
}

}  // namespace

std::string chd_codec_name(std::uint32_t tag) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift);
        name += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name;
}

ChdImage open_chd(std::FILE* file, std::int64_t fileSize) {
    ChdImage chd{};
    chd.refusal = read_chd_header(file, fileSize, chd.header);
    if (chd.refusal == ChdRefusal::cut) {
        chd.why = "its header ends early";
    }
    if (chd.refusal == ChdRefusal::none) {
        chd.refusal = read_tracks(chd, file, fileSize);
    }
    if (chd.refusal == ChdRefusal::none && chd.header.parent) {
        chd.refusal = ChdRefusal::parent;
    }
    if (chd.refusal == ChdRefusal::none) {
        chd.refusal = check_sizes(chd);
    }
    for (std::uint32_t codec : chd.header.codecs) {
        if (chd.refusal == ChdRefusal::none && codec == tag_of("cdzs") && !chd_zstd_read()) {
            chd.refusal = ChdRefusal::noZstd;
        }
    }
    if (chd.refusal == ChdRefusal::none) {
        chd.map = read_chd_map(file, fileSize, chd.header);
        chd.refusal = chd.map.refusal;
        chd.why = chd.map.refusal == ChdRefusal::none ? chd.why : chd.map.why;
    }
    // A track past the image's frames is read as far as they go.
    const std::uint64_t frames = chd.header.logicalBytes / chdFrameBytes;
    for (ChdTrack& track : chd.tracks) {
        track.frames = track.firstFrame >= frames ? 0 : std::min(track.frames, frames - track.firstFrame);
        track.pregapFrames = std::min(track.pregapFrames, track.frames);
    }
    return chd;
}

namespace {

bool damaged(ChdUnpacking& work, std::uint64_t hunk, const std::string& why) {
    if (work.out.damagedHunks++ == 0) {
        work.out.firstDamaged = hunk;
        work.out.firstDamage = why;
    }
    return false;
}

// A cd codec's hunk: a bit a frame for the sectors whose sync and ECC
// chdman left out, the sector data's compressed length (2 bytes, 3 in
// hunks of 64 KB or more), the sector data, then the subcode.
bool decode_cd(ChdUnpacking& work, std::uint32_t codec, std::uint64_t index) {
    const std::uint32_t hunkBytes = work.chd->header.hunkBytes;
    const std::uint32_t frames = hunkBytes / chdFrameBytes;
    const std::size_t flagBytes = (frames + 7) / 8;
    const std::size_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    const std::vector<std::uint8_t>& packed = work.packed;
    if (packed.size() < flagBytes + lengthBytes) {
        return damaged(work, index, "is shorter than its own header");
    }
    const std::uint64_t baseLength = big_endian(&packed[flagBytes], static_cast<int>(lengthBytes));
    const std::size_t baseAt = flagBytes + lengthBytes;
    if (baseLength > packed.size() - baseAt) {
        return damaged(work, index, "gives its sector data more bytes than it holds");
    }
    const std::uint8_t* base = &packed[baseAt];
    const std::uint8_t* subcode = base + baseLength;
    const std::size_t subcodeLength = packed.size() - baseAt - static_cast<std::size_t>(baseLength);
    std::uint8_t* data = work.parts.data();
    std::uint8_t* sub = data + std::size_t{frames} * sectorBytes;
    const std::size_t dataLength = std::size_t{frames} * sectorBytes;
    const std::size_t subLength = std::size_t{frames} * subcodeBytes;
    const std::size_t baseSize = static_cast<std::size_t>(baseLength);
    bool decoded = false;
    if (codec == tag_of("cdlz")) {
        decoded = chd_unlzma(base, baseSize, data, dataLength, lzma_dictionary(static_cast<std::uint32_t>(dataLength))) &&
                  chd_inflate(subcode, subcodeLength, sub, subLength);
    } else if (codec == tag_of("cdzl")) {
        decoded = chd_inflate(base, baseSize, data, dataLength) && chd_inflate(subcode, subcodeLength, sub, subLength);
    } else {
        decoded = chd_unzstd(base, baseSize, data, dataLength) && chd_unzstd(subcode, subcodeLength, sub, subLength);
    }
    if (!decoded) {
        return damaged(work, index, "does not decode (" + chd_codec_name(codec) + ")");
    }
    for (std::uint32_t k = 0; k < frames; ++k) {
        std::uint8_t* frame = &work.hunk[std::size_t{k} * chdFrameBytes];
        std::memcpy(frame, data + std::size_t{k} * sectorBytes, sectorBytes);
        std::memcpy(frame + sectorBytes, sub + std::size_t{k} * subcodeBytes, subcodeBytes);
        if ((packed[k / 8] & (1u << (k % 8))) != 0) {
            restore_sector(frame);
        }
    }
    return true;
}

bool read_packed(ChdUnpacking& work, const ChdHunk& hunk, std::uint64_t index) {
    // chdman stores a hunk that does not get smaller as it is.
    if (hunk.length > work.chd->header.hunkBytes) {
        return damaged(work, index, "is longer than a hunk");
    }
    if (hunk.offset > static_cast<std::uint64_t>(work.fileSize) ||
        hunk.length > static_cast<std::uint64_t>(work.fileSize) - hunk.offset) {
        return damaged(work, index, "lies past the file's end");
    }
    work.packed.resize(hunk.length);
    if (!seek_to(work.file, static_cast<std::int64_t>(hunk.offset)) ||
        std::fread(work.packed.data(), 1, work.packed.size(), work.file) != work.packed.size()) {
        work.out.readFailed = true;
        return damaged(work, index, "cannot be read");
    }
    return true;
}

// Decodes the stored hunk into work.hunk; false (a note counted) when it
// cannot be read, and for FLAC audio.
bool decode_hunk(ChdUnpacking& work, std::uint64_t index) {
    const ChdHunk& hunk = work.chd->map.hunks[static_cast<std::size_t>(index)];
    std::fill(work.hunk.begin(), work.hunk.end(), std::uint8_t{0});
    switch (hunk.storage) {
    case ChdStorage::zeros: return true;
    case ChdStorage::parent: return damaged(work, index, "is kept in a parent image");
    case ChdStorage::unplaced: return damaged(work, index, "repeats a hunk the map does not place");
    case ChdStorage::self: return damaged(work, index, "repeats a hunk that repeats another");
    default: break;
    }
    if (!read_packed(work, hunk, index)) {
        return false;
    }
    if (hunk.storage == ChdStorage::uncompressed) {
        std::copy_n(work.packed.begin(), std::min(work.packed.size(), work.hunk.size()), work.hunk.begin());
    } else {
        const std::uint32_t codec = work.chd->header.codecs[static_cast<int>(hunk.storage)];
        if (codec == tag_of("cdfl")) {
            if (work.out.audioHunks++ == 0) {
                work.out.firstAudio = index;
            }
            return false;
        }
        if (codec != tag_of("cdlz") && codec != tag_of("cdzl") && codec != tag_of("cdzs")) {
            return damaged(work, index, "is compressed with " + chd_codec_name(codec) + ", not a CD codec");
        }
        if (!decode_cd(work, codec, index)) {
            return false;
        }
    }
    if (hunk.checked && chd_crc16(work.hunk.data(), work.hunk.size()) != hunk.crc) {
        std::fill(work.hunk.begin(), work.hunk.end(), std::uint8_t{0});
        return damaged(work, index, "fails its check (CRC16)");
    }
    return true;
}

// The hunk holding a frame, decoded once for all its frames: a repeat
// reads the hunk it repeats, which may be the one held already.
void hold_hunk(ChdUnpacking& work, std::uint64_t index) {
    const std::vector<ChdHunk>& hunks = work.chd->map.hunks;
    const bool inMap = index < hunks.size();
    const ChdHunk& hunk = hunks[static_cast<std::size_t>(inMap ? index : 0)];
    const std::uint64_t stored = inMap && hunk.storage == ChdStorage::self ? hunk.offset : index;
    if (stored == work.heldHunk) {
        return;
    }
    work.heldHunk = stored;
    if (!inMap) {
        std::fill(work.hunk.begin(), work.hunk.end(), std::uint8_t{0});
        damaged(work, index, "lies past the hunk map");
        return;
    }
    decode_hunk(work, stored);
}

bool write_sectors(ChdUnpacking& work) {
    if (work.sectors.empty()) {
        return true;
    }
    if (work.out.stream == nullptr) {
        work.out.stream = scratch_stream();
    }
    if (work.out.stream == nullptr || std::fwrite(work.sectors.data(), 1, work.sectors.size(), work.out.stream) !=
                                          work.sectors.size()) {
        work.out.noRoom = true;
        work.out.noRoomError = errno;
        return false;
    }
    work.out.length += work.sectors.size();
    work.sectors.clear();
    return true;
}

}  // namespace

void chd_track_start(ChdUnpacking& work, const ChdImage& chd, std::FILE* file, std::int64_t fileSize,
                     const ChdTrack& track) {
    work = ChdUnpacking{};
    work.chd = &chd;
    work.file = file;
    work.fileSize = fileSize;
    work.track = track;
    work.heldHunk = UINT64_MAX;
    const std::uint32_t frames = chd.header.hunkBytes / chdFrameBytes;
    work.hunk.resize(chd.header.hunkBytes);
    work.parts.resize(std::size_t{frames} * chdFrameBytes);
    work.sectors.reserve(std::size_t{frames} * track.sectorBytes);
}

bool chd_track_more(ChdUnpacking& work, std::uint64_t step) {
    const std::uint32_t perHunk = work.chd->header.hunkBytes / chdFrameBytes;
    const std::uint64_t until = std::min(work.track.frames, work.frame + std::max<std::uint64_t>(step / 2352, 1));
    while (work.frame < until) {
        const std::uint64_t frame = work.track.firstFrame + work.frame;
        hold_hunk(work, frame / perHunk);
        const std::uint8_t* at = &work.hunk[static_cast<std::size_t>(frame % perHunk) * chdFrameBytes];
        work.sectors.insert(work.sectors.end(), at, at + work.track.sectorBytes);
        ++work.frame;
        if ((frame + 1) % perHunk == 0 || work.frame == work.track.frames) {
            if (!write_sectors(work)) {
                return false;
            }
        }
    }
    return work.frame < work.track.frames;
}

ChdTrackData chd_track_finish(ChdUnpacking& work) {
    ChdTrackData out = work.out;
    if (out.stream != nullptr && (std::fflush(out.stream) != 0 || std::ferror(out.stream) != 0) && !out.noRoom) {
        out.noRoom = true;
        out.noRoomError = errno;
    }
    if (out.noRoom && out.stream != nullptr) {
        std::FILE* again = reopen_scratch(out.stream);
        out.stream = again;
        const std::int64_t held = again != nullptr && seek_to_end(again) ? tell_position(again) : 0;
        out.length = std::min(out.length, static_cast<std::uint64_t>(held));
    }
    return out;
}

}  // namespace kesparo
