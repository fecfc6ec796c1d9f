// The extraction run: each input read as it is framed, every model found in
// file order, each named, reported with kesparo's verdict and, with an
// output folder, written out byte for byte.
#include "extract/run.h"
#include "folders.h"

namespace kesparo {

namespace {

using Clock = std::chrono::steady_clock;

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

ModelReport describe_model(ExtractRun& run, InputScan& scanned, const Model& model) {
    ModelReport report{};
    report.model = model;
    report.place = place_of(*scanned.image, *scanned.fileSystem, model.start);
    report.fileSystemFound = scanned.fileSystem->found;
    const DiscFile* file = report.place.file;
    if (file != nullptr && nameless(*file) && file != scanned.namelessNoted) {
        report_nameless(*file);
        scanned.namelessNoted = file;
    }
    const NameSource source{
        .base = scanned.input.base,
        .input = run.inputsGiven,
        .file = disc_file_number(file),
        .offsetLimit = static_cast<std::uint64_t>(scanned.image->fileStart + scanned.image->length)};
    report.name = name_model(run.names, source, report.place);
    return report;
}

// The gallery's failure: a file in OUTDIR that could not be written, or
// would have replaced an input.
int gallery_failure(const Gallery& gallery) {
    return gallery.inputInTheWay.empty()
               ? print_failure(ExtractMessage::writeFailed, printable(gallery.failedName).c_str())
               : print_failure(ExtractMessage::wouldOverwrite, printable(gallery.failedName).c_str(),
                               printable(gallery.inputInTheWay).c_str());
}

// The model's card and picture in the gallery; false when they cannot be written.
bool add_to_gallery(ExtractRun& run, const ModelRecord& record, std::FILE* written) {
    if (add_card(run.gallery, record, written, record.contentHash)) {
        return true;
    }
    gallery_failure(run.gallery);
    return false;
}

// How writing a model's file ended, in the table's words, under the name
// it is shown by; statusFound when it was written.
int report_model_file(const WriteResult& result, const std::string& shown, const std::string& input) {
    const char* left = result.leftBehind.c_str();
    const bool leftBehind = !result.leftBehind.empty();
    switch (result.fault) {
    case WriteFault::isInput: return print_failure(ExtractMessage::wouldOverwrite, shown.c_str(), input.c_str());
    case WriteFault::cannotCreate:
        return leftBehind ? print_failure(ExtractMessage::cannotCreateLeft, shown.c_str(), left)
                          : print_failure(ExtractMessage::cannotCreate, shown.c_str());
    case WriteFault::writeFailed:
        return leftBehind ? print_failure(ExtractMessage::writeFailedLeft, shown.c_str(), left)
                          : print_failure(ExtractMessage::writeFailed, shown.c_str());
    case WriteFault::none: break;
    }
    return statusFound;
}

// Whether the file at a name in the output folder (through a link) is an
// input of the run other than the one being scanned, which write_model()
// itself never writes over; its message printed when it is.
int protect_inputs(const ExtractRun& run, const InputScan& scanned, const std::string& name) {
    const FileFacts there = folder_facts(run.folder, name.c_str(), true);
    if (!there.exists || !there.identity.known || same_file(there.identity, scanned.identity)) {
        return statusFound;
    }
    const std::string shown = printable(run.outDir + "/" + name);
    const auto given = run.givenFiles.find(file_key(there.identity));
    if (given != run.givenFiles.end()) {
        return print_failure(ExtractMessage::wouldOverwrite, shown.c_str(), printable(given->second).c_str());
    }
    if (run.scannedFiles.count(file_key(there.identity)) != 0) {
        return print_failure(ExtractMessage::wouldOverwriteScanned, shown.c_str());
    }
    return statusFound;
}

// Every name the model's files take: its copy, with --gltf its .glb and,
// with --lwo, a LightWave file for each of its objects.
int protect_inputs_from_model(const ExtractRun& run, const InputScan& scanned, const ModelReport& report) {
    int status = protect_inputs(run, scanned, report.name.name);
    if (run.options.gltf && status == statusFound) {
        status = protect_inputs(run, scanned, report.name.stem + ".glb");
    }
    const std::string prefix = report.name.stem + "_";
    for (std::uint32_t object = 1; run.options.lwo && status == statusFound && object <= report.model.objects;
         ++object) {
        status = protect_inputs(run, scanned, output_name(prefix, object));
    }
    return status;
}

// A model listed only: the verdict comes from the model's bytes where the
// scan holds them, and nothing is written anywhere.
int list_model(ExtractRun& run, const InputScan& scanned, DataView& view, const Model& model, ModelReport& report) {
    const char* name = report.name.name.c_str();
    const Verdict own = model_verdict(view, model, name);
    report.verdict = run.options.convertible ? convertible_verdict(view, model, name) : own;
    report.writtenBytes = run.options.convertible ? convertible_bytes(view, model) : model.end - model.start;
    if (report.verdict.status == statusWriteFailed || own.status == statusWriteFailed) {
        return print_failure(ExtractMessage::noScratchRoom, name);
    }
    report_model(run, model_record(run.options, run.writing, scanned.input.path, report, own));
    return statusFound;
}

// The model's .glb, textured from the TIMs of its input kept so far
// (textures.cpp); how writing it ended.
int write_textured_gltf(ExtractRun& run, const InputScan& scanned, std::FILE* scratch, const Model& model,
                        ModelReport& report, ModelTextures& textures) {
    const VideoMemory* memory = texture_model(run, model, report.place, scratch, textures);
    return report_model_file(
        write_gltf_model(run.folder, run.outDir, scratch, report, run.options.scale, scanned.identity, memory),
        run.outDir + "/" + report.name.stem + ".glb", scanned.input.path);
}

// Names, reports and writes one model; a status other than statusFound
// ends the run.
int report_and_write_model(ExtractRun& run, InputScan& scanned, DataView& view, const Model& model) {
    ++run.modelsFound;
    ModelReport report = describe_model(run, scanned, model);
    // Only JSON and the gallery show the hash: the text report does not
    // read each model's bytes once more for it.
    report.contentHash = run.options.json != nullptr || run.options.gallery ? model_hash(view, model) : 0;
    if (run.options.convertible && !convertible_fits(view, model)) {
        report_no_convertible_copy(report);
        return statusFound;
    }
    if (!run.writing) {
        return list_model(run, scanned, view, model, report);
    }
    if (int status = protect_inputs_from_model(run, scanned, report); status != statusFound) {
        return status;
    }
    std::FILE* scratch = scratch_copy(run, view, model);
    if (scratch == nullptr) {
        return print_failure(ExtractMessage::noScratchRoom, report.name.name.c_str());
    }
    report.writtenBytes = seek_to_end(scratch) && tell_position(scratch) > 0 ? static_cast<std::uint64_t>(tell_position(scratch)) : 0;
    report.verdict = tmd_verdict(scratch, report.name.name.c_str());
    int status = report_model_file(
        write_model(run.folder, run.outDir, scratch, report.name.name, scanned.identity),
        run.outDir + "/" + report.name.name, scanned.input.path);
    bool converted = status != statusFound || !run.options.lwo || convert_model(run.folder, scratch, report);
    ModelTextures textures{};
    if (status == statusFound && converted && run.options.gltf) {
        status = write_textured_gltf(run, scanned, scratch, model, report, textures);
    }
    const Verdict own = run.options.convertible ? model_verdict(view, model, report.name.name.c_str()) : report.verdict;
    ModelRecord record = model_record(run.options, run.writing, scanned.input.path, report, own);
    record.textured = !textures.sources.empty();
    record.textures = std::move(textures.sources);
    record.textureLines = std::move(textures.lines);
    const bool pictured = status != statusFound || !converted || !run.options.gallery ||
                          add_to_gallery(run, record, scratch);
    std::fclose(scratch);
    if (status != statusFound) {
        return status;
    }
    report_model(run, record);
    if (!converted) {
        return print_failure(ExtractMessage::lightWaveFailed, run.outDir.c_str(), report.name.name.c_str(),
                             report.convertedStatus);
    }
    return pictured ? statusFound : statusCannotWrite;
}

}  // namespace

ModelName tim_name(const NameBook& book, ModelName name) {
    const std::string kind = book.convertible ? ".convertible" : "";
    const auto to_tim = [&kind](const std::string& tmd) {
        return tmd.empty() ? tmd : tmd.substr(0, tmd.size() - kind.size() - 4) + ".tim";
    };
    name.name = to_tim(name.name);
    name.wanted = to_tim(name.wanted);
    name.stem = name.name.substr(0, name.name.size() - 4);
    return name;
}

std::uint64_t disc_file_number(const DiscFile* file) {
    return file == nullptr ? 0 : ((static_cast<std::uint64_t>(file->folder) << 32) | file->nameAt) + 1;
}

namespace {

// How writing one of a TIM's files ended; statusFound when it was written.
int write_tim_file(ExtractRun& run, InputScan& scanned, DataView& view, const Tim& tim, const std::string& name,
                   bool picture) {
    if (int status = protect_inputs(run, scanned, name); status != statusFound) {
        return status;
    }
    const WriteResult result = picture ? write_tim_png(run.folder, run.outDir, view, tim, name, scanned.identity)
                                       : write_tim(run.folder, run.outDir, view, tim, name, scanned.identity);
    return report_model_file(result, run.outDir + "/" + name, scanned.input.path);
}

// Names, reports and, with an output folder, writes one TIM (NAME.tim and
// NAME.png) and gives it its card; a status other than statusFound ends
// the run.
int report_and_write_tim(ExtractRun& run, InputScan& scanned, DataView& view, const Tim& tim) {
    ++run.timsFound;
    // Named and placed as a model starting there would be.
    Model at{};
    at.start = tim.start;
    const ModelReport described = describe_model(run, scanned, at);
    const std::uint64_t hash = run.options.json != nullptr || run.options.gallery ? tim_hash(view, tim) : 0;
    const TimRecord record = tim_record(run.writing, scanned.input.path, tim_name(run.names, described.name),
                                        described.place, described.fileSystemFound, tim, hash);
    if (run.options.gltf) {
        rename_kept_tim(run.textures, tim.start, record.where.name);
    }
    if (run.writing) {
        for (std::size_t k = 0; k < 2; ++k) {
            if (int status = write_tim_file(run, scanned, view, tim, record.where.written[k], k == 1);
                status != statusFound) {
                return status;
            }
        }
    }
    if (run.options.gallery && !add_tim_card(run.gallery, record)) {
        return gallery_failure(run.gallery);
    }
    report_tim(run, record);
    return statusFound;
}

// The models and TIMs of the input's data that start in [from, until), in
// the order they start; models and TIMs are looked for apart, each from
// where the last of its kind ended.
struct ScanCursors {
    std::uint64_t model;
    std::uint64_t tim;
};

int scan_stretch(ExtractRun& run, InputScan& scanned, DataView& view, ScanCursors& from, std::uint64_t until) {
    Model model = find_model(view, from.model, until);
    Tim tim = find_tim(view, from.tim, until);
    while (model.found || tim.found) {
        int status = statusFound;
        if (model.found && (!tim.found || model.start < tim.start)) {
            from.model = model.end;  // no byte belongs to two models
            status = report_and_write_model(run, scanned, view, model);
            model = find_model(view, from.model, until);
        } else {
            from.tim = tim.end;
            status = report_and_write_tim(run, scanned, view, tim);
            tim = find_tim(view, from.tim, until);
        }
        if (status != statusFound) {
            return status;
        }
    }
    from.model = std::max(from.model, until);
    from.tim = std::max(from.tim, until);
    return statusFound;
}

// Every model and TIM of the input's data, in order. Both searches go
// through the data a stretch at a time, the same stretch; where the
// candidates were not noted as the sectors were first read, those of each
// stretch are noted for both in one pass over it first, so that neither
// reads it again; with progress shown, it says how far it is after each.
int scan_models(ExtractRun& run, InputScan& scanned, DataView& view) {
    const std::uint64_t length = scanned.image->dataLength;
    double nextProgress = 0.5;
    ScanCursors from{0, 0};
    for (std::uint64_t start = 0; start < length || start == 0; start += scanStretch) {
        const std::uint64_t until = start + scanStretch >= length ? UINT64_MAX : start + scanStretch;
        if (!scanned.image->candidates.complete) {
            note_stretch(view, start, until);  // read once for models and TIMs alike
        }
        if (int status = scan_stretch(run, scanned, view, from, until); status != statusFound) {
            return status;
        }
        tick_progress(scanned, nextProgress, std::min(until, length), length);
        if (until == UINT64_MAX) {
            break;
        }
    }
    return statusFound;
}

// The input opened and its size found; none with its message printed when
// it cannot be read at absolute positions.
std::FILE* open_scanned(const ExtractRun& run, const InputName& input, std::int64_t& size) {
    InputFile opened = input.folder != nullptr ? open_input_in(*input.folder, input.name) : open_input(input.path.c_str());
    size = opened.kind == InputKind::file && seek_to_end(opened.stream) ? tell_position(opened.stream) : -1;
    if (size >= 0) {
        return opened.stream;
    }
    if (opened.stream != nullptr) {
        std::fclose(opened.stream);
    }
    if (input.walked) {
        // A file in a walked folder gets a note, and the walk goes on.
        report_unreadable(run, input.path, "a file that cannot be read");
    } else {
        print_failure(opened.kind == InputKind::stream ? ExtractMessage::notSeekable : ExtractMessage::openFailed,
                      printable(input.path).c_str());
    }
    return nullptr;
}

}  // namespace

double seconds_since(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void tick_progress(const InputScan& scanned, double& nextProgress, std::uint64_t done, std::uint64_t total) {
    if (!scanned.showProgress || seconds_since(scanned.started) < nextProgress) {
        return;
    }
    const double seconds = seconds_since(scanned.started);
    double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
    std::fprintf(stderr, "\r%5.1f%%  %8.1f MB/s", percent, rate);
    std::fflush(stderr);
    nextProgress = seconds_since(scanned.started) + 0.5;
}

void clear_progress(const InputScan& scanned) {
    if (scanned.showProgress) {
        std::fprintf(stderr, "\r%24s\r", "");
        std::fflush(stderr);
    }
}

namespace {

int scan_image_data(ExtractRun& run, InputScan& scanned, Image& image) {
    FileSystem fileSystem = read_file_system(image);
    if (run.gallery.lock != nullptr) {
        guard_input(run.gallery, scanned.identity, scanned.input.path);
        begin_gallery_input(run.gallery, printable(scanned.input.path), framing_text(image),
                            fileSystem.found ? volume_text(fileSystem) : "");
    }
    DataView view{};
    start_view(view, image);
    // Data that starts like a model and holds none there says why, so that
    // a file given as a model is not lost without a word.
    InputNotes notes = scanned.unpacked;
    if (const Refusal refused = model_refusal(view, 0); refused.rule != RefusedBy::none) {
        notes.notes.push_back(refusal_note(refused));
    }
    scanned.image = &image;
    scanned.fileSystem = &fileSystem;
    if (run.options.gltf) {
        // The input's TIMs first, so that every model's .glb, written as
        // the model is met, finds the TIMs that lie after it too.
        NameBook names = run.names;
        keep_image_tims(run, scanned, view, names, notes);
    }
    report_input(run, scanned.input.path, scanned.shownSize, image, fileSystem, notes);
    int status = scan_models(run, scanned, view);
    clear_progress(scanned);
    if (status != statusFound) {
        return status;
    }
    if (view_read_failed(view)) {
        return print_failure(ExtractMessage::readFailed, printable(scanned.input.path).c_str());
    }
    if (run.options.json == nullptr) {
        std::printf("\n");
    }
    run.bytesScanned += image.dataLength;
    return statusFound;
}

}  // namespace

int scan_image(ExtractRun& run, InputScan& scanned, Image& image) {
    const int status = scan_image_data(run, scanned, image);
    close_image(image);
    return status;
}

// A message of the run's own: its first line wrapped to the report's
// width, the lines after it (commands, a sheet's line) as they are.
void print_message(const std::string& text) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    for (const std::string& line : wrapped_text("", text.substr(0, end), 2)) {
        std::printf("%s\n", line.c_str());
    }
    if (end < text.size()) {
        std::printf("%s\n", text.substr(end + 1).c_str());
    }
}

void print_wrapped_failure(const Outcome& failure) {
    const std::string& text = failure.text;
    const std::size_t from = text.find_first_not_of('\n');
    const std::size_t to = text.find_last_not_of('\n') + 1;
    std::printf("%s", text.substr(0, from).c_str());
    print_message(text.substr(from, to - from));
    // print_message() ends the last line itself.
    std::printf("%s", text.substr(to + 1).c_str());
}

// An input that cannot be scanned: an error when it was given, a note when
// a walk met it (and the walk goes on).
int refuse_input(const ExtractRun& run, const InputScan& scanned, const Outcome& error, const std::string& note) {
    if (scanned.input.walked) {
        report_unreadable(run, scanned.input.path, note.c_str());
    } else {
        print_wrapped_failure(error);
    }
    return error.status;
}

namespace {

bool any_there(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (name_facts(input.c_str(), true).exists) {
            return true;
        }
    }
    return false;
}

// A CUE sheet is read for its tracks, a CHD image for its data tracks; an
// image kesparo-extract cannot read
// is named with the program that unpacks it; gzip data is unpacked; any
// other file is scanned as it is.
int scan_file(ExtractRun& run, InputScan& scanned, std::FILE* file, std::int64_t size) {
    if (is_cue_name(scanned.input.path.c_str())) {
        return scan_sheet(run, scanned, file, size);
    }
    std::uint8_t head[magicLength] = {};
    const std::size_t headLength = seek_to(file, 0) ? std::fread(head, 1, sizeof head, file) : 0;
    const PackedKind packed = packed_kind(head, headLength, file, size);
    if (packed == PackedKind::chd) {
        return scan_chd(run, scanned, file, size);
    }
    if (reads_packed(packed)) {
        return scan_packed(run, scanned, file, packed);
    }
    if (packed != PackedKind::none) {
        return refuse_input(run, scanned,
                            extract_outcome(ExtractMessage::packedFormat,
                                            unpack_advice(packed, scanned.input.path.c_str()).c_str()),
                            unpack_note(packed, scanned.input.path.c_str()));
    }
    if (is_gzip(head, headLength)) {
        return scan_gzip(run, scanned, file);
    }
    Image image = open_image(file, size);
    return scan_image(run, scanned, image);
}

}  // namespace

