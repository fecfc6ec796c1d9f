// The gallery's pages: cards streamed to a scratch file a page at a time,
// each picture drawn by the inspector's renderer as its model is written.
#include "extract/output/output.h"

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

void write_card(std::FILE* out, const ModelRecord& r) {
    const bool stops = r.verdict.status != statusDone;
    const std::string tmd = r.written.empty() ? r.name : r.written.front();
    std::fprintf(out, "<article class=\"card %s\">\n<a href=\"%s\"><img src=\"%s\" alt=\"%s\"></a>\n<h2>%s</h2>\n",
                 stops ? "stops" : "converts", address(picture_name(tmd)).c_str(), address(picture_name(tmd)).c_str(),
                 markup_text(tmd).c_str(), link(tmd).c_str());
    std::string files;
    for (std::size_t i = 1; i < r.written.size(); ++i) {
        if (r.written[i].size() > 4 && r.written[i].compare(r.written[i].size() - 4, 4, ".lwo") == 0) {
            files += files.empty() ? "" : " ";
            files += link(r.written[i]);
        }
    }
    if (!files.empty()) {
        std::fprintf(out, "<p class=\"files\">%s</p>\n", files.c_str());
    }
    std::fprintf(out, "<p class=\"place\">%s</p>\n<p>%s, %s, %s, %s</p>\n", place_markup_text(r).c_str(),
                 plural(r.objects, "object", "objects").c_str(), plural(r.points, "point", "points").c_str(),
                 plural(r.packets, "packet", "packets").c_str(),
                 plural(r.convertible ? r.copyBytes : r.bytes, "byte", "bytes").c_str());
    std::fprintf(out, "<p class=\"verdict\">%s%s</p>\n", stops ? "&#x2716; kesparo " : "kesparo ",
                 markup_text(verdict_text(r.verdict)).c_str());
    if (r.convertible) {
        std::fprintf(out, "<p>the copy %s</p>\n", markup_text(verdict_text(r.copyVerdict)).c_str());
    }
    std::fprintf(out, "</article>\n");
}

bool start_file(Gallery& g, const std::string& name, SafeFile& file) {
    const std::string shown = g.outDir + "/" + name;
    file = begin_safe_file(g.folder, shown.c_str(), g.protect);
    if (file.fault != WriteFault::none) {
        g.failedName = shown;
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

bool copy_cards(std::FILE* cards, std::FILE* out) {
    std::rewind(cards);
    char buffer[65536];
    bool copied = true;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, cards)) > 0;) {
        copied = std::fwrite(buffer, 1, got, out) == got && copied;
    }
    return std::ferror(cards) == 0 && copied;
}

void write_head(std::FILE* out, const std::string& title) {
    std::fprintf(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n"
                      "<style>%s</style>\n</head>\n<body>\n", markup_text(title).c_str(), pageStyle);
}

void write_filter_and_cards(std::FILE* out, std::FILE* cards, bool& written) {
    std::fprintf(out, "<p id=\"filter\" hidden>Show: <button value=\"all\">every model</button> "
                      "<button value=\"converts\">those kesparo converts</button> "
                      "<button value=\"stops\">those it stops on</button></p>\n<main class=\"cards\">\n");
    written = copy_cards(cards, out) && written;
    std::fprintf(out, "</main>\n%s</body>\n</html>\n", filterScript);
}

std::string models_on(std::uint32_t page, std::uint64_t last) {
    const std::uint64_t first = (page - 1) * cardsPerPage + 1;
    return "models " + std::to_string(first) + " to " + std::to_string(last);
}

// A full page after the first, with links to the index and its neighbours.
bool write_page(Gallery& g, const std::string& input, bool hasNext) {
    const std::uint32_t page = g.pages;
    const std::string name = page_name(page);
    SafeFile file{};
    if (!start_file(g, name, file)) {
        return false;
    }
    const std::uint64_t last = (page - 1) * cardsPerPage + g.cardsOnPage;
    write_head(file.stream, input + ": " + models_on(page, last));
    // The index, the page before where that is another, the page after.
    const std::string before = page > 2 ? " " + link(page_name(page - 1)) : "";
    const std::string after = hasNext ? " " + link(page_name(page + 1)) : "";
    std::fprintf(file.stream, "<header><h1>%s</h1><p>%s</p></header>\n<nav>%s%s%s</nav>\n", markup_text(input).c_str(),
                 models_on(page, last).c_str(), link("index.html").c_str(), before.c_str(), after.c_str());
    bool written = true;
    write_filter_and_cards(file.stream, g.cards, written);
    return finish_file(g, name, file, written);
}

