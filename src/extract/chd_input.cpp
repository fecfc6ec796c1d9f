// A CHD CD image: each data track unpacked into a scratch file, as its BIN
// holds it, and scanned as the image of that track; the CHD's name is the
// base of its models, with the track's number from the second data track on.
#include <cstring>

#include "extract/run.h"

namespace kesparo {

namespace {

using Clock = std::chrono::steady_clock;

// What the run says of a CHD that cannot be read at all.
Outcome chd_refusal(const ChdImage& chd, const std::string& shown, std::string& note) {
    switch (chd.refusal) {
    case ChdRefusal::version:
        note = "a CHD image of version " + std::to_string(chd.header.version) + ", which kesparo-extract does not read";
        return extract_outcome(ExtractMessage::chdVersion, shown.c_str(), chd.header.version);
    case ChdRefusal::hardDisk:
        note = "a hard-disk CHD image, not a CD";
        return extract_outcome(ExtractMessage::chdHardDisk, shown.c_str());
    case ChdRefusal::parent:
        note = "a CHD image that needs its parent image, which kesparo-extract does not read";
        return extract_outcome(ExtractMessage::chdParent, shown.c_str());
    case ChdRefusal::noZstd:
        note = unpack_note(PackedKind::chd, shown.c_str());
        return extract_outcome(ExtractMessage::packedFormat, unpack_advice(PackedKind::chd, shown.c_str()).c_str());
    default: break;
    }
    note = "a CHD image that cannot be read: " + chd.why;
    return extract_outcome(ExtractMessage::chdUnreadable, shown.c_str(), chd.why.c_str());
}

std::string two_digits(unsigned number) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", number);
    return text;
}

std::string track_words(const ChdTrack& track) { return "track " + two_digits(track.number) + " " + track.type; }

// The notes of the image as a whole, said with its first data track: what
// is not scanned, and a map that fails its own check.
std::vector<std::string> image_notes(const ChdImage& chd) {
    std::vector<std::string> notes;
    for (const ChdTrack& track : chd.tracks) {
        if (!track.data) {
            notes.push_back(track_words(track) + ": not data, skipped");
        } else if (track.frames == 0) {
            notes.push_back(track_words(track) + ": no sectors within the image, nothing to scan");
        }
    }
    if (chd.map.checkFailed) {
        notes.push_back("chd: the hunk map fails its check (CRC16): each hunk is read only where its own check holds");
    }
    return notes;
}

// The sectors of a track that a hunk holds, as the note names them.
std::string hunk_sectors(const ChdImage& chd, const ChdTrack& track, std::uint64_t hunk) {
    const std::uint64_t perHunk = chd.header.hunkBytes / chdFrameBytes;
    const std::uint64_t first = std::max(hunk * perHunk, track.firstFrame) - track.firstFrame;
    const std::uint64_t last = std::min((hunk + 1) * perHunk, track.firstFrame + track.frames) - 1 - track.firstFrame;
    return "hunk " + std::to_string(hunk) + " (sectors " + std::to_string(first) + "-" + std::to_string(last) + ")";
}

std::vector<std::string> track_notes(const ChdImage& chd, const ChdTrack& track, const ChdTrackData& data) {
    std::vector<std::string> notes;
    if (data.damagedHunks > 0) {
        const bool more = data.damagedHunks > 1;
        notes.push_back("chd: " + hunk_sectors(chd, track, data.firstDamaged) + " " + data.firstDamage +
                        (more ? ", and " + plural(data.damagedHunks - 1, "more hunk", "more hunks") + " cannot be read"
                              : std::string()) +
                        (more ? ": their" : ": its") + " sectors are read as zeros, and the rest of the track is scanned");
    }
    if (data.audioHunks > 0) {
        notes.push_back("chd: " + hunk_sectors(chd, track, data.firstAudio) +
                        (data.audioHunks > 1 ? " and " + plural(data.audioHunks - 1, "more hunk", "more hunks") : "") +
                        " of this data track hold FLAC audio (cdfl), which is not decoded: read as zeros");
    }
    if (data.noRoom) {
        notes.push_back("chd: cannot be unpacked in the temporary folder " + printable(temporary_folder_name()) + " (" +
                        std::strerror(data.noRoomError) + "): the " + plural(data.length, "byte", "bytes") +
                        " unpacked before that are scanned");
    }
    return notes;
}

ChdTrackData unpack_track(const InputScan& scanned, const ChdImage& chd, std::FILE* file, std::int64_t size,
                          const ChdTrack& track) {
    ChdUnpacking work{};
    chd_track_start(work, chd, file, size, track);
    double nextProgress = 0.5;
    while (chd_track_more(work, progressStep)) {
        tick_progress(scanned, nextProgress, work.frame, track.frames);
    }
    clear_progress(scanned);
    return chd_track_finish(work);
}

Framing declared_framing(const ChdTrack& track) {
    if (track.sectorBytes == rawSectorSize) {
        return Framing::raw2352;
    }
    return track.sectorBytes == mode2SectorSize ? Framing::mode2 : Framing::plain;
}

// One data track: unpacked, then scanned as its image.
int scan_track(ExtractRun& run, const InputScan& chdScan, const ChdImage& chd, std::FILE* file, std::int64_t size,
               std::size_t index, bool first) {
    const ChdTrack& track = chd.tracks[index];
    InputScan scanned = chdScan;
    scanned.input.base += first ? "" : "-track" + two_digits(track.number);
    scanned.showProgress = is_terminal(stderr) && size >= progressFrom;
    scanned.started = Clock::now();
    ChdTrackData data = unpack_track(scanned, chd, file, size, track);
    if (data.length == 0 && data.noRoom) {
        const std::string shown = printable(scanned.input.path);
        return refuse_input(run, scanned,
                            extract_outcome(ExtractMessage::noRoomToUnpack, shown.c_str(),
                                            printable(temporary_folder_name()).c_str(), std::strerror(data.noRoomError)),
                            track_words(track) + ": cannot be unpacked in the temporary folder");
    }
    const std::int64_t pregap = static_cast<std::int64_t>(track.pregapFrames * track.sectorBytes);
    scanned.unpacked = InputNotes{"CHD " + track_words(track) + " of " +
                                      plural(track.frames - track.pregapFrames, "sector", "sectors") +
                                      (pregap > 0 ? " after a pregap of " + std::to_string(track.pregapFrames) : "") +
                                      " (offsets are in the track's sectors of " +
                                      std::to_string(track.sectorBytes) + " bytes, as in its BIN)",
                                  first ? image_notes(chd) : std::vector<std::string>{}};
    const std::vector<std::string> notes = track_notes(chd, track, data);
    scanned.unpacked.notes.insert(scanned.unpacked.notes.end(), notes.begin(), notes.end());
    // The track is read from its INDEX 01 on, as a CUE sheet reads its BIN.
    const std::int64_t start = std::min(pregap, static_cast<std::int64_t>(data.length));
    const std::int64_t length = static_cast<std::int64_t>(data.length) - start;
    // The framing the sectors show, as for a CUE track; but sectors that
    // are zeros where hunks could not be read keep the track's own.
    Framing found = data.stream != nullptr ? framing_of(data.stream, start, length) : declared_framing(track);
    if (found == Framing::plain && data.damagedHunks + data.audioHunks > 0) {
        found = declared_framing(track);
    }
    if (found != declared_framing(track)) {
        scanned.unpacked.notes.push_back("the track's sectors are not " + track.type + ": read as they are");
    }
    // An empty track has no scratch file: its image is the CHD's first 0 bytes.
    Image image = open_image_framed(data.stream != nullptr ? data.stream : file, data.stream != nullptr ? start : 0,
                                    length, found);
    const int status = scan_image(run, scanned, image);
    if (data.stream != nullptr) {
        std::fclose(data.stream);
    }
    return status;
}

}  // namespace

int scan_chd(ExtractRun& run, InputScan& scanned, std::FILE* file, std::int64_t size) {
    const ChdImage chd = open_chd(file, size);
    if (chd.refusal != ChdRefusal::none) {
        std::string note;
        const Outcome error = chd_refusal(chd, printable(scanned.input.path), note);
        return refuse_input(run, scanned, error, note);
    }
    bool first = true;
    for (std::size_t k = 0; k < chd.tracks.size(); ++k) {
        if (!chd.tracks[k].data || chd.tracks[k].frames == 0) {
            continue;
        }
        if (const int status = scan_track(run, scanned, chd, file, size, k, first); status != statusFound) {
            return status;
        }
        first = false;
    }
    if (first) {
        // No data track: the image is listed with its notes and no models.
        InputScan none = scanned;
        none.unpacked = InputNotes{"CHD of " + plural(chd.tracks.size(), "track", "tracks") + ", none of them data",
                                   image_notes(chd)};
        Image image = open_image_framed(file, 0, 0, Framing::plain);
        return scan_image(run, none, image);
    }
    return statusFound;
}

}  // namespace kesparo