double run_seconds(const ExtractRun& run) { return seconds_since(run.started); }

bool scanned_before(ExtractRun& run, FileIdentity file) {
    return file.known && !run.scannedFiles.insert(file_key(file)).second;
}

int scan_input(ExtractRun& run, const InputName& input) {
    ++run.inputsGiven;
    std::int64_t size = 0;
    std::FILE* file = open_scanned(run, input, size);
    if (file == nullptr) {
        return statusCannotRead;
    }
    const FileIdentity identity = stream_identity(file);
    if (scanned_before(run, identity)) {
        // A file given twice, or met again through a link or another of
        // its names: its models were found the first time.
        std::fclose(file);
        --run.inputsGiven;
        report_unreadable(run, input.path, "a file this run has scanned already");
        return statusFound;
    }
    InputScan scanned{.input = input,
                      .identity = identity,
                      .image = nullptr,
                      .fileSystem = nullptr,
                      .namelessNoted = nullptr,
                      .showProgress = is_terminal(stderr) && size >= progressFrom,
                      .started = Clock::now(),
                      .shownSize = size,
                      .unpacked = InputNotes{}};
    if (run.gallery.lock != nullptr) {
        guard_input(run.gallery, scanned.identity, input.path);
    }
    int status = scan_file(run, scanned, file, size);
    std::fclose(file);
    if (status == statusFound) {
        ++run.inputsScanned;
    }
    return status;
}

