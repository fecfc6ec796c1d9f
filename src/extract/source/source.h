// kesparo-extract's inputs: everything between a file as given and the
// bytes of user data the scan reads.
//
// An image is read as the user data it holds: a raw CD image (2352-byte
// sectors) gives the data of its Mode 1 and Mode 2 Form 1 sectors, a file
// of 2336-byte Mode 2 sectors gives its Form 1 data, and anything else is
// read as it is (image.cpp). The sectors are first read in order through
// the file's stream; after that the data is read where it lies in a view
// of the file in memory when the system gives one, and through the stream
// otherwise (a memory stream, a file no view can be made of). A DataView
// reads that data by position: from the view, a sector's user data at a
// time; through the stream, a few blocks at a time, so a model that spans
// sectors comes back together. As
// the sectors are first read, the positions where a TMD header could start
// are noted, with the bytes that follow them (candidates.cpp), so that the
// scan (scan/scan.h) mostly need not read the image again. When the data
// holds an ISO 9660 file system, its files are listed (iso9660.cpp), so
// that a position can be placed in the file that holds it.
//
// Around images: CUE sheets (cue.cpp) and the data files they name
// (sheet_files.cpp). Packed inputs (gzip, zstd, RZIP, ECM, PBP, CHD, and
// those that cannot be read, told by their magic bytes) are unpacked into
// the data an image is opened on by the room above this one
// (extract/unpack/unpack.h).
//
// Memory stays flat whatever the input's size: a few blocks of data are
// cached (512 KB), and a raw image keeps a bitmap of its data sectors (3
// bits a sector, 2.7 MB for the 16 GiB a gzip input unpacks to at most)
// and up to 524,288 header candidates noted while its sectors were first
// read (4 MB, reserved whole so that growing never holds two copies), with
// up to 4 MB of the bytes that follow them; 2.3 MB remember packet walks,
// so that no packet list is walked again and again for headers that share
// it; the TIM candidates take at most 512 KB more. Where the candidates
// are not noted so (data read as it is, or too many of them, when those
// above are given back), those of one stretch of the data at a time take
// at most 512 KB in their place (note_stretch). gzip data takes at most
// 8 MB in memory (so do the other packed inputs; a zstd frame's window
// takes at most 8 MB more while it is unpacked, before the scan starts).
// Where the scan reads through
// a view of the file in memory (map_file(): a file on disc, or gzip's
// scratch file), the pages it has read are given back once they lie 2 MB
// apart, so about 2 MB of the view are ever resident. These add up to
// 20 MB, which with the program itself and the file system's records (24
// bytes a file, each path kept once as its folder and its name, at most
// 13 MB in all) keeps a run within 32 MB.
//
// CUE: a sheet is text of at most cueMaxBytes, naming at most cueMaxTracks
// tracks. Parsing checks only the sheet itself; the files it names are
// opened by the run, relative to the sheet's folder (through its open
// folder in a walk), through the same checks as any input (never a device
// or a FIFO). In a folder's walk, the
// data files of the sheets beside them (at most 100,000 a folder) are
// scanned through their sheet only.
//
// A CUE track is read in the framing its first
// sectors show, which a wrong sheet does not hide.
//
// Nothing here prints or ends the run: each says what it found, and the run
// turns that into notes, messages and statuses.
#ifndef KESPARO_EXTRACT_SOURCE_H
#define KESPARO_EXTRACT_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "folders.h"
#include "platform.h"
#include "tim/tim.h"
#include "tmd/tmd.h"

