// Names that are not UTF-8: what the pictures and pages show of them, and
// the names of the files made from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "extract/output/output.h"
#include "scratch_dir.h"
#include "disc_fixture.h"
#include "test_support.h"
#include "text/text.h"

using fixture::Bytes;
using fixture::list_files;
using fixture::make_tmd;
using fixture::read_file;
using fixture::small_object;
using fixture::write_file;

namespace {

// One of these stands for each byte that belongs to no valid sequence, so a broken sequence can
// give several.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

std::string replacements(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += replacement;
    }
    return text;
}

// Text counts as valid when the program's own function returns it unchanged.
bool valid_utf8(const std::string& text) { return kesparo::valid_utf8(text, "") == text; }

// ---------------------------------------------------------------- markup

struct MarkupCase {
    const char* name;
    std::string text;
    std::string markup;
};

class MarkupOfAnyBytes : public testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupOfAnyBytes, IsUtf8WithEveryStrayByteShownAsTheReplacementCharacter) {
    const std::string markup = kesparo::markup_text(GetParam().text);
    EXPECT_EQ(markup, GetParam().markup);
    EXPECT_TRUE(valid_utf8(markup));
}

// Broken sequences give one replacement per byte: the overlong forms of 2 and 3 bytes give 5, and
// F4 90 80 80, which would be one past U+10FFFF, gives 4. U+FFFE and U+FFFF are well formed but
// not allowed in XML, so each gives one replacement for its three bytes. After a stray lead byte
// the < must still be escaped and not swallowed. The literal is split after \x7F because the c
// would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupOfAnyBytes,
    testing::Values(MarkupCase{"Utf8KeptWhole", "Pok\xC3\xA9mon \xE3\x83\x9D\xF0\x9F\x8E\xAE",
                               "Pok\xC3\xA9mon \xE3\x83\x9D\xF0\x9F\x8E\xAE"},
                    MarkupCase{"Latin1Byte", "lat\xE9.tmd", "lat" + replacement + ".tmd"},
                    MarkupCase{"CutShortAtTheEnd", "a\xE3\x83", "a" + replacements(2)},
                    MarkupCase{"LeadByteBeforeAscii", "\xC3<", replacement + "&lt;"},
                    MarkupCase{"LoneContinuationByte", "\x80x", replacement + "x"},
                    MarkupCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", replacements(5)},
                    MarkupCase{"Surrogate", "\xED\xA0\x80", replacements(3)},
                    MarkupCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", replacement + replacements(3)},
                    MarkupCase{"NoncharactersXmlRefuses", "\xEF\xBF\xBE\xEF\xBF\xBF", replacements(2)},
                    MarkupCase{"ControlsDroppedAsBefore", "a\tb\x7F" "c&'\"", "abc&amp;&#39;&quot;"}),
    fixture::CaseName());

// ---------------------------------------------------------------- file names

struct NameCase {
    const char* name;
    std::string input;
    std::string base;    // of the input named on the command line
    std::string walked;  // of the same name found in a folder "d" of a walk
};

class NamesWritten : public testing::TestWithParam<NameCase> {};

// Each byte that is not UTF-8 becomes "_", so that no name written reads
// back in JSON as another input's UTF-8 name.
TEST_P(NamesWritten, AreUtf8WithEveryStrayByteAsAnUnderscore) {
    // The base loses its extension, while the walked name keeps it and has the folder joined on
    // with an underscore.
    EXPECT_EQ(kesparo::base_of_input(GetParam().input), GetParam().base);
    EXPECT_EQ(kesparo::base_of_walked("d/" + GetParam().input), GetParam().walked);
}