namespace {

// Where three.js is, for the gallery's 3D views: the folder
// KESPARO_THREE_DIR names, else on Windows the folder three beside the
// program (as the ZIP has it), else where the build found it.
std::string three_folder() {
    const std::string named = environment_text("KESPARO_THREE_DIR");
    if (!named.empty()) {
        return named;
    }
#if defined(_WIN32)
    const std::string beside = program_folder();
    if (!beside.empty()) {
        return beside + "three";
    }
#endif
    return KESPARO_THREE_DIR;
}

// Holds OUTDIR's gallery for the run, waiting for another run's to be
// done, so that the two never mix their pages; the failure's status when
// the lock cannot be had, else statusFound.
int hold_gallery(ExtractRun& run) {
    run.gallery = begin_gallery(run.folder, run.outDir);
    run.gallery.up = run.options.up;
    if (run.options.gltf) {
        run.gallery.threeFolder = three_folder();
        run.gallery.views = has_view_scripts(run.gallery.threeFolder);
        run.options.views = run.gallery.views;
        if (!run.gallery.views) {
            std::string missing = textNoViewScripts;
            run.gallery.viewsMissing = missing.replace(missing.find("%s"), 2, printable(run.gallery.threeFolder));
        }
    }
    LockOutcome lock = lock_gallery(run.gallery, false);
    if (lock == LockOutcome::busy) {
        std::fprintf(stderr, textWaitingForGallery, printable(run.outDir).c_str());
        lock = lock_gallery(run.gallery, true);
    }
    if (lock != LockOutcome::locked) {
        release_gallery(run.gallery);
        close_folder(run.folder);
        return print_failure(ExtractMessage::cannotCreate, printable(run.outDir + "/" + galleryLockName).c_str());
    }
    return statusFound;
}

// Makes OUTDIR (one level, and only for inputs that are there: the folder
// it goes in must be there) and opens it, with the gallery held; the
// failure's status, else statusFound.
int open_output(ExtractRun& run, const std::vector<std::string>& inputs, const char* outDir) {
    if (!run.writing || !any_there(inputs)) {
        return statusFound;
    }
    if (!make_folder(outDir) || !(run.folder = open_folder(run.outDir + "/")).open) {
        return print_failure(run.options.outDirSecond ? ExtractMessage::cannotCreateSecondName : ExtractMessage::cannotCreate,
                             printable(run.outDir).c_str());
    }
    run.outDirIdentity = name_identity(outDir, true);
    return run.options.gallery ? hold_gallery(run) : statusFound;
}

// Every file given is kept from being written over, the ones still to
// come too, and so is every file a walk reaches through a link; any other
// walked file from the moment it is scanned.
void guard_given_files(ExtractRun& run, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        const FileIdentity given = name_identity(input.c_str(), true);
        if (given.known && !is_folder(input)) {
            run.givenFiles.emplace(file_key(given), input);
        }
    }
    for (const std::string& input : inputs) {
        if (is_folder(input)) {
            guard_walked_links(run, input);
        }
    }
}

}  // namespace

