// CUE sheets: the FILE lines, their TRACKs and where each track starts.
// Everything else a sheet may say (REM, CATALOG, PREGAP, FLAGS, titles) is
// passed over.
#include <algorithm>
#include <cctype>

#include "extract/source/source.h"

namespace kesparo {

namespace {

struct Word {
    std::string text;
    bool quoted;
    std::size_t from, to;  // its place in the line, quotes included
};

struct TrackMode {
    const char* name;
    std::int64_t sectorSize;
    bool data;
    Framing framing;
};

// Every mode a sheet may give a track; the data ones are scanned with the
// framing their sectors have in the file.
constexpr TrackMode trackModes[] = {
    {.name = "AUDIO", .sectorSize = 2352, .data = false, .framing = Framing::plain},
    {.name = "CDG", .sectorSize = 2448, .data = false, .framing = Framing::plain},
    {.name = "MODE1/2048", .sectorSize = 2048, .data = true, .framing = Framing::plain},
    {.name = "MODE1/2352", .sectorSize = 2352, .data = true, .framing = Framing::raw2352},
    {.name = "MODE2/2048", .sectorSize = 2048, .data = true, .framing = Framing::plain},
    {.name = "MODE2/2324", .sectorSize = 2324, .data = false, .framing = Framing::plain},
    {.name = "MODE2/2336", .sectorSize = 2336, .data = true, .framing = Framing::mode2},
    {.name = "MODE2/2352", .sectorSize = 2352, .data = true, .framing = Framing::raw2352},
    {.name = "CDI/2336", .sectorSize = 2336, .data = true, .framing = Framing::mode2},
    {.name = "CDI/2352", .sectorSize = 2352, .data = true, .framing = Framing::raw2352},
};

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The words of a line; false for a quote that is never closed. A line
// needs at most its first two words and its last two (an unquoted FILE
// name runs from the second to the one before the type), so only those are
// kept, with the count of them all: a line of a million words takes no
// more memory than one of four.
bool split_words(const std::string& line, std::vector<Word>& words, std::size_t& count) {
    std::size_t at = 0;
    count = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        Word word{"", line[at] == '"', at, 0};
        if (word.quoted) {
            std::size_t close = line.find('"', at + 1);
            if (close == std::string::npos) {
                return false;
            }
            word.text = line.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
                word.text += line[at++];
            }
        }
        word.to = at;
        words.push_back(word);
        if (++count > 4) {
            words.erase(words.begin() + 2);
        }
    }
    return true;
}

// A number of one to `digits` decimal digits.
bool read_number(const std::string& text, std::size_t digits, unsigned& value) {
    if (text.empty() || text.size() > digits) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// mm:ss:ff, 75 frames a second.
bool read_time(const std::string& text, std::int64_t& frames) {
    std::size_t first = text.find(':');
    std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    unsigned minutes = 0, seconds = 0, frame = 0;
    if (second == std::string::npos || !read_number(text.substr(0, first), 4, minutes) ||
        !read_number(text.substr(first + 1, second - first - 1), 2, seconds) ||
        !read_number(text.substr(second + 1), 2, frame) || seconds >= 60 || frame >= 75) {
        return false;
    }
    frames = (static_cast<std::int64_t>(minutes) * 60 + seconds) * 75 + frame;
    return true;
}

struct Parser {
    CueSheet sheet;
    std::size_t tracks;
    unsigned line;
    std::string text;  // the line being read
};

// A sheet's line as an error shows it, under an indent of 4: cut to the
// rest of an 80-column screen, with "..." where it goes on, never inside
// a UTF-8 character.
std::string echoed_line(const std::string& line) {
    if (line.size() <= cueEchoedColumns) {
        return line;
    }
    std::size_t cut = cueEchoedColumns - 3;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return line.substr(0, cut) + "...";
}

bool fail(Parser& p, const std::string& why) {
    p.sheet.valid = false;
    p.sheet.errorLine = p.line;
    p.sheet.error = why;
    p.sheet.lineText = echoed_line(p.text);
    return false;
}

bool file_line(Parser& p, const std::vector<Word>& words, std::size_t count) {
    if (count < 3 || (words[1].quoted && count != 3) || words[1].text.empty()) {
        return fail(p, "a FILE line names a file and its type: FILE \"NAME.bin\" BINARY");
    }
    if (p.sheet.files.size() >= cueMaxTracks) {
        return fail(p, "more than " + std::to_string(cueMaxTracks) + " files");
    }
    CueFile file{};
    // An unquoted name runs up to the type, spaces and all.
    file.name = words[1].quoted ? words[1].text
                                : p.text.substr(words[1].from, words[words.size() - 2].to - words[1].from);
    file.type = upper(words.back().text);
    file.binary = file.type == "BINARY";
    file.line = p.line;
    p.sheet.files.push_back(file);
    return true;
}

bool track_line(Parser& p, const std::vector<Word>& words, std::size_t count) {
    unsigned number = 0;
    if (p.sheet.files.empty()) {
        return fail(p, "a TRACK before any FILE");
    }
    if (count != 3 || !read_number(words[1].text, 2, number) || number == 0) {
        return fail(p, "a TRACK line gives a number from 1 to 99 and a mode: TRACK 01 MODE2/2352");
    }
    if (++p.tracks > cueMaxTracks) {
        return fail(p, "more than " + std::to_string(cueMaxTracks) + " tracks");
    }
    const std::string mode = upper(words[2].text);
    const TrackMode* known = std::find_if(std::begin(trackModes), std::end(trackModes),
                                          [&mode](const TrackMode& m) { return mode == m.name; });
    if (known == std::end(trackModes)) {
        return fail(p, "an unknown track mode " + mode);
    }
    p.sheet.files.back().tracks.push_back(
        CueTrack{.number = number,
                 .mode = mode,
                 .data = known->data,
                 .framing = known->framing,
                 .sectorSize = known->sectorSize,
                 .startFrame = -1,
                 .line = p.line});
    return true;
}

bool index_line(Parser& p, const std::vector<Word>& words, std::size_t count) {
    unsigned number = 0;
    std::int64_t frames = 0;
    if (p.sheet.files.empty() || p.sheet.files.back().tracks.empty()) {
        return fail(p, "an INDEX before any TRACK of its FILE");
    }
    if (count != 3 || !read_number(words[1].text, 2, number) || !read_time(words[2].text, frames)) {
        return fail(p, "an INDEX line gives a number and a time in minutes, seconds and frames: INDEX 01 00:02:00");
    }
    std::vector<CueTrack>& tracks = p.sheet.files.back().tracks;
    if (number != 1) {
        return true;  // INDEX 00 (the pause before a track) and the marks within one
    }
    if (tracks.back().startFrame >= 0) {
        return fail(p, "a second INDEX 01 for one track");
    }
    if (tracks.size() > 1 && frames < tracks[tracks.size() - 2].startFrame) {
        return fail(p, "a track that starts before the one before it");
    }
    tracks.back().startFrame = frames;
    return true;
}

bool read_line(Parser& p) {
    for (char c : p.text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
            return fail(p, "a control character: this is not text");
        }
    }
    std::vector<Word> words;
    std::size_t count = 0;
    if (!split_words(p.text, words, count)) {
        return fail(p, "a quote that is never closed");
    }
    if (words.empty()) {
        return true;
    }
    const std::string keyword = upper(words[0].text);
    if (keyword == "FILE") {
        return file_line(p, words, count);
    }
    if (keyword == "TRACK") {
        return track_line(p, words, count);
    }
    if (keyword == "INDEX") {
        return index_line(p, words, count);
    }
    return true;  // REM, CATALOG, PREGAP, POSTGAP, FLAGS, ISRC, TITLE, PERFORMER, ...
}

