// The listing's words: the text report's lines and the JSON objects, both
// from one record per model.
#include "extract/listing.h"

#include "extract/run.h"

#include <cinttypes>

namespace kesparo {

namespace {

// Turns what a run found about a model into one flat ModelRecord, then words that record as report
// lines or as a JSON object. model_record fills the record from the run and the model's report,
// and count_model adds it to the totals; the text and JSON writers read just those two, so both
// outputs agree. The totals must be complete before closing_lines or write_json_summary reads
// them, and count_model leaves their fileSystems count alone, so that one has to be set elsewhere.
// Text longer than a line goes through wrapped_text, and strings bound for JSON go through
// json_string.
constexpr std::size_t reportWidth = 80;

// An address in the console's memory, as its debuggers show one.
std::string upper_hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, value);
    return text;
}

// Where the model lies, without the offset its name already gives: the raw
// offset outside the disc's files, the offset in the file inside one.
std::string place_words(const ModelRecord& r) {
    // An empty text means nothing stands before the next part, which is what decides on the comma.
    std::string text = r.sectored ? "sector " + std::to_string(r.sector) : "";
    const std::string comma = text.empty() ? "" : ", ";
    // Being in a file takes precedence over the system area. The offset is added for input without
    // sectors, where no sector number helps to find the model.
    if (r.inFile) {
        text += comma + printable(r.path) + (r.sectored ? "" : " at 0x" + hex(r.fileOffset, 1));
    } else if (r.sectored && r.systemArea) {
        text += comma + "system area (licence data and logo)";
    } else if (r.sectored && r.fileSystem) {
        // Said only where a file system was found; otherwise the sector number stands alone, as
        // nothing is known of files.
        text += comma + "outside any file";
    }
    if (r.memoryAddresses) {
        text += (text.empty() ? "" : ", ") + std::string("memory addresses from 0x") + upper_hex(r.tableAddress) +
                ", relocated";
    }
    return text;
}

std::string count_words(const ModelRecord& r) {
    return plural(r.objects, "object", "objects") + ", " + plural(r.points, "point", "points") + ", " +
           plural(r.packets, "packet", "packets");
}

// The verdicts: kesparo's on the model, the copy's with --convertible, and
// kesparo's status for the written file with --lwo.
std::string verdict_words(const ModelRecord& r) {
    std::string text = verdict_text(r.verdict);
    if (r.convertible) {
        text += std::string("; the copy ") + (r.copyVerdict.status == statusDone ? "converts" : verdict_text(r.copyVerdict));
    }
    // kesparo's status for the file written is its verdict, unless the
    // file system had a say.
    const int written = r.convertible ? r.copyVerdict.status : r.verdict.status;
    // The number to compare with is the verdict on the file that was written, so the copy's when
    // there is one. An equal status would repeat what the text already says.
    if (r.lwo && r.lwoStatus != written) {
        text += "; kesparo status " + std::to_string(r.lwoStatus);
    }
    return text;
}

struct Piece {
    std::string text;
    const char* joint;  // before it, when it shares a line
};

// Pieces laid out in lines of at most 80 columns, each on the line at hand
// where it fits, else on the next, indented; an empty piece is left out.
void lay_out(std::vector<std::string>& lines, const std::vector<Piece>& pieces, std::size_t indent) {
    for (const Piece& piece : pieces) {
        if (piece.text.empty()) {
            continue;
        }
        // The caller must pass at least one line, even an empty one. The reference is not used
        // after the push_back below, which may move the strings.
        std::string& line = lines.back();
        // With 50 columns used and a joint of 2, a piece of 28 still fits (80), while one of 29
        // starts a new line.
        if (line.size() + std::char_traits<char>::length(piece.joint) + piece.text.size() <= reportWidth) {
            line += (line.empty() ? "" : piece.joint) + piece.text;
            continue;
        }
        // A piece wider than a line is broken here over several, and the next piece then tries to
        // join the last of them.
        for (const std::string& part : wrapped_text(std::string(indent, ' '), piece.text, indent)) {
            lines.push_back(part);
        }
    }
}

