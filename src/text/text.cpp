#include "text/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace kesparo {

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string hex(std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

std::string memory_address(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

std::string printable(std::string text) {
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = u < 0x20 || u == 0x7F ? '_' : c;
    }
    return text;
}

std::string markup_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                out += c;
            }
        }
    }
    return out;
}

std::vector<std::string> wrapped_lines(const std::string& lead, const std::string& text, std::size_t indent,
                                       std::size_t width, LineStart lineStart) {
    std::vector<std::string> lines{lead};
    bool fresh = true;  // nothing but the lead or the indent on the line yet
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        if (word.empty() && at > text.size() && lineStart == LineStart::dropSpaces) {
            break;  // the space that ends the text, dropped too
        }
        if (!fresh && lines.back().size() + 1 + word.size() > width) {
            lines.push_back(std::string(indent, ' '));
            fresh = true;
        }
        lines.back() += (fresh ? "" : " ") + word;
        fresh = fresh && word.empty() && lineStart == LineStart::dropSpaces;
    }
    return lines;
}

}  // namespace kesparo
