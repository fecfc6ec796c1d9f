// kesparo-extract's outputs: the names its models get, the files it writes
// and the three ways it lists what it found (the text report, JSON Lines
// and the gallery).
//
// Names (names.cpp): BASE-OFFSET.tmd, or BASE-PATH-OFFSET.tmd inside a file
// of the disc. Every name is valid on Windows as on Linux and at most 255
// bytes long with every file made from it, and no name written in a run is
// written over by the same run: a file whose models' names another file's
// begin with gets a suffix. Memory does not grow with the models found: the
// names are kept apart with one entry per file.
//
// Files (files.cpp): a model's file is written into the output folder,
// which the run opened once, under a temporary name and renamed; with --lwo
// it is converted as kesparo converts it. Nothing here prints: each
// operation says how it ended and the run reports it.
//
// The listing (record.cpp, report.cpp, json.cpp): what is known of each model found, and the
// ways it is shown. The text report keeps every line to 80 columns (only a
// line holding nothing but one written file's name may be longer); JSON
// Lines give one object per model and a summary last; the gallery's cards
// take the same record (gallery.h).
//
// JSON strings are UTF-8. Names on a disc can hold any byte: `"` and `\`
// are escaped, control characters (below 0x20, and 0x7F) are written as
// \u00XX, valid UTF-8 sequences pass as they are, and every byte that is
// not part of a valid UTF-8 sequence is written as \u00XX of that byte (so
// it reads back as the Latin-1 character of that number).
//
// The gallery (gallery.cpp): OUTDIR/index.html, one static page that works
// offline (no address outside OUTDIR, no script needed to see it), with a
// card per model in disc order: its picture, the whole model in one
// drawing by the inspector's own code, into NAME.svg beside the model file, its name linked to the file
// and to its LightWave files (by number), its place, counts, size and
// verdicts; with several inputs, the input it comes from; and, for a model
// whose carved bytes (model_hash) are found more than once in the run, how
// many times and the file of the first. A model whose written file kesparo
// stops on is marked in red (with --convertible, the copy's verdict).
//
// Cards come in pages of cardsPerPage: index.html holds the header (the
// input, or each input that holds a model, with its framing and volume;
// the counts by verdict), the first page's cards and a link to every other
// page (page-002.html and on), so that a browser, which loads every
// picture of a page at once, never loads more than a page's worth. Each
// page is titled by the inputs of its own cards. The cards wait in a
// scratch file and the pages are written at the end, index.html last;
// memory keeps one hash per model (8 bytes) and an entry per input with
// models. Every file is written under a temporary name and renamed, as the
// model files are, never over a file the run reads; pages an earlier
// gallery left past this one's last are removed. A lock on
// OUTDIR/.kesparo-gallery.lock, taken before the first card and let go
// at the end, keeps two runs from mixing their pages.
#ifndef KESPARO_EXTRACT_OUTPUT_H
#define KESPARO_EXTRACT_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "extract/scan/scan.h"
#include "extract/source/source.h"
#include "folders.h"