// The length of a valid UTF-8 sequence starting at `at`, or 0.
std::size_t utf8_length(const std::string& s, std::size_t at) {
    // Meant for bytes from 0x80 up: json_string handles ASCII itself, and an ASCII byte here gives
    // 0.
    const unsigned char c = static_cast<unsigned char>(s[at]);
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Rejects stray continuation bytes (0x80 to 0xBF) and the leads 0xC0 and 0xC1, which could
    // only begin overlong forms. The size test must come before s[at + 1] is read.
    if (c < 0xC2 || c > 0xF4 || at + length > s.size()) {
        return 0;
    }
    const unsigned char second = static_cast<unsigned char>(s[at + 1]);
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    // For example ED A0 80 would be the surrogate U+D800; its second byte A0 is above 9F, so it is
    // refused.
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// null keeps "does not apply" apart from a real 0, such as sector 0.
std::string json_number_or_null(bool present, std::uint64_t value) {
    return present ? std::to_string(value) : "null";
}

// "status": ..., with "stopObject" and "stopPacket" where it stops.
std::string json_verdict(const char* key, const Verdict& verdict) {
    std::string text = std::string("\"") + key + "\":" + std::to_string(verdict.status);
    if (verdict.status != statusDone) {
        // The key's first letter picks the prefix: "status" gives stopObject, "convertibleStatus"
        // gives convertibleStopObject. Both verdicts can thus stand in one object without clashing
        // keys, and a new key must respect this test.
        text += std::string(",\"") + (key[0] == 's' ? "stop" : "convertibleStop") + "Object\":" +
                std::to_string(verdict.objectNumber);
        text += std::string(",\"") + (key[0] == 's' ? "stop" : "convertibleStop") + "Packet\":" +
                std::to_string(verdict.packet);
    }
    return text;
}

// The files written for a model: its file, the LightWave files kesparo
// wrote of it (every object before the one it stops at), its picture.
std::vector<std::string> written_files(const ExtractRun& run, const ModelReport& report) {
    std::vector<std::string> files;
    if (!run.writing) {
        return files;
    }
    files.push_back(report.name.name);
    // kesparo writes every object before the one it stops at; where the
    // file system stopped it instead, which files it wrote is not known.
    const Verdict& v = report.verdict;
    // This is the verdict on the written file, not the model's own, because the LightWave files
    // were made from the written file.
    if (report.converted && (report.convertedStatus == v.status || report.convertedStatus == statusDeleteFailed)) {
        // A stop at object 3 means files for objects 1 and 2. Object number 0 gives none; without
        // that test the unsigned subtraction would wrap to a huge count.
        const std::uint32_t objects = v.status == statusDone ? report.model.objects : v.objectNumber > 0 ? v.objectNumber - 1 : 0;
        for (std::uint32_t k = 1; k <= objects; ++k) {
            char number[16];
            // Padded to at least three digits, so object 7 gives "_007.lwo"; the longest 32-bit
            // number, ten digits, still fits the buffer.
            std::snprintf(number, sizeof number, "%03u", k);
            files.push_back(report.name.stem + "_" + number + ".lwo");
        }
    }
    if (run.options.gallery) {
        files.push_back(report.name.stem + ".svg");
    }
    return files;
}

}  // namespace

ModelRecord model_record(const ExtractRun& run, const std::string& input, const ModelReport& report, const Verdict& own) {
    ModelRecord r{};
    const Place& place = report.place;
    r.name = report.name.name;
    r.wantedName = report.name.wanted;
    r.shortened = report.name.shortened;
    r.input = input;
    r.rawOffset = place.rawOffset;
    r.sectored = place.sectored;
    r.sector = place.sector;
    r.fileSystem = report.fileSystemFound;
    // A null file pointer is the mark of a model outside the disc's files; the path is then left
    // empty.
    r.inFile = place.file != nullptr;
    r.path = place.file != nullptr ? place.path : "";
    r.fileOffset = place.fileOffset;
    // The first sectors count as a system area only where a file system was found.
    r.systemArea = report.fileSystemFound && place.systemArea;
    r.bytes = report.model.end - report.model.start;
    r.objects = report.model.objects;
    r.points = report.model.points;
    r.packets = report.model.packets;
    r.memoryAddresses = report.model.mapped;
    r.tableAddress = report.model.tableAddress;
    r.verdict = own;
    r.convertible = run.options.convertible;
    // Filled in with or without a copy, so readers must check convertible before they use
    // copyVerdict or copyBytes.
    r.copyVerdict = report.verdict;
    r.copyBytes = report.writtenBytes;
    r.lwo = report.converted;
    r.lwoStatus = report.convertedStatus;
    r.written = written_files(run, report);
    return r;
}

