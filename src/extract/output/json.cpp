// JSON Lines: one object per model and a summary last, every string UTF-8.
#include "extract/output/output.h"

#include <cinttypes>

namespace kesparo {

namespace {

// Both arguments are worked out before the call, even when present is false. A value read through
// a pointer that may be null therefore needs its own guard at the call, as in json_input.
std::string json_number_or_null(bool present, std::uint64_t value) {
    return present ? std::to_string(value) : "null";
}

// "status": ..., with "stopObject" and "stopPacket" where it stops.
std::string json_verdict(const char* key, const Verdict& verdict) {
    // The status goes out as a bare number. The two stop fields exist only when it is not
    // statusDone, so a reader must take their absence as "ran to the end".
    std::string text = std::string("\"") + key + "\":" + std::to_string(verdict.status);
    if (verdict.status != statusDone) {
        // The key's first letter picks the prefix: "status" gives stopObject and stopPacket,
        // "convertibleStatus" gives convertibleStopObject and convertibleStopPacket. Both verdicts
        // can stand in one model record, so their stop fields must not share names; another key
        // starting with "s" would reuse the first pair.
        text += std::string(",\"") + (key[0] == 's' ? "stop" : "convertibleStop") + "Object\":" +
                std::to_string(verdict.objectNumber);
        text += std::string(",\"") + (key[0] == 's' ? "stop" : "convertibleStop") + "Packet\":" +
                std::to_string(verdict.packet);
    }
    return text;
}

// An empty list gives "[]", never null. Each text is escaped and quoted by json_string, so callers
// pass it raw.
std::string json_strings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            list += ',';
        }
        list += json_string(texts[i]);
    }
    return list + "]";
}

const char* framing_name(Framing framing) {
    switch (framing) {
    case Framing::raw2352: return "raw2352";
    case Framing::mode2: return "mode2";
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumerators. With no default label, compilers can warn when a new framing is not handled
    // here.
    case Framing::plain: break;
    }
    return "plain";
}

}  // namespace

// Returns the text with its surrounding quotes, so callers add none. Escaping every control byte
// also keeps a record on one line, and keeps out the zero byte that would end a %s early in the
// writers below.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // Zero here means that no UTF-8 character begins at this byte.
        std::size_t length = utf8_character_length(text, at);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
            // Exactly one byte was consumed. Without this a length of 0 would leave the loop on
            // the same byte for good.
            length = 1;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

namespace {

// A texture page and its CLUT as video-memory positions: the page's x, y
// and bits, the CLUT's x and y (null for a 15-bit page, which reads none).
std::string json_page_and_clut(const TextureSource& t) {
    // Returns bare fields without enclosing braces, because json_textures adds "from" and "over"
    // to the same object.
    return "\"page\":{\"x\":" + std::to_string(t.page.x) + ",\"y\":" + std::to_string(t.page.y) +
           ",\"bits\":" + std::to_string(t.page.bits) + "},\"clut\":" +
           (t.hasClut ? "{\"x\":" + std::to_string(t.clutX) + ",\"y\":" + std::to_string(t.clutY) + "}"
                      : std::string("null"));
}

// "textures": each pair a TIM covers, with the TIMs chosen and passed
// over; "missingTextures": each pair none covers.
std::string json_textures(const std::vector<TextureSource>& textures) {
    std::string covered;
    std::string missing;
    for (const TextureSource& t : textures) {
        // One pass fills both lists, so each keeps the order of the input.
        std::string& list = t.covered ? covered : missing;
        // The comma depends on the chosen list, not on the loop position: the first missing pair
        // may come after several covered ones and still opens its list without a comma.
        list.append(list.empty() ? "{" : ",{");
        list.append(json_page_and_clut(t));
        if (t.covered) {
            list.append(",\"from\":");
            list.append(json_strings(t.from));
            list.append(",\"over\":");
            list.append(json_strings(t.over));
        }
        list.append("}");
    }
    // Starts with a comma because it is appended after other fields. Both arrays are present even
    // when empty.
    return ",\"textures\":[" + covered + "],\"missingTextures\":[" + missing + "]";
}

}  // namespace

