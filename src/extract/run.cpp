// The extraction run: the input read as it is framed, every model found in
// file order, each reported with kesparo's verdict and, with an output
// folder, written out byte for byte.
#include <chrono>
#include <cinttypes>
#include <cstdarg>

#include "driver/driver.h"
#include "extract/extract.h"
#include "extract/inputs.h"
#include "lwob/lwob.h"

namespace kesparo {

namespace {

constexpr std::int64_t progressFrom = 64 * 1000 * 1000;  // inputs this large show progress on a terminal
constexpr std::uint64_t progressStep = 16 * 1024 * 1024;

// The input's file name without its folder and its last extension.
std::string base_of(const char* imageName) {
    std::string base = name_without_extension(imageName);
    return base.empty() ? "image" : base;
}

std::string hex(std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

// BASE-OFFSET.tmd, or BASE-PATH-OFFSET.tmd inside a file of the disc, where
// OFFSET is then the position in that file. A convertible copy says so.
std::string model_name(const std::string& base, const Place& place, bool convertible) {
    const char* extension = convertible ? ".convertible.tmd" : ".tmd";
    if (place.file == nullptr) {
        return base + "-" + hex(place.rawOffset, 8) + extension;
    }
    std::string path = place.file->path.substr(place.file->path.find_first_not_of('/'));
    for (char& c : path) {
        c = c == '/' ? '_' : c;
    }
    return base + "-" + safe_name_part(path) + "-" + hex(place.fileOffset, 8) + extension;
}

std::string framing_line(const Image& image) {
    std::string counts;
    if (image.framing != Framing::plain) {
        counts = ": " + plural(image.sectors, "sector", "sectors") + ", " + std::to_string(image.form1Sectors) +
                 " Form 1, " + std::to_string(image.form2Sectors) + " Form 2 skipped";
        if (image.framing == Framing::raw2352) {
            counts += ", " + std::to_string(image.unsyncedSectors) + " without sync";
        }
        if (image.damagedSectors > 0) {
            counts += ", " + std::to_string(image.damagedSectors) + " damaged skipped";
        }
    }
    switch (image.framing) {
    case Framing::raw2352: return "raw CD sectors of 2352 bytes" + counts;
    case Framing::mode2: return "Mode 2 sectors of 2336 bytes, without sync or header" + counts;
    case Framing::plain: break;
    }
    return "read as it is, without sector framing";
}

// A name from the disc as it may be shown: no control characters.
std::string printable(std::string text) {
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = u < 0x20 || u == 0x7F ? '_' : c;
    }
    return text;
}

std::string place_text(const Place& place) {
    std::string text = "at 0x" + hex(place.rawOffset, 8);
    if (place.sectored) {
        text += ", sector " + std::to_string(place.sector);
    }
    if (place.file != nullptr) {
        text += ", " + printable(place.file->path) + " at 0x" + hex(place.fileOffset, 1);
    } else if (place.sectored && place.systemArea) {
        text += ", system area";
    } else if (place.sectored) {
        text += ", outside any file";
    }
    return text;
}

std::string verdict_text(const Verdict& verdict) {
    if (verdict.status == statusDone) {
        return "converts";
    }
    std::string text = "stops with status " + std::to_string(verdict.status);
    if (verdict.objectNumber != 0) {
        text += " at object " + std::to_string(verdict.objectNumber);
    }
    if (verdict.packet != 0) {
        text += ", packet " + std::to_string(verdict.packet);
    }
    return text;
}

bool copy_model(DataView& view, const Model& model, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = model.start; at < model.end;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, model.end - at));
        std::size_t got = copy_data(view, at, buffer, want);
        if (got != want || std::fwrite(buffer, 1, got, to) != got) {
            return false;
        }
        at += got;
    }
    return std::fflush(to) == 0 && std::ferror(to) == 0;
}

bool copy_stream(std::FILE* from, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    std::rewind(from);
    for (;;) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, from);
        if (got == 0) {
            break;
        }
        if (std::fwrite(buffer, 1, got, to) != got) {
            return false;
        }
    }
    return std::ferror(from) == 0 && std::fflush(to) == 0 && std::ferror(to) == 0;
}

