// kesparo-extract's run: its inputs, the names its models get, the files it
// writes and its report.
//
// A run takes one or more inputs; a folder among them is walked whole, in
// name order, one folder level at a time. Each file is scanned as if it
// were given alone (scan_input), and every model found is named once, in
// one place (name_model), reported through one function (report_model)
// and, with an output folder, written there. The output folder is made if
// missing and opened once; every file of the run is written relative to it,
// and no name written in a run is written over by the same run: a file
// whose models' names another file's begin with gets a suffix, and the
// report says so. No input of the run is written over either, the ones
// still to come included, and no file is scanned twice in a run, however
// many arguments, names, links or CUE sheets lead to it. Every name is valid on Windows as on Linux and at most
// 255 bytes long. Memory does not grow with the models found: the names
// are kept apart with one entry per file. With --gltf, the TIMs of each
// input are looked for before its models and kept (at most maxTextureTims,
// their blocks in a scratch file) to texture its models' .glb files.
//
// The run ends 0 when any model or TIM image was found, 1 when none was; 66 when no
// input could be read at all, 73 as soon as a file cannot be written; 74
// when the report itself could not be written.
#ifndef KESPARO_EXTRACT_RUN_H
#define KESPARO_EXTRACT_RUN_H

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "extract/messages.h"
#include "extract/output/output.h"
#include "extract/scan/scan.h"
#include "extract/source/source.h"
#include "extract/unpack/unpack.h"
#include "folders.h"
#include "platform.h"

