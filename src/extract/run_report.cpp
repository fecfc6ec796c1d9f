// The run's report on standard output: for each input how it was read, a
// line for each model found, notes on names, and the summary.
#include "extract/run.h"

namespace kesparo {

namespace {

// Names and notes go through "%s" as data, never as the format itself, so a percent sign in a file
// name prints as it is.
void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

void report_json_input(const ExtractRun& run, const std::string& shown, std::int64_t size, const std::string& how,
                       const Image* image, const FileSystem* fileSystem, const std::vector<std::string>& notes) {
    // Standard output is standard error while JSON Lines are written.
    for (const std::string& note : notes) {
        // Only the printed copy goes through printable(); the record written below gets the name
        // and the notes unchanged.
        print_lines(named_text(printable(shown), printable(note)));
    }
    write_json_input(run.options.json, shown, size, how, image, fileSystem, notes);
}

void report_input(ExtractRun& run, const std::string& shown, std::int64_t size, const Image& image,
                  const FileSystem& fileSystem, const InputNotes& unpacked) {
    // Counted before the two forms of the report part, so that the totals agree with and without
    // JSON.
    run.totals.fileSystems += fileSystem.found ? 1 : 0;
    if (run.options.json != nullptr) {
        std::vector<std::string> notes;
        // The record has one list for notes from both sources, so those of the file system are
        // marked by a prefix and come first. The text form needs no prefix, as input_lines() is
        // handed the file system itself.
        for (const std::string& note : fileSystem.notes) {
            notes.push_back("file system: " + note);
        }
        notes.insert(notes.end(), unpacked.notes.begin(), unpacked.notes.end());
        report_json_input(run, shown, size, unpacked.how, &image, &fileSystem, notes);
        return;
    }
    print_lines(input_lines(printable(shown).c_str(), size, unpacked.how, image, fileSystem));
    for (const std::string& note : unpacked.notes) {
        print_lines(wrapped_text("  ", printable(note), 4));
    }
    std::printf("\n");
}

// Adds the model to run.totals but leaves run.modelsFound, which the closing text line reads, as
// it is: the caller has to keep that count in step.
void report_model(ExtractRun& run, const ModelRecord& record) {
    count_model(run.totals, record);
    if (run.options.json != nullptr) {
        write_json_model(run.options.json, record);
    }
    // The JSON object above takes the record's own strings, so the names made printable go into a
    // copy. The copy is made in both modes because the note on a taken name below uses it with
    // JSON too.
    ModelRecord shown = record;
    shown.name = printable(record.name);
    shown.path = printable(record.path);
    for (std::string& file : shown.written) {
        file = printable(file);
    }
    if (run.options.json == nullptr) {
        print_lines(model_lines(shown, printable(run.outDir)));
    }
    // The notes on names go on standard error with JSON, as every note.
    if (!record.wantedName.empty()) {
        print_lines(wrapped_text("  note: ", printable(record.wantedName) + " is taken by another file's models "
                                             "in this run; this file's are named like " + shown.name, 4));
    }
    if (record.shortened) {
        std::printf("  note: the name is shortened to keep its files within %llu bytes\n",
                    static_cast<unsigned long long>(run.names.nameRoom));
    }
}

// Works as report_model() does, with the names under record.where. The total is raised directly
// here, and run.timsFound, which decides whether the summary mentions TIMs, is again left to the
// caller.
void report_tim(ExtractRun& run, const TimRecord& record) {
    ++run.totals.tims;
    if (run.options.json != nullptr) {
        write_json_tim(run.options.json, record);
    }
    TimRecord shown = record;
    shown.where.name = printable(record.where.name);
    shown.where.path = printable(record.where.path);
    for (std::string& file : shown.where.written) {
        file = printable(file);
    }
    if (run.options.json == nullptr) {
        print_lines(tim_lines(shown, printable(run.outDir)));
    }
    if (!record.where.wantedName.empty()) {
        print_lines(wrapped_text("  note: ", printable(record.where.wantedName) + " is taken by another file's models "
                                             "in this run; this file's are named like " + shown.where.name, 4));
    }
    if (record.where.shortened) {
        std::printf("  note: the name is shortened to keep its files within %llu bytes\n",
                    static_cast<unsigned long long>(run.names.nameRoom));
    }
}

// Prints on every call and remembers nothing; InputScan::namelessNoted is where the scan keeps the
// last file noted.
void report_nameless(const DiscFile& file) {
    print_lines(wrapped_text("  note: ", "the disc file at sector " + std::to_string(file.firstSector) +
                                             " has no name; its models are named after that sector", 4));
}

namespace {

// The switch has no default, so that a compiler can warn when a new kind is added; undefined falls
// out to the last return.
const char* packet_kind_words(PacketKind kind) {
    switch (kind) {
    case PacketKind::quadrilateral: return "a quadrilateral";
    case PacketKind::triangle: return "a triangle";
    case PacketKind::line: return "a line";
    case PacketKind::sprite: return "a sprite";
    case PacketKind::undefined: break;
    }
    return "no primitive";
}

// What a refused packet's own bytes say against the rule.
std::string packet_fault_words(const LengthPacket& packet) {
    // Each phrase continues the sentence refusal_note() begins with "object N's packet M (...)",
    // so it starts with a verb and has no full stop. A length of 3 against a layout of 4 words
    // gives "says 3 words where its layout has 4".
    switch (packet.fault) {
    case LengthFault::noPrimitive: return "is no primitive a model holds";
    case LengthFault::flagBits: return "sets flag bits above bit 2";
    case LengthFault::wrongLength:
        return "says " + plural(packet.header.inLength, "word", "words") + " where its layout has " +
               std::to_string(packet.layout.words);
    case LengthFault::pastEnd: return "runs past the end of the data";
    case LengthFault::none: break;
    }
    return "";
}

}  // namespace

// Refusal's value and limit change meaning with the rule: entries of the table, a count and its
// maximum, a byte position and the data's length, or a vertex index and the object's vertex count.
// A new rule has to be worded to match what its check stores there.
std::string refusal_note(const Refusal& refusal) {
    const std::string object = "object " + std::to_string(refusal.object);
    std::string why;
    switch (refusal.rule) {
    case RefusedBy::tablePastEnd:
        why = "its object table of " + plural(refusal.value, "entry", "entries") + " runs past the end of the data";
        break;
    // For flags 1, table_of_mapped() works out the table's address from the lowest block that
    // holds something. The table must not start below 0x80000000, and every such block must start
    // below 0x80800000.
    case RefusedBy::noTableAddress:
        why = "its blocks are memory addresses (flags 1), and no place in main memory for its object table fits "
              "them";
        break;
    // A count equal to the limit still passes, as object_valid() refuses only what is above it.
    case RefusedBy::tooMany:
        why = object + "'s " + refusal.block + " block holds " + std::to_string(refusal.value) + ", past the " +
              std::to_string(refusal.limit) + " a model may hold";
        break;
    // For packets, block_inside() is asked about the block's start alone, since their length is
    // known only by walking them. A packet list that starts inside the data and runs out of it is
    // therefore a bad packet, with the fault pastEnd.
    case RefusedBy::blockPastEnd:
        why = object + "'s " + refusal.block + " block, at byte " + std::to_string(refusal.value) +
              ", runs past the end of the data (" + plural(refusal.limit, "byte", "bytes") + ")";
        break;
    // The braces give the reference below its own scope; without them the later case labels would
    // jump past its initialization, which C++ does not allow.
    case RefusedBy::badPacket: {
        const PrimitiveHeader& header = refusal.packetAt.header;
        why = object + "'s packet " + std::to_string(refusal.packet) + " (" +
              packet_kind_words(refusal.packetAt.layout.kind) + ", mode " + "0x" + hex(header.mode, 2) + " flag " +
              "0x" + hex(header.flag, 2) + ") " + packet_fault_words(refusal.packetAt) +
              "; packets are walked by their own lengths, as real files lay them out";
        break;
    }
    // Vertices count from 0: an object with 8 of them has 0 to 7, so a packet naming vertex 8 of
    // its 8 is refused.
    case RefusedBy::vertexPastBlock:
        why = object + "'s packet " + std::to_string(refusal.packet) + " names vertex " +
              std::to_string(refusal.value) + " of its " + std::to_string(refusal.limit);
        break;
    // An object without packets is allowed as long as another has some, so this rule is about the
    // whole model and names no object.
    case RefusedBy::noPackets: why = "no object holds a packet"; break;
    // check_model() comes to this test after every object has passed its own, so no object or
    // packet is named here either.
    case RefusedBy::coversAnother:
        why = "its table or blocks run over the header of another model, so it is taken for a cut copy";
        break;
    case RefusedBy::shiftDisagrees:
        why = "its blocks are memory addresses (flags 1), and the place in main memory they give its object table "
              "is not where the input's other models saved from memory put their tables";
        break;
    case RefusedBy::none: break;
    }
    return "note: the data starts with a TMD header, but by kesparo-extract's rule no model starts there: " + why;
}

// The size runs from the header to the furthest end of the table and blocks, so gaps between
// blocks count in it.
void report_no_convertible_copy(const ModelReport& report) {
    print_lines(wrapped_text(printable(report.name.name) + ", ",
                             plural(report.model.end - report.model.start, "byte", "bytes") + "; " +
                                 plural(report.model.objects, "object", "objects") +
                                 "; no convertible copy: it would pass the 4 GiB its 32-bit offsets reach",
                             2));
}

// Changes no counter, as run is const: the summary finds the unreadable files as inputsGiven less
// inputsScanned, which the caller keeps. The printed note appears with JSON too, beside the
// record.
void report_unreadable(const ExtractRun& run, const std::string& shown, const char* why) {
    // `why` may name files too (an unpacking command, a sheet's file).
    const std::string note = std::string(why) + ", skipped";
    print_lines(named_text(printable(shown), printable(note)));
    std::printf("\n");
    if (run.options.json != nullptr) {
        write_json_skipped(run.options.json, shown, note);
    }
}

void report_summary(const ExtractRun& run) {
    // One input: "N models found in B bytes scanned"; several: how many
    // files they were, and how many of them could not be read.
    std::string files;
    // With 5 files given and 4 read, the line becomes "3 models found in 4 files (1 unreadable),
    // 900 bytes scanned"; with one file given, "3 models found in 900 bytes scanned". A run that
    // met no file takes the first form, with 0 files.
    if (run.inputsGiven != 1) {
        files = " in " + plural(run.inputsScanned, "file", "files");
        // The counts are unsigned, so the test also keeps the subtraction below from wrapping
        // round.
        if (run.inputsGiven > run.inputsScanned) {
            files += " (" + std::to_string(run.inputsGiven - run.inputsScanned) + " unreadable)";
        }
        files += ",";
    } else {
        files = " in";
    }
    if (run.options.json != nullptr) {
        const std::vector<std::string> pages = run.options.gallery ? gallery_pages(run.gallery) : std::vector<std::string>{};
        write_json_summary(run.options.json, run.totals, run.options.convertible, run.inputsScanned, run.bytesScanned,
                           run_seconds(run), pages);
        return;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", run_seconds(run));
    // The TIMs are counted only where there are any, so that a run
    // without one closes as it always has.
    const std::string tims = run.timsFound == 0 ? "" : " and " + plural(run.timsFound, "TIM", "TIMs");
    print_lines(closing_lines(run.totals, plural(run.modelsFound, "model", "models") + tims + " found" + files + " " +
                                              plural(run.bytesScanned, "byte", "bytes") + " scanned, " + time));
}

}  // namespace kesparo
