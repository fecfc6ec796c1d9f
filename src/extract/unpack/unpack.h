// kesparo-extract's packed inputs: the files it unpacks before the scan
// reads them (gzip.cpp, zstd.cpp, rzip.cpp: data compressed whole or in
// chunks; ecm.cpp and pbp.cpp: disc images packed sector by sector, whose
// sectors cd_sectors.cpp rebuilds; chd_map.cpp, chd.cpp and chd_codecs.cpp:
// CHD CD images), each into the data an image (source/source.h) is then
// opened on.
//
// Packed images are told by their magic bytes and the fields their headers
// fix, never by their names (formats.cpp); plain data that only opens with
// a magic number is scanned as it is, and the images that cannot be read
// are named with the program that unpacks them.
//
// Contract: each reader but CHD's (below) takes an open stream and gives the data it unpacks
// through an UnpackSink (unpacked.cpp): into memory while it stays within
// gunzipInMemory bytes, into an unnamed scratch file (scratch_stream())
// past that, so memory stays flat whatever the size, cut off at the
// run's limit. Each works in steps (start, more, finish) so that the run
// can show its progress. Damage ends the data where it is found and is
// said in what the reader gives back; nothing here prints or ends the run.
//
// gzip: every member of the file is inflated in turn, into memory while the
// data stays within gunzipInMemory bytes and into an unnamed scratch file
// (scratch_stream()) past that, so memory stays flat whatever the size.
// The data is cut off at a limit (gunzipLimit for a run), so a small file
// that unpacks without end cannot fill the disk. A damaged member ends the
// data where the damage is found; what came before it is kept.
//
// CHD: a version 5 CD image as MAME's chdman makes it (chd_map.cpp,
// chd.cpp). The header, the hunk map (chdMaxHunks entries of 16 bytes
// at most, 2 MB) and the CD track records (CHT2) are read first; a
// header, map or track list that makes no sense, a hard-disk image, an
// image of another version or one that needs its parent is refused
// whole. Each data track is then unpacked a hunk at a time, the hunk
// checked against the map's CRC16, into a scratch file (scratch_stream())
// holding the track's sectors as its BIN has them (a pregap chdman kept
// first), with the sync chdman took out put back; that file is the image the
// scan reads. So at most one hunk is ever held besides the scan's own
// memory: its bytes in the file, decoded, its sector data and the
// sectors going to the file, under 100 KB for chdman's hunks of 8 frames
// and 1 MB for the largest taken (chdMaxHunkBytes); with the map's 2 MB,
// within the 8 MB a gzip input's data may take, which a CHD does not use. A hunk that
// does not decode, fails its check, lies past the file's end or is FLAC
// audio becomes zeros, which the scan passes over, and is counted for a
// note; the time stays that of unpacking one CD, whatever the map says.
// The LZMA, deflate and zstd data inside a hunk are decoded by the
// libraries behind chd_codecs.cpp.
#ifndef KESPARO_EXTRACT_UNPACK_H
#define KESPARO_EXTRACT_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/source/source.h"

