// libFuzzer target: kesparo-extract's CHD reader on arbitrary bytes taken
// as the file: its header, track records and hunk map, then the first
// sectors of each data track unpacked. A map taken as sound has a hunk for
// every hunk of the logical size, at most chdMaxHunks; each repeat names
// an earlier, stored hunk; the tracks lie within the image; what a track
// gives is whole sectors of its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extract/unpack/unpack.h"
#include "platform/memory_stream.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz_chd: %s\n", what);
        std::abort();
    }
}

void check_map(const kesparo::ChdImage& chd) {
    const std::vector<kesparo::ChdHunk>& hunks = chd.map.hunks;
    const std::uint64_t count = (chd.header.logicalBytes + chd.header.hunkBytes - 1) / chd.header.hunkBytes;
    require(hunks.size() == count && count <= kesparo::chdMaxHunks, "a hunk for every hunk of the image");
    for (std::size_t k = 0; k < hunks.size(); ++k) {
        if (hunks[k].storage == kesparo::ChdStorage::self) {
            require(hunks[k].offset < k, "a repeat of an earlier hunk");
            require(hunks[static_cast<std::size_t>(hunks[k].offset)].storage != kesparo::ChdStorage::self,
                    "a repeat names a stored hunk");
        }
    }
    for (const kesparo::ChdTrack& track : chd.tracks) {
        require(track.frames == 0 || (track.firstFrame + track.frames) * kesparo::chdFrameBytes <=
                                         chd.header.logicalBytes,
                "a track within the image");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = kesparo::memory_stream(data, size);
    if (file == nullptr) {
        return 0;
    }
    const kesparo::ChdImage chd = kesparo::open_chd(file, static_cast<std::int64_t>(size));
    if (chd.refusal == kesparo::ChdRefusal::none) {
        check_map(chd);
        for (kesparo::ChdTrack track : chd.tracks) {
            // The first hunks of each data track: enough to reach every
            // kind of hunk a small input holds, in time.
            track.frames = track.frames < 64 ? track.frames : 64;
            kesparo::ChdUnpacking work{};
            kesparo::chd_track_start(work, chd, file, static_cast<std::int64_t>(size), track);
            while (kesparo::chd_track_more(work, 1 << 20)) {
            }
            kesparo::ChdTrackData out = kesparo::chd_track_finish(work);
            require(out.noRoom || out.length == track.frames * track.sectorBytes, "whole sectors of the track");
            if (out.stream != nullptr) {
                std::fclose(out.stream);
            }
        }
    }
    std::fclose(file);
    return 0;
}
