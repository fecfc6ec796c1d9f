// The gallery's pages: cards streamed to a scratch file and laid out in
// pages at the end, each picture drawn by the inspector's renderer as its
// model is written.
#include "extract/output/output.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "picture/picture.h"
#include "lwob/lwob.h"

namespace kesparo {

namespace {

constexpr const char* pageStyle =
    "body{font-family:sans-serif;margin:16px;color:#1d2a38;background:#fff}"
    "h1{font-size:20px;margin:0 0 4px}header p{margin:2px 0}nav{margin:10px 0}"
    ".cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(260px,1fr));gap:12px}"
    ".card{border:1px solid #c5ccd4;border-radius:4px;padding:8px;background:#f5f7fa;overflow-wrap:anywhere}"
    ".card[hidden]{display:none}.card img{width:100%;height:auto;display:block;background:#fff}"
    ".card h2{font-size:14px;margin:6px 0}.card p{font-size:12px;margin:3px 0}"
    ".stops{border:3px solid #b3261e;background:#fbeeee}.stops .verdict{color:#b3261e;font-weight:bold}"
    ".converts .verdict{color:#1b6e2a}#filter{margin:8px 0}";

// Shows only the cards of one verdict; without a script every card shows.
constexpr const char* filterScript =
    "<script>\n"
    "const filter = document.getElementById(\"filter\");\n"
    "filter.hidden = false;\n"
    "for (const button of filter.querySelectorAll(\"button\")) {\n"
    "  button.onclick = () => {\n"
    "    for (const card of document.querySelectorAll(\".card\")) {\n"
    "      card.hidden = button.value !== \"all\" && !card.classList.contains(button.value);\n"
    "    }\n"
    "  };\n"
    "}\n"
    "</script>\n";

// A file name of OUTDIR as a relative address: every byte but letters,
// digits and - . _ ~ percent-encoded, so that no name reads as a path, a
// query or another site.
std::string address(const std::string& name) {
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || std::strchr("-._~", c)) {
            out += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(u));
            out += escape;
        }
    }
    return out;
}

std::string link(const std::string& file) {
    return "<a href=\"" + address(file) + "\">" + markup_text(file) + "</a>";
}

std::string picture_name(const std::string& modelName) {
    const std::size_t dot = modelName.rfind(".tmd");
    return (dot == std::string::npos ? modelName : modelName.substr(0, dot)) + ".svg";
}

std::string page_name(std::uint32_t page) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03u.html", page);
    return page <= 1 ? "index.html" : name;
}


std::string place_markup_text(const ModelRecord& r) {
    std::string text;
    switch (file_place(r)) {
    case FilePlace::inFile: text = markup_text(r.path) + " at 0x" + hex(r.fileOffset, 1) + "<br>"; break;
    case FilePlace::systemArea: text = "system area, where every PlayStation disc keeps its licence data and logo<br>"; break;
    case FilePlace::outsideFiles:
    case FilePlace::noFileSystem: text = "outside any file<br>"; break;
    case FilePlace::unsectored: break;
    }
    text += "raw offset 0x" + hex(r.rawOffset, 8);
    if (r.sectored) {
        text += ", sector " + std::to_string(r.sector);
    }
    return text + (r.memoryAddresses ? "<br>memory addresses, relocated to read it" : "");
}

// Whether kesparo stops on the file written: the model's own bytes, or with
// --convertible its copy.
bool card_stops(const ModelRecord& r) {
    return (r.convertible ? r.copyVerdict.status : r.verdict.status) != statusDone;
}

// The model's .glb among the files written; empty when there is none.
std::string glb_of(const ModelRecord& r) {
    for (const std::string& file : r.written) {
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".glb") == 0) {
            return file;
        }
    }
    return "";
}

// NAME.html, the 3D view page of NAME.glb.
std::string view_name(const std::string& glb) {
    return glb.substr(0, glb.size() - 4) + ".html";
}

