// kesparo-extract: finds the TMD models inside a disc image, a packed file
// or an executable, and carves each one out byte for byte.
//
// The input is read as the user data it holds: a raw CD image (2352-byte
// sectors) gives the data of its Mode 1 and Mode 2 Form 1 sectors, a file
// of 2336-byte Mode 2 sectors gives its Form 1 data, and anything else is
// read as it is. A model that spans sectors is put back together from that
// data. A model is a header (id 0x41, flags 0, 1 to 10,000 objects) whose
// object table, blocks and packets all lie in the data and whose packets,
// walked by their own lengths, are all valid and name only vertices that
// exist. A model saved from the console's memory (flags 1: its blocks stored
// as addresses) is one when the same holds of its blocks turned back into
// offsets from where its object table stood (see mapped_table_address), in
// main RAM; it is carved relocated, as the file the game loaded. When the
// data holds an ISO 9660 file system, each model is placed
// in the file that holds it.
//
// Memory stays flat whatever the input's size: a few blocks of data are
// cached, and a raw image keeps one 4-byte entry per Form 1 sector and up
// to a million header candidates noted while its sectors were first read,
// with up to 8 MB of the bytes that follow them; 1.7 MB remember packet
// walks, so that no packet list is walked again and again for headers that
// share it;
// the file system's records take at most 32 MB, each path kept once as its
// folder and its name.
// Nothing is written but the model files, under a temporary name each and
// renamed, and only when an output folder is given.
#ifndef KESPARO_EXTRACT_H
#define KESPARO_EXTRACT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform.h"
#include "tmd/tmd.h"