void write_json_model(std::FILE* out, const ModelRecord& r) {
    // A model is the one record whose fields stand at the top level; the others are wrapped in
    // "tim", "input" or "summary", which tells a reader the kinds apart. The hash is quoted hex
    // because many JSON readers hold numbers as doubles, which are not exact for every integer
    // above 2^53.
    std::string line = "{\"name\":" + json_string(r.name) + ",\"input\":" + json_string(r.input) +
                       ",\"rawOffset\":" + std::to_string(r.rawOffset) +
                       ",\"sector\":" + json_number_or_null(r.sectored, r.sector) +
                       ",\"path\":" + (r.inFile ? json_string(r.path) : "null") +
                       ",\"fileOffset\":" + json_number_or_null(r.inFile, r.fileOffset) +
                       ",\"systemArea\":" + (file_place(r) == FilePlace::systemArea ? "true" : "false") +
                       ",\"bytes\":" + std::to_string(r.bytes) + ",\"objects\":" + std::to_string(r.objects) +
                       ",\"points\":" + std::to_string(r.points) + ",\"packets\":" + std::to_string(r.packets) +
                       ",\"memoryAddresses\":" + (r.memoryAddresses ? "true" : "false") +
                       ",\"tableAddress\":" + json_number_or_null(r.memoryAddresses, r.tableAddress) +
                       ",\"contentHash\":\"" + hex(r.contentHash, 16) + "\"," + json_verdict("status", r.verdict);
    // A verdict not asked for is null, so that every record has every key.
    line += r.convertible ? ",\"convertibleBytes\":" + std::to_string(r.copyBytes) + "," +
                                json_verdict("convertibleStatus", r.copyVerdict)
                          : std::string(",\"convertibleBytes\":null,\"convertibleStatus\":null");
    line += ",\"lwoStatus\":" + (r.lwo ? std::to_string(r.lwoStatus) : std::string("null"));
    // Unlike the fields above, which turn null, the texture keys are left out altogether when this
    // flag is off.
    if (r.textured) {
        line += json_textures(r.textures);
    }
    // The line is passed as an argument, not as the format, so a "%" in a file name is printed as
    // it stands.
    std::fprintf(out, "%s,\"written\":%s}\n", line.c_str(), json_strings(r.written).c_str());
}

void write_json_tim(std::FILE* out, const TimRecord& t) {
    const ModelRecord& r = t.where;
    const std::string line =
        "{\"tim\":{\"name\":" + json_string(r.name) + ",\"input\":" + json_string(r.input) +
        ",\"rawOffset\":" + std::to_string(r.rawOffset) + ",\"sector\":" + json_number_or_null(r.sectored, r.sector) +
        ",\"path\":" + (r.inFile ? json_string(r.path) : "null") +
        ",\"fileOffset\":" + json_number_or_null(r.inFile, r.fileOffset) +
        ",\"systemArea\":" + (file_place(r) == FilePlace::systemArea ? "true" : "false") +
        ",\"bytes\":" + std::to_string(r.bytes) + ",\"bits\":" + std::to_string(t.bits) +
        ",\"width\":" + std::to_string(t.width) + ",\"height\":" + std::to_string(t.height) +
        ",\"vramX\":" + std::to_string(t.vramX) + ",\"vramY\":" + std::to_string(t.vramY) +
        ",\"clutX\":" + json_number_or_null(t.hasClut, t.clutX) + ",\"clutY\":" + json_number_or_null(t.hasClut, t.clutY) +
        ",\"contentHash\":\"" + hex(r.contentHash, 16) + "\"";
    // The first brace closes "tim", the second the record.
    std::fprintf(out, "%s,\"written\":%s}}\n", line.c_str(), json_strings(r.written).c_str());
}