// The card's markup after its opening tag and before what the end adds
// (the input, a model met again) and its closing tag; with a 3D view, a
// link to it.
std::string card_body(const ModelRecord& r, bool view) {
    const std::string tmd = r.written.empty() ? r.name : r.written.front();
    std::string card = "<a href=\"" + address(picture_name(tmd)) + "\"><img src=\"" + address(picture_name(tmd)) +
                       "\" alt=\"" + markup_text(tmd) + "\"></a>\n<h2>" + link(tmd) + "</h2>\n";
    if (view) {
        const std::string glb = glb_of(r);
        card += "<p class=\"view\"><a href=\"" + address(view_name(glb)) + "\">3D view</a> of " + link(glb) + "</p>\n";
    }
    // The LightWave files by their numbers: STEM_001.lwo is "1".
    std::string files;
    for (std::size_t i = 1; i < r.written.size(); ++i) {
        const std::string& file = r.written[i];
        if (file.size() > 8 && file.compare(file.size() - 4, 4, ".lwo") == 0) {
            const std::string number = file.substr(file.rfind('_') + 1, file.size() - 4 - file.rfind('_') - 1);
            const std::size_t digits = number.find_first_not_of('0');
            files += (files.empty() ? "" : " ") + std::string("<a href=\"") + address(file) + "\">" +
                     markup_text(digits == std::string::npos ? number : number.substr(digits)) + "</a>";
        }
    }
    if (!files.empty()) {
        card += "<p class=\"files\">LightWave objects " + files + "</p>\n";
    }
    card += "<p class=\"place\">" + place_markup_text(r) + "</p>\n<p>" + plural(r.objects, "object", "objects") + ", " +
            plural(r.points, "point", "points") + ", " + plural(r.packets, "packet", "packets") + ", " +
            plural(r.convertible ? r.copyBytes : r.bytes, "byte", "bytes") + "</p>\n";
    // The verdict on the file written is the one marked (with
    // --convertible the copy's): a model kesparo stops on whose copy
    // converts is no stop.
    const char* mark = card_stops(r) ? "&#x2716; " : "";
    if (r.convertible) {
        card += "<p>kesparo " + markup_text(verdict_text(r.verdict)) + "</p>\n<p class=\"verdict\">" + mark +
                "the copy " + markup_text(verdict_text(r.copyVerdict)) + "</p>\n";
    } else {
        card += std::string("<p class=\"verdict\">") + mark + "kesparo " + markup_text(verdict_text(r.verdict)) +
                "</p>\n";
    }
    return card;
}

// The scratch file holds each card as: its model's hash (8 bytes), the
// number of its input (8), whether it stops (1), then its model file's
// name and its body, each after its length (8), numbers most significant
// byte first.
void put_number(std::FILE* out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::fputc(static_cast<int>((value >> shift) & 0xFF), out);
    }
}

bool get_number(std::FILE* in, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
        const int byte = std::fgetc(in);
        if (byte == EOF) {
            return false;
        }
        value = (value << 8) | static_cast<std::uint64_t>(byte);
    }
    return true;
}

void put_text(std::FILE* out, const std::string& text) {
    put_number(out, text.size());
    std::fwrite(text.data(), 1, text.size(), out);
}

bool get_text(std::FILE* in, std::string& text) {
    std::uint64_t size = 0;
    if (!get_number(in, size) || size > (std::uint64_t{1} << 24)) {
        return false;
    }
    text.assign(static_cast<std::size_t>(size), '\0');
    return size == 0 || std::fread(text.data(), 1, text.size(), in) == text.size();
}

// A model whose hash more than one card has: how many, and the model file
// of the first card (once it is laid out).
struct MetAgain {
    std::uint64_t count;
    std::string first;
};

// Every hash two cards or more share, from the cards' hashes (sorted here).
std::map<std::uint64_t, MetAgain> models_met_again(std::vector<std::uint64_t>& hashes) {
    std::sort(hashes.begin(), hashes.end());
    std::map<std::uint64_t, MetAgain> again;
    for (std::size_t i = 0; i < hashes.size();) {
        std::size_t j = i;
        while (j < hashes.size() && hashes[j] == hashes[i]) {
            ++j;
        }
        if (j - i > 1) {
            again[hashes[i]] = MetAgain{.count = j - i, .first = ""};
        }
        i = j;
    }
    return again;
}

// The input of the run the file at the name in OUTDIR is, as shown; nullptr
// when it is none.
const std::string* guarded_at(const Gallery& g, const std::string& name) {
    const FileIdentity there = folder_facts(g.folder, name.c_str(), true).identity;
    const auto input = g.guarded.find({there.device, there.file});
    return there.known && input != g.guarded.end() ? &input->second : nullptr;
}

