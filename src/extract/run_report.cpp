// The run's report on standard output: for each input how it was read, a
// line for each model found, notes on names, and the summary.
#include "extract/run.h"

namespace kesparo {

namespace {

void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace


void report_input(ExtractRun& run, const std::string& shown, std::int64_t size, const Image& image,
                  const FileSystem& fileSystem, const InputNotes& unpacked) {
    run.totals.fileSystems += fileSystem.found ? 1 : 0;
    if (run.options.json != nullptr) {
        return;
    }
    print_lines(input_lines(printable(shown).c_str(), size, unpacked.how, image, fileSystem));
    for (const std::string& note : unpacked.notes) {
        print_lines(wrapped_text("  ", printable(note), 4));
    }
    std::printf("\n");
}

void report_model(ExtractRun& run, const ModelRecord& record) {
    count_model(run.totals, record);
    if (run.options.json != nullptr) {
        write_json_model(run.options.json, record);
        return;
    }
    ModelRecord shown = record;
    shown.name = printable(record.name);
    shown.path = printable(record.path);
    for (std::string& file : shown.written) {
        file = printable(file);
    }
    print_lines(model_lines(shown, printable(run.outDir)));
    if (!record.wantedName.empty()) {
        print_lines(wrapped_text("  note: ", printable(record.wantedName) + " is taken by another file's models "
                                             "in this run; this file's are named like " + shown.name, 4));
    }
    if (record.shortened) {
        std::printf("  note: the name is shortened to keep its files within %llu bytes\n",
                    static_cast<unsigned long long>(run.names.nameRoom));
    }
}

void report_nameless(const DiscFile& file) {
    print_lines(wrapped_text("  note: ", "the disc file at sector " + std::to_string(file.firstSector) +
                                             " has no name; its models are named after that sector", 4));
}

void report_no_convertible_copy(const ModelReport& report) {
    print_lines(wrapped_text(printable(report.name.name) + ", ",
                             plural(report.model.end - report.model.start, "byte", "bytes") + "; " +
                                 plural(report.model.objects, "object", "objects") +
                                 "; no convertible copy: it would pass the 4 GiB its 32-bit offsets reach",
                             2));
}

void report_unreadable(const std::string& shown, const char* why) {
    std::printf("%s: %s, skipped\n\n", printable(shown).c_str(), why);
}

void report_summary(const ExtractRun& run) {
    // One input: "N models found in B bytes scanned"; several: how many
    // files they were, and how many of them could not be read.
    std::string files;
    if (run.inputsGiven != 1) {
        files = " in " + plural(run.inputsScanned, "file", "files");
        if (run.inputsGiven > run.inputsScanned) {
            files += " (" + std::to_string(run.inputsGiven - run.inputsScanned) + " unreadable)";
        }
        files += ",";
    } else {
        files = " in";
    }
    if (run.options.json != nullptr) {
        write_json_summary(run.options.json, run.totals, run.inputsScanned, run.bytesScanned, run_seconds(run));
        return;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", run_seconds(run));
    print_lines(closing_lines(run.totals, plural(run.modelsFound, "model", "models") + " found" + files + " " +
                                              plural(run.bytesScanned, "byte", "bytes") + " scanned, " + time));
}

}  // namespace kesparo