void count_model(ListingTotals& totals, const ModelRecord& record) {
    ++totals.models;
    // The map makes a missing status start at 0, so a status has an entry only once a model has
    // had it.
    ++totals.byStatus[record.verdict.status];
    totals.copiesConverting += record.convertible && record.copyVerdict.status == statusDone ? 1 : 0;
    totals.inFiles += record.inFile ? 1 : 0;
    // Once set, the flag stays set. The same condition decides "systemArea" in the model's JSON.
    totals.anySystemArea = totals.anySystemArea || (record.sectored && record.systemArea && !record.inFile);
}

// An object or packet number of 0 is left out, so a stop tied to no object reads just "stops with
// status 6".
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

std::string totals_text(const ListingTotals& totals) {
    std::string text;
    // The map runs in rising order of status. Three models that convert and one that stops might
    // read "3 convert, 1 stops with status 6". With no models the text is empty.
    for (const auto& [status, count] : totals.byStatus) {
        text += text.empty() ? "" : ", ";
        text += status == statusDone ? std::to_string(count) + (count == 1 ? " converts" : " convert")
                                     : std::to_string(count) + (count == 1 ? " stops" : " stop") + " with status " +
                                           std::to_string(status);
    }
    return text;
}

std::string framing_text(const Image& image) {
    std::string counts;
    if (image.framing != Framing::plain) {
        counts = ": " + plural(image.sectors, "sector", "sectors") + ", " + std::to_string(image.form1Sectors) +
                 " Form 1, " + std::to_string(image.form2Sectors) + " Form 2 skipped";
        // Sectors of 2336 bytes carry no sync at all, so a count of missing ones would say nothing
        // there.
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

std::string volume_text(const FileSystem& fileSystem) {
    const std::string shown = printable(fileSystem.volume);
    // Covers both an empty name and one of spaces alone, as ISO 9660 pads the volume name with
    // spaces.
    return shown.find_first_not_of(' ') == std::string::npos ? "ISO 9660 volume without a name"
                                                              : "ISO 9660 volume \"" + shown + "\"";
}

std::vector<std::string> wrapped_text(const std::string& lead, const std::string& text, std::size_t indent) {
    std::vector<std::string> lines{lead};
    // True while the current line holds only its lead or indent: the next word then goes in
    // without a space and without a width test, so a word wider than a line stays whole.
    bool fresh = true;
    // The bound includes text.size(), so empty text still makes one pass and gives the lead alone.
    // For "ab cd", at goes 0, 3, 6 and the loop ends, since the last word's end is taken as 5.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        // The 1 is the space before the word: 74 columns and a word of 5 make exactly 80 and stay
        // together.
        if (!fresh && lines.back().size() + 1 + word.size() > reportWidth) {
            lines.push_back(std::string(indent, ' '));
            fresh = true;
        }
        lines.back() += (fresh ? "" : " ") + word;
        fresh = false;
    }
    return lines;
}

std::vector<std::string> model_lines(const ModelRecord& r, const std::string& outDir) {
    const std::uint64_t size = r.convertible ? r.copyBytes : r.bytes;
    // lay_out appends to the last line, so it needs this empty one to start from.
    std::vector<std::string> lines{""};
    lay_out(lines, {{r.name + ", " + plural(size, "byte", "bytes") + (r.convertible ? " written" : ""), ""},
                    {place_words(r), "  "}, {count_words(r), "; "}, {verdict_words(r), "; "}}, 2);
    if (lines.front().empty()) {
        lines.erase(lines.begin());  // a name too long to share its line
    }
    // Each file gets a line of its own that is not wrapped, so its path stays in one piece.
    for (const std::string& file : r.written) {
        lines.push_back("    " + outDir + "/" + file);
    }
    return lines;
}

std::vector<std::string> input_lines(const char* input, std::int64_t size, const std::string& how, const Image& image,
                                     const FileSystem& fileSystem) {
    std::vector<std::string> lines = wrapped_text(std::string(input) + ": ",
                                                  plural(static_cast<std::uint64_t>(size), "byte", "bytes") + ", " +
                                                      (how.empty() ? "" : how + ", ") + framing_text(image), 2);
    if (fileSystem.found) {
        lines.push_back(volume_text(fileSystem) + ", " + plural(fileSystem.fileCount, "file", "files"));
    }
    for (const std::string& note : fileSystem.notes) {
        // Notes pass through printable before wrapping, so widths are measured on the text as
        // shown.
        for (const std::string& line : wrapped_text("  file system: ", printable(note), 4)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> closing_lines(const ListingTotals& totals, const std::string& count) {
    // Without models totals_text is empty, and the colon would have nothing after it.
    std::vector<std::string> lines = wrapped_text("", totals.models > 0 ? count + ": " + totals_text(totals) : count, 2);
    auto add = [&lines](const std::string& text) {
        for (const std::string& line : wrapped_text("", text, 0)) {
            lines.push_back(line);
        }
    };
    if (totals.anySystemArea) {
        add("The system area (sectors 0 to 15) is where every PlayStation disc keeps its licence data and logo.");
    }
    // Needs a disc file system to speak of: a RAM dump or packed file alone does not bring up this
    // advice.
    if (totals.fileSystems > 0 && totals.inFiles == 0) {
        add("No model lies in the disc's files. Packed or compressed files cannot be searched: a RAM dump taken "
            "while the game runs holds its models unpacked, and kesparo-extract reads it.");
    }
    return lines;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A length of 0 marks a byte that begins no valid sequence.
        std::size_t length = c < 0x80 ? 1 : utf8_length(text, at);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
            length = 1;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

void write_json_model(std::FILE* out, const ModelRecord& r) {
    std::string line = "{\"name\":" + json_string(r.name) + ",\"input\":" + json_string(r.input) +
                       ",\"rawOffset\":" + std::to_string(r.rawOffset) +
                       ",\"sector\":" + json_number_or_null(r.sectored, r.sector) +
                       ",\"path\":" + (r.inFile ? json_string(r.path) : "null") +
                       ",\"fileOffset\":" + json_number_or_null(r.inFile, r.fileOffset) +
                       ",\"systemArea\":" + (r.sectored && r.systemArea && !r.inFile ? "true" : "false") +
                       ",\"bytes\":" + std::to_string(r.bytes) + ",\"objects\":" + std::to_string(r.objects) +
                       ",\"points\":" + std::to_string(r.points) + ",\"packets\":" + std::to_string(r.packets) +
                       ",\"memoryAddresses\":" + (r.memoryAddresses ? "true" : "false") + "," +
                       json_verdict("status", r.verdict);
    // These keys are absent, not null, when the option behind them did not apply.
    if (r.convertible) {
        line += ",\"convertibleBytes\":" + std::to_string(r.copyBytes) + "," + json_verdict("convertibleStatus", r.copyVerdict);
    }
    if (r.lwo) {
        line += ",\"lwoStatus\":" + std::to_string(r.lwoStatus);
    }
    line += ",\"written\":[";
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += json_string(r.written[i]);
    }
    // The line is passed as an argument, not as the format, so a % in a name is harmless.
    // json_string escapes line breaks, which keeps one object to one line as JSON Lines needs.
    std::fprintf(out, "%s]}\n", line.c_str());
}

void write_json_summary(std::FILE* out, const ListingTotals& totals, std::uint64_t inputs, std::uint64_t bytesScanned,
                        double seconds) {
    std::string statuses;
    for (const auto& [status, count] : totals.byStatus) {
        // JSON keys must be strings, so the status numbers are quoted: "6":1.
        statuses += statuses.empty() ? "\"" : ",\"";
        statuses += std::to_string(status) + "\":" + std::to_string(count);
    }
    // The lookup is guarded because at() throws when no model converted. count_model raises models
    // together with one status count, so models minus converting cannot go below 0.
    const std::uint64_t converting = totals.byStatus.count(statusDone) != 0 ? totals.byStatus.at(statusDone) : 0;
    std::fprintf(out,
                 "{\"summary\":{\"models\":%" PRIu64 ",\"converting\":%" PRIu64 ",\"stopping\":%" PRIu64
                 ",\"byStatus\":{%s},\"convertibleConverting\":%" PRIu64 ",\"inputs\":%" PRIu64
                 ",\"bytesScanned\":%" PRIu64 ",\"seconds\":%.3f}}\n",
                 totals.models, converting, totals.models - converting, statuses.c_str(), totals.copiesConverting,
                 inputs, bytesScanned, seconds);
}

}  // namespace kesparo