bool start_file(Gallery& g, const std::string& name, SafeFile& file) {
    const std::string shown = g.outDir + "/" + name;
    if (const std::string* input = guarded_at(g, name); input != nullptr) {
        g.failedName = shown;
        g.inputInTheWay = *input;
        return false;
    }
    file = begin_safe_file(g.folder, shown.c_str(), g.atHand);
    if (file.fault != WriteFault::none) {
        g.failedName = shown;
        const std::string* input = file.fault == WriteFault::isInput ? guarded_at(g, name) : nullptr;
        g.inputInTheWay = input != nullptr ? *input : file.fault == WriteFault::isInput ? shown : "";
        return false;
    }
    return true;
}

bool finish_file(Gallery& g, const std::string& name, SafeFile& file, bool written) {
    const std::string shown = g.outDir + "/" + name;
    written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0 && written;
    if (end_safe_file(g.folder, file, shown.c_str(), written).fault != WriteFault::none) {
        g.failedName = shown;
        return false;
    }
    return true;
}

void write_head(std::FILE* out, const std::string& title) {
    std::fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n"
                      "<style>%s</style>\n</head>\n<body>\n", markup_text(title).c_str(), pageStyle);
}

std::string models_on(std::uint32_t page, std::uint64_t last) {
    const std::uint64_t first = (page - 1) * cardsPerPage + 1;
    return "models " + std::to_string(first) + " to " + std::to_string(last);
}

// The cards of one page, each with the input it comes from (with several)
// and what is known of a model met again; false when the scratch file
// could not be read back.
bool write_cards(const Gallery& g, std::uint32_t page, std::map<std::uint64_t, MetAgain>& again, std::FILE* out) {
    std::fprintf(out, "<p id=\"filter\" hidden>Show: <button value=\"all\">every model</button> "
                      "<button value=\"converts\">those kesparo converts</button> "
                      "<button value=\"stops\">those it stops on</button></p>\n<main class=\"cards\">\n");
    // A gallery without cards has one page, empty.
    bool read = page > g.pages.size() || seek_to(g.cards, g.pages[page - 1].at);
    const std::uint64_t first = (page - 1) * cardsPerPage;
    const std::uint64_t count = page > g.pages.size() ? 0 : std::min(cardsPerPage, g.cardCount - first);
    for (std::uint64_t k = 0; k < count && read; ++k) {
        std::uint64_t hash = 0, input = 0;
        std::string model, body;
        const bool headRead = get_number(g.cards, hash) && get_number(g.cards, input);
        const int stops = headRead ? std::fgetc(g.cards) : EOF;
        read = stops != EOF && get_text(g.cards, model) && get_text(g.cards, body) && input < g.inputs.size();
        if (!read) {
            break;
        }
        std::fprintf(out, "<article class=\"card %s\">\n", stops != 0 ? "stops" : "converts");
        std::fwrite(body.data(), 1, body.size(), out);
        if (g.inputsMet > 1) {
            std::fprintf(out, "<p class=\"input\">from %s</p>\n", markup_text(g.inputs[input].name).c_str());
        }
        if (auto met = again.find(hash); met != again.end()) {
            const std::string times = "found " + std::to_string(met->second.count) + " times in this run";
            if (met->second.first.empty()) {
                met->second.first = model;
                std::fprintf(out, "<p class=\"again\">the same bytes are %s</p>\n", times.c_str());
            } else {
                std::fprintf(out, "<p class=\"again\">the same bytes as %s, %s</p>\n", link(met->second.first).c_str(),
                             times.c_str());
            }
        }
        std::fprintf(out, "</article>\n");
    }
    std::fprintf(out, "</main>\n%s</body>\n</html>\n", filterScript);
    return read;
}

// A page's title: the input its cards come from, or the first of several.
std::string page_title(const Gallery& g, std::uint32_t page) {
    const GalleryPage& p = g.pages[page - 1];
    const std::string& first = g.inputs[p.firstInput].name;
    const std::size_t others = p.lastInput - p.firstInput;
    return others == 0 ? first : first + " and " + plural(others, "more input", "more inputs");
}

