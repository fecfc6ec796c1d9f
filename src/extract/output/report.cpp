// The text report's words: every line within 80 columns.
#include "extract/output/output.h"

#include <algorithm>
#include <cinttypes>

namespace kesparo {

namespace {

constexpr std::size_t reportWidth = 80;

// Where the model lies, without the offset its name already gives: the raw
// offset outside the disc's files, the offset in the file inside one.
std::string place_words(const ModelRecord& r) {
    std::string text = r.sectored ? "sector " + std::to_string(r.sector) : "";
    const std::string comma = text.empty() ? "" : ", ";
    switch (file_place(r)) {
    case FilePlace::inFile: text += comma + printable(r.path) + (r.sectored ? "" : " at 0x" + hex(r.fileOffset, 1)); break;
    case FilePlace::systemArea: text += comma + "system area (licence data and logo)"; break;
    case FilePlace::outsideFiles: text += comma + "outside any file"; break;
    case FilePlace::noFileSystem:
    case FilePlace::unsectored: break;
    }
    if (r.memoryAddresses) {
        text += std::string(text.empty() ? "" : ", ") + "memory addresses from " + memory_address(r.tableAddress) +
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
        std::string& line = lines.back();
        if (line.size() + std::char_traits<char>::length(piece.joint) + piece.text.size() <= reportWidth) {
            line += (line.empty() ? "" : piece.joint) + piece.text;
            continue;
        }
        for (const std::string& part : wrapped_text(std::string(indent, ' '), piece.text, indent)) {
            lines.push_back(part);
        }
    }
}

}  // namespace

std::string verdict_text(const Verdict& verdict) {
    if (verdict.status == statusDone) {
        return "converts";
    }
    std::string text = "stops with status " + std::to_string(verdict.status);
    if (verdict.objectNumber != 0) {
        text += " " + stop_place(verdict, true);
    }
    return text;
}

std::string totals_text(const ListingTotals& totals) {
    std::string text;
    for (const auto& [status, count] : totals.byStatus) {
        text += text.empty() ? "" : ", ";
        text += status == statusDone ? std::to_string(count) + (count == 1 ? " converts" : " convert")
                                     : std::to_string(count) + (count == 1 ? " stops" : " stop") + " with status " +
                                           std::to_string(status);
    }
    return text;
}

std::string copies_text(const ListingTotals& totals) {
    if (totals.copies == 0) {
        return "";
    }
    const std::string all = totals.copiesConverting == totals.copies ? "" : " of " + std::to_string(totals.copies);
    return std::to_string(totals.copiesConverting) + all + (totals.copies == 1 ? " copy" : " copies") +
           (totals.copiesConverting == 1 && all.empty() ? " converts" : " convert");
}

std::string framing_text(const Image& image) {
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

std::string volume_text(const FileSystem& fileSystem) {
    const std::string shown = printable(fileSystem.volume);
    return shown.find_first_not_of(' ') == std::string::npos ? "ISO 9660 volume without a name"
                                                              : "ISO 9660 volume \"" + shown + "\"";
}

std::vector<std::string> wrapped_text(const std::string& lead, const std::string& text, std::size_t indent) {
    return wrapped_lines(lead, text, indent, reportWidth, LineStart::keepSpaces);
}

std::vector<std::string> named_text(const std::string& name, const std::string& text) {
    const std::string lead = name + ": ";
    if (lead.size() + std::min(text.find(' '), text.size()) <= reportWidth) {
        return wrapped_text(lead, text, 2);
    }
    std::vector<std::string> lines = wrapped_text("  ", text, 2);
    lines.insert(lines.begin(), name + ":");
    return lines;
}

std::vector<std::string> model_lines(const ModelRecord& r, const std::string& outDir) {
    const std::uint64_t size = r.convertible ? r.copyBytes : r.bytes;
    // The name starts the first line whole, spaces and all, so that a
    // search for it finds its line; the rest follows where it fits.
    std::vector<std::string> lines{r.name};
    lay_out(lines, {{plural(size, "byte", "bytes") + (r.convertible ? " written" : ""), ", "}, {place_words(r), "  "},
                    {count_words(r), "; "}, {verdict_words(r), "; "}}, 2);
    for (const std::string& file : r.written) {
        lines.push_back("    " + outDir + "/" + file);
    }
    // --lwo writes no LightWave file past the object kesparo stops at; the
    // convertible copy is made for kesparo to convert whole.
    if (r.lwo && !r.convertible && r.verdict.status != statusDone) {
        lines.push_back("  note: --convertible writes a copy of it that kesparo converts whole");
    }
    if (r.gltfTooLarge) {
        lines.push_back("  note: no .glb: it would pass the 4 GiB a glTF binary file holds");
    }
    // Which TIMs its textures come from, and the pages no TIM holds.
    for (const std::string& text : r.textureLines) {
        for (const std::string& line : wrapped_text("  ", text, 4)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> tim_lines(const TimRecord& t, const std::string& outDir) {
    const ModelRecord& r = t.where;
    std::vector<std::string> lines{r.name};
    // Places in video memory as words and lines, as a packet's TSB and CBA name them.
    const std::string vram = "video memory (" + std::to_string(t.vramX) + ", " + std::to_string(t.vramY) + ")";
    const std::string clut = t.hasClut ? "CLUT (" + std::to_string(t.clutX) + ", " + std::to_string(t.clutY) + ")"
                                       : "no CLUT";
    lay_out(lines, {{plural(r.bytes, "byte", "bytes"), ", "}, {place_words(r), "  "},
                    {"TIM " + std::to_string(t.bits) + "-bit, " + std::to_string(t.width) + " x " +
                         std::to_string(t.height) + " pixels", "; "},
                    {vram, "; "}, {clut, "; "}}, 2);
    for (const std::string& file : r.written) {
        lines.push_back("    " + outDir + "/" + file);
    }
    return lines;
}

std::vector<std::string> input_lines(const char* input, std::int64_t size, const std::string& how, const Image& image,
                                     const FileSystem& fileSystem) {
    std::vector<std::string> lines =
        named_text(input, plural(static_cast<std::uint64_t>(size), "byte", "bytes") + ", " +
                              (how.empty() ? "" : how + ", ") + framing_text(image));
    if (fileSystem.found) {
        lines.push_back(volume_text(fileSystem) + ", " + plural(fileSystem.fileCount, "file", "files"));
    }
    for (const std::string& note : fileSystem.notes) {
        for (const std::string& line : wrapped_text("  file system: ", printable(note), 4)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> closing_lines(const ListingTotals& totals, const std::string& count) {
    const std::string copies = copies_text(totals);
    std::vector<std::string> lines = wrapped_text(
        "", totals.models > 0 ? count + ": " + totals_text(totals) + (copies.empty() ? "" : "; " + copies) : count, 2);
    auto add = [&lines](const std::string& text) {
        for (const std::string& line : wrapped_text("", text, 0)) {
            lines.push_back(line);
        }
    };
    if (totals.anySystemArea) {
        add("The system area (sectors 0 to 15) is where every PlayStation disc keeps its licence data and logo.");
    }
    // Only where every model came from a disc: a RAM dump's models say the
    // disc's files are packed, not that nothing was found.
    if (totals.fileSystems > 0 && totals.inFiles == 0 && totals.withoutFileSystem == 0) {
        add("No model lies in the disc's files. Packed or compressed files cannot be searched: a RAM dump taken "
            "while the game runs holds its models unpacked, and kesparo-extract reads it.");
    }
    return lines;
}

}  // namespace kesparo
