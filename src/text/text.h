// Small text helpers every program shares: counts with their nouns,
// numbers in hexadecimal, names made safe to show on a terminal or in
// markup, and text broken into lines between words. Each takes any bytes
// and gives new strings; none prints.
#ifndef KESPARO_TEXT_H
#define KESPARO_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace kesparo {

// "1 object", "2 objects": a count and its noun, for the reports.
std::string plural(std::uint64_t count, const char* one, const char* many);

// value in lower-case hexadecimal, zero-filled to at least `digits`
// digits, without a prefix: hex(0xabcd, 8) is "0000abcd".
std::string hex(std::uint64_t value, int digits);
// An address in the console's memory as its debuggers show one:
// "0x8001000C".
std::string memory_address(std::uint32_t value);

// A name as it may be shown on a terminal: every control character (below
// 0x20, and 0x7F) becomes "_", so no name can move the cursor or end a line.
std::string printable(std::string text);

// The length of the UTF-8 character that starts at text[at]: 1 to 4, or 0
// where the bytes there are none (a lone continuation byte, a sequence cut
// short, an overlong form, a surrogate, a code point past U+10FFFF).
std::size_t utf8_character_length(const std::string& text, std::size_t at);

// The text with every byte that begins no UTF-8 character replaced by
// `replacement`, one for each such byte; valid UTF-8 comes back as it was.
// Names on Linux are any bytes, and what is drawn from them (pictures,
// pages, the names of the files written) must be UTF-8.
std::string valid_utf8(const std::string& text, const char* replacement);

// Text for XML and HTML, inside an element or a quoted attribute: & < > "
// and ' escaped, control characters dropped (XML 1.0 allows none of them),
// and every byte that is not UTF-8 shown as U+FFFD, as are U+FFFE and
// U+FFFF, which XML does not allow either: the markup is always
// well-formed, whatever bytes a name holds.
std::string markup_text(const std::string& text);

// What becomes of the spaces that would begin a line. kesparo-extract keeps
// every one, so that a name with runs of spaces comes back whole (a break
// takes the place of one space); kesparo-inspect drops them.
enum class LineStart { keepSpaces, dropSpaces };

// The text in lines of at most `width` columns, broken at spaces only: the
// first line after `lead`, the rest indented by `indent` spaces. A word
// wider than a line stands on one of its own. A column is a byte, as the
// reports count them.
std::vector<std::string> wrapped_lines(const std::string& lead, const std::string& text, std::size_t indent,
                                       std::size_t width, LineStart lineStart);

}  // namespace kesparo

#endif