// A page after the first, with links to the index and its neighbours.
bool write_page(Gallery& g, std::uint32_t page, std::map<std::uint64_t, MetAgain>& again) {
    const std::string name = page_name(page);
    SafeFile file{};
    if (!start_file(g, name, file)) {
        return false;
    }
    const std::uint64_t last = std::min<std::uint64_t>(g.cardCount, page * cardsPerPage);
    const std::string title = page_title(g, page);
    write_head(file.stream, title + ": " + models_on(page, last));
    // The index, the page before where that is another, the page after.
    const std::string before = page > 2 ? " " + link(page_name(page - 1)) : "";
    const std::string after = page < g.pages.size() ? " " + link(page_name(page + 1)) : "";
    std::fprintf(file.stream, "<header><h1>%s</h1><p>%s</p></header>\n<nav>%s%s%s</nav>\n", markup_text(title).c_str(),
                 models_on(page, last).c_str(), link("index.html").c_str(), before.c_str(), after.c_str());
    const bool written = write_cards(g, page, again, file.stream);
    return finish_file(g, name, file, written);
}

// index.html's header: the one input as it was read, or each input that
// holds a model.
void write_index_header(const Gallery& g, const GalleryHeader& header, std::FILE* out) {
    if (g.inputsMet <= 1) {
        const GalleryInput none{.name = "", .framing = "", .volume = "", .models = 0, .tims = 0};
        const GalleryInput& input = g.inputs.empty() ? none : g.inputs.front();
        std::fprintf(out, "<header><h1>%s</h1>\n<p>%s</p>\n", markup_text(input.name).c_str(),
                     markup_text(input.framing).c_str());
        if (!input.volume.empty()) {
            std::fprintf(out, "<p>%s</p>\n", markup_text(input.volume).c_str());
        }
    } else {
        std::fprintf(out, "<header><h1>%s</h1>\n<ul class=\"inputs\">\n", plural(g.inputsMet, "input", "inputs").c_str());
        std::uint64_t withModels = 0;
        for (const GalleryInput& input : g.inputs) {
            if (input.models == 0 && input.tims == 0) {
                continue;
            }
            ++withModels;
            const std::string tims = input.tims == 0 ? "" : ", " + plural(input.tims, "TIM", "TIMs");
            std::fprintf(out, "<li>%s: %s%s%s; %s%s</li>\n", markup_text(input.name).c_str(),
                         markup_text(input.framing).c_str(), input.volume.empty() ? "" : "; ",
                         markup_text(input.volume).c_str(), plural(input.models, "model", "models").c_str(),
                         tims.c_str());
        }
        std::fprintf(out, "</ul>\n");
        if (withModels < g.inputsMet) {
            std::fprintf(out, "<p>%s no model</p>\n",
                         plural(g.inputsMet - withModels, "more input holds", "more inputs hold").c_str());
        }
    }
    if (!g.viewsMissing.empty()) {
        std::fprintf(out, "<p class=\"views\">%s</p>\n", markup_text(g.viewsMissing).c_str());
    }
    const std::string copies = copies_text(header.totals);
    const std::string tims = header.totals.tims == 0 ? "" : " and " + plural(header.totals.tims, "TIM", "TIMs");
    std::fprintf(out, "<p>%s%s found%s%s%s</p></header>\n", plural(header.totals.models, "model", "models").c_str(),
                 tims.c_str(), header.totals.models > 0 ? ": " : "", markup_text(totals_text(header.totals)).c_str(),
                 copies.empty() || header.totals.models == 0 ? "" : ("; " + copies).c_str());
    if (g.pages.size() > 1) {
        const std::uint64_t total = g.cardCount;
        std::fprintf(out, "<nav>Pages: %s on this page", models_on(1, std::min(total, cardsPerPage)).c_str());
        for (std::uint32_t page = 2; page <= g.pages.size(); ++page) {
            const std::uint64_t last = std::min<std::uint64_t>(total, page * cardsPerPage);
            std::fprintf(out, "; <a href=\"%s\">%s</a>", page_name(page).c_str(), models_on(page, last).c_str());
        }
        std::fprintf(out, "</nav>\n");
    }
}

// The pages an earlier gallery has past this one's last, which nothing
// links to any more: removed, up to the first that is not there (an input
// of the run stays, and ends the sweep).
void remove_later_pages(const Gallery& g) {
    const std::uint32_t last = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(g.pages.size()));
    for (std::uint32_t page = last + 1;; ++page) {
        const std::string name = page_name(page);
        const FileFacts there = folder_facts(g.folder, name.c_str(), false);
        if (!there.exists || (!there.regular && !there.link) || guarded_at(g, name) != nullptr ||
            !folder_remove(g.folder, name.c_str())) {
            return;
        }
    }
}

}  // namespace