namespace kesparo {

// What a run writes and how it reports.
struct ExtractOptions {
    bool convertible;  // write the convertible copy instead of the model's own bytes
    bool lwo;          // convert each file written, as kesparo does
    bool gallery;      // write OUTDIR/index.html and each model's picture
    std::FILE* json;   // JSON Lines go here instead of the report; nullptr for the report
    bool outDirSecond; // OUTDIR is the second of two names, given without -o
    bool gltf = false;   // write each model as NAME.glb beside its file too
    double scale = 1.0;  // --scale: every position of the .glb files multiplied by it
    char up = 'y';       // the gallery pictures' vertical axis, as kesparo-inspect's --up: 'x', 'y' or 'z'
    bool views = false;  // the gallery writes each model's 3D view (--gltf, and three.js found)
};

// A head of names and the file whose models have it: the input (counted
// through the run) and the disc file in it (0: outside any, else a number
// from its folder and name).
struct HeadClaim {
    std::uint64_t input;
    std::uint64_t file;
    std::uint64_t lastOffset;
};

struct HeadKey {
    std::string head;  // as the file's models would have it, folded where names ignore case
    std::uint64_t input;
    std::uint64_t file;
    bool operator<(const HeadKey& other) const {
        return head != other.head ? head < other.head : input != other.input ? input < other.input : file < other.file;
    }
};

// The names a run has given. The heads of the names (what comes before
// "-OFFSET"), each given to one file's models only: by the head, which
// file has it and the last offset named; by head and file, the head they
// got; for a head taken, the suffix to try next. One entry per file, none
// per model.
struct NameBook {
    std::size_t nameRoom;  // the longest name a file may have in the output folder
    bool convertible;      // names end ".convertible.tmd"
    bool lwo;              // LightWave files are made from each name
    std::map<std::string, HeadClaim> heads;
    std::map<HeadKey, std::string> headOf;
    std::map<std::string, std::uint64_t> nextSuffix;
};

// A model's name and what the report says about how it came to be.
struct ModelName {
    std::string name;   // the file name: STEM.tmd or STEM.convertible.tmd
    std::string stem;   // the name without ".tmd", which its LightWave files begin with
    // Said once per file, at its first model: the name it would have had,
    // which another file's models have taken (empty when none is), and
    // whether its head is cut to fit.
    std::string wanted;
    bool shortened;
};

// Where a model's name comes from: its input's base, which file of the run
// it lies in, and the largest offset the input can give.
struct NameSource {
    std::string base;
    std::uint64_t input;
    std::uint64_t file;
    std::uint64_t offsetLimit;
};

// Everything the report says about one model.
struct ModelReport {
    ModelName name;
    Place place;
    bool fileSystemFound;
    Model model;
    Verdict verdict;
    std::uint64_t writtenBytes;  // the file written: the model's own bytes or its copy
    bool converted;       // --lwo ran kesparo on it
    int convertedStatus;  // kesparo's status then
    bool gltfWritten;     // --gltf wrote STEM.glb
    bool gltfTooLarge;    // --gltf wrote none: the model would pass the 4 GiB a .glb holds
    std::uint64_t contentHash;  // model_hash() of the model's bytes as carved; 0 unless JSON or the gallery shows it
};

// names.cpp
// The start of the names of a file given on its own: its name without
// folder or last extension.
std::string base_of_input(const std::string& path);
// The start of the names of a file found in a walked folder: its path
// relative to the folder, "/" as "_", extension kept.
std::string base_of_walked(const std::string& relativePath);
// BASE-OFFSET.tmd, or BASE-PATH-OFFSET.tmd inside a file of the disc,
// where OFFSET is then the position in that file; made valid, shortened so
// that every file made from it (its LightWave files too) fits the folder's
// limit, and its head (BASE or BASE-PATH) given a suffix where another
// file's models in the run have it.
ModelName name_model(NameBook& book, const NameSource& source, const Place& place);
// Whether the disc file has no name of its own (an empty or ";1" record).
bool nameless(const DiscFile& file);

// files.cpp
// Writes the scratch copy of a model into the output folder (outDir as
// given, opened as folder) under its name, shown as OUTDIR/NAME, never over
// the file protect (isInput); any fault ends the run, the run printing it.
WriteResult write_model(const Folder& folder, const std::string& outDir, std::FILE* scratch, const std::string& name,
                        FileIdentity protect);
// Writes the scratch copy as a glTF binary file, STEM.glb, beside the
// model's file, the way write_model() writes that (never over the file
// protect); sets report.gltfWritten, or report.gltfTooLarge with nothing
// written and no fault.
WriteResult write_gltf_model(const Folder& folder, const std::string& outDir, std::FILE* scratch, ModelReport& report,
                             double scale, FileIdentity protect, const VideoMemory* textures = nullptr);
// Converts the scratch copy as kesparo does, into STEM_001.lwo and on in the
// output folder; false when a status the file system decides stops the run.
bool convert_model(const Folder& folder, std::FILE* scratch, ModelReport& report);

// tim_files.cpp
// Writes the TIM's bytes as they lie in the data into OUTDIR/NAME (its
// .tim), the way write_model() writes a model, never over protect.
WriteResult write_tim(const Folder& folder, const std::string& outDir, DataView& view, const Tim& tim,
                      const std::string& name, FileIdentity protect);
// Writes the TIM's picture, decoded as tim/tim.h decodes it, into
// OUTDIR/NAME (its .png) the same way.
WriteResult write_tim_png(const Folder& folder, const std::string& outDir, DataView& view, const Tim& tim,
                          const std::string& name, FileIdentity protect);
// The TIM decoded into a PNG stream, a row at a time; false if a write
// failed or the data could not be read.
bool write_tim_picture(DataView& view, const Tim& tim, std::FILE* out);
// 64-bit FNV-1a over the TIM's bytes, as model_hash() over a model's.
std::uint64_t tim_hash(DataView& view, const Tim& tim);

// record.cpp, report.cpp, json.cpp

// One texture page and CLUT pair a model's faces name (gltf/gltf.h's
// TextureUse), and the TIMs its video memory was made from: in video
// memory's words and lines, as the packets' TSB and CBA name them.
struct TextureSource {
    TexturePage page;               // x, y, bits
    bool hasClut;                   // 4- and 8-bit pages read a CLUT; 15-bit ones none
    std::uint32_t clutX;
    std::uint32_t clutY;
    bool covered;                   // every word it reads was placed
    std::vector<std::string> from;  // the TIMs chosen for its page and its CLUT (NAME.tim), the page's first
    std::vector<std::string> over;  // TIMs over the same words, passed over for those
};


struct ModelRecord {
    std::string name;            // the file name it is or would be written under
    std::string wantedName;      // the name another model of the run has; empty when it has its own
    bool shortened;              // cut to keep within 255 bytes
    std::string input;           // the input file, as given
    std::uint64_t rawOffset;     // in the input file
    bool sectored;
    std::uint64_t sector;
    bool fileSystem;             // the input has an ISO 9660 file system
    bool inFile;                 // inside a file of the disc's file system
    std::string path;            // that file, "/DATA/PACK.BIN"
    std::uint64_t fileOffset;    // the model's position in it
    bool systemArea;             // sectors 0-15: licence data and logo
    std::uint64_t bytes;         // the model's own size
    std::uint32_t objects;
    std::uint64_t points, packets;
    bool memoryAddresses;        // found mapped to memory addresses, relocated to read it
    std::uint32_t tableAddress;  // where its object table stood in memory, when mapped
    Verdict verdict;             // kesparo on the model's own bytes
    bool convertible;            // a convertible copy was made
    Verdict copyVerdict;
    std::uint64_t copyBytes;
    bool lwo;                    // the written file was converted
    int lwoStatus;               // kesparo's status for it
    bool gltfTooLarge;           // --gltf wrote no .glb: it would pass 4 GiB
    std::vector<std::string> written;  // files written, relative to OUTDIR
    std::uint64_t contentHash;   // model_hash() of the model's bytes as carved
    bool textured;               // --gltf, and its faces name texture pages
    std::vector<TextureSource> textures;  // when textured, in the order its faces first name them
    std::vector<std::string> textureLines;  // the report's words on them, one a line
};

// The record of a model as the run found, named, wrote and converted it;
// `own` is kesparo's verdict on the model's own bytes, which differs from
// the report's (the written file's) with --convertible.
// With writing false, no file was written.
ModelRecord model_record(const ExtractOptions& options, bool writing, const std::string& input, const ModelReport& report,
                         const Verdict& own);

// A TIM image as the run found, named and wrote it. Its name, input, place
// and size are kept as a model's are, in `where` (whose counts and
// verdicts are unused), so that every listing words its place the one way.
struct TimRecord {
    ModelRecord where;       // name: NAME.tim; written: NAME.tim and NAME.png, relative to OUTDIR
    unsigned bits;           // 4, 8, 15 or 24
    std::uint32_t width;     // in pixels
    std::uint32_t height;
    std::uint32_t vramX;     // the image block's place in video memory, in words and lines
    std::uint32_t vramY;
    bool hasClut;
    std::uint32_t clutX;     // the CLUT block's, when it has one
    std::uint32_t clutY;
};
// The record of a TIM as the run found and named it (name: NAME.tim).
TimRecord tim_record(bool writing, const std::string& input, const ModelName& name, const Place& place,
                     bool fileSystemFound, const Tim& tim, std::uint64_t hash);
// The report's lines for one TIM: its name, size, place, depth, size in
// pixels and places in video memory, then each file written, indented.
std::vector<std::string> tim_lines(const TimRecord& record, const std::string& outDir);
void write_json_tim(std::FILE* out, const TimRecord& record);

// Where a record's model lies among the disc's files, which the report, the
// JSON and the gallery each word their own way: inside a file (its path and
// fileOffset), in the system area, in sectors outside every file of the
// file system, in sectors of an input without one, or in data that is not
// sectored at all.
enum class FilePlace { inFile, systemArea, outsideFiles, noFileSystem, unsectored };
// Which of them the record's model is.
FilePlace file_place(const ModelRecord& r);

// Counts for the closing line, the JSON summary and the gallery's header.
struct ListingTotals {
    std::uint64_t models;
    std::uint64_t tims;                         // TIM images found
    std::map<int, std::uint64_t> byStatus;      // kesparo's status: models
    std::uint64_t copies;                       // convertible copies made
    std::uint64_t copiesConverting;             // with --convertible
    std::uint64_t inFiles;                      // models inside a file of the disc
    std::uint64_t withoutFileSystem;            // models from inputs without an ISO 9660 file system
    std::uint64_t fileSystems;                  // inputs with an ISO 9660 file system
    bool anySystemArea;
};
// Adds one model to the counts.
void count_model(ListingTotals& totals, const ModelRecord& record);

// "converts", or "stops with status S at object K, packet P".
std::string verdict_text(const Verdict& verdict);
// "converts, 2 stop with status 6"-style counts by verdict.
std::string totals_text(const ListingTotals& totals);
// With --convertible, "3 copies convert" or "2 of 3 copies convert"; empty
// without.
std::string copies_text(const ListingTotals& totals);
// How the input was read: its framing and sector counts.
std::string framing_text(const Image& image);
// The volume as shown: its name, or that it has none.
std::string volume_text(const FileSystem& fileSystem);

// Text broken between words into lines of at most 80 columns, the first
// after `lead`, the rest indented by `indent` spaces.
std::vector<std::string> wrapped_text(const std::string& lead, const std::string& text, std::size_t indent);
// "NAME: TEXT" in lines of at most 80 columns, the rest indented by two;
// a name too long to share its line with the text's first word stands
// alone on it, whole, followed by ":".
std::vector<std::string> named_text(const std::string& name, const std::string& text);
// The report's lines for one model: two at most for its name, place,
// counts and verdict where they fit, then each file written, indented.
std::vector<std::string> model_lines(const ModelRecord& record, const std::string& outDir);
// The report's opening lines: the input, its framing, the volume.
// `how` says how the input came to the data scanned (a gzip file's
// uncompressed data, a CUE sheet's track), or is empty.
std::vector<std::string> input_lines(const char* input, std::int64_t size, const std::string& how, const Image& image,
                                     const FileSystem& fileSystem);
// The closing lines: the count (`count`, "N models found in ..."), the
// models by verdict, and why a disc's files may hold no model.
std::vector<std::string> closing_lines(const ListingTotals& totals, const std::string& count);

// JSON.
std::string json_string(const std::string& text);
void write_json_model(std::FILE* out, const ModelRecord& record);
// An input's record, before its models: how it was read (image: nullptr
// for a CUE sheet, which only names its tracks' files), its volume
// (fileSystem: nullptr likewise) and every note on it.
void write_json_input(std::FILE* out, const std::string& name, std::int64_t size, const std::string& how,
                      const Image* image, const FileSystem* fileSystem, const std::vector<std::string>& notes);
// The record of an input skipped (in a walk, or among several inputs): its
// name and note, nothing read, and "skipped": true, which no other record has.
void write_json_skipped(std::FILE* out, const std::string& name, const std::string& note);
// The summary; `convertible`: whether the copies' verdicts were asked for,
// `written`: the gallery's pages and the 3D views' scripts, relative to OUTDIR.
void write_json_summary(std::FILE* out, const ListingTotals& totals, bool convertible, std::uint64_t inputs,
                        std::uint64_t bytesScanned, double seconds, const std::vector<std::string>& written);

// gallery.cpp

inline constexpr std::uint64_t cardsPerPage = 200;
// The file in OUTDIR whose lock holds its gallery for one run at a time;
// removed when the run lets go.
inline constexpr const char* galleryLockName = ".kesparo-gallery.lock";

// An input as the gallery's header shows it.
struct GalleryInput {
    std::string name;      // as shown
    std::string framing;
    std::string volume;    // empty without a file system
    std::uint64_t models;  // model cards from it
    std::uint64_t tims;    // TIM cards from it
};

// Where a page's cards begin in the scratch file, and the inputs they come
// from (numbers in Gallery::inputs).
struct GalleryPage {
    std::int64_t at;
    std::size_t firstInput;
    std::size_t lastInput;
};

struct Gallery {
    Folder folder;            // OUTDIR, opened by the run
    std::string outDir;
    std::FILE* lock;          // OUTDIR/galleryLockName, locked; nullptr before lock_gallery()
    // Every input met so far, which the gallery never writes over or
    // removes: its name as shown, by its device and file number.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> guarded;
    FileIdentity atHand;      // the input at hand
    std::vector<GalleryInput> inputs;   // those with cards, and the one at hand last
    std::uint64_t inputsMet;
    std::FILE* cards;         // every card so far, each after its model's hash, input and name
    std::uint64_t cardCount;
    std::vector<GalleryPage> pages;
    std::vector<std::uint64_t> hashes;  // each card's model_hash(), to find a model met again
    std::string failedName;   // the file that could not be written
    std::string inputInTheWay;  // the input failedName would have replaced; empty for any other fault
    char up;                  // the pictures' vertical axis: 'x', 'y' (the TMD's own) or 'z'
    // With --gltf: each card links to NAME.html, the 3D view of NAME.glb,
    // where three.js is found (threeFolder, its scripts copied into OUTDIR
    // with the first page); without it, the header says viewsMissing.
    bool views;
    std::string threeFolder;
    bool scriptsCopied;
    std::string viewsMissing;  // the header's line when the views were asked for and three.js is not found
};

// Starts the gallery in the output folder (opened by the run, shown as
// outDir); its cards go to a scratch file until the end. Nothing is
// written to OUTDIR yet.
Gallery begin_gallery(const Folder& folder, const std::string& outDir);
// Takes the lock that holds OUTDIR's gallery for this run (creating the
// lock file), waiting for it when another run holds it and wait is true;
// busy at once when it is not.
LockOutcome lock_gallery(Gallery& gallery, bool wait);
// A file the run reads: never written over or removed by the gallery.
void guard_input(Gallery& gallery, FileIdentity identity, const std::string& shown);
// The image the next cards come from: how it was read and its volume.
void begin_gallery_input(Gallery& gallery, const std::string& shown, const std::string& framing,
                         const std::string& volume);
// Draws OUTDIR/NAME.svg from the model file as written (`written`, at any
// position) and adds the model's card; hash is model_hash() of its carved
// bytes. False when a file could not be written; failedName says which.
bool add_card(Gallery& gallery, const ModelRecord& record, std::FILE* written, std::uint64_t hash);

// The card of a TIM image: its picture (the PNG written, NAME.png), name,
// place, depth, size and places in video memory; false as add_card.
bool add_tim_card(Gallery& gallery, const TimRecord& record);

struct GalleryHeader {
    ListingTotals totals;
};
// Writes every page (index.html last) and removes the pages an earlier
// gallery has past the last of this one; false as add_card.
bool end_gallery(Gallery& gallery, const GalleryHeader& header);
// A file of the gallery in OUTDIR, written under a temporary name and
// renamed, never over an input of the run; false with failedName (and
// inputInTheWay) set.
bool begin_gallery_file(Gallery& gallery, const std::string& name, SafeFile& file);
bool end_gallery_file(Gallery& gallery, const std::string& name, SafeFile& file, bool written);

// view.cpp
// Whether three.js's three scripts the view pages need are in the folder
// (laid out as Debian's libjs-three: build/three.min.js,
// examples/js/loaders/GLTFLoader.js, examples/js/controls/OrbitControls.js).
bool has_view_scripts(const std::string& threeFolder);
// The scripts' names in OUTDIR.
std::vector<std::string> view_script_names();
// Copies them from gallery.threeFolder into OUTDIR (three.min.js,
// three-GLTFLoader.js, three-OrbitControls.js); false as add_card.
bool copy_view_scripts(Gallery& gallery);
// The 3D view page pageName of the model file glbName in OUTDIR, its bytes
// inline, the scripts copied first if they are not yet; false as add_card.
bool write_view_page(Gallery& gallery, const std::string& pageName, const std::string& glbName);

// The page files of the gallery, relative to OUTDIR, and the scripts of its
// 3D views once copied: index.html first,
// then page-002.html and on.
std::vector<std::string> gallery_pages(const Gallery& gallery);

// Closes the scratch file and lets go of OUTDIR's gallery, removing the
// lock file; called however the run ends.
void release_gallery(Gallery& gallery);

// hash.cpp
// 64-bit FNV-1a over a model's bytes as carved (a mapped model relocated),
// the same for the same model wherever it lies.
std::uint64_t model_hash(DataView& view, const Model& model);

}  // namespace kesparo

#endif