int extract_run(const std::vector<std::string>& inputs, const char* outDir, ExtractOptions options) {
    ExtractRun run{};
    run.options = options;
    run.started = Clock::now();
    run.writing = outDir != nullptr;
    run.outDir = outDir != nullptr ? outDir : "";
    if (int failed = open_output(run, inputs, outDir); failed != statusFound) {
        return failed;
    }
    guard_given_files(run, inputs);
    run.severalInputs = inputs.size() > 1;
    run.names.nameRoom = run.writing ? name_room(run.outDir) : 255;
    run.names.convertible = options.convertible;
    run.names.lwo = options.lwo;
    int status = statusFound;
    for (std::size_t i = 0; i < inputs.size() && status != statusCannotWrite; ++i) {
        status = scan_argument(run, inputs[i]);
    }
    // A run that wrote nothing (no input was there) has no gallery.
    if (status != statusCannotWrite && run.gallery.lock != nullptr) {
        run.galleryHeader.totals = run.totals;
        if (!end_gallery(run.gallery, run.galleryHeader)) {
            status = gallery_failure(run.gallery);
        }
    }
    release_gallery(run.gallery);
    close_folder(run.folder);
    forget_tims(run.textures);
    if (status == statusCannotWrite) {
        return status;
    }
    if (run.inputsScanned == 0 && run.foldersWalked == 0) {
        // A single input of a kind that cannot be read says so by its status.
        return inputs.size() == 1 && status == statusDataError ? statusDataError : statusCannotRead;
    }
    report_summary(run);
    return run.modelsFound > 0 || run.timsFound > 0 ? statusFound : statusNoneFound;
}

}  // namespace kesparo