// In Surrogate the walked name has four underscores in a row: one for the slash and three for the
// stray bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamesWritten,
    testing::Values(NameCase{"Latin1Byte", "lat\xE9.tmd", "lat_", "d_lat_.tmd"},
                    NameCase{"Utf8Kept", "lat\xC3\xA9.tmd", "lat\xC3\xA9", "d_lat\xC3\xA9.tmd"},
                    NameCase{"Japanese", "\xE3\x83\x9D\xE3\x82\xB1.iso", "\xE3\x83\x9D\xE3\x82\xB1",
                             "d_\xE3\x83\x9D\xE3\x82\xB1.iso"},
                    NameCase{"CutShort", "ab\xE3\x83.bin", "ab__", "d_ab__.bin"},
                    NameCase{"Surrogate", "\xED\xA0\x80x.bin", "___x", "d____x.bin"}),
    fixture::CaseName());

#if !defined(_WIN32)  // Windows names are UTF-16: they cannot hold such bytes

// The bytes are copied without any conversion, so stray ones in the file still reach the UTF-8
// check.
std::string text_of(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class StrayBytesInNames : public ExtractorInScratchDir {};

TEST_F(StrayBytesInNames, GiveAPictureThatIsUtf8) {
    // The file on disk really has the single byte E9 in its name, which the name shown in the
    // picture must replace.
    write_file(dir / "lat\xE9.tmd", make_tmd({small_object()}));
    fixture::RunOptions options;
    options.program = KESPARO_INSPECT_BINARY;
    fixture::RunResult r = run({"lat\xE9.tmd", "pic.svg"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string svg = text_of(dir / "pic.svg");
    EXPECT_TRUE(valid_utf8(svg)) << svg;
    EXPECT_NE(svg.find("lat" + replacement + ".tmd"), std::string::npos) << svg;
}

// Two names that differ only in how "é" is written: each model file leads
// back to its own input, and every page and picture is UTF-8.
TEST_F(StrayBytesInNames, AndTheirUtf8TwinLeadToFilesOfTheirOwn) {
    // Each input gets its own model, so that the contents of the written files can be traced back
    // to it.
    const Bytes latin1 = fixture::found_model(1);
    const Bytes utf8 = fixture::found_model(2);
    write_file(dir / "lat\xE9.tmd", latin1);
    write_file(dir / "lat\xC3\xA9.tmd", utf8);
    fixture::RunResult r = extract({"--json", "--gallery", "-o", "out", "lat\xE9.tmd", "lat\xC3\xA9.tmd"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The stray byte is expected as a six-character JSON escape and the UTF-8 name as its raw
    // bytes. Once parsed, both inputs read as é, so the name field is what tells the two entries
    // apart.
    EXPECT_NE(r.output.find("{\"name\":\"lat_-00000000.tmd\",\"input\":\"lat\\u00e9.tmd\""), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{\"name\":\"lat\xC3\xA9-00000000.tmd\",\"input\":\"lat\xC3\xA9.tmd\""), std::string::npos)
        << r.output;
    const std::vector<std::string> files = list_files(dir / "out");
    // list_files sorts by byte value, so the underscore (5F) comes before the lead byte C3.
    // Comparing the whole list also shows that neither input overwrote the other's files and that
    // nothing else was left behind.
    EXPECT_EQ(files, (std::vector<std::string>{"index.html", "lat_-00000000.svg", "lat_-00000000.tmd",
                                               "lat\xC3\xA9-00000000.svg", "lat\xC3\xA9-00000000.tmd"}));
    // Names alone could be swapped, so the contents are checked against each input.
    EXPECT_EQ(read_file(dir / "out" / "lat_-00000000.tmd"), latin1);
    EXPECT_EQ(read_file(dir / "out" / "lat\xC3\xA9-00000000.tmd"), utf8);
    for (const std::string& file : files) {
        // The model files are binary and need not be UTF-8, so only the page and the pictures are
        // checked.
        if (file.find(".tmd") == std::string::npos) {
            EXPECT_TRUE(valid_utf8(text_of(dir / "out" / file))) << file;
        }
    }
}

#endif

}  // namespace