// What can only be seen once the whole sheet is read.
bool check_whole(Parser& p) {
    if (p.sheet.files.empty()) {
        p.line = 0;
        p.text.clear();
        return fail(p, "no FILE line");
    }
    for (const CueFile& file : p.sheet.files) {
        p.line = file.line;
        if (file.tracks.empty()) {
            return fail(p, "a FILE without any TRACK");
        }
        for (const CueTrack& track : file.tracks) {
            if (track.startFrame < 0) {
                p.line = track.line;
                return fail(p, "a TRACK without INDEX 01, which says where it starts");
            }
        }
    }
    return true;
}

}  // namespace

CueSheet parse_cue(const std::string& text) {
    Parser p{};
    p.sheet.valid = true;
    if (text.size() > cueMaxBytes) {
        fail(p, "over " + std::to_string(cueMaxBytes / 1024 / 1024) + " MB, more than any CUE sheet holds");
        return p.sheet;
    }
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte order mark
    while (at < text.size()) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        p.text = text.substr(at, end - at);
        if (!p.text.empty() && p.text.back() == '\r') {
            p.text.pop_back();
        }
        ++p.line;
        if (!read_line(p)) {
            return p.sheet;
        }
        at = end + 1;
    }
    check_whole(p);
    return p.sheet;
}

std::vector<TrackSpan> track_spans(const CueFile& file, std::int64_t fileSize) {
    std::vector<TrackSpan> spans;
    std::int64_t start = 0;
    for (std::size_t k = 0; k < file.tracks.size(); ++k) {
        // Each track's sectors have their own size: a track's start is the
        // one before it plus that one's sectors.
        const CueTrack& track = file.tracks[k];
        start = k == 0 ? track.startFrame * track.sectorSize
                       : start + (track.startFrame - file.tracks[k - 1].startFrame) * file.tracks[k - 1].sectorSize;
        spans.push_back(TrackSpan{std::min(start, fileSize), fileSize});
        if (k > 0) {
            spans[k - 1].end = spans[k].start;
        }
    }
    return spans;
}

bool cue_name_absolute(const std::string& fileName) {
#if defined(_WIN32)
    return !fileName.empty() &&
           (fileName[0] == '/' || fileName[0] == '\\' || (fileName.size() > 1 && fileName[1] == ':'));
#else
    return !fileName.empty() && fileName[0] == '/';
#endif
}

std::string cue_file_path(const char* sheetName, const std::string& fileName) {
    return cue_name_absolute(fileName) ? fileName : std::string(sheetName, base_name_at(sheetName)) + fileName;
}

InputFile open_cue_file(const Folder* sheetFolder, const char* sheetName, const std::string& fileName) {
    if (sheetFolder != nullptr && !cue_name_absolute(fileName)) {
        return open_input_in(*sheetFolder, fileName);
    }
    return open_input(cue_file_path(sheetName, fileName).c_str());
}

bool is_cue_name(const char* name) {
    const std::string text = name;
    return text.size() > 4 && upper(text.substr(text.size() - 4)) == ".CUE";
}

}  // namespace kesparo