bool begin_gallery_file(Gallery& g, const std::string& name, SafeFile& file) {
    return start_file(g, name, file);
}

bool end_gallery_file(Gallery& g, const std::string& name, SafeFile& file, bool written) {
    return finish_file(g, name, file, written);
}

Gallery begin_gallery(const Folder& folder, const std::string& outDir) {
    return Gallery{.folder = folder,
                   .outDir = outDir,
                   .lock = nullptr,
                   .guarded = {},
                   .atHand = FileIdentity{},
                   .inputs = {},
                   .inputsMet = 0,
                   .cards = scratch_stream(),
                   .cardCount = 0,
                   .pages = {},
                   .hashes = {},
                   .failedName = "",
                   .inputInTheWay = "",
                   .up = 'y',
                   .views = false,
                   .threeFolder = "",
                   .scriptsCopied = false,
                   .viewsMissing = ""};
}

LockOutcome lock_gallery(Gallery& g, bool wait) {
    for (;;) {
        const SharedFile opened = folder_open_shared(g.folder, galleryLockName);
        if (opened.stream == nullptr) {
            // Windows: another run has it open, or is removing it.
            if ((opened.inUse || opened.deleting) && wait) {
                pause_briefly();
                continue;
            }
            return opened.inUse || opened.deleting ? LockOutcome::busy : LockOutcome::failed;
        }
        const LockOutcome lock = lock_stream(opened.stream, wait);
        // The run before removes the file before it lets go: a lock won
        // after waiting may be on a file without the name, which the next
        // run would not see. Keep only a lock on the file the name has now.
        if (lock == LockOutcome::locked &&
            !same_file(folder_facts(g.folder, galleryLockName, false).identity, stream_identity(opened.stream))) {
            std::fclose(opened.stream);
            continue;
        }
        if (lock != LockOutcome::locked) {
            std::fclose(opened.stream);
            return lock;
        }
        g.lock = opened.stream;
        return LockOutcome::locked;
    }
}

void guard_input(Gallery& g, FileIdentity identity, const std::string& shown) {
    if (identity.known) {
        g.guarded.emplace(std::make_pair(identity.device, identity.file), shown);
        g.atHand = identity;
    }
}

void begin_gallery_input(Gallery& g, const std::string& shown, const std::string& framing, const std::string& volume) {
    ++g.inputsMet;
    // An input that gave no card is only counted; its entry is reused.
    if (!g.inputs.empty() && g.inputs.back().models == 0 && g.inputs.back().tims == 0) {
        g.inputs.pop_back();
    }
    g.inputs.push_back(GalleryInput{.name = shown, .framing = framing, .volume = volume, .models = 0, .tims = 0});
}

namespace {

// A card into the scratch file, on the page it falls on: its hash, input,
// whether it stops, its file's name and its body.
bool append_card(Gallery& g, std::uint64_t hash, bool stops, const std::string& name, const std::string& body) {
    const std::size_t input = g.inputs.size() - 1;
    if (g.cardCount % cardsPerPage == 0) {
        g.pages.push_back(GalleryPage{.at = tell_position(g.cards), .firstInput = input, .lastInput = input});
    }
    g.pages.back().lastInput = input;
    ++g.cardCount;
    g.hashes.push_back(hash);
    put_number(g.cards, hash);
    put_number(g.cards, input);
    std::fputc(stops ? 1 : 0, g.cards);
    put_text(g.cards, name);
    put_text(g.cards, body);
    if (std::ferror(g.cards) != 0 || g.pages.back().at < 0) {
        g.failedName = g.outDir + "/index.html (no room for a scratch file)";
        return false;
    }
    return true;
}

}  // namespace

bool add_card(Gallery& g, const ModelRecord& record, std::FILE* written, std::uint64_t hash) {
    if (g.cards == nullptr) {
        g.failedName = g.outDir + "/index.html (no room for a scratch file)";
        return false;
    }
    if (g.inputs.empty()) {
        begin_gallery_input(g, record.input, "", "");
    }
    const std::string tmd = record.written.empty() ? record.name : record.written.front();
    const std::string svgName = picture_name(tmd);
    SafeFile file{};
    if (!start_file(g, svgName, file)) {
        return false;
    }
    std::rewind(written);
    bool drawn = write_tmd_picture(written, tmd.c_str(), file.stream, g.up);
    if (!finish_file(g, svgName, file, drawn)) {
        return false;
    }
    const bool view = g.views && !glb_of(record).empty();
    if (view && !write_view_page(g, view_name(glb_of(record)), glb_of(record))) {
        return false;
    }
    ++g.inputs.back().models;
    return append_card(g, hash, card_stops(record), tmd, card_body(record, view));
}