namespace kesparo {

// One file to scan: where it is, how the report shows it, and what its
// models' names begin with.
struct InputName {
    std::string path;  // as shown, and opened where folder is none
    std::string base;
    bool walked;       // found in a folder given as input
    const Folder* folder;  // a walked file: the open folder it lies in, and its name there
    std::string name;
};

// A file by its identity (device and file number), as the run's sets of
// files hold it.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;
inline FileKey file_key(FileIdentity identity) { return FileKey{identity.device, identity.file}; }

// The TIMs of one input, kept for the textures of its models (--gltf).
// An input is a file given (a disc image, a packed file, a save state; a
// gzip file's data; a CUE sheet's tracks) or a folder walked whole: every
// TIM of it may texture every model of it. Each TIM is known by its place
// (the walk's file, its position in that file's data), its folder and the
// video memory its blocks take; its blocks wait in a scratch file, so that
// memory keeps a few dozen bytes a TIM, at most maxTextureTims of them.
struct TimEntry {
    std::string name;       // NAME.tim, as the run names it
    std::string folder;     // the folder it lies in: the walk's, then the disc's (folder_key)
    std::uint64_t file;     // in a walk, the file's number in walk order (from 1); 0 for a file given
    std::uint64_t start;    // its position in that file's data
    VramArea image;
    bool hasClut;
    VramArea clut;
    std::uint64_t spooled;  // where its blocks are in the spool: its CLUT block, when it has one, then its image block
};

inline constexpr std::size_t maxTextureTims = 65536;

struct TextureBook {
    std::vector<TimEntry> tims;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byPlace;  // (file, start): its entry
    bool full;              // maxTextureTims kept: TIMs past them are not
    bool fullNoted;
    int spoolError;         // errno of a spool that could not be made or written: the TIMs after it are not kept
    bool spoolErrorNoted;
    std::FILE* spool;       // nameless scratch file, while the run keeps any
    std::uint64_t spoolEnd;
    bool walking;           // in a folder walk, whose TIMs were all looked for before it
    bool inSheet;           // in a CUE sheet's tracks, whose TIMs add up
    std::set<FileKey> collected;  // the walk's files whose TIMs the look before the walk kept
    std::uint64_t file;     // the file scanned now: its number in the walk, and its folder there
    std::string folder;
    VideoMemory memory;     // one for the run, cleared for each model
};

struct ExtractRun {
    ExtractOptions options;
    bool severalInputs;  // more than one input given, or a folder: a gzip input that cannot be unpacked is a note
    bool writing;
    std::string outDir;  // as given
    Folder folder;       // open while writing
    FileIdentity outDirIdentity;
    NameBook names;        // every name given so far, and the room a name has
    std::uint64_t modelsFound;
    std::uint64_t timsFound;
    std::uint64_t bytesScanned;
    std::uint64_t inputsScanned;  // inputs that could be read
    std::uint64_t inputsGiven;    // files met, readable or not
    std::uint64_t foldersWalked;  // folders given as input that could be listed
    std::map<FileKey, std::string> givenFiles;  // the files given as inputs, and linked ones in walks, by the path first given
    std::set<FileKey> scannedFiles;             // every file scanned so far, a CUE sheet's files too
    std::chrono::steady_clock::time_point started;
    ListingTotals totals;
    Gallery gallery;            // with options.gallery
    GalleryHeader galleryHeader;
    TextureBook textures;       // with --gltf
};

// run.cpp
// The whole run: every input scanned in turn, with an output folder (made
// if missing; nullptr to list only) every model written there; gives the
// exit status (see above). Prints the report, or JSON Lines with
// options.json, to standard output.
int extract_run(const std::vector<std::string>& inputs, const char* outDir, ExtractOptions options);
// Scans one file; a status other than statusFound or statusNoneFound ends
// the run (statusCannotRead only reports the file).
int scan_input(ExtractRun& run, const InputName& input);
double run_seconds(const ExtractRun& run);
// The TIM's name: its model name's stem (without the convertible copy's
// ".convertible", which a TIM has none of) and ".tim".
ModelName tim_name(const NameBook& book, ModelName name);
// A file of the disc by its folder and name, which all its extents share,
// as names tell files apart: 0 outside any.
std::uint64_t disc_file_number(const DiscFile* file);
// Whether the file was scanned already in this run; if not, it counts as
// scanned from now on. A file whose identity is not known is never taken
// for another.
bool scanned_before(ExtractRun& run, FileIdentity file);

// folder_walk.cpp
// Scans one input as given: a file, or a folder walked whole.
int scan_argument(ExtractRun& run, const std::string& argument);
// Before any input is scanned, with an output folder: the files of a folder
// given whose walk reaches them through a symbolic link or that have other
// names (hard links) are kept from being written over as the files given
// are, so that a write into OUTDIR never replaces a file the walk still
// comes to. At most maxGuardedFiles, one entry each.
inline constexpr std::size_t maxGuardedFiles = 100000;
void guard_walked_links(ExtractRun& run, const std::string& top);

// How an input came to the data scanned, when that is not the file as it
// is (a gzip file's uncompressed data, a CUE sheet's track), said after its
// size; and notes on it, a line each.
struct InputNotes {
    std::string how;
    std::vector<std::string> notes;
};

// run_report.cpp
// The report's lines for an input before its models: its name as shown,
// size, framing, volume and notes (nothing with JSON); counts its file
// system for the totals.
void report_input(ExtractRun& run, const std::string& shown, std::int64_t size, const Image& image,
                  const FileSystem& fileSystem, const InputNotes& unpacked = {});
// With JSON: each note on standard error, after the input's name, and the
// input's record (image and fileSystem nullptr for a CUE sheet).
void report_json_input(const ExtractRun& run, const std::string& shown, std::int64_t size, const std::string& how,
                       const Image* image, const FileSystem* fileSystem, const std::vector<std::string>& notes);
// One model, counted and shown: its report lines, or its JSON object.
void report_model(ExtractRun& run, const ModelRecord& record);
// One TIM image, counted and shown the same way.
void report_tim(ExtractRun& run, const TimRecord& record);
// The note for a disc file without a name of its own (an empty or ";1"
// record), whose models are named after its first sector.
void report_nameless(const DiscFile& file);
// A model whose convertible copy would pass the 4 GiB its 32-bit offsets reach.
void report_no_convertible_copy(const ModelReport& report);
// A file or folder skipped: its note after its name and, with JSON, an
// input record of its own holding the note, marked skipped.
void report_unreadable(const ExtractRun& run, const std::string& shown, const char* why);
// The note for data that starts with a model's header and holds no model
// there: the rule it fails, in which object and packet.
std::string refusal_note(const Refusal& refusal);
void report_summary(const ExtractRun& run);

// Scanning one input (run.cpp, containers.cpp and packed_inputs.cpp):
// shared by the scan of an image and the inputs that hold an image in
// another form, packed data such as gzip and the tracks of a CUE sheet.
// Each of them ends in scan_image(), so every image is reported, named
// and written the one way.

inline constexpr std::int64_t progressFrom = 64 * 1000 * 1000;  // inputs this large show progress on a terminal
inline constexpr std::uint64_t progressStep = 16 * 1024 * 1024;  // bytes between two looks at the clock
// The stretch of data the model and TIM searches take together: within
// the view's blocks (dataBlockSlots x dataBlockSize), so that the data is
// read once for both.
inline constexpr std::uint64_t scanStretch = 256 * 1024;

struct InputScan {
    InputName input;
    FileIdentity identity;
    const Image* image;
    const FileSystem* fileSystem;
    const DiscFile* namelessNoted;  // the last nameless disc file a note was printed for
    bool showProgress;
    std::chrono::steady_clock::time_point started;
    std::int64_t shownSize;  // the input's size as the report gives it
    InputNotes unpacked;
};

// run.cpp
// Seconds since a moment, for the report's times and the progress line.
double seconds_since(std::chrono::steady_clock::time_point started);
// With scanned.showProgress, once nextProgress seconds of the scan have
// passed: how far it is (done bytes of total) and how fast, on standard
// error, with the next look half a second on.
void tick_progress(const InputScan& scanned, double& nextProgress, std::uint64_t done, std::uint64_t total);
void clear_progress(const InputScan& scanned);
// Reports the image and scans its data for models, then closes the image;
// a status other than statusFound or statusCannotRead ends the run.
int scan_image(ExtractRun& run, InputScan& scanned, Image& image);
// A message of the run's own: its first line wrapped to the report's
// width, the lines after it (commands, a sheet's line) as they are.
void print_message(const std::string& text);
// A failure from the table (messages.h) printed as print_message prints
// it, with the blank lines around it as the row has them.
void print_wrapped_failure(const Outcome& failure);
// An input that cannot be scanned: the failure, wrapped, when it was
// given, a note when a walk met it (and the walk goes on); gives the
// failure's status.
int refuse_input(const ExtractRun& run, const InputScan& scanned, const Outcome& error, const std::string& note);

// textures.cpp (--gltf)
// Before an image's models: with its input's book emptied unless a walk
// or a sheet fills it, every TIM of the image's data kept, named as the
// scan will name it (names is a copy of the run's book, which this
// changes). Each image of a walk's files is looked at here only when the
// look before the walk did not take its file (gzip data, CUE tracks).
void keep_image_tims(ExtractRun& run, const InputScan& scanned, DataView& view, NameBook& names,
                     InputNotes& notes);
// The look before a walk: the TIMs of each file the walk will scan as an
// image (not a CUE sheet, gzip data or a packed file, which the scan
// itself looks into), with file, the file's number in walk order, and
// inputNumber, the run's count of inputs it will have then.
void keep_walked_file_tims(ExtractRun& run, const Folder& folder, const std::string& name, const std::string& relative,
                           std::uint64_t file, std::uint64_t inputNumber, NameBook& names);
// Empties the book (the end of an input) and lets its scratch file go.
void forget_tims(TextureBook& book);
// The scan's own name for a TIM kept before it, where the two differ.
void rename_kept_tim(TextureBook& book, std::uint64_t start, const std::string& name);
// The folder a model or TIM lies in: the walk's folder and the disc
// file's (none outside the disc's files).
std::string folder_key(const TextureBook& book, const Place& place);
// What a model's textures came from: a source for each page and CLUT pair
// its faces name, and the report's lines on them in the table's words.
struct ModelTextures {
    std::vector<TextureSource> sources;
    std::vector<std::string> lines;
};
// The model's video memory: for each page and CLUT its faces name (in its
// copy, scratch), the kept TIMs over them placed, the least preferred
// first (see textures.cpp); gives the memory for write_gltf(), nullptr
// when no page is covered.
const VideoMemory* texture_model(ExtractRun& run, const Model& model, const Place& place, std::FILE* scratch,
                                 ModelTextures& textures);

// containers.cpp
// A CUE sheet: each data track of the files it names, scanned as its
// sectors are framed.
int scan_sheet(ExtractRun& run, const InputScan& scanned, std::FILE* file, std::int64_t size);

// chd_input.cpp
// A CHD CD image: each data track scanned as the sectors its BIN holds.
int scan_chd(ExtractRun& run, InputScan& scanned, std::FILE* file, std::int64_t size);
// packed_inputs.cpp
// A gzip file, scanned as the data it unpacks to.
int scan_gzip(ExtractRun& run, InputScan& scanned, std::FILE* file);
// Whether the run reads a packed kind (PBP, ECM, RZIP, and zstd where the
// build has libzstd) rather than naming the program that unpacks it.
bool reads_packed(PackedKind kind);
// A packed input the run reads, scanned as the data it unpacks to (each
// disc of a PBP in turn).
int scan_packed(ExtractRun& run, InputScan& scanned, std::FILE* file, PackedKind kind);

}  // namespace kesparo

#endif
