// libFuzzer target: kesparo-extract's CUE sheet parser on arbitrary text,
// and the byte ranges of every file's tracks. A sheet taken as valid names
// at least one file, each with tracks, at most 99 in all, each with its
// start; the tracks of a file lie in order inside it, whatever size the
// file has (the first eight bytes choose it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extract/source/source.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz_cue: %s\n", what);
        std::abort();
    }
}

void check_spans(const kesparo::CueFile& file, std::int64_t fileSize) {
    std::vector<kesparo::TrackSpan> spans = kesparo::track_spans(file, fileSize);
    require(spans.size() == file.tracks.size(), "a span for every track");
    std::int64_t previousEnd = 0;
    for (const kesparo::TrackSpan& span : spans) {
        require(span.start >= previousEnd || span.start == fileSize, "tracks in order");
        require(span.start >= 0 && span.start <= span.end && span.end <= fileSize, "a span inside the file");
        previousEnd = span.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t fileSize = 0;
    for (std::size_t i = 0; i < 8 && i < size; ++i) {
        fileSize = fileSize << 8 | data[i];
    }
    fileSize &= (std::int64_t{1} << 40) - 1;
    const std::size_t skip = size < 8 ? size : 8;
    kesparo::CueSheet sheet = kesparo::parse_cue(std::string(data + skip, data + size));
    if (!sheet.valid) {
        require(!sheet.error.empty(), "a reason for a sheet that makes no sense");
        return 0;
    }
    require(!sheet.files.empty(), "a valid sheet names a file");
    std::size_t tracks = 0;
    for (const kesparo::CueFile& file : sheet.files) {
        require(!file.tracks.empty() && !file.name.empty(), "a file with a name and tracks");
        for (const kesparo::CueTrack& track : file.tracks) {
            require(track.startFrame >= 0 && track.number >= 1 && track.number <= 99, "a track with its start");
        }
        tracks += file.tracks.size();
        check_spans(file, fileSize);
    }
    require(tracks <= kesparo::cueMaxTracks, "at most 99 tracks");
    return 0;
}