namespace {

// An input record's fields, without its closing braces.
std::string json_input(const std::string& name, std::int64_t size, const std::string& how, const Image* image,
                       const FileSystem* fileSystem, const std::vector<std::string>& notes) {
    // Sector counts mean something only for an image with sector framing; for a plain image or
    // none they are all null.
    const bool framed = image != nullptr && image->framing != Framing::plain;
    const bool found = fileSystem != nullptr && fileSystem->found;
    std::string line = "{\"input\":{\"name\":" + json_string(name) +
                       ",\"bytes\":" + (size < 0 ? std::string("null") : std::to_string(size)) +
                       ",\"how\":" + (how.empty() ? std::string("null") : json_string(how)) +
                       ",\"framing\":" +
                       (image != nullptr ? std::string("\"") + framing_name(image->framing) + "\"" : "null");
    // The inner conditions keep a null image from being read, since json_number_or_null cannot
    // prevent that itself. Unsynced sectors are given for raw2352 alone, while dataBytes needs
    // only an image, plain or not.
    line += ",\"sectors\":" + json_number_or_null(framed, framed ? image->sectors : 0) +
            ",\"form1Sectors\":" + json_number_or_null(framed, framed ? image->form1Sectors : 0) +
            ",\"form2Sectors\":" + json_number_or_null(framed, framed ? image->form2Sectors : 0) +
            ",\"unsyncedSectors\":" +
            json_number_or_null(framed && image->framing == Framing::raw2352, framed ? image->unsyncedSectors : 0) +
            ",\"damagedSectors\":" + json_number_or_null(framed, framed ? image->damagedSectors : 0) +
            ",\"trailingBytes\":" + json_number_or_null(framed, framed ? image->trailingBytes : 0) +
            ",\"dataBytes\":" + json_number_or_null(image != nullptr, image != nullptr ? image->dataLength : 0);
    line += ",\"volume\":" + (found ? json_string(fileSystem->volume) : std::string("null")) +
            ",\"files\":" + json_number_or_null(found, found ? fileSystem->fileCount : 0) +
            ",\"notes\":" + json_strings(notes);
    return line;
}

}  // namespace

void write_json_input(std::FILE* out, const std::string& name, std::int64_t size, const std::string& how,
                      const Image* image, const FileSystem* fileSystem, const std::vector<std::string>& notes) {
    std::fprintf(out, "%s}}\n", json_input(name, size, how, image, fileSystem, notes).c_str());
}

void write_json_skipped(std::FILE* out, const std::string& name, const std::string& note) {
    // The size of -1, the empty how and the null pointers all come out as null, so a skipped input
    // has the same keys as a read one. json_input leaves its object open, which puts "skipped"
    // inside "input".
    std::fprintf(out, "%s,\"skipped\":true}}\n", json_input(name, -1, "", nullptr, nullptr, {note}).c_str());
}

void write_json_summary(std::FILE* out, const ListingTotals& totals, bool convertible, std::uint64_t inputs,
                        std::uint64_t bytesScanned, double seconds, const std::vector<std::string>& written) {
    std::string statuses;
    for (const auto& [status, count] : totals.byStatus) {
        statuses += statuses.empty() ? "\"" : ",\"";
        // JSON keys must be strings, hence the quotes around the number: 5 models with status 2
        // give "2":5.
        statuses += std::to_string(status) + "\":" + std::to_string(count);
    }
    // The count is checked first because at() throws when no model reached statusDone.
    const std::uint64_t converting = totals.byStatus.count(statusDone) != 0 ? totals.byStatus.at(statusDone) : 0;
    // Each model not converting counts as stopping: 10 models with 7 done give 3. The subtraction
    // is unsigned, so totals.models must include every model counted in byStatus.
    std::fprintf(out,
                 "{\"summary\":{\"models\":%" PRIu64 ",\"converting\":%" PRIu64 ",\"stopping\":%" PRIu64
                 ",\"byStatus\":{%s},\"convertibleConverting\":%s,\"inputs\":%" PRIu64
                 ",\"bytesScanned\":%" PRIu64 ",\"seconds\":%.3f,\"written\":%s}}\n",
                 totals.models, converting, totals.models - converting, statuses.c_str(),
                 json_number_or_null(convertible, totals.copiesConverting).c_str(), inputs, bytesScanned, seconds,
                 json_strings(written).c_str());
}

}  // namespace kesparo
