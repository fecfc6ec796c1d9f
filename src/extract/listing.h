// kesparo-extract's listing: what is known of each model found, and the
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
#ifndef KESPARO_EXTRACT_LISTING_H
#define KESPARO_EXTRACT_LISTING_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "extract/extract.h"

namespace kesparo {

struct ExtractRun;
struct ModelReport;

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
    std::vector<std::string> written;  // files written, relative to OUTDIR
};

// The record of a model as the run found, named, wrote and converted it;
// `own` is kesparo's verdict on the model's own bytes, which differs from
// the report's (the written file's) with --convertible.
ModelRecord model_record(const ExtractRun& run, const std::string& input, const ModelReport& report, const Verdict& own);

// Counts for the closing line, the JSON summary and the gallery's header.
struct ListingTotals {
    std::uint64_t models;
    std::map<int, std::uint64_t> byStatus;      // kesparo's status: models
    std::uint64_t copiesConverting;             // with --convertible
    std::uint64_t inFiles;                      // models inside a file of the disc
    std::uint64_t fileSystems;                  // inputs with an ISO 9660 file system
    bool anySystemArea;
};
void count_model(ListingTotals& totals, const ModelRecord& record);

// "converts", or "stops with status S at object K, packet P".
std::string verdict_text(const Verdict& verdict);
// "converts, 2 stop with status 6"-style counts by verdict.
std::string totals_text(const ListingTotals& totals);
// How the input was read: its framing and sector counts.
std::string framing_text(const Image& image);
// The volume as shown: its name, or that it has none.
std::string volume_text(const FileSystem& fileSystem);

// Text broken between words into lines of at most 80 columns, the first
// after `lead`, the rest indented by `indent` spaces.
std::vector<std::string> wrapped_text(const std::string& lead, const std::string& text, std::size_t indent);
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
void write_json_summary(std::FILE* out, const ListingTotals& totals, std::uint64_t inputs, std::uint64_t bytesScanned,
                        double seconds);

}  // namespace kesparo

#endif