namespace kesparo {

// The bytes an input is recognised by: every header magic_kind() looks at.
inline constexpr std::size_t magicLength = 40;

// formats.cpp
enum class PackedKind {
    none, chd, ecm, zip, sevenZip, rar, xz, bzip2, pbp, zstd,
    rzip,            // RetroArch's chunked save states
    encryptedPbp,    // a PBP whose disc is a PGD (a PSN release)
    pbpWithoutDisc,  // a PBP that holds no PlayStation disc (a PSP program)
};
// The packed image an input of fileSize bytes is, by its first `length`
// bytes (at most magicLength) and, where its format fixes them, the sizes
// and offsets its header gives against the file's size and the record
// that ends an ECM image (read from the file's end); none where it only
// opens with a magic number. The file's position is left anywhere.
PackedKind packed_kind(const std::uint8_t* head, std::size_t length, std::FILE* file, std::int64_t fileSize);
// What the input is and how to unpack it into something that can be read,
// with the input's own name in the commands: a paragraph, then the
// commands a line each; no trailing newline.
std::string unpack_advice(PackedKind kind, const char* name);
// The same in one line, for a file met in a folder's walk.
std::string unpack_note(PackedKind kind, const char* name);

// gzip.cpp
inline constexpr std::uint64_t gunzipLimit = 16ull << 30;  // past any disc or RAM image
inline constexpr std::size_t gunzipInMemory = 8 << 20;  // with the scan's own 10 MB, within 32 MB

// Whether the first `length` bytes of an input start a gzip member: the
// magic, method 8 (deflate) and the reserved flags clear.
bool is_gzip(const std::uint8_t* head, std::size_t length);

struct Gunzipped {
    std::FILE* stream;        // the uncompressed data; nullptr when no scratch file could be made
    std::uint64_t length;     // bytes of uncompressed data
    std::uint64_t members;    // gzip members inflated
    bool cutOff;              // stopped at the limit
    bool damaged;             // a member does not inflate or ends early
    std::uint64_t damagedAt;  // the position in the gzip file where that was found
    std::string damage;       // zlib's word for it
    std::uint64_t trailing;   // bytes after the last member that are not gzip data
    bool readFailed;          // the gzip file could not be read
    bool noRoom;              // the scratch file could not be made or written
    int noRoomError;          // errno then; stream then holds the length bytes that reached the file, if any
    std::vector<std::uint8_t> memory;  // the data behind a memory stream; moves keep its buffer
};

// unpacked.cpp
// The data of a packed input (gzip, zstd, RZIP, a PBP's disc, ECM) as it
// is unpacked: into memory while it stays within gunzipInMemory bytes,
// into a scratch file past that, cut off at the limit, and given as
// Gunzipped (members counts gzip members, frames, chunks or blocks).
struct UnpackSink {
    std::uint64_t limit;
    std::vector<std::uint8_t> memory;  // the data while it is small
    std::FILE* scratch;                // the data once it is not
    Gunzipped out;
};
void sink_start(UnpackSink& sink, std::uint64_t limit);
// Keeps count more bytes, up to the limit; false once cut off there or
// once they cannot be kept.
bool sink_keep(UnpackSink& sink, const std::uint8_t* bytes, std::size_t count);
// Notes the data as damaged at `at` in the packed file, for `why`; false,
// to stop there.
bool sink_damaged(UnpackSink& sink, std::uint64_t at, const std::string& why);
Gunzipped sink_finish(UnpackSink& sink);
// The note for damaged data, named as `what` ("zstd data"), or "".
std::string unpack_damage_note(const char* what, const Gunzipped& data);

// An inflation under way, taken in steps so that the run can say how far
// it is: gunzip_start, gunzip_more until it returns false, gunzip_finish.
// zlib's stream inside points back at it, so it stays where it was
// started until it is finished.
struct Gunzipping {
    z_stream z;
    bool started;  // z is set up
    bool running;
    std::FILE* in;
    std::uint64_t fileSize;
    std::vector<std::uint8_t> input;  // the gzip file, a block at a time
    std::vector<std::uint8_t> made;   // what one call of inflate makes
    std::uint64_t read;               // bytes of the gzip file read so far
    bool atEnd;
    bool inMember;
    UnpackSink sink;                  // the data, up to the limit
};

// From the gzip file's start, up to limit bytes of data.
void gunzip_start(Gunzipping& work, std::FILE* in, std::uint64_t limit);
// Inflates about step more bytes of data; false once the data is complete
// or has stopped.
bool gunzip_more(Gunzipping& work, std::uint64_t step);
// The bytes of the gzip file taken in so far, of work.fileSize.
std::uint64_t gunzip_position(const Gunzipping& work);
Gunzipped gunzip_finish(Gunzipping& work);
// The whole gzip file at once.
Gunzipped gunzip(std::FILE* in, std::uint64_t limit);
void close_gunzipped(Gunzipped& data);
// The note for data cut off at the limit.
std::string gunzip_limit_note(std::uint64_t limit);
// The note for a damaged member, or "" when the data is whole.
std::string gunzip_damage_note(const Gunzipped& data);

// Each of these is taken in steps as gzip is (start, more until it
// returns false, finish), so that the run can say how far it is; the
// position is the bytes of the input taken in so far.

// zstd.cpp: zstd data, every frame in turn (libzstd). Built without
// libzstd (KESPARO_HAVE_ZSTD unset: the Windows build), zstdReadable is
// false and the run refuses zstd data with advice instead.
#if defined(KESPARO_HAVE_ZSTD)
inline constexpr bool zstdReadable = true;
#else
inline constexpr bool zstdReadable = false;
#endif
struct Unzstding {
    void* context;  // libzstd's decoder
    bool running;
    std::FILE* in;
    std::uint64_t fileSize;
    std::vector<std::uint8_t> input;
    std::size_t inputAt;
    std::size_t inputEnd;
    std::vector<std::uint8_t> made;
    std::uint64_t read;
    bool atEnd;
    bool inFrame;
    UnpackSink sink;
};
void unzstd_start(Unzstding& work, std::FILE* in, std::uint64_t limit);
bool unzstd_more(Unzstding& work, std::uint64_t step);
std::uint64_t unzstd_position(const Unzstding& work);
Gunzipped unzstd_finish(Unzstding& work);

// rzip.cpp: a RetroArch save state in RZIP, its chunks inflated in turn.
struct Unrzipping {
    z_stream z;
    bool started;
    bool running;
    std::FILE* in;
    std::uint64_t fileSize;
    std::uint64_t chunkSize;  // the header's sizes
    std::uint64_t totalSize;
    std::uint64_t read;
    bool inChunk;
    std::uint64_t chunkLeft;  // compressed bytes of the chunk not yet read
    std::uint64_t chunkMade;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> made;
    UnpackSink sink;
};
void unrzip_start(Unrzipping& work, std::FILE* in, std::uint64_t limit);
bool unrzip_more(Unrzipping& work, std::uint64_t step);
std::uint64_t unrzip_position(const Unrzipping& work);
Gunzipped unrzip_finish(Unrzipping& work);

// ecm.cpp: an ECM image decoded into the raw image it stands for, every
// sector rebuilt whole (cd_sectors.cpp). The EDC after its last record is
// checked: checkFails when it does not match what the records gave.
struct Unecming {
    bool running;
    std::FILE* in;
    std::uint64_t fileSize;
    std::vector<std::uint8_t> input;
    std::size_t inputAt;
    std::size_t inputEnd;
    std::uint64_t read;
    std::vector<std::uint8_t> sector;
    unsigned recordType;
    std::uint64_t recordLeft;  // bytes or sectors of the record not yet decoded
    std::uint32_t edc;
    bool ended;    // the record that ends the image was met
    bool checked;
    bool checkFails;
    UnpackSink sink;
};
void unecm_start(Unecming& work, std::FILE* in, std::uint64_t limit);
bool unecm_more(Unecming& work, std::uint64_t step);
std::uint64_t unecm_position(const Unecming& work);
Gunzipped unecm_finish(Unecming& work);

// cd_sectors.cpp: raw sectors rebuilt from what an ECM record keeps, and
// the ECC chdman leaves out of a CHD's sectors.
// The CD-ROM EDC of count bytes, going on from edc.
std::uint32_t cd_edc(std::uint32_t edc, const std::uint8_t* bytes, std::size_t count);
// A Mode 1 sector whose address (12-14) and data (16-2063) are in place:
// sync, mode byte, EDC, the zeros after it and ECC.
void rebuild_mode1_sector(std::uint8_t* sector);
// A raw Mode 2 sector whose second subheader copy (20-23) and data are in
// place: the first copy, EDC and, for Form 1, ECC (the header left as it is).
void rebuild_mode2_sector(std::uint8_t* sector, bool form2);
// The ECC's P and Q parities (0x81C-0x92F) of a raw sector, reckoned over
// bytes 12 on; where headerAsZeros (Mode 2) as if the header (12-15) were
// zeros, the header itself kept.
void write_cd_ecc(std::uint8_t* sector, bool headerAsZeros);

// pbp.cpp: the discs of a PBP file, each read as the raw image it was
// made from, a block of 16 sectors at a time. At most 32,256 blocks a
// disc (the index's room), each lying after the one before within the
// file, so the time stays that of the file's own size.
enum class PbpShape { discs, encrypted, noDisc };
struct PbpLayout {
    PbpShape shape;
    std::vector<std::uint64_t> discs;  // where each disc's PSISOIMG starts in the file
};
PbpLayout pbp_layout(std::FILE* in);
struct PbpReading {
    z_stream z;
    bool started;
    bool running;
    std::FILE* in;
    std::uint64_t disc;
    std::uint64_t wanted;    // the bytes the disc's table of contents gives, or UINT64_MAX: cuts the last block
    std::uint32_t block;     // the next block
    std::uint64_t nextFree;  // past the last block read: no block may start before it
    std::uint64_t damagedAt;
    std::vector<std::uint8_t> index;
    std::size_t indexRead;   // entries in index
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> made;
    std::vector<std::uint8_t> held;  // the block before, kept once the next is read
    bool holding;
    UnpackSink sink;
};
void pbp_disc_start(PbpReading& work, std::FILE* in, std::uint64_t disc, std::uint64_t limit);
bool pbp_disc_more(PbpReading& work, std::uint64_t step);
Gunzipped pbp_disc_finish(PbpReading& work);

// chd_map.cpp
inline constexpr std::size_t chdHeaderBytes = 124;     // version 5
inline constexpr std::uint32_t chdFrameBytes = 2448;   // 2352 bytes of sector and 96 of subcode
inline constexpr std::uint32_t chdMaxHunks = 1 << 17;  // 2 MB of map; a 99-minute CD in hunks of 4 frames
inline constexpr std::uint32_t chdMaxHunkBytes = 1 << 18;  // 107 frames

// Why a CHD cannot be read at all; none when it can.
enum class ChdRefusal { none, cut, version, hardDisk, parent, notCd, tooLarge, badMap, noZstd };

struct ChdHeader {
    std::uint32_t version;        // at 12
    std::uint32_t codecs[4];      // at 16: four-letter tags, 0 for none
    std::uint64_t logicalBytes;   // at 32
    std::uint64_t mapOffset;      // at 40
    std::uint64_t metaOffset;     // at 48
    std::uint32_t hunkBytes;      // at 56
    std::uint32_t unitBytes;      // at 60
    bool parent;                  // the parent's SHA-1 at 104 is not all zeros
};

// How a hunk is stored, as the map says once its pseudo-kinds are resolved.
// unplaced: a repeat of a later hunk, which the map cannot place.
enum class ChdStorage : std::uint8_t { codec0, codec1, codec2, codec3, uncompressed, self, parent, zeros, unplaced };

struct ChdHunk {
    std::uint64_t offset;  // in the file; for self, the hunk it repeats
    std::uint32_t length;  // bytes in the file
    std::uint16_t crc;     // CRC16 of the hunk's bytes
    ChdStorage storage;
    bool checked;          // crc means something (an uncompressed image's map has none)
};

struct ChdMap {
    ChdRefusal refusal;
    std::string why;              // for badMap: what is wrong
    std::vector<ChdHunk> hunks;
    bool checkFailed;             // the map's own CRC16 does not match what was decoded
};

// The header of a file that opens with "MComprHD": refusal cut, version
// or parent, or tooLarge for a logical size, hunk size or hunk count no
// CD needs.
ChdRefusal read_chd_header(std::FILE* file, std::int64_t fileSize, ChdHeader& header);
// The hunk map, compressed (a Huffman-coded list of kinds, then each
// hunk's length and CRC16, or the hunk it repeats) or, where codec 0 is
// none, a plain table of offsets. A repeat is resolved to the stored hunk
// it comes from. A map whose codes make no sense, or that lies past the
// file's end, is badMap; one that decodes but fails its own CRC16 is
// kept, with checkFailed, as each hunk is checked again when it is read.
ChdMap read_chd_map(std::FILE* file, std::int64_t fileSize, const ChdHeader& header);
// The CRC16 (CCITT, from 0xFFFF) CHD checks hunks and its map with.
std::uint16_t chd_crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0xFFFF);

