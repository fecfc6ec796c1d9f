// One input while the run scans it, shared by the scan of an image
// (run.cpp) and the inputs that hold an image in another form: gzip data
// and the tracks of a CUE sheet (unpacked.cpp). Each of them ends in
// scan_image(), so every image is reported, named and written the one way.
#ifndef KESPARO_EXTRACT_SCANNED_H
#define KESPARO_EXTRACT_SCANNED_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "extract/inputs.h"
#include "extract/run.h"

namespace kesparo {

inline constexpr std::int64_t progressFrom = 64 * 1000 * 1000;  // inputs this large show progress on a terminal
inline constexpr std::uint64_t progressStep = 16 * 1024 * 1024;  // bytes between two looks at the clock

struct Scanned {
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
double seconds_since(std::chrono::steady_clock::time_point started);
void show_progress(std::uint64_t done, std::uint64_t total, double seconds);
void clear_progress(const Scanned& scanned);
// Reports the image and scans its data for models; a status other than
// statusFound or statusCannotRead ends the run.
int scan_image(ExtractRun& run, Scanned& scanned, Image& image);
// A message of the run's own: its first line wrapped to the report's
// width, the lines after it (commands, a sheet's line) as they are.
void print_message(const std::string& text);
// An input that cannot be scanned: an error when it was given, a note when
// a walk met it (and the walk goes on); gives the status.
int refuse_input(const Scanned& scanned, int status, const std::string& error, const std::string& note);

// unpacked.cpp
// A gzip file, scanned as the data it unpacks to.
int scan_gzip(ExtractRun& run, Scanned& scanned, std::FILE* file);
// A CUE sheet: each data track of the files it names, scanned as its
// sectors are framed.
int scan_sheet(ExtractRun& run, const Scanned& scanned, std::FILE* file, std::int64_t size);

}  // namespace kesparo

#endif