namespace {

// A TIM's card: its picture where it was written, its name linked to its
// file, its place and what it holds.
std::string tim_card_body(const TimRecord& t) {
    const ModelRecord& r = t.where;
    const std::string tim = r.written.empty() ? r.name : r.written.front();
    std::string card;
    if (r.written.size() > 1) {
        const std::string png = r.written[1];
        card = "<a href=\"" + address(png) + "\"><img src=\"" + address(png) + "\" alt=\"" + markup_text(tim) +
               "\"></a>\n";
    }
    card += "<h2>" + link(tim) + "</h2>\n<p class=\"place\">" + place_markup_text(r) + "</p>\n<p>TIM " +
            std::to_string(t.bits) + "-bit, " + std::to_string(t.width) + " &times; " + std::to_string(t.height) +
            " pixels, " + plural(r.bytes, "byte", "bytes") + "</p>\n<p>video memory (" + std::to_string(t.vramX) +
            ", " + std::to_string(t.vramY) + ")";
    if (t.hasClut) {
        card += ", CLUT (" + std::to_string(t.clutX) + ", " + std::to_string(t.clutY) + ")";
    }
    return card + "</p>\n";
}

}  // namespace

bool add_tim_card(Gallery& g, const TimRecord& record) {
    if (g.cards == nullptr) {
        g.failedName = g.outDir + "/index.html (no room for a scratch file)";
        return false;
    }
    if (g.inputs.empty()) {
        begin_gallery_input(g, record.where.input, "", "");
    }
    const ModelRecord& r = record.where;
    ++g.inputs.back().tims;
    return append_card(g, r.contentHash, false, r.written.empty() ? r.name : r.written.front(), tim_card_body(record));
}

bool end_gallery(Gallery& g, const GalleryHeader& header) {
    if (g.cards == nullptr || std::fflush(g.cards) != 0) {
        g.failedName = g.outDir + "/index.html (no room for a scratch file)";
        return false;
    }
    std::map<std::uint64_t, MetAgain> again = models_met_again(g.hashes);
    // index.html is laid out first, so that the first of a model's cards
    // is met first, and takes its name last, once every page it links to
    // is there.
    SafeFile index{};
    if (!start_file(g, "index.html", index)) {
        return false;
    }
    std::FILE* out = index.stream;
    const std::string title = g.inputsMet <= 1 ? (g.inputs.empty() ? "" : g.inputs.front().name)
                                               : plural(g.inputsMet, "input", "inputs");
    write_head(out, title + ": TMD models");
    write_index_header(g, header, out);
    const bool written = write_cards(g, 1, again, out);
    for (std::uint32_t page = 2; page <= g.pages.size(); ++page) {
        if (!write_page(g, page, again)) {
            const std::string failed = g.failedName;
            (void)end_safe_file(g.folder, index, (g.outDir + "/index.html").c_str(), false);
            g.failedName = failed;
            return false;
        }
    }
    if (!finish_file(g, "index.html", index, written)) {
        return false;
    }
    remove_later_pages(g);
    return true;
}

void release_gallery(Gallery& g) {
    if (g.cards != nullptr) {
        std::fclose(g.cards);
        g.cards = nullptr;
    }
    if (g.lock != nullptr) {
        // Removed while still locked: a run waiting on this file finds it
        // without its name, and opens the next.
        (void)folder_remove(g.folder, galleryLockName);
        std::fclose(g.lock);
        g.lock = nullptr;
    }
}

std::vector<std::string> gallery_pages(const Gallery& g) {
    std::vector<std::string> pages;
    // index.html is written even without a card.
    const std::size_t last = std::max<std::size_t>(1, g.pages.size());
    for (std::uint32_t page = 1; page <= last; ++page) {
        pages.push_back(page_name(page));
    }
    if (g.scriptsCopied) {
        for (const std::string& script : view_script_names()) {
            pages.push_back(script);
        }
    }
    return pages;
}

}  // namespace kesparo