// chd.cpp
struct ChdTrack {
    unsigned number;
    std::string type;           // as CHT2 spells it: "MODE1_RAW", "MODE2_RAW", "AUDIO", ...
    bool data;                  // a data track kesparo-extract scans
    std::uint32_t sectorBytes;  // bytes of each frame that are the sector, as its BIN holds it
    std::uint64_t firstFrame;   // in the CHD's frames: the pregap kept, then INDEX 01
    std::uint64_t frames;       // the pregap's among them
    std::uint64_t pregapFrames; // before INDEX 01
};

struct ChdImage {
    ChdRefusal refusal;
    std::string why;
    ChdHeader header;
    ChdMap map;
    std::vector<ChdTrack> tracks;
};

// Header, map and tracks; the file's position is left anywhere.
ChdImage open_chd(std::FILE* file, std::int64_t fileSize);

// One data track unpacked into a scratch file, a hunk at a time:
// chd_track_start, chd_track_more until it returns false, then the
// result's stream holds the track's sectors.
struct ChdTrackData {
    std::FILE* stream;            // nullptr when no scratch file could be made
    std::uint64_t length;         // bytes written
    bool noRoom;
    int noRoomError;
    bool readFailed;
    std::uint64_t damagedHunks;   // do not decode, fail their check or lie past the file
    std::uint64_t firstDamaged;   // the first of them
    std::string firstDamage;      // what was wrong with it
    std::uint64_t audioHunks;     // FLAC (audio) hunks in the data track, read as zeros
    std::uint64_t firstAudio;
};

