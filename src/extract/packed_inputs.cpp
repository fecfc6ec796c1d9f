// The packed inputs read as the data they stand for: gzip and zstd data
// and RetroArch's RZIP save states (offsets in the uncompressed data), ECM
// images, read as the raw image they were made from, and the discs of a
// PBP file, each read as its raw image and named apart where there are
// several (NAME-disc2-...). Each ends in
// scan_image(), as every input does.
#include <cstring>

#include "extract/run.h"

namespace kesparo {

namespace {

using Clock = std::chrono::steady_clock;

// What the unpacked data is called in its notes, and what was unpacked.
struct Unpacked {
    const char* label;  // "zstd", before each note
    const char* what;   // "zstd data": what is damaged, or is not after the data
    Gunzipped data;
    std::vector<std::string> notes;  // beyond those every kind has
};

// Why the data was not unpacked whole: the temporary folder, by name, and
// the system's word for what went wrong there.
std::string no_room_note(const Gunzipped& data) {
    return "cannot be unpacked in the temporary folder " + printable(temporary_folder_name()) + " (" +
           std::strerror(data.noRoomError) + ")";
}

std::vector<std::string> unpacked_notes(const Unpacked& u) {
    const Gunzipped& data = u.data;
    const std::string label = std::string(u.label) + ": ";
    std::vector<std::string> notes;
    if (data.noRoom) {
        notes.push_back(label + no_room_note(data) + ": the " + plural(data.length, "byte", "bytes") +
                        " unpacked before that are scanned");
    }
    if (data.damaged) {
        notes.push_back(label + unpack_damage_note(u.what, data));
    }
    if (data.cutOff) {
        notes.push_back(label + gunzip_limit_note(gunzipLimit));
    }
    if (data.trailing > 0) {
        notes.push_back(label + "the last " + plural(data.trailing, "byte is", "bytes are") + " not " + u.what +
                        ", and ignored");
    }
    for (const std::string& note : u.notes) {
        notes.push_back(label + note);
    }
    return notes;
}

// The data scanned as an image: an error where the file cannot be read
// or, given alone, not unpacked for want of room; where nothing unpacks
// from data that is only told by its magic (gzip, zstd, RZIP), the magic
// was chance or the data is damaged from its start, and either way the
// file's own bytes are scanned, as for any file that is not packed.
int scan_unpacked(ExtractRun& run, InputScan& scanned, std::FILE* file, Unpacked& u, const std::string& how,
                  bool fallBack) {
    const std::string shown = printable(scanned.input.path);
    Gunzipped& data = u.data;
    int status = statusFound;
    if (data.readFailed) {
        status = refuse_input(run, scanned, extract_outcome(ExtractMessage::readFailed, shown.c_str()),
                              "a file that cannot be read");
    } else if (data.noRoom && !(run.severalInputs || scanned.input.walked)) {
        const Outcome noRoom = extract_outcome(ExtractMessage::noRoomToUnpack, shown.c_str(),
                                               printable(temporary_folder_name()).c_str(),
                                               std::strerror(data.noRoomError));
        print_wrapped_failure(noRoom);
        status = noRoom.status;
    } else if (data.noRoom && data.length == 0) {
        report_unreadable(run, scanned.input.path, no_room_note(data).c_str());
        status = statusCannotRead;
    } else if (fallBack && data.damaged && data.length == 0) {
        const std::int64_t size = seek_to_end(file) ? tell_position(file) : 0;
        Image image = open_image(file, size);
        scanned.unpacked = InputNotes{"", {std::string(u.label) + ": nothing unpacks (at byte " +
                                           std::to_string(data.damagedAt) + ": " + data.damage +
                                           "): the file is scanned as it is"}};
        status = scan_image(run, scanned, image);
    } else {
        Image image = open_image(data.stream, static_cast<std::int64_t>(data.length));
        scanned.showProgress = is_terminal(stderr) && data.length >= static_cast<std::uint64_t>(progressFrom);
        scanned.unpacked = InputNotes{how, unpacked_notes(u)};
        status = scan_image(run, scanned, image);
    }
    close_gunzipped(data);
    return status;
}

// Data whose offsets are those of its uncompressed bytes, named `kind`.
int scan_uncompressed(ExtractRun& run, InputScan& scanned, std::FILE* file, Unpacked& u, const std::string& kind) {
    const std::string how =
        kind + " of " + plural(u.data.length, "byte", "bytes") + " (offsets are in the uncompressed data)";
    return scan_unpacked(run, scanned, file, u, how, true);
}

int scan_zstd(ExtractRun& run, InputScan& scanned, std::FILE* file) {
    Unzstding work{};
    unzstd_start(work, file, gunzipLimit);
    double nextProgress = 0.5;
    while (unzstd_more(work, progressStep)) {
        tick_progress(scanned, nextProgress, unzstd_position(work), work.fileSize);
    }
    clear_progress(scanned);
    Unpacked u{"zstd", "zstd data", unzstd_finish(work), {}};
    return scan_uncompressed(run, scanned, file, u, "zstd");
}

int scan_rzip(ExtractRun& run, InputScan& scanned, std::FILE* file) {
    Unrzipping work{};
    unrzip_start(work, file, gunzipLimit);
    double nextProgress = 0.5;
    while (unrzip_more(work, progressStep)) {
        tick_progress(scanned, nextProgress, unrzip_position(work), work.fileSize);
    }
    clear_progress(scanned);
    Unpacked u{"RZIP", "RZIP data", unrzip_finish(work), {}};
    return scan_uncompressed(run, scanned, file, u, "RetroArch save state (RZIP)");
}

int scan_ecm(ExtractRun& run, InputScan& scanned, std::FILE* file) {
    Unecming work{};
    unecm_start(work, file, gunzipLimit);
    double nextProgress = 0.5;
    while (unecm_more(work, progressStep)) {
        tick_progress(scanned, nextProgress, unecm_position(work), work.fileSize);
    }
    clear_progress(scanned);
    Unpacked u{"ECM", "ECM data", unecm_finish(work), {}};
    if (work.checkFails) {
        u.notes.push_back("the check after the last record does not match the sectors decoded: the image may be "
                          "damaged");
    }
    const std::string how = "ECM image of " + plural(u.data.length, "byte", "bytes") +
                            " (offsets are in the raw image it stands for)";
    return scan_unpacked(run, scanned, file, u, how, false);
}

// Each disc in turn, a block at a time into the sink, then scanned.
int scan_pbp(ExtractRun& run, InputScan& scanned, std::FILE* file) {
    const PbpLayout layout = pbp_layout(file);
    const std::size_t discs = layout.discs.size();
    const std::int64_t fileSize = seek_to_end(file) ? tell_position(file) : 0;
    for (std::size_t k = 0; k < discs; ++k) {
        PbpReading work{};
        pbp_disc_start(work, file, layout.discs[k], gunzipLimit);
        double nextProgress = 0.5;
        while (pbp_disc_more(work, progressStep)) {
            tick_progress(scanned, nextProgress, work.nextFree, static_cast<std::uint64_t>(fileSize));
        }
        clear_progress(scanned);
        Unpacked u{"PBP", "PBP data", pbp_disc_finish(work), {}};
        InputScan disc = scanned;
        std::string how = "PBP of a disc of ";
        if (discs > 1) {
            disc.input.base += "-disc" + std::to_string(k + 1);
            how = "PBP disc " + std::to_string(k + 1) + " of " + std::to_string(discs) + ", ";
        }
        how += plural(u.data.length, "byte", "bytes") + " (offsets are in the disc's raw image)";
        if (int status = scan_unpacked(run, disc, file, u, how, false); status != statusFound) {
            return status;
        }
    }
    return statusFound;
}

}  // namespace

// Inflates the whole gzip file, whose data is then scanned; on a terminal
// a large one shows how far it is, every 16 MB of data, as the scan does.
int scan_gzip(ExtractRun& run, InputScan& scanned, std::FILE* file) {
    Gunzipping work{};
    gunzip_start(work, file, gunzipLimit);
    double nextProgress = 0.5;
    while (gunzip_more(work, progressStep)) {
        tick_progress(scanned, nextProgress, gunzip_position(work), work.fileSize);
    }
    clear_progress(scanned);
    Unpacked u{"gzip", "gzip data", gunzip_finish(work), {}};
    return scan_uncompressed(run, scanned, file, u, "gzip");
}

bool reads_packed(PackedKind kind) {
    return kind == PackedKind::pbp || kind == PackedKind::ecm || kind == PackedKind::rzip ||
           (kind == PackedKind::zstd && zstdReadable);
}

int scan_packed(ExtractRun& run, InputScan& scanned, std::FILE* file, PackedKind kind) {
    switch (kind) {
    case PackedKind::pbp: return scan_pbp(run, scanned, file);
    case PackedKind::ecm: return scan_ecm(run, scanned, file);
    case PackedKind::rzip: return scan_rzip(run, scanned, file);
    default: break;
    }
    return scan_zstd(run, scanned, file);
}

}  // namespace kesparo