struct Extraction {
    const char* imageName;
    FileIdentity imageFile;
    std::string base;
    bool writing;
    std::string outDir;
    Folder folder;
    bool showProgress;
    ExtractOptions options;
};

// kesparo's statuses that the file system decides, not the model's bytes:
// with them the run cannot go on writing.
bool file_system_status(int status) {
    return status == statusStagingFailed || status == statusCreateFailed || status == statusWriteFailed ||
           status == statusSameAsInput || status == statusDeleteFailed;
}

// Writes one model under its name; a status other than 0 ends the run.
int write_model(Extraction& run, std::FILE* scratch, const std::string& name) {
    std::string shown = run.outDir + "/" + name;
    SafeFile file = begin_safe_file(run.folder, shown.c_str(), run.imageFile);
    if (file.fault == ObjectFault::isInput) {
        std::printf("\nERROR: %s would overwrite %s\n\n", shown.c_str(), run.imageName);
        return statusCannotWrite;
    }
    if (file.fault != ObjectFault::none) {
        std::printf(textCreateFailed, shown.c_str());
        return statusCannotWrite;
    }
    ObjectResult result = end_safe_file(run.folder, file, shown.c_str(), copy_stream(scratch, file.stream));
    if (result.fault == ObjectFault::none) {
        return statusFound;
    }
    const char* what = result.fault == ObjectFault::writeFailed ? "writing" : "creating";
    if (result.leftBehind.empty()) {
        std::printf("\nERROR %s %s\n\n", what, shown.c_str());
    } else {
        std::printf("\nERROR %s %s (and could not remove %s)\n\n", what, shown.c_str(), result.leftBehind.c_str());
    }
    return statusCannotWrite;
}

void show_progress(std::uint64_t done, std::uint64_t total, double seconds) {
    double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
    std::fprintf(stderr, "\r%5.1f%%  %8.1f MB/s", percent, rate);
    std::fflush(stderr);
}