struct ChdUnpacking {
    const ChdImage* chd;
    std::FILE* file;
    std::int64_t fileSize;
    ChdTrack track;
    std::uint64_t frame;               // the next frame of the track to write
    std::uint64_t heldHunk;            // the hunk decoded in `hunk`, or UINT64_MAX
    std::vector<std::uint8_t> packed;  // one hunk's bytes from the file
    std::vector<std::uint8_t> hunk;    // one hunk decoded
    std::vector<std::uint8_t> parts;   // a cd codec's sector data, then its subcode
    std::vector<std::uint8_t> sectors; // what goes to the scratch file next
    ChdTrackData out;
};

void chd_track_start(ChdUnpacking& work, const ChdImage& chd, std::FILE* file, std::int64_t fileSize,
                     const ChdTrack& track);
// Writes about step more bytes; false once the track is written or the
// scratch file has no more room.
bool chd_track_more(ChdUnpacking& work, std::uint64_t step);
ChdTrackData chd_track_finish(ChdUnpacking& work);
// The tag's four letters, as chdman names a codec.
std::string chd_codec_name(std::uint32_t tag);

// chd_codecs.cpp: the one place that knows which library decodes what.
// Each fills exactly outLength bytes from the inLength bytes or fails.
bool chd_inflate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength);
// Raw LZMA1 as chdman writes it: lc 3, lp 0, pb 2, no end marker.
bool chd_unlzma(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength,
                std::uint32_t dictionaryBytes);
bool chd_unzstd(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength);
// Whether this build reads zstd (not the Windows build).
bool chd_zstd_read();

}  // namespace kesparo

#endif