namespace kesparo {

// The most a model may hold, as the most used TMD viewer has it.
inline constexpr std::uint32_t maxObjects = 10000;
inline constexpr std::uint32_t maxVertices = 20000;
inline constexpr std::uint32_t maxNormals = 20000;
inline constexpr std::uint32_t maxPackets = 10000;

enum class Framing {
    plain,    // read as it is
    raw2352,  // raw CD sectors: sync, header, (subheader,) user data, EDC/ECC
    mode2,    // 2336-byte Mode 2 sectors: subheader and user data, no sync or header
};

inline constexpr std::int64_t rawSectorSize = 2352;
inline constexpr std::int64_t mode2SectorSize = 2336;
inline constexpr std::int64_t userDataSize = 2048;

// The positions in a framed image's data where a header could start (id
// 0x41, flags 0 or 1, 1 to 10,000 objects), noted while its sectors are first
// looked at, so that the scan need not read the data a second time.
inline constexpr std::size_t maxCandidates = 1 << 20;  // 8 MB of positions; past that the scan reads everything

// The bytes of the data from each noted candidate on, as far as its header,
// table and first object's blocks reach (256 bytes to 4 KB), are kept too
// while the sectors are first read, so that checking a candidate and
// judging a model mostly need not read the image again; what lies past
// them is read from the image. They are kept in spans by position, none
// overlapping, at most 8 MB in all.
inline constexpr std::size_t minHeldLength = 256;
inline constexpr std::size_t maxHeldLength = 4096;
inline constexpr std::size_t maxHeldBytes = 8 << 20;

struct HeldSpan {
    std::uint64_t start;  // position in the data
    std::uint64_t end;
    std::size_t offset;   // in heldBytes
};

struct CandidateLog {
    std::vector<std::uint64_t> positions;
    bool complete;          // every candidate of the data is listed
    std::uint8_t tail[11];  // the last bytes of the data so far, for a header that spans two sectors
    std::size_t tailLength;
    std::vector<HeldSpan> held;  // the last one fills as the sectors are read
    std::vector<std::uint8_t> heldBytes;
    std::uint64_t heldPromised;  // bytes the spans will hold once filled
};

struct Image {
    std::FILE* file;
    std::int64_t fileStart;  // where the image starts in the file (a track of a CUE sheet; else 0)
    std::int64_t fileSize;   // bytes of the image from there
    Framing framing;
    std::uint64_t sectors;         // raw sectors (framed images)
    std::uint64_t form1Sectors;    // sectors that give user data
    std::uint64_t form2Sectors;    // Form 2 sectors (video, audio streams), skipped
    std::uint64_t unsyncedSectors; // sectors without the sync pattern (audio tracks), skipped
    std::uint64_t damagedSectors;  // sync but no mode 1 or 2 header, or a bad Mode 2 subheader: skipped
    std::uint64_t trailingBytes;   // past the last whole sector, left out
    // For a framed image, each Form 1 sector in order: its raw sector
    // number, with the top bit set where its data starts at byte 24 (Mode 2
    // Form 1) rather than 16 (Mode 1). A 2336-byte sector's data is at 8.
    std::vector<std::uint32_t> dataSectors;
    std::uint64_t dataLength;  // bytes of user data
    CandidateLog candidates;
};

// A few blocks of user data at a time, by position in the data.
inline constexpr std::size_t dataBlockSize = 64 * 1024;
inline constexpr std::size_t notedBlockSize = 2 * 2048;  // when the candidates are known
inline constexpr std::size_t dataBlockSlots = 8;

struct DataBlock {
    bool valid;
    std::uint64_t index;
    std::uint64_t lastUse;
    std::size_t size;
    std::vector<std::uint8_t> bytes;
};

// What walking count packets by their own lengths from a position gave:
// remembered, so that headers sharing one packet list (or objects sharing
// one block) walk it once.
struct PacketWalk {
    bool used;
    std::uint64_t at;
    std::uint32_t count;
    bool valid;                   // every packet valid
    std::uint64_t end;            // where the walk ended
    std::uint32_t highestVertex;  // the largest vertex index they name
};
inline constexpr std::size_t packetWalkSlots = 4096;

// 64 valid packets walked from a position: where they end and the largest
// vertex index they name.
inline constexpr std::uint32_t packetJumpLength = 64;
struct PacketJump {
    bool used;
    std::uint64_t at;
    std::uint64_t end;
    std::uint32_t highestVertex;
};
inline constexpr std::size_t packetJumpSlots = 1 << 16;  // 1.5 MB

// Where the search for a model under another model's blocks has got to:
// no candidate in [from, until) is one, and one starts at until when found.
struct ModelFrontier {
    std::uint64_t from;
    std::uint64_t until;
    bool found;
};

// A stretch of the data, from start to before end.
struct Span {
    std::uint64_t start;
    std::uint64_t end;
};

struct DataView {
    Image* image;
    std::uint64_t clock;
    std::size_t blockSize;  // dataBlockSize, or notedBlockSize
    DataBlock blocks[dataBlockSlots];
    std::vector<std::uint8_t> raw;  // raw sectors as they are read
    bool readFailed;
    std::vector<PacketWalk> walks;  // packetWalkSlots, by position and count
    std::vector<PacketJump> jumps;  // packetJumpSlots, by position
    ModelFrontier frontier;
    std::vector<Span> spans;  // the table and blocks of the candidate being checked
    std::size_t heldSpan;     // the held span read last
};

// One extent of a file of the ISO 9660 file system (most files have one;
// a file past 4 GiB, or written so, has several records of one name).
// Paths are kept once: each file and folder names its folder and its own
// name, and disc_path() puts them together.
struct DiscFile {
    std::uint32_t folder;        // index in folders
    std::uint32_t nameAt;        // in names, without the ";1" version
    std::uint32_t nameLength;
    std::uint32_t firstSector;
    std::uint32_t size;          // bytes of this extent
    std::uint64_t offsetInFile;  // where the extent starts in its file: the sizes of the extents before it
};

struct DiscFolder {
    std::uint32_t parent;  // the root is folder 0, its own parent
    std::uint32_t nameAt;
    std::uint32_t nameLength;
};

// Sectors from first to before end that lie in one file: where files
// overlap, in the one that starts last.
struct FileSpan {
    std::uint64_t firstSector;
    std::uint64_t endSector;
    std::uint32_t file;  // index in files
};

struct FileSystem {
    bool found;
    std::string volume;
    std::vector<DiscFile> files;     // by first sector
    std::uint64_t fileCount;         // files, each counted once however many extents it has
    std::vector<DiscFolder> folders;
    std::string names;               // every name, back to back
    std::vector<FileSpan> spans;     // by first sector, none overlapping
    std::vector<std::string> notes;  // what was wrong with it
};

// Where a model lies, in the input and on the disc.
struct Place {
    std::uint64_t rawOffset;  // in the input file
    bool sectored;            // whether a sector number means anything
    std::uint64_t sector;     // raw sector (framed) or 2048-byte sector
    const DiscFile* file;     // the disc's file that holds it, or none
    std::string path;         // that file's path, "/DATA/MODELS.BIN"
    std::uint64_t fileOffset;
    bool systemArea;          // sectors 0-15, before the file system
};

// A model found in the data: from its header to the farthest end of its table,
// blocks and packet walks.
struct Model {
    bool found;
    std::uint64_t start;   // position in the data
    std::uint64_t end;
    std::uint32_t objects;
    std::uint64_t points;
    std::uint64_t packets;
    bool mapped;                 // saved from memory: its blocks are stored as addresses (flags 1)
    std::uint32_t tableAddress;  // where its object table stood in memory, when mapped
};

// image.cpp
// Finds the framing from the first sectors as a whole and, for a framed
// image, its Form 1 sectors; damaged ones are counted and skipped.
Image open_image(std::FILE* file, std::int64_t fileSize);
// The image that the length bytes from start hold, in the framing given
// (a track of a CUE sheet); 2336-byte sectors that are not all Mode 2 are
// read as they are.
Image open_image_framed(std::FILE* file, std::int64_t start, std::int64_t length, Framing framing);
void start_view(DataView& view, Image& image);
// The byte at a position in the data; -1 past its end.
int data_byte(DataView& view, std::uint64_t at);
// The block of data holding position at, and how many bytes from at it has.
const std::uint8_t* data_at(DataView& view, std::uint64_t at, std::size_t& available);
// Copies count bytes of data from at; fewer when the data ends first.
std::size_t copy_data(DataView& view, std::uint64_t at, std::uint8_t* out, std::size_t count);
// One 2048-byte logical sector, as the file system counts them.
bool read_logical_sector(Image& image, std::uint64_t sector, std::uint8_t* out);
Place place_of(const Image& image, const FileSystem& fileSystem, std::uint64_t dataOffset);

// scan.cpp
inline constexpr std::size_t maxPacketBytes = 4 + 4 * 255;
// Notes the candidates of the next 2048 bytes of data, which begin at
// position `at` of the data.
void log_candidates(CandidateLog& log, const std::uint8_t* data, std::uint64_t at);
// Ends the last held span where the data ended.
void end_candidates(CandidateLog& log);
// The packet at a position of the data, walked by its own length; its
// bytes go to `bytes`, which holds maxPacketBytes.
LengthPacket packet_at(DataView& view, std::uint64_t at, std::uint8_t* bytes);
std::uint32_t data_u32(DataView& view, std::uint64_t at);
// Object k's entry (from 0), its three blocks as offsets from the object
// table (a mapped model's addresses turned back into offsets).
ObjectEntry relative_entry(DataView& view, const Model& model, std::uint32_t k);
// Whether a model starts at this position of the data. A block with a
// count of 0 is not looked at and makes the model no longer; a candidate
// whose table or blocks run over the header of another model is none, so
// that a cut copy in front of a whole one never hides it.
Model check_model(DataView& view, std::uint64_t at);
// The next model that starts at or after position from and before until;
// found false when there is none.
Model find_model(DataView& view, std::uint64_t from, std::uint64_t until = UINT64_MAX);

// verdict.cpp
// count bytes of the model from position at of the data, as it is carved: a
// mapped model relocated (flags 0, its block fields as offsets from the
// object table). Fewer when the data ends first.
std::size_t copy_model_bytes(DataView& view, const Model& model, std::uint64_t at, std::uint8_t* out,
                             std::size_t count);
// kesparo's verdict on the model as it is carved, from the converter's own
// walk, without writing the model anywhere where the C library can make a
// stream over its bytes (glibc); elsewhere through a scratch copy (status 8
// with a message when none can be written).
Verdict model_verdict(DataView& view, const Model& model, const char* name);
// The same on the model's convertible copy, made in memory where it is at
// most 64 MB and the C library can read a stream from memory (glibc), and
// otherwise in a scratch file.
Verdict convertible_verdict(DataView& view, const Model& model, const char* name);

// convertible.cpp
// A geometry-only copy of a model that kesparo converts whole: each object's
// vertex block and scale, its normal block (one normal pointing up where it
// has none), and its polygons and lines rewritten in the three layouts the
// converter's fixed widths read exactly as real files lay them out.
// Sprites are left out; a quadrilateral whose loop names three distinct
// points becomes that triangle. False if a write failed, or if the copy
// would pass the 4 GiB its 32-bit offsets reach (objects sharing one block
// each get a copy of it), when nothing is written.
bool write_convertible(DataView& view, const Model& model, std::FILE* out);
// Whether the copy's offsets fit in 32 bits, and the copy's size.
bool convertible_fits(DataView& view, const Model& model);
std::uint64_t convertible_bytes(DataView& view, const Model& model);

// iso9660.cpp
// The file system of logical sector 16, if there is one. Its work is
// bounded by the image's size (directories read past the image's own
// sector count are not read) and its memory stays under 32 MB: at most
// 200,000 files, 50,000 folders and 4 MB of names; what lies past a limit
// gets a note.
FileSystem read_file_system(Image& image);
// A file's path from the root, "/DATA/MODELS.BIN".
std::string disc_path(const FileSystem& fileSystem, const DiscFile& file);
// A name from the disc made safe as part of one file name.
std::string safe_name_part(const std::string& name);

// The run, its inputs, names and report: extract/run.h.

}  // namespace kesparo

#endif
