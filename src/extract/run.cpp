// The extraction run: each input read as it is framed, every model found in
// file order, each named, reported with kesparo's verdict and, with an
// output folder, written out byte for byte.
#include "extract/run.h"
#include "folders.h"

namespace kesparo {

namespace {

constexpr std::int64_t progressFrom = 64 * 1000 * 1000;  // inputs this large show progress on a terminal
constexpr std::uint64_t progressStep = 16 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// One input while it is scanned.
struct Scanned {
    InputName input;
    FileIdentity identity;
    const Image* image;
    const FileSystem* fileSystem;
    const DiscFile* namelessNoted;  // the last nameless disc file a note was printed for
    bool showProgress;
    Clock::time_point started;
};

double seconds_since(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void show_progress(std::uint64_t done, std::uint64_t total, double seconds) {
    double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
    std::fprintf(stderr, "\r%5.1f%%  %8.1f MB/s", percent, rate);
    std::fflush(stderr);
}

void clear_progress(const Scanned& scanned) {
    if (scanned.showProgress) {
        std::fprintf(stderr, "\r%24s\r", "");
        std::fflush(stderr);
    }
}

// The model's own bytes, or its convertible copy, in a nameless scratch
// file: the verdict, the written file and the conversion all read it.
std::FILE* scratch_copy(const ExtractRun& run, DataView& view, const Model& model) {
    std::FILE* scratch = scratch_stream();
    bool copied = scratch != nullptr && (run.options.convertible ? write_convertible(view, model, scratch)
                                                                 : copy_model(view, model, scratch));
    if (!copied && scratch != nullptr) {
        std::fclose(scratch);
        scratch = nullptr;
    }
    return scratch;
}

ModelReport describe_model(ExtractRun& run, Scanned& scanned, const Model& model) {
    ModelReport report{};
    report.model = model;
    report.place = place_of(*scanned.image, *scanned.fileSystem, model.start);
    report.fileSystemFound = scanned.fileSystem->found;
    const DiscFile* file = report.place.file;
    if (file != nullptr && nameless(*file) && file != scanned.namelessNoted) {
        report_nameless(*file);
        scanned.namelessNoted = file;
    }
    report.name = name_model(run, scanned.input.base, report.place, model.objects);
    return report;
}

// Names, reports and writes one model; a status other than statusFound
// ends the run.
int take_model(ExtractRun& run, Scanned& scanned, DataView& view, const Model& model) {
    ++run.modelsFound;
    ModelReport report = describe_model(run, scanned, model);
    std::FILE* scratch = scratch_copy(run, view, model);
    if (scratch == nullptr) {
        std::printf("\nERROR: no room for a scratch copy of %s\n\n", report.name.name.c_str());
        return statusCannotWrite;
    }
    report.verdict = tmd_verdict(scratch, report.name.name.c_str());
    int status = run.writing ? write_model(run, scratch, report.name.name, scanned.input.path, scanned.identity)
                             : statusFound;
    bool converted = status != statusFound || !run.options.lwo || convert_model(run, scratch, report);
    std::fclose(scratch);
    if (status != statusFound) {
        return status;
    }
    report_model(run, report);
    if (!converted) {
        std::printf("\nERROR: kesparo could not write the LightWave files of %s/%s (status %d)\n\n",
                    run.outDir.c_str(), report.name.name.c_str(), report.convertedStatus);
        return statusCannotWrite;
    }
    return statusFound;
}

// Every model of the input's data, in order; with progress shown, the
// search stops every 16 MB of data to say how far it is.
int scan_models(ExtractRun& run, Scanned& scanned, DataView& view) {
    const std::uint64_t length = scanned.image->dataLength;
    double nextProgress = 0.5;
    for (std::uint64_t from = 0;;) {
        const std::uint64_t until = scanned.showProgress ? from + progressStep : UINT64_MAX;
        Model model = find_model(view, from, until);
        if (scanned.showProgress && seconds_since(scanned.started) >= nextProgress) {
            show_progress(std::min(model.found ? model.start : until, length), length, seconds_since(scanned.started));
            nextProgress = seconds_since(scanned.started) + 0.5;
        }
        if (!model.found && until < length) {
            from = until;
            continue;
        }
        if (!model.found) {
            return statusFound;
        }
        from = model.end;  // no byte belongs to two models
        if (int status = take_model(run, scanned, view, model); status != statusFound) {
            return status;
        }
    }
}

// The input opened and its size found; none with its message printed when
// it cannot be read at absolute positions.
std::FILE* open_scanned(const InputName& input, std::int64_t& size) {
    InputFile opened = open_input(input.path.c_str());
    size = opened.kind == InputKind::file && seek_to_end(opened.stream) ? tell_position(opened.stream) : -1;
    if (size >= 0) {
        return opened.stream;
    }
    if (opened.stream != nullptr) {
        std::fclose(opened.stream);
    }
    if (input.walked) {
        // A file in a walked folder gets a note, and the walk goes on.
        report_unreadable(input.path, "a file that cannot be read");
    } else {
        std::printf(opened.kind == InputKind::stream ? textNotSeekable : textOpenFailed, printable(input.path).c_str());
    }
    return nullptr;
}

int scan_image(ExtractRun& run, Scanned& scanned, Image& image) {
    FileSystem fileSystem = read_file_system(image);
    report_input(scanned.input.path, image.fileSize, image, fileSystem);
    scanned.image = &image;
    scanned.fileSystem = &fileSystem;
    DataView view{};
    start_view(view, image);
    int status = scan_models(run, scanned, view);
    clear_progress(scanned);
    if (status != statusFound) {
        return status;
    }
    if (view.readFailed) {
        std::printf("\nERROR reading %s\n\n", printable(scanned.input.path).c_str());
        return statusCannotRead;
    }
    std::printf("\n");
    run.bytesScanned += image.dataLength;
    return statusFound;
}

bool any_there(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (name_facts(input.c_str(), true).exists) {
            return true;
        }
    }
    return false;
}

}  // namespace

double run_seconds(const ExtractRun& run) { return seconds_since(run.started); }

int scan_input(ExtractRun& run, const InputName& input) {
    ++run.inputsGiven;
    std::int64_t size = 0;
    std::FILE* file = open_scanned(input, size);
    if (file == nullptr) {
        return statusCannotRead;
    }
    Scanned scanned{input, stream_identity(file), nullptr, nullptr, nullptr,
                    is_terminal(stderr) && size >= progressFrom, Clock::now()};
    Image image = open_image(file, size);
    int status = scan_image(run, scanned, image);
    std::fclose(file);
    if (status == statusFound) {
        ++run.inputsScanned;
    }
    return status;
}

int extract_run(const std::vector<std::string>& inputs, const char* outDir, ExtractOptions options) {
    ExtractRun run{};
    run.options = options;
    run.started = Clock::now();
    run.writing = outDir != nullptr;
    run.outDir = outDir != nullptr ? outDir : "";
    // One level is made, and only for inputs that are there; the folder it
    // goes in must be there.
    if (run.writing && any_there(inputs)) {
        if (!make_folder(outDir) || !(run.folder = open_folder(run.outDir + "/")).open) {
            std::printf(textCreateFailed, printable(run.outDir).c_str());
            return statusCannotWrite;
        }
        run.outDirIdentity = name_identity(outDir, true);
    }
    run.nameRoom = run.writing ? name_room(run.outDir) : 255;
    int status = statusFound;
    for (std::size_t i = 0; i < inputs.size() && status != statusCannotWrite; ++i) {
        status = scan_argument(run, inputs[i]);
    }
    close_folder(run.folder);
    if (status == statusCannotWrite) {
        return status;
    }
    if (run.inputsScanned == 0 && run.foldersWalked == 0) {
        return statusCannotRead;
    }
    report_summary(run);
    return run.modelsFound > 0 ? statusFound : statusNoneFound;
}

}  // namespace kesparo
