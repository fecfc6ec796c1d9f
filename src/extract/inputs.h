// kesparo-extract's inputs beyond the image itself: gzip files (and the
// emulator save states written as gzip), CUE sheets, and the image types it
// cannot read, which it names together with the program that unpacks them.
//
// gzip: every member of the file is inflated in turn, into memory while the
// data stays within gunzipInMemory bytes and into an unnamed scratch file
// (scratch_stream()) past that, so memory stays flat whatever the size.
// The data is cut off at a limit (gunzipLimit for a run), so a small file
// that unpacks without end cannot fill the disk. A damaged member ends the
// data where the damage is found; what came before it is kept.
//
// CUE: a sheet is text of at most cueMaxBytes, naming at most cueMaxTracks
// tracks. Parsing checks only the sheet itself; the files it names are
// opened by the run, relative to the sheet's folder, through the same
// checks as any input (never a device or a FIFO). In a folder's walk, the
// data files of the sheets beside them (at most 100,000 a folder) are
// scanned through their sheet only.
//
// Packed images are told by their magic bytes alone, never by their names.
//
// Nothing here prints or ends the run: each says what it found, and the run
// turns that into notes, messages and statuses.
#ifndef KESPARO_EXTRACT_INPUTS_H
#define KESPARO_EXTRACT_INPUTS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "extract/extract.h"
#include "folders.h"

namespace kesparo {

// The bytes an input is recognised by.
inline constexpr std::size_t magicLength = 16;

// formats.cpp
enum class PackedKind { none, chd, ecm, zip, sevenZip, rar, xz, bzip2, pbp };
PackedKind packed_kind(const std::uint8_t* head, std::size_t length);
// What the input is and how to unpack it into something that can be read,
// with the input's own name in the commands: a paragraph, then the
// commands a line each; no trailing newline.
std::string unpack_advice(PackedKind kind, const char* name);
// The same in one line, for a file met in a folder's walk.
std::string unpack_note(PackedKind kind, const char* name);

// gzip.cpp
inline constexpr std::uint64_t gunzipLimit = 16ull << 30;  // past any disc or RAM image
inline constexpr std::size_t gunzipInMemory = 16 << 20;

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
    std::vector<std::uint8_t> memory;  // the data behind a memory stream; moves keep its buffer
};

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
    std::uint64_t limit;
    std::vector<std::uint8_t> input;  // the gzip file, a block at a time
    std::vector<std::uint8_t> made;   // what one call of inflate makes
    std::uint64_t read;               // bytes of the gzip file read so far
    bool atEnd;
    bool inMember;
    std::vector<std::uint8_t> memory;  // the data while it is small
    std::FILE* scratch;                // the data once it is not
    Gunzipped out;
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

// cue.cpp
inline constexpr std::size_t cueMaxBytes = 1 << 20;
inline constexpr std::size_t cueMaxTracks = 99;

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
    std::string lineText;
    std::vector<CueFile> files;
};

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
bool is_cue_name(const char* name);

// sheet_files.cpp
// The files that the CUE sheets among a folder's entries name (the data
// files of sheets that make sense and whose data files all open).
std::vector<FileIdentity> files_named_by_sheets(const std::string& folder, const std::vector<FolderEntry>& entries);
// Whether the file at path is one of them.
bool named_by_sheets(const std::vector<FileIdentity>& named, const std::string& path);

}  // namespace kesparo

#endif