// Ends the page at hand: the first waits for the index, the others are written.
bool close_page(Gallery& g, const std::string& input, bool hasNext) {
    if (g.pages == 1) {
        g.firstCards = g.cards;
        g.cards = nullptr;
        return true;
    }
    bool written = write_page(g, input, hasNext);
    std::fclose(g.cards);
    g.cards = nullptr;
    return written;
}

}  // namespace

Gallery begin_gallery(const Folder& folder, const std::string& outDir, FileIdentity protect) {
    return Gallery{.folder = folder,
                   .outDir = outDir,
                   .protect = protect,
                   .cards = scratch_stream(),
                   .firstCards = nullptr,
                   .cardsOnPage = 0,
                   .pages = 1,
                   .failedName = ""};
}

bool add_card(Gallery& g, const ModelRecord& record, std::FILE* written) {
    if (g.cardsOnPage == cardsPerPage) {
        if (!close_page(g, record.input, true)) {
            return false;
        }
        g.cards = scratch_stream();
        g.cardsOnPage = 0;
        ++g.pages;
    }
    if (g.cards == nullptr) {
        g.failedName = g.outDir + "/" + page_name(g.pages) + " (no room for a scratch file)";
        return false;
    }
    const std::string tmd = record.written.empty() ? record.name : record.written.front();
    const std::string svgName = picture_name(tmd);
    SafeFile file{};
    if (!start_file(g, svgName, file)) {
        return false;
    }
    std::rewind(written);
    // The labels name the LightWave files as --lwo writes them: STEM_001.lwo.
    const std::string lwoPrefix = svgName.substr(0, svgName.size() - 4) + "_";
    bool drawn = write_tmd_picture(written, tmd.c_str(), lwoPrefix, file.stream, PictureOptions{'y', false});
    if (!finish_file(g, svgName, file, drawn)) {
        return false;
    }
    write_card(g.cards, record);
    ++g.cardsOnPage;
    return std::ferror(g.cards) == 0;
}

bool end_gallery(Gallery& g, const GalleryHeader& header) {
    if (g.cards == nullptr && g.firstCards == nullptr) {
        return false;
    }
    if (g.cards != nullptr && !close_page(g, header.input, false)) {
        return false;
    }
    SafeFile file{};
    if (!start_file(g, "index.html", file)) {
        return false;
    }
    std::FILE* out = file.stream;
    write_head(out, header.input + ": TMD models");
    std::fprintf(out, "<header><h1>%s</h1>\n<p>%s</p>\n", markup_text(header.input).c_str(), markup_text(header.framing).c_str());
    if (!header.volume.empty()) {
        std::fprintf(out, "<p>%s</p>\n", markup_text(header.volume).c_str());
    }
    std::fprintf(out, "<p>%s found%s%s</p></header>\n", plural(header.totals.models, "model", "models").c_str(),
                 header.totals.models > 0 ? ": " : "", markup_text(totals_text(header.totals)).c_str());
    if (g.pages > 1) {
        const std::uint64_t total = header.totals.models;
        std::fprintf(out, "<nav>Pages: %s on this page", models_on(1, std::min(total, cardsPerPage)).c_str());
        for (std::uint32_t page = 2; page <= g.pages; ++page) {
            const std::uint64_t last = std::min<std::uint64_t>(total, page * cardsPerPage);
            std::fprintf(out, "; <a href=\"%s\">%s</a>", page_name(page).c_str(), models_on(page, last).c_str());
        }
        std::fprintf(out, "</nav>\n");
    }
    bool written = true;
    write_filter_and_cards(out, g.firstCards, written);
    std::fclose(g.firstCards);
    g.firstCards = nullptr;
    return finish_file(g, "index.html", file, written);
}

std::vector<std::string> gallery_pages(const Gallery& g) {
    std::vector<std::string> pages;
    for (std::uint32_t page = 1; page <= g.pages; ++page) {
        pages.push_back(page_name(page));
    }
    return pages;
}

}  // namespace kesparo