int scan(Extraction& run, Image& image, const FileSystem& fileSystem) {
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    DataView view{};
    start_view(view, image);
    std::uint64_t found = 0;
    std::uint64_t from = 0;
    double nextProgress = 0.5;
    for (;;) {
        // With progress shown, the search stops every 16 MB of data to say
        // how far it is.
        const std::uint64_t until = run.showProgress ? from + progressStep : UINT64_MAX;
        Model model = find_model(view, from, until);
        if (run.showProgress && elapsed() >= nextProgress) {
            show_progress(std::min(model.found ? model.start : until, image.dataLength), image.dataLength, elapsed());
            nextProgress = elapsed() + 0.5;
        }
        if (!model.found && until < image.dataLength) {
            from = until;
            continue;
        }
        if (!model.found) {
            break;
        }
        ++found;
        from = model.end;  // no byte belongs to two models
        Place place = place_of(image, fileSystem, model.start);
        std::string name = model_name(run.base, place, run.options.convertible);
        std::FILE* scratch = scratch_stream();
        bool copied = scratch != nullptr && (run.options.convertible ? write_convertible(view, model, scratch)
                                                                     : copy_model(view, model, scratch));
        if (!copied) {
            if (scratch != nullptr) {
                std::fclose(scratch);
            }
            std::printf("\nERROR: no room for a scratch copy of %s\n\n", name.c_str());
            return statusCannotWrite;
        }
        Verdict verdict = tmd_verdict(scratch, name.c_str());
        std::string line = name + " " + place_text(place) + ": " + plural(model.objects, "object", "objects") + ", " +
                           plural(model.points, "point", "points") + ", " + plural(model.packets, "packet", "packets") +
                           ", " + plural(model.end - model.start, "byte", "bytes") + "; " + verdict_text(verdict);
        int status = run.writing ? write_model(run, scratch, name) : statusFound;
        std::fclose(scratch);
        if (status != statusFound) {
            return status;
        }
        if (run.options.lwo) {
            // The file just written, converted as kesparo converts it, into
            // OUTDIR/NAME_001.lwo and on.
            std::string written = run.outDir + "/" + name;
            std::string prefix = written.substr(0, written.size() - 4) + "_";
            int converted = convert_quietly(written.c_str(), prefix.c_str());
            line += "; kesparo status " + std::to_string(converted);
            if (file_system_status(converted)) {
                std::printf("%s\n\nERROR: kesparo could not write the LightWave files of %s (status %d)\n\n",
                            line.c_str(), written.c_str(), converted);
                return statusCannotWrite;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    if (run.showProgress) {
        std::fprintf(stderr, "\r%24s\r", "");
        std::fflush(stderr);
    }
    if (view.readFailed) {
        std::printf("\nERROR reading %s\n\n", run.imageName);
        return statusCannotRead;
    }
    std::printf("\n%s found in %s scanned, %.2f s\n", plural(found, "model", "models").c_str(),
                plural(image.dataLength, "byte", "bytes").c_str(), elapsed());
    return found > 0 ? statusFound : statusNoneFound;
}

std::string size_text(std::int64_t size) { return plural(static_cast<std::uint64_t>(size), "byte", "bytes"); }

// The input's line (what it is, then how it is framed), its notes, the
// disc's file system, then the scan.
int scan_image(Extraction& run, Image& image, const std::string& what, const std::vector<std::string>& notes) {
    std::printf("%s, %s\n", what.c_str(), framing_line(image).c_str());
    for (const std::string& note : notes) {
        std::printf("  %s\n", printable(note).c_str());
    }
    FileSystem fileSystem = read_file_system(image);
    if (fileSystem.found) {
        std::printf("ISO 9660 volume \"%s\", %s\n", fileSystem.volume.c_str(),
                    plural(fileSystem.files.size(), "file", "files").c_str());
    }
    for (const std::string& note : fileSystem.notes) {
        std::printf("  file system: %s\n", printable(note).c_str());
    }
    std::printf("\n");
    return scan(run, image, fileSystem);
}

bool make_output_folder(Extraction& run) {
    // One level is made; the folder it goes in must be there.
    if (run.writing && (!make_folder(run.outDir.c_str()) || !(run.folder = open_folder(run.outDir + "/")).open)) {
        std::printf(textCreateFailed, run.outDir.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> gzip_notes(const Gunzipped& data) {
    std::vector<std::string> notes;
    if (data.damaged) {
        notes.push_back("gzip: " + gunzip_damage_note(data));
    }
    if (data.cutOff) {
        notes.push_back("gzip: " + gunzip_limit_note(gunzipLimit));
    }
    if (data.trailing > 0) {
        notes.push_back("gzip: the last " + plural(data.trailing, "byte is", "bytes are") +
                        " not gzip data, and ignored");
    }
    return notes;
}

// A gzip file is scanned as the data it unpacks to: every offset is a
// position in that data.
int scan_gzip(Extraction& run, std::FILE* file, std::int64_t size) {
    Gunzipped data = gunzip(file, gunzipLimit);
    int status = statusFound;
    if (data.readFailed) {
        std::printf("\nERROR reading %s\n\n", run.imageName);
        status = statusCannotRead;
    } else if (data.noRoom) {
        std::printf("\nERROR: no room to unpack %s in the temporary folder\n\n", run.imageName);
        status = statusCannotWrite;
    } else if (data.damaged && data.length == 0) {
        std::printf("\nERROR: %s is damaged gzip data (at byte %" PRIu64 ": %s)\n\n", run.imageName, data.damagedAt,
                    data.damage.c_str());
        status = statusDataError;
    } else {
        Image image = open_image(data.stream, static_cast<std::int64_t>(data.length));
        run.showProgress = is_terminal(stderr) && data.length >= static_cast<std::uint64_t>(progressFrom);
        const std::string what = std::string(run.imageName) + ": " + size_text(size) + ", gzip of " +
                                 plural(data.length, "byte", "bytes") + " (offsets are in the uncompressed data)";
        status = scan_image(run, image, what, gzip_notes(data));
    }
    close_gunzipped(data);
    return status;
}

// A file that is not a CUE sheet: refused when it is a packed image
// kesparo-extract cannot read, unpacked when it is gzip, else scanned.
int extract_file(Extraction& run, std::FILE* file, std::int64_t size) {
    std::uint8_t head[magicLength] = {};
    const std::size_t headLength = seek_to(file, 0) ? std::fread(head, 1, sizeof head, file) : 0;
    const PackedKind packed = packed_kind(head, headLength);
    if (packed != PackedKind::none) {
        std::printf("\nERROR: %s\n\n", unpack_advice(packed, run.imageName).c_str());
        return statusDataError;
    }
    if (!make_output_folder(run)) {
        return statusCannotWrite;
    }
    if (is_gzip(head, headLength)) {
        return scan_gzip(run, file, size);
    }
    Image image = open_image(file, size);
    return scan_image(run, image, std::string(run.imageName) + ": " + size_text(size), {});
}

// A file a CUE sheet names, opened before anything is scanned, so that a
// missing one stops the run at once.
struct SheetFile {
    std::string path;
    std::FILE* stream;
    std::int64_t size;
};

std::string two_digits(unsigned number) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", number);
    return text;
}

// The sheet's text, at most one byte past the most a sheet may hold, parsed.
int read_sheet(Extraction& run, std::FILE* file, std::int64_t size, CueSheet& sheet) {
    std::string text(static_cast<std::size_t>(std::min<std::int64_t>(size, cueMaxBytes + 1)), '\0');
    if (!seek_to(file, 0) || std::fread(text.data(), 1, text.size(), file) != text.size()) {
        std::printf("\nERROR reading %s\n\n", run.imageName);
        return statusCannotRead;
    }
    sheet = parse_cue(text);
    if (sheet.valid) {
        return statusFound;
    }
    if (sheet.errorLine == 0) {
        std::printf("\nERROR: %s makes no sense as a CUE sheet: %s\n\n", run.imageName, sheet.error.c_str());
    } else {
        std::printf("\nERROR: %s line %u makes no sense: %s\n  %s\n\n", run.imageName, sheet.errorLine,
                    sheet.error.c_str(), printable(sheet.lineText.substr(0, 76)).c_str());
    }
    return statusDataError;
}

int open_sheet_files(Extraction& run, const CueSheet& sheet, std::vector<SheetFile>& files) {
    for (const CueFile& named : sheet.files) {
        files.push_back(SheetFile{cue_file_path(run.imageName, named.name), nullptr, -1});
        SheetFile& file = files.back();
        if (!named.binary) {
            continue;
        }
        InputFile input = open_input(file.path.c_str());
        file.stream = input.kind == InputKind::file ? input.stream : nullptr;
        file.size = file.stream != nullptr && seek_to_end(file.stream) ? tell_position(file.stream) : -1;
        if (file.size < 0) {
            const char* why = input.kind == InputKind::stream ? " cannot be read at random positions (a pipe?)" : "";
            std::printf("\nERROR%s %s%s (named in %s line %u)\n\n", *why != '\0' ? ":" : " opening",
                        printable(file.path).c_str(), why, run.imageName, named.line);
            return statusCannotRead;
        }
    }
    return statusFound;
}

// What the sheet holds that is not scanned: files of other types, tracks
// that are not data, tracks that start past their file's end.
void print_sheet_notes(const CueSheet& sheet, const std::vector<SheetFile>& files) {
    for (std::size_t k = 0; k < sheet.files.size(); ++k) {
        const CueFile& named = sheet.files[k];
        const std::string name = printable(files[k].path);
        if (!named.binary) {
            std::printf("  %s: a %s file, skipped\n", name.c_str(), printable(named.type).c_str());
            continue;
        }
        std::vector<TrackSpan> spans = track_spans(named, files[k].size);
        for (std::size_t t = 0; t < named.tracks.size(); ++t) {
            const CueTrack& track = named.tracks[t];
            const std::string title = "track " + two_digits(track.number) + " " + track.mode + " of " + name;
            if (!track.data) {
                std::printf("  %s: not data, skipped\n", title.c_str());
            } else if (spans[t].start == spans[t].end) {
                std::printf("  %s: starts at or past the file's end, nothing to scan\n", title.c_str());
            }
        }
    }
}

// Each data track, in the sheet's order, scanned as its sectors are framed;
// its models are named after its file and placed by raw offset in it.
int scan_sheet(Extraction& run, const CueSheet& sheet, std::vector<SheetFile>& files, std::int64_t size) {
    std::size_t tracks = 0;
    for (const CueFile& named : sheet.files) {
        tracks += named.tracks.size();
    }
    std::printf("%s: %s, CUE sheet of %s and %s\n", run.imageName, size_text(size).c_str(),
                plural(sheet.files.size(), "file", "files").c_str(), plural(tracks, "track", "tracks").c_str());
    print_sheet_notes(sheet, files);
    int status = statusNoneFound;
    for (std::size_t k = 0; k < sheet.files.size(); ++k) {
        const CueFile& named = sheet.files[k];
        std::vector<TrackSpan> spans = named.binary ? track_spans(named, files[k].size) : std::vector<TrackSpan>{};
        for (std::size_t t = 0; t < spans.size(); ++t) {
            const std::int64_t length = spans[t].end - spans[t].start;
            if (!named.tracks[t].data || length == 0) {
                continue;
            }
            run.imageName = files[k].path.c_str();
            run.imageFile = stream_identity(files[k].stream);
            run.base = base_of(run.imageName);
            run.showProgress = is_terminal(stderr) && length >= progressFrom;
            Image image = open_image_framed(files[k].stream, spans[t].start, length, named.tracks[t].framing);
            std::printf("\n");
            const int scanned = scan_image(run, image,
                                           printable(files[k].path) + ", track " + two_digits(named.tracks[t].number) +
                                               " " + named.tracks[t].mode + ": " + size_text(length) + " from byte " +
                                               std::to_string(spans[t].start),
                                           {});
            if (scanned != statusFound && scanned != statusNoneFound) {
                return scanned;
            }
            status = scanned == statusFound ? statusFound : status;
        }
    }
    return status;
}

int extract_cue(Extraction& run, std::FILE* file, std::int64_t size) {
    CueSheet sheet{};
    std::vector<SheetFile> files;
    int status = read_sheet(run, file, size, sheet);
    if (status == statusFound) {
        status = open_sheet_files(run, sheet, files);
    }
    if (status == statusFound) {
        status = make_output_folder(run) ? scan_sheet(run, sheet, files, size) : statusCannotWrite;
    }
    for (SheetFile& opened : files) {
        if (opened.stream != nullptr) {
            std::fclose(opened.stream);
        }
    }
    return status;
}

}  // namespace

int extract_image(const char* imageName, const char* outDir, ExtractOptions options) {
    InputFile input = open_input(imageName);
    if (input.kind == InputKind::stream) {
        std::printf(textNotSeekable, imageName);
        return statusCannotRead;
    }
    if (input.kind != InputKind::file) {
        std::printf(textOpenFailed, imageName);
        return statusCannotRead;
    }
    std::FILE* file = input.stream;
    std::int64_t size = seek_to_end(file) ? tell_position(file) : -1;
    if (size < 0) {
        std::fclose(file);
        std::printf(textOpenFailed, imageName);
        return statusCannotRead;
    }
    Extraction run{imageName, stream_identity(file), base_of(imageName), outDir != nullptr, outDir ? outDir : "",
                   Folder{}, is_terminal(stderr) && size >= progressFrom, options};
    int status = is_cue_name(imageName) ? extract_cue(run, file, size) : extract_file(run, file, size);
    close_folder(run.folder);
    std::fclose(file);
    return status;
}

}  // namespace kesparo