namespace kesparo {

// The most a model may hold: maxObjects and the rest, in tmd/tmd.h.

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
inline constexpr std::size_t maxCandidates = 1 << 19;  // 4 MB of positions; past that the scan reads everything

// The bytes of the data from each noted candidate on, as far as its header
// and table reach (256 bytes to 4 KB; 4 KB of a model saved from memory,
// whose blocks its addresses place), are kept too
// while the sectors are first read, so that checking a candidate and
// judging a model mostly need not read the image again; what lies past
// them is read from the image. They are kept in spans by position, none
// overlapping, at most 4 MB in all.
inline constexpr std::size_t minHeldLength = 256;
inline constexpr std::size_t maxHeldLength = 4096;
inline constexpr std::size_t maxHeldBytes = 4 << 20;

struct HeldSpan {
    std::uint64_t start;  // position in the data
    std::uint64_t end;
    std::size_t offset;   // in heldBytes
};

// The positions where a TIM image could start (tim/tim.h: its id and
// flags, and its first block's header where that lies in the same
// sector), noted in the same pass: at most maxTimCandidates (512 KB,
// reserved whole at the first), past which the scan reads everything for
// models and TIMs alike. No bytes are held for them: the rule reads a
// TIM's few header bytes from the image.
inline constexpr std::size_t maxTimCandidates = 1 << 16;

struct CandidateLog {
    std::vector<std::uint64_t> positions;
    std::vector<std::uint64_t> timPositions;
    bool complete;          // every candidate of the data is listed
    std::uint8_t tail[11];  // the last bytes of the data so far, for a header that spans two sectors
    std::size_t tailLength;
    std::vector<HeldSpan> held;  // the last one fills as the sectors are read
    std::vector<std::uint8_t> heldBytes;
    std::uint64_t heldPromised;  // bytes the spans will hold once filled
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
    bool fixedWidths;             // each packet takes the bytes the converter's fixed widths take
};
inline constexpr std::size_t packetWalkSlots = 4096;

// The packet lists of the candidates walked as the sectors are first read,
// while their bytes are still in the processor's cache, so that the scan
// mostly need not read them again (early_walks.cpp): each flags-0
// candidate's first objects' lists, walked by their lengths exactly as the
// scan walks them. The walks go on from sector to sector over a window of
// the latest data, which starts at the oldest place a walk has reached;
// a walk the window or the counts below cannot hold, or that the data's
// end cuts, is given up, and the scan makes it itself. What they stepped
// in all stays within a share of the data read, so that time stays linear.
inline constexpr std::size_t earlyWindowBytes = 1 << 20;
inline constexpr std::size_t earlyObjects = 16;       // objects of one candidate
inline constexpr std::size_t earlyOpenWalks = 256;    // walks under way at once
inline constexpr std::size_t earlyWalksKept = 1 << 16;  // 2.5 MB of finished walks

struct EarlyWalk {
    std::uint64_t at;
    std::uint32_t count;
    std::uint64_t end;   // where it has got to
    std::uint32_t left;  // packets still to step
    std::uint32_t highestVertex;
    bool fixedWidths;
};

struct EarlyWalks {
    std::vector<std::uint8_t> window;  // the data from windowStart on
    std::uint64_t windowStart;
    std::size_t candidatesSeen;        // of the log's positions, those taken
    std::vector<std::uint64_t> heads;  // candidates whose table is not yet in the window
    std::vector<EarlyWalk> open;
    std::vector<PacketWalk> done;      // by position and count once the data is read
    std::uint64_t steps;               // packets stepped, and runs begun
    std::uint64_t dataRead;            // bytes of data the sectors have given so far
};

// Which raw sectors of a framed image give user data, kept as a bitmap of
// 64 sectors a chunk, and only for chunks that hold one: 24 bytes for 64
// sectors, 2.7 MB for the 16 GiB a gzip input may unpack to, and nothing
// for the audio tracks and holes between data. Each chunk counts the data
// sectors before it, so the n-th is found by a binary search and one word.
struct DataChunk {
    std::uint64_t data;       // bit k: raw sector 64 * chunk + k gives user data
    std::uint64_t dataAt24;   // bit k: and that data starts at byte 24 (Mode 2 Form 1), not 16 (Mode 1)
    std::uint32_t chunk;      // raw sector / 64
    std::uint32_t dataBefore; // data sectors in the chunks before it
};

struct DataSectors {
    std::vector<DataChunk> chunks;  // by chunk, each with at least one data sector
    std::uint64_t count;
};

// One data sector: its raw sector number, and whether its data starts at
// byte 24. A 2336-byte sector's data is at 8.
struct DataSector {
    std::uint64_t raw;
    bool dataAt24;
};

// data_sectors.cpp
// Notes the next data sector; raw sectors come in increasing order.
void add_data_sector(DataSectors& sectors, std::uint64_t raw, bool dataAt24);
// The n-th data sector (n < sectors.count).
DataSector data_sector(const DataSectors& sectors, std::uint64_t n);
// The same, looked for first in the chunk at `hint` and the one after it
// (a walk reads the data sectors in order), and the chunk that held it
// left in `hint`.
DataSector data_sector_near(const DataSectors& sectors, std::uint64_t n, std::size_t& hint);

struct Image {
    std::FILE* file;
    std::int64_t fileStart;  // where the image starts in the file (a track of a CUE sheet; else 0)
    std::int64_t length;     // bytes of the image from there (a track's, or the whole file's)
    Framing framing;
    std::uint64_t sectors;         // raw sectors (framed images)
    std::uint64_t form1Sectors;    // sectors that give user data
    std::uint64_t form2Sectors;    // Form 2 sectors (video, audio streams), skipped
    std::uint64_t unsyncedSectors; // sectors without the sync pattern (audio tracks), skipped
    std::uint64_t damagedSectors;  // sync but no mode 1 or 2 header, or a bad Mode 2 subheader: skipped
    std::uint64_t trailingBytes;   // past the last whole sector, left out
    // For a framed image, which raw sectors give user data, in order
    // (data_sectors.cpp).
    DataSectors dataSectors;
    std::uint64_t dataLength;  // bytes of user data
    CandidateLog candidates;
    EarlyWalks earlyWalks;
    // The file in memory, where the system gives a view of it: read there
    // without a copy through the stream; none otherwise, or once
    // close_image() has given it back.
    FileMap map;
    std::uint64_t mappedLow;   // the stretch of the file read from the view since its pages were
    std::uint64_t mappedHigh;  // last given back (low past high: none)
    std::size_t dataChunkHint; // the chunk of dataSectors the view's last read lay in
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


// 64 valid packets walked from a position: where they end and the largest
// vertex index they name.
inline constexpr std::uint32_t packetJumpCount = 64;
struct PacketJump {
    bool used;
    std::uint64_t at;
    std::uint64_t end;
    std::uint32_t highestVertex;
    bool fixedWidths;
};
inline constexpr std::size_t packetJumpSlots = 1 << 16;  // 2 MB, and 128 KB of tags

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

// The mapped models of an input (flags 1), taken once when a model is met
// whose table is not where a RAM dump from the data's start puts it: the
// input's console addresses map to positions by one shift, so another model
// sharing that shift is what vouches for it (scan/model_rule.cpp).
inline constexpr std::size_t maxMappedShifts = 16384;  // 128 KB of each
struct MappedCensus {
    bool taken;
    std::uint64_t models;              // mapped headers whose own blocks make a model
    std::vector<std::int64_t> shifts;  // of those models, sorted
    std::vector<std::int64_t> sharedHeaderShifts;  // each shift two or more mapped headers share
};

// Where the candidates were not noted as the sectors were first read (data
// read as it is, or too many), the scan notes those of one stretch of the
// data at a time, for models and TIMs in one pass (note_stretch), so that
// the two searches do not each read it: positions where a header's id may
// stand, and word positions where a TIM's words may, as next_id_far() and
// next_tim_id() give them. Past maxStretchCandidates of either (256 KB
// each) the stretch is not noted, and each search reads it itself.
inline constexpr std::size_t maxStretchCandidates = 1 << 15;

struct StretchLog {
    bool noted;                          // the candidates of [from, until) are all listed
    std::uint64_t from;
    std::uint64_t until;
    std::vector<std::uint64_t> headers;  // in order
    std::vector<std::uint64_t> tims;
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
    std::vector<std::uint16_t> jumpTags;  // for each slot, 16 more bits of its position's hash (0: none)
    std::uint64_t lastJumpAt;  // the farthest position a jump was kept from
    ModelFrontier frontier;
    std::vector<Span> spans;  // the table and blocks of the candidate being checked
    std::size_t heldSpan;     // the held span read last
    MappedCensus mapped;
    StretchLog stretch;
};

// One extent of a file of the ISO 9660 file system (most files have one;
// a file past 4 GiB, or written so, has several records of one name).
// Paths are kept once: each file and folder names its folder and its own
// name, and disc_path() puts them together. 24 bytes, as a disc may list
// 200,000 files.
struct DiscFile {
    std::uint64_t offsetInFile;  // where the extent starts in its file: the sizes of the extents before it
    std::uint32_t firstSector;
    std::uint32_t size;          // bytes of this extent
    std::uint32_t nameAt;        // in names, without the ";1" version
    std::uint16_t folder;        // index in folders (at most 50,000)
    std::uint8_t nameLength;     // a record's name is at most 255 bytes
};

struct DiscFolder {
    std::uint32_t parent;  // the root is folder 0, its own parent
    std::uint32_t nameAt;
    std::uint32_t nameLength;
};

inline constexpr std::uint32_t noDiscFile = UINT32_MAX;

// The sectors from firstSector up to the next span's first that lie in
// one file (noDiscFile: in none): where files overlap, in the one that
// starts last. Sectors from 2^32 - 1 on lie in none, as no extent starts
// there.
struct FileSpan {
    std::uint32_t firstSector;
    std::uint32_t file;  // index in files
};

struct FileSystem {
    bool found;
    std::string volume;
    std::vector<DiscFile> files;     // in the order the directories list them
    std::uint64_t fileCount;         // files, each counted once however many extents it has
    std::vector<DiscFolder> folders;
    std::string names;               // every name, back to back
    std::vector<FileSpan> spans;     // by first sector, each running to the next; the last in no file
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

// image.cpp
// The framing the first sectors of the length bytes from start show, as a
// whole: raw where three in four of them open with the sync, 2336-byte
// Mode 2 where three in four open with a subheader a disc writes, plain
// otherwise.
Framing framing_of(std::FILE* file, std::int64_t start, std::int64_t length);
// Finds the framing from the first sectors as a whole and, for a framed
// image, its Form 1 sectors; damaged ones are counted and skipped.
Image open_image(std::FILE* file, std::int64_t fileSize);
// The image that the length bytes from start hold, in the framing given
// (a track of a CUE sheet); 2336-byte sectors that are not all Mode 2 are
// read as they are.
Image open_image_framed(std::FILE* file, std::int64_t start, std::int64_t length, Framing framing);
// Gives back the image's view of its file, once it is read.
void close_image(Image& image);
void start_view(DataView& view, Image& image);
// Whether any of the view's reads failed: a read error, or a page of the
// file's view lost when the file was cut short under it.
bool view_read_failed(const DataView& view);
// The byte at a position in the data; -1 past its end.
int data_byte(DataView& view, std::uint64_t at);
// The block of data holding position at, and how many bytes from at it has.
const std::uint8_t* data_at(DataView& view, std::uint64_t at, std::size_t& available);
// Copies count bytes of data from at; fewer when the data ends first.
std::size_t copy_data(DataView& view, std::uint64_t at, std::uint8_t* out, std::size_t count);
// One 2048-byte logical sector, as the file system counts them.
bool read_logical_sector(Image& image, std::uint64_t sector, std::uint8_t* out);
Place place_of(const Image& image, const FileSystem& fileSystem, std::uint64_t dataOffset);

// The header rule every candidate passes, shared by the candidates noted
// here and the scan that checks them.
// Whether the id and flags are a model's: flags 0 (offsets from the object
// table) or 1 (memory addresses), and the converter's id. The flags are
// tested first: the scan meets many ids followed by other bytes, which
// flags <= 1 turns away in one well-predicted branch, where the converter's
// test of bit 0 alone would split them at random.
inline bool header_kind_fits(TmdHeader header) {
    return header.flags <= 1 && check_tmd_header(header) != HeaderCheck::notTmd;
}

// The header tests a candidate must pass before anything else is read: the
// id and flags of a model, and 1 to 10,000 objects. Of the converter's
// check only the id counts here: a model whose offsets are memory
// addresses is relocated, and its count is tested all the same.
inline bool header_fits(TmdHeader header) {
    return header_kind_fits(header) && header.objectCount >= 1 && header.objectCount <= maxObjects;
}

// candidates.cpp
// Notes the candidates of the next 2048 bytes of data, which begin at
// position `at` of the data.
void log_candidates(CandidateLog& log, const std::uint8_t* data, std::uint64_t at);
// Ends the last held span where the data ended.
void end_candidates(CandidateLog& log);

// early_walks.cpp
// Goes on with the early walks over the next 2048 bytes of data, which
// begin at position `at`, once log_candidates() has noted theirs; `tail`
// holds the tailLength bytes of data before them.
void walk_early(EarlyWalks& walks, const CandidateLog& log, const std::uint8_t* tail, std::size_t tailLength,
                const std::uint8_t* data, std::uint64_t at);
// Gives up the walks the data's end left unfinished and orders the rest.
void end_early_walks(EarlyWalks& walks);
// The early walk of count packets from position at, or none.
const PacketWalk* early_walk(const EarlyWalks& walks, std::uint64_t at, std::uint32_t count);
// The next position from `from` on, before `room`, where 0x41 stands
// followed by three zeros (a header's id), or where a header may start too
// near the end of the `readable` bytes from `bytes` to look ahead; `room`
// when there is none. Reads no byte past `readable`.
std::size_t next_id_far(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable);


// The next position from `from` on that is a multiple of 4 from `bytes`,
// before `room`, where 8 bytes open a TIM by its id and flags (the id
// 0x10, flags the rule may take), or where one may start too near the end
// of the `readable` bytes from `bytes` to look ahead; `room` when there is
// none. Reads no byte past `readable`. TIMs are looked for at positions of
// the data that are a multiple of 4: the console reads them a word at a
// time, so games keep them aligned.
std::size_t next_tim_id(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable);
// Notes the candidates of models and TIMs that start in [from, until) of
// the data in view.stretch, in one pass over it (until may pass the
// data's end); holes of a sparse file are jumped, as they hold neither.
void note_stretch(DataView& view, std::uint64_t from, std::uint64_t until);
// Whether view.stretch lists every candidate in [from, until).
bool stretch_noted(const DataView& view, std::uint64_t from, std::uint64_t until);


// iso9660.cpp
// The file system of logical sector 16, if there is one. Its work is
// bounded by the image's size (directories read past the image's own
// sector count are not read) and its memory stays under 13 MB: at most
// 200,000 files (4.8 MB), 50,000 folders and 4 MB of names, and two spans
// of 8 bytes a file at most; what lies past a limit gets a note.
FileSystem read_file_system(Image& image);
// A file's path from the root, "/DATA/MODELS.BIN".
std::string disc_path(const FileSystem& fileSystem, const DiscFile& file);
// A name from the disc made safe as part of one file name.
std::string safe_name_part(const std::string& name);


// cue.cpp
inline constexpr std::size_t cueMaxBytes = 1 << 20;
inline constexpr std::size_t cueMaxTracks = 99;
inline constexpr std::size_t cueEchoedColumns = 76;  // a line shown under an indent of 4

struct CueTrack {
    unsigned number;
    std::string mode;         // as the sheet spells it, upper case: "MODE2/2352", "AUDIO"
    bool data;                // a data track kesparo-extract scans
    Framing framing;          // for a data track
    std::int64_t sectorSize;  // bytes per sector in the file, for the offsets of later tracks
    std::int64_t startFrame;  // INDEX 01, in frames of 1/75 s from the start of the file
    unsigned line;
};

struct CueFile {
    std::string name;  // as the sheet names it
    std::string type;  // upper case: "BINARY", "WAVE", ...
    bool binary;
    unsigned line;
    std::vector<CueTrack> tracks;
};

struct CueSheet {
    bool valid;
    unsigned errorLine;  // 0: the sheet as a whole
    std::string error;   // why it makes no sense
    std::string lineText;  // the line, at most cueEchoedColumns of it ("..." where it goes on)
    std::vector<CueFile> files;
};

// The sheet's FILE, TRACK and INDEX lines, checked against each other;
// valid false with the line and why when they make no sense. Any text is
// safe: the work is linear in its length and it keeps at most cueMaxTracks
// tracks. Opens nothing.
CueSheet parse_cue(const std::string& text);

// Where one track lies in its file of fileSize bytes: from start to end.
struct TrackSpan {
    std::int64_t start;
    std::int64_t end;
};
// Each track of the file, in order: it runs to the next track's start or
// the file's end; a track that starts past the end is empty.
std::vector<TrackSpan> track_spans(const CueFile& file, std::int64_t fileSize);

// A name of the sheet's FILE line as it is opened: relative to the sheet's
// folder unless it is absolute.
std::string cue_file_path(const char* sheetName, const std::string& fileName);
bool cue_name_absolute(const std::string& fileName);
// A file the sheet names, opened: relative to the sheet's open folder where
// it has one (a walked sheet: no path too long to open, no folder swapped
// for a link on the way), else by cue_file_path().
InputFile open_cue_file(const Folder* sheetFolder, const char* sheetName, const std::string& fileName);
bool is_cue_name(const char* name);

// sheet_files.cpp
// A name in a folder as it is opened: the folder's own separator added
// unless the folder already ends in one; the name alone beside no folder.
std::string path_in_folder(const std::string& folder, const std::string& name);
// The files that the CUE sheets among a folder's entries name (the data
// files of sheets that make sense and whose data files all open), each
// once, in the order named_by_sheets() looks them up in.
std::vector<FileIdentity> files_named_by_sheets(const Folder& folder, const std::vector<FolderEntry>& entries);
// Whether the file is one of them.
bool named_by_sheets(const std::vector<FileIdentity>& named, FileIdentity file);

}  // namespace kesparo

#endif
