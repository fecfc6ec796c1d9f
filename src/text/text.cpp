/*
 * Builds strings for output: counts with their noun, hex numbers, text with control bytes masked,
 * UTF-8 repaired or escaped for markup, and lines wrapped to a width. The two UTF-8 passes share
 * one decoder, which returns a character's length or 0 for a malformed one; they advance by that
 * length, or by a single byte after a 0. No state is kept between calls.
 */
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
    // The digits are a minimum: 0x1f with 4 gives "001f", while 0x1a2 with 2 still gives "1a2".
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
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 text would
        // be masked.
        const unsigned char u = static_cast<unsigned char>(c);
        c = u < 0x20 || u == 0x7F ? '_' : c;
    }
    return text;
}

std::size_t utf8_character_length(const std::string& text, std::size_t at) {
    const unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
        return 1;
    }
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    // Rejects stray continuation bytes and the overlong leads C0 and C1. The length test also
    // keeps the reads below inside the text.
    if (first < 0xC2 || first > 0xF4 || length > text.size() - at) {
        return 0;
    }
    // The second byte's range rules out overlong forms (after E0 and F0),
    // surrogates (after ED) and code points past U+10FFFF (after F4).
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    const unsigned char low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0u) != 0x80u) {
            return 0;
        }
    }
    return length;
}

std::string valid_utf8(const std::string& text, const char* replacement) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_character_length(text, at);
        if (length == 0) {
            out += replacement;
            // Only one byte is skipped, so E2 82 41 yields two replacements and then "A".
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string markup_text(const std::string& text) {
    const char* const replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = utf8_character_length(text, at);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // U+FFFE and U+FFFF are well-formed UTF-8 but not allowed in XML.
            if (length == 0 || text.compare(at, length, "\xEF\xBF\xBE") == 0 ||
                text.compare(at, length, "\xEF\xBF\xBF") == 0) {
                out += replacementCharacter;
            } else if (length > 1 || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) {
                // Control characters match neither branch and are dropped, tab and newline
                // included.
                out.append(text, at, length);
            }
        }
        at += length == 0 ? 1 : length;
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
        // Sizes are in bytes, and the 1 is the joining space: 8 + 1 + 2 exceeds a width of 10. A
        // word longer than the width is not split.
        if (!fresh && lines.back().size() + 1 + word.size() > width) {
            lines.push_back(std::string(indent, ' '));
            fresh = true;
        }
        lines.back() += (fresh ? "" : " ") + word;
        // With dropSpaces, empty words at a line's start leave it fresh, so "  x" adds just "x" to
        // the lead; otherwise the first one clears the flag and both spaces are kept.
        fresh = fresh && word.empty() && lineStart == LineStart::dropSpaces;
    }
    return lines;
}

}  // namespace kesparo
