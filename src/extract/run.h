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
// report says so. Every name is valid on Windows as on Linux and at most
// 255 bytes long. Memory does not grow with the models found: the names
// are kept apart with one entry per file.
//
// The run ends 0 when any model was found, 1 when none was; 66 when no
// input could be read at all, 73 as soon as a file cannot be written; 74
// when the report itself could not be written.
#ifndef KESPARO_EXTRACT_RUN_H
#define KESPARO_EXTRACT_RUN_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "extract/extract.h"
#include "extract/gallery.h"
#include "platform.h"

namespace kesparo {

struct ExtractOptions {
    bool convertible;  // write the convertible copy instead of the model's own bytes
    bool lwo;          // convert each file written, as kesparo does
    bool gallery;      // write OUTDIR/index.html and each model's picture
    std::FILE* json;   // JSON Lines go here instead of the report; nullptr for the report
};

// One file to scan: where it is, how the report shows it, and what its
// models' names begin with.
struct InputName {
    std::string path;  // as opened and shown
    std::string base;
    bool walked;       // found in a folder given as input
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

struct ExtractRun {
    ExtractOptions options;
    bool writing;
    std::string outDir;  // as given
    Folder folder;       // open while writing
    FileIdentity outDirIdentity;
    std::size_t nameRoom;  // the longest name a file may have in the output folder
    // The heads of the run's names (what comes before "-OFFSET"), each
    // given to one file's models only: by the head, which file has it and
    // the last offset named; by head and file, the head they got; for a
    // head taken, the suffix to try next. One entry per file, none per model.
    std::map<std::string, HeadClaim> heads;
    std::map<HeadKey, std::string> headOf;
    std::map<std::string, std::uint64_t> nextSuffix;
    std::uint64_t modelsFound;
    std::uint64_t bytesScanned;
    std::uint64_t inputsScanned;  // inputs that could be read
    std::uint64_t inputsGiven;    // files met, readable or not
    std::uint64_t foldersWalked;  // folders given as input that could be listed
    std::chrono::steady_clock::time_point started;
    ListingTotals totals;
    Gallery gallery;            // with options.gallery
    GalleryHeader galleryHeader;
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
};

// run.cpp
int extract_run(const std::vector<std::string>& inputs, const char* outDir, ExtractOptions options);
// Scans one file; a status other than statusFound or statusNoneFound ends
// the run (statusCannotRead only reports the file).
int scan_input(ExtractRun& run, const InputName& input);
double run_seconds(const ExtractRun& run);

// inputs.cpp
// Scans one input as given: a file, or a folder walked whole.
int scan_argument(ExtractRun& run, const std::string& argument);

// names.cpp
std::string hex(std::uint64_t value, int digits);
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
ModelName name_model(ExtractRun& run, const NameSource& source, const Place& place);
// Whether the disc file has no name of its own (an empty or ";1" record).
bool nameless(const DiscFile& file);

// output.cpp
bool copy_model(DataView& view, const Model& model, std::FILE* to);
// Writes the scratch copy of a model into the output folder under its name;
// anything but statusFound ends the run, its message printed.
int write_model(ExtractRun& run, std::FILE* scratch, const std::string& name, const std::string& input,
                FileIdentity inputFile);
// Converts the scratch copy as kesparo does, into STEM_001.lwo and on in the
// output folder; false when a status the file system decides stops the run.
bool convert_model(ExtractRun& run, std::FILE* scratch, ModelReport& report);

// How an input came to the data scanned, when that is not the file as it
// is (a gzip file's uncompressed data, a CUE sheet's track), said after its
// size; and notes on it, a line each.
struct InputNotes {
    std::string how;
    std::vector<std::string> notes;
};

// report_lines.cpp
void report_input(ExtractRun& run, const std::string& shown, std::int64_t size, const Image& image,
                  const FileSystem& fileSystem, const InputNotes& unpacked = {});
void report_model(ExtractRun& run, const ModelRecord& record);
void report_nameless(const DiscFile& file);
// A model whose convertible copy would pass the 4 GiB its 32-bit offsets reach.
void report_no_convertible_copy(const ModelReport& report);
// A model whose convertible copy would pass the 4 GiB its 32-bit offsets reach.
void report_no_convertible_copy(const ModelReport& report);
void report_unreadable(const std::string& shown, const char* why);
void report_summary(const ExtractRun& run);
// A name as it may be shown: no control characters.
std::string printable(std::string text);

}  // namespace kesparo

#endif
