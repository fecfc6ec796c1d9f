// The inputs that hold an image in another form: a CUE sheet, whose data
// tracks are scanned each as its sectors are framed, named after the
// files the sheet names. (gzip data is a packed input: packed_inputs.cpp.)
#include <algorithm>

#include "extract/run.h"

namespace kesparo {

namespace {

using Clock = std::chrono::steady_clock;

// The sheet's text, at most one byte past the most a sheet may hold, parsed;
// statusFound when it makes sense.
int read_sheet(const ExtractRun& run, const InputScan& scanned, std::FILE* file, std::int64_t size, CueSheet& sheet) {
    std::string text(static_cast<std::size_t>(std::min<std::int64_t>(size, cueMaxBytes + 1)), '\0');
    const std::string shown = printable(scanned.input.path);
    if (!seek_to(file, 0) || std::fread(text.data(), 1, text.size(), file) != text.size()) {
        return refuse_input(run, scanned, extract_outcome(ExtractMessage::readFailed, shown.c_str()),
                            "a file that cannot be read");
    }
    sheet = parse_cue(text);
    if (sheet.valid) {
        return statusFound;
    }
    if (sheet.errorLine == 0) {
        return refuse_input(run, scanned,
                            extract_outcome(ExtractMessage::sheetMakesNoSense, shown.c_str(), sheet.error.c_str()),
                            "a CUE sheet that makes no sense (" + sheet.error + ")");
    }
    const std::string line = "line " + std::to_string(sheet.errorLine);
    return refuse_input(run, scanned,
                        extract_outcome(ExtractMessage::sheetLineMakesNoSense, shown.c_str(), sheet.errorLine,
                                        sheet.error.c_str(), printable(sheet.lineText.substr(0, 76)).c_str()),
                        "a CUE sheet whose " + line + " makes no sense (" + sheet.error + ")");
}

// A file a CUE sheet names, opened before anything is scanned, so that a
// missing one stops the sheet at once.
struct SheetFile {
    std::string path;
    std::FILE* stream;
    std::int64_t size;
    const char* skipped;  // why its tracks are not scanned, when they are not
};

// Each file is scanned once in a run: a file the sheet named before (by
// this name or another), or one the run has scanned already, is not
// scanned again.
void skip_scanned_files(ExtractRun& run, std::vector<SheetFile>& files) {
    std::set<FileKey> named;
    for (SheetFile& file : files) {
        const FileIdentity identity = file.stream != nullptr ? stream_identity(file.stream) : FileIdentity{};
        if (!identity.known) {
            continue;
        }
        if (!named.insert(file_key(identity)).second) {
            file.skipped = "named before in the sheet, scanned once";
        } else if (scanned_before(run, identity)) {
            file.skipped = "scanned already in this run, skipped";
        }
    }
}

// A file beside the one a sheet names whose name differs from it in case
// alone (sheets made on Windows name files in any case), or empty.
std::string other_case_of(const std::string& path) {
    const std::size_t at = base_name_at(path.c_str());
    auto folded = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        return name;
    };
    const std::string leaf = folded(path.substr(at));
    std::vector<FolderEntry> entries;
    list_folder(at == 0 ? "." : path.substr(0, at), entries);
    for (const FolderEntry& entry : entries) {
        if (entry.kind == EntryKind::file && folded(entry.name) == leaf) {
            return path.substr(0, at) + entry.name;
        }
    }
    return "";
}

int open_sheet_files(const ExtractRun& run, const InputScan& scanned, const CueSheet& sheet, std::vector<SheetFile>& files) {
    for (const CueFile& named : sheet.files) {
        files.push_back(SheetFile{cue_file_path(scanned.input.path.c_str(), named.name), nullptr, -1, nullptr});
        SheetFile& file = files.back();
        if (!named.binary) {
            continue;
        }
        InputFile input = open_cue_file(scanned.input.folder, scanned.input.path.c_str(), named.name);
        file.stream = input.kind == InputKind::file ? input.stream : nullptr;
        file.size = file.stream != nullptr && seek_to_end(file.stream) ? tell_position(file.stream) : -1;
        if (file.size < 0) {
            const std::string shown = printable(file.path);
            const ExtractMessage row = input.kind == InputKind::stream ? ExtractMessage::sheetFileNotSeekable
                                                                       : ExtractMessage::sheetFileOpenFailed;
            const std::string other = input.kind == InputKind::stream ? "" : printable(other_case_of(file.path));
            const Outcome error =
                other.empty() ? extract_outcome(row, shown.c_str(), printable(scanned.input.path).c_str(), named.line)
                              : extract_outcome(ExtractMessage::sheetFileInOtherCase, shown.c_str(),
                                                printable(scanned.input.path).c_str(), named.line, other.c_str());
            return refuse_input(run, scanned, error, "a CUE sheet naming " + shown + ", which cannot be read");
        }
    }
    return statusFound;
}

std::string framing_words(Framing framing) {
    switch (framing) {
    case Framing::raw2352: return "raw CD sectors of 2352 bytes";
    case Framing::mode2: return "Mode 2 sectors of 2336 bytes";
    case Framing::plain: break;
    }
    return "2048 bytes of data each, without sector framing";
}

std::string track_title(const CueTrack& track) {
    char number[8];
    std::snprintf(number, sizeof number, "%02u", track.number);
    return "track " + std::string(number) + " " + track.mode;
}

// The sheet's line, and what it holds that is not scanned: files of other
// types, tracks that are not data, tracks that start past their file's end.
void report_sheet(const ExtractRun& run, const InputScan& scanned, std::int64_t size, const CueSheet& sheet,
                  const std::vector<SheetFile>& files) {
    std::size_t tracks = 0;
    for (const CueFile& named : sheet.files) {
        tracks += named.tracks.size();
    }
    std::vector<std::string> notes;
    for (std::size_t k = 0; k < sheet.files.size(); ++k) {
        const std::string name = files[k].path;
        if (!sheet.files[k].binary) {
            notes.push_back(name + ": a " + sheet.files[k].type + " file, skipped");
            continue;
        }
        if (files[k].skipped != nullptr) {
            notes.push_back(name + ": " + files[k].skipped);
            continue;
        }
        std::vector<TrackSpan> spans = track_spans(sheet.files[k], files[k].size);
        for (std::size_t t = 0; t < spans.size(); ++t) {
            const std::string title = track_title(sheet.files[k].tracks[t]) + " of " + name;
            if (!sheet.files[k].tracks[t].data) {
                notes.push_back(title + ": not data, skipped");
            } else if (spans[t].start == spans[t].end) {
                notes.push_back(title + ": starts at or past the file's end, nothing to scan");
            }
        }
    }
    const std::string what = "CUE sheet of " + plural(sheet.files.size(), "file", "files") + " and " +
                             plural(tracks, "track", "tracks");
    if (run.options.json != nullptr) {
        // Each track's own record says how it was read.
        report_json_input(run, scanned.input.path, size, what, nullptr, nullptr, notes);
        return;
    }
    const std::string sized = plural(static_cast<std::uint64_t>(size), "byte", "bytes") + ", " + what;
    for (const std::string& line : named_text(printable(scanned.input.path), sized)) {
        std::printf("%s\n", line.c_str());
    }
    for (const std::string& note : notes) {
        for (const std::string& line : wrapped_text("  ", printable(note), 4)) {
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("\n");
}

// The base of a track's models: its file's name, as for any input; in a
// walk, the sheet's folder below the walked one comes first, as for any
// file met there.
std::string track_base(const InputScan& sheet, const std::string& binPath, const std::string& binName) {
    if (!sheet.input.walked) {
        return base_of_input(binPath);
    }
    const std::string own = base_of_walked(sheet.input.path.substr(base_name_at(sheet.input.path.c_str())));
    const std::string& base = sheet.input.base;
    const bool below = base.size() >= own.size() && base.compare(base.size() - own.size(), own.size(), own) == 0;
    return (below ? base.substr(0, base.size() - own.size()) : "") + base_of_walked(binName);
}

// Each data track in the sheet's order, scanned as its sectors are framed;
// its models are named after its file and placed by raw offset in it.
int scan_tracks(ExtractRun& run, const InputScan& sheetScan, const CueSheet& sheet, std::vector<SheetFile>& files) {
    for (std::size_t k = 0; k < sheet.files.size(); ++k) {
        const CueFile& named = sheet.files[k];
        const bool scanning = named.binary && files[k].skipped == nullptr;
        std::vector<TrackSpan> spans = scanning ? track_spans(named, files[k].size) : std::vector<TrackSpan>{};
        for (std::size_t t = 0; t < spans.size(); ++t) {
            const std::int64_t length = spans[t].end - spans[t].start;
            if (!named.tracks[t].data || length == 0) {
                continue;
            }
            const InputName input{.path = files[k].path,
                                  .base = track_base(sheetScan, files[k].path, named.name),
                                  .walked = sheetScan.input.walked,
                                  .folder = nullptr,
                                  .name = {}};
            const std::string how = track_title(named.tracks[t]) + " from byte " + std::to_string(spans[t].start);
            InputScan scanned{.input = input,
                              .identity = stream_identity(files[k].stream),
                              .image = nullptr,
                              .fileSystem = nullptr,
                              .namelessNoted = nullptr,
                              .showProgress = is_terminal(stderr) && length >= progressFrom,
                              .started = Clock::now(),
                              .shownSize = length,
                              .unpacked = InputNotes{how, {}}};
            // A sheet made by hand or by a careless tool may give a mode
            // its file's sectors do not have (MODE1/2048 over raw
            // sectors): the framing the sectors show is the one read.
            const Framing declared = named.tracks[t].framing;
            const Framing found = framing_of(files[k].stream, spans[t].start, length);
            if (found != declared) {
                scanned.unpacked.notes.push_back("the sheet says " + named.tracks[t].mode + ", but the sectors are " +
                                                 framing_words(found) + ": read as they are");
            }
            Image image = open_image_framed(files[k].stream, spans[t].start, length, found);
            if (int status = scan_image(run, scanned, image); status != statusFound) {
                return status;
            }
        }
    }
    return statusFound;
}

}  // namespace

int scan_sheet(ExtractRun& run, const InputScan& scanned, std::FILE* file, std::int64_t size) {
    CueSheet sheet{};
    std::vector<SheetFile> files;
    int status = read_sheet(run, scanned, file, size, sheet);
    if (status == statusFound) {
        status = open_sheet_files(run, scanned, sheet, files);
    }
    if (status == statusFound) {
        skip_scanned_files(run, files);
        report_sheet(run, scanned, size, sheet, files);
        // The sheet's tracks are one input: their TIMs add up (--gltf).
        if (!run.textures.walking) {
            forget_tims(run.textures);
        }
        run.textures.inSheet = true;
        status = scan_tracks(run, scanned, sheet, files);
        run.textures.inSheet = false;
    }
    for (SheetFile& opened : files) {
        if (opened.stream != nullptr) {
            std::fclose(opened.stream);
        }
    }
    return status;
}

}  // namespace kesparo
