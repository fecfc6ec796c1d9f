// The extraction run: the input read as it is framed, every model found in
// file order, each reported with kesparo's verdict and, with an output
// folder, written out byte for byte.
#include <chrono>
#include <cinttypes>
#include <cstdarg>

#include "driver/driver.h"
#include "extract/extract.h"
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
    std::string path = place.path.substr(place.path.find_first_not_of('/'));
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
        if (image.trailingBytes > 0) {
            counts += ", " + plural(image.trailingBytes, "byte", "bytes") + " past the last whole sector left out";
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
        text += ", " + printable(place.path) + " at 0x" + hex(place.fileOffset, 1);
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

// A model saved from memory is carved relocated, and says from where.
std::string mapped_text(const Model& model) {
    char text[64] = "";
    if (model.mapped) {
        std::snprintf(text, sizeof text, ", memory addresses from 0x%08" PRIX32 ", relocated", model.tableAddress);
    }
    return text;
}

bool copy_model(DataView& view, const Model& model, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = model.start; at < model.end;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, model.end - at));
        std::size_t got = copy_model_bytes(view, model, at, buffer, want);
        if (got != want || std::fwrite(buffer, 1, got, to) != got) {
            return false;
        }
        at += got;
    }
    return std::fflush(to) == 0 && std::ferror(to) == 0;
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
int write_model(Extraction& run, DataView& view, const Model& model, const std::string& name) {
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
    const bool written = run.options.convertible ? write_convertible(view, model, file.stream)
                                                 : copy_model(view, model, file.stream);
    ObjectResult result = end_safe_file(run.folder, file, shown.c_str(), written);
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
        if (run.options.convertible && !convertible_fits(view, model)) {
            std::printf("%s %s: %s, %s; no convertible copy: it would pass the 4 GiB its 32-bit offsets reach\n",
                        name.c_str(), place_text(place).c_str(), plural(model.objects, "object", "objects").c_str(),
                        plural(model.end - model.start, "byte", "bytes").c_str());
            continue;
        }
        Verdict verdict = run.options.convertible ? convertible_verdict(view, model, name.c_str())
                                                  : model_verdict(view, model, name.c_str());
        if (verdict.status == statusWriteFailed) {
            std::printf("\nERROR: no room for a scratch copy of %s\n\n", name.c_str());
            return statusCannotWrite;
        }
        std::string line = name + " " + place_text(place) + ": " + plural(model.objects, "object", "objects") + ", " +
                           plural(model.points, "point", "points") + ", " + plural(model.packets, "packet", "packets") +
                           ", " + plural(model.end - model.start, "byte", "bytes") + mapped_text(model) + "; " +
                           verdict_text(verdict);
        int status = run.writing ? write_model(run, view, model, name) : statusFound;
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
    if (run.writing) {
        // One level is made; the folder it goes in must be there.
        if (!make_folder(outDir) || !(run.folder = open_folder(run.outDir + "/")).open) {
            std::fclose(file);
            std::printf(textCreateFailed, outDir);
            return statusCannotWrite;
        }
    }
    Image image = open_image(file, size);
    std::printf("%s: %s, %s\n", imageName, plural(static_cast<std::uint64_t>(size), "byte", "bytes").c_str(),
                framing_line(image).c_str());
    FileSystem fileSystem = read_file_system(image);
    if (fileSystem.found) {
        std::printf("ISO 9660 volume \"%s\", %s\n", fileSystem.volume.c_str(),
                    plural(fileSystem.fileCount, "file", "files").c_str());
    }
    for (const std::string& note : fileSystem.notes) {
        std::printf("  file system: %s\n", printable(note).c_str());
    }
    std::printf("\n");
    int status = scan(run, image, fileSystem);
    close_folder(run.folder);
    std::fclose(file);
    return status;
}

}  // namespace kesparo
