// The run's report on standard output: for each input how it was read, a
// line for each model found, notes on names, and the summary.
#include "extract/run.h"

namespace kesparo {

namespace {

// The counts stay empty for plain framing, so only framed inputs carry them. A raw image of 10
// sectors, 8 of them Form 1 and 2 Form 2, all with sync, reads "raw CD sectors of 2352 bytes: 10
// sectors, 8 Form 1, 2 Form 2 skipped, 0 without sync".
std::string framing_line(const Image& image) {
    std::string counts;
    if (image.framing != Framing::plain) {
        counts = ": " + plural(image.sectors, "sector", "sectors") + ", " + std::to_string(image.form1Sectors) +
                 " Form 1, " + std::to_string(image.form2Sectors) + " Form 2 skipped";
        if (image.framing == Framing::raw2352) {
            // Shown even when zero, unlike the damaged and trailing counts below, which appear
            // only when there is something to tell.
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

// Where a model lies; which disc file holds it only where the input has
// a file system at all.
std::string place_text(const Place& place, bool fileSystemFound) {
    std::string text = "at 0x" + hex(place.rawOffset, 8);
    if (place.sectored) {
        text += ", sector " + std::to_string(place.sector);
    }
    // The file is tested first, so a model inside one is never labelled as system area or as
    // outside any file.
    if (place.file != nullptr) {
        // The path is cleaned here because report_no_convertible_copy() prints this text without a
        // further pass; report_model() cleans its whole line again, which changes nothing more.
        text += ", " + printable(place.path) + " at 0x" + hex(place.fileOffset, 1);
    } else if (fileSystemFound && place.sectored && place.systemArea) {
        text += ", system area";
    } else if (fileSystemFound && place.sectored) {
        text += ", outside any file";
    }
    return text;
}

// Zero in objectNumber or packet means there is no number to show. Status 3 with object 2 and
// packet 5 gives "stops with status 3 at object 2, packet 5".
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

}  // namespace

// Works on its own copy and swaps each control byte for one underscore, so the length stays the
// same and a line break or escape in a name cannot upset the report. Bytes from 0x80 up pass
// through, which keeps UTF-8 names whole.
std::string printable(std::string text) {
    for (char& c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, count as below 0x20 and be
        // replaced without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        c = u < 0x20 || u == 0x7F ? '_' : c;
    }
    return text;
}

void report_input(const std::string& shown, std::int64_t size, const Image& image, const FileSystem& fileSystem,
                  const InputNotes& unpacked) {
    // The temporary strings behind these c_str() pointers live until the printf statement ends, so
    // they must not be moved into pointers set beforehand.
    std::printf("%s: %s, %s%s\n", printable(shown).c_str(), plural(static_cast<std::uint64_t>(size), "byte", "bytes").c_str(),
                unpacked.how.empty() ? "" : (unpacked.how + ", ").c_str(), framing_line(image).c_str());
    for (const std::string& note : unpacked.notes) {
        std::printf("  %s\n", printable(note).c_str());
    }
    if (fileSystem.found) {
        std::printf("ISO 9660 volume \"%s\", %s\n", fileSystem.volume.c_str(),
                    plural(fileSystem.fileCount, "file", "files").c_str());
    }
    for (const std::string& note : fileSystem.notes) {
        std::printf("  file system: %s\n", printable(note).c_str());
    }
    std::printf("\n");
}

void report_model(const ExtractRun& run, const ModelReport& report) {
    const Model& model = report.model;
    std::string line = report.name.name + " " + place_text(report.place, report.fileSystemFound) + ": " +
                       plural(model.objects, "object", "objects") + ", " + plural(model.points, "point", "points") +
                       ", " + plural(model.packets, "packet", "packets") + ", " +
                       plural(model.end - model.start, "byte", "bytes") + "; " + verdict_text(report.verdict);
    // The status is added whenever a conversion was tried, so a failed one shows here too.
    if (report.converted) {
        line += "; kesparo status " + std::to_string(report.convertedStatus);
    }
    std::printf("%s\n", printable(line).c_str());
    if (!report.name.taken.empty()) {
        std::printf("  note: %s is taken by another file's models in this run; this file's are named %s-OFFSET\n",
                    printable(report.name.taken).c_str(), printable(report.name.head).c_str());
    }
    if (report.name.shortened) {
        std::printf("  note: the name is shortened to keep its files within %llu bytes\n",
                    static_cast<unsigned long long>(run.nameRoom));
    }
}

// describe_model() calls this while naming, before the model's own line. It remembers just the
// last file noted, so a run of models from one file gives one note.
void report_nameless(const DiscFile& file) {
    std::printf("  note: the disc file at sector %llu has no name; its models are named after that sector\n",
                static_cast<unsigned long long>(file.firstSector));
}

// Stands in for the model's usual line: report_and_write_model() returns right after it, with the
// model already counted, and the scan goes on.
void report_no_convertible_copy(const ModelReport& report) {
    std::printf("%s %s: %s, %s; no convertible copy: it would pass the 4 GiB its 32-bit offsets reach\n",
                report.name.name.c_str(), place_text(report.place, report.fileSystemFound).c_str(),
                plural(report.model.objects, "object", "objects").c_str(),
                plural(report.model.end - report.model.start, "byte", "bytes").c_str());
}

void report_unreadable(const std::string& shown, const char* why) {
    std::printf("%s: %s, skipped\n\n", printable(shown).c_str(), why);
}

void report_summary(const ExtractRun& run) {
    // One input: "N models found in B bytes scanned"; several: how many
    // files they were, and how many of them could not be read.
    std::string files;
    // scan_input() takes a repeated file back out of inputsGiven, so one file given twice still
    // gets the single-input wording.
    if (run.inputsGiven != 1) {
        files = " in " + plural(run.inputsScanned, "file", "files");
        // With 5 inputs given and 3 scanned this yields " in 3 files (2 unreadable),".
        if (run.inputsGiven > run.inputsScanned) {
            files += " (" + std::to_string(run.inputsGiven - run.inputsScanned) + " unreadable)";
        }
        files += ",";
    } else {
        files = " in";
    }
    // The bytes are the data length of images scanned to the end, not the sizes of the input
    // files.
    std::printf("%s found%s %s scanned, %.2f s\n", plural(run.modelsFound, "model", "models").c_str(),
                files.c_str(), plural(run.bytesScanned, "byte", "bytes").c_str(), run_seconds(run));
}

}  // namespace kesparo
