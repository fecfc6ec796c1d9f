// kesparo-extract's listing: JSON strings for names holding any byte, JSON
// Lines on standard output alone, the text report's width and shape, and
// the gallery's pages, pictures and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "disc_fixture.h"
#include "extract/output/output.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::directory_record;
using fixture::folderFlag;
using fixture::has;
using fixture::list_files;
using fixture::put_at;
using fixture::text_of;
using fixture::write_file;

namespace {

// ---------------------------------------------------------------- JSON strings

struct JsonCase {
    const char* name;
    std::string text;
    std::string json;
};

class JsonStrings : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, EscapeWhatJsonAsksAndEveryByteThatIsNotUtf8) {
    EXPECT_EQ(kesparo::json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    testing::Values(
        JsonCase{"Plain", "/DATA/PACK.BIN", "\"/DATA/PACK.BIN\""},
        JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        JsonCase{"ControlCharacters", std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000a\\u0009\\u001f\\u007f\""},
        JsonCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        JsonCase{"ValidUtf8PassesAsItIs", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\""},
        JsonCase{"LoneContinuationByte", "a\x80" "b", "\"a\\u0080b\""},
        JsonCase{"Latin1Byte", "caf\xE9", "\"caf\\u00e9\""},
        JsonCase{"OverlongSlash", "\xC0\xAF", "\"\\u00c0\\u00af\""},
        JsonCase{"Surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        JsonCase{"PastU10FFFF", "\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        JsonCase{"CutShortAtTheEnd", "x\xE2\x82", "\"x\\u00e2\\u0082\""},
        JsonCase{"ByteNeverInUtf8", "\xFF\xFE", "\"\\u00ff\\u00fe\""}),
    fixture::CaseName());

// ---------------------------------------------------------------- fixtures

// A model kesparo converts (80 bytes).
Bytes converting_model() { return fixture::found_model(1); }

Bytes shipped_sample() {
    return fixture::read_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd");  // stops at object 1, packet 2
}

// A cooked ISO 9660 image: the sample in the system area (sector 0), and
// one file named `fileName` at sector 19 holding the converting model at
// 0x100; the volume named `volume`.
Bytes disc(const std::string& volume, const std::string& fileName) {
    Bytes iso(20 * 2048, 0);
    put_at(iso, 0x40, shipped_sample());
    const Bytes root = directory_record(18, 2048, folderFlag, std::string(1, '\0'), 0);
    put_at(iso, 16 * 2048, fixture::primary_volume_descriptor(volume, root));
    put_at(iso, 17 * 2048, fixture::descriptor_terminator());
    put_at(iso, 18 * 2048,
           fixture::join({root, directory_record(18, 2048, folderFlag, std::string(1, '\1'), 0),
                          directory_record(19, 2048, 0, fileName + ";1", 0)}));
    put_at(iso, 19 * 2048 + 0x100, converting_model());
    return iso;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Listing : public ExtractorInScratchDir {};

// ---------------------------------------------------------------- JSON Lines

TEST_F(Listing, JsonLinesAloneOnStandardOutputOneAModelAndASummary) {
    write_file(dir / "disc.iso", disc("GAMEDISC", std::string("PA\x01\"CK\xFF", 7)));
    fixture::RunResult r = extract({"--json", "--convertible", "--lwo", "disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 3u) << r.output;
    // The sample, in the system area: it stops, its copy converts.
    EXPECT_EQ(lines[0],
              "{\"name\":\"disc-00000040.convertible.tmd\",\"input\":\"disc.iso\",\"rawOffset\":64,\"sector\":0,"
              "\"path\":null,\"fileOffset\":null,\"systemArea\":true,\"bytes\":340,\"objects\":1,\"points\":12,"
              "\"packets\":9,\"memoryAddresses\":false,\"status\":6,\"stopObject\":1,\"stopPacket\":2,"
              "\"convertibleBytes\":308,\"convertibleStatus\":0,\"lwoStatus\":0,"
              "\"written\":[\"disc-00000040.convertible.tmd\",\"disc-00000040.convertible_001.lwo\"]}");
    // The file's name, with a control character, a quote and a byte that
    // is not UTF-8, escaped in the path; the written name is made safe.
    EXPECT_TRUE(has(lines[1], "\"rawOffset\":" + std::to_string(19 * 2048 + 0x100) + ",\"sector\":19,"
                              "\"path\":\"/PA\\u0001\\\"CK\\u00ff\",\"fileOffset\":256,\"systemArea\":false,"
                              "\"bytes\":80,"))
        << lines[1];
    EXPECT_TRUE(has(lines[1], "\"status\":0,\"convertibleBytes\":")) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\{\"summary\":\\{\"models\":2,\"converting\":1,\"stopping\":1,"
                                                      "\"byStatus\":\\{\"0\":1,\"6\":1\\},\"convertibleConverting\":2,"
                                                      "\"inputs\":1,\"bytesScanned\":40960,\"seconds\":[0-9.]+\\}\\}")))
        << lines[2];
}

// A model saved from memory: flags 1, its blocks named by their addresses
// in main RAM (its object table stood at 0x80095000).
TEST_F(Listing, AModelSavedFromMemoryIsSaidSoAndJudgedRelocated) {
    Bytes model = converting_model();
    model[4] = 1;
    for (std::size_t field : {12u, 20u, 28u}) {
        const std::uint32_t offset = static_cast<std::uint32_t>(model[field] | model[field + 1] << 8);
        const std::uint32_t address = 0x80095000u + offset;
        for (std::size_t i = 0; i < 4; ++i) {
            model[field + i] = static_cast<std::uint8_t>(address >> (8 * i));
        }
    }
    Bytes dump(4096, 0);
    put_at(dump, 1000, model);
    write_file(dir / "ram.bin", dump);
    fixture::RunResult r = extract({"--json", "ram.bin"});
    EXPECT_TRUE(has(r.output, "\"bytes\":80,\"objects\":1,\"points\":3,\"packets\":1,\"memoryAddresses\":true,"
                              "\"status\":0,\"written\":[]}\n"))
        << r.output;
    r = extract({"ram.bin"});
    EXPECT_TRUE(has(r.output, "\nram-000003e8.tmd, 80 bytes  memory addresses from 0x80095000, relocated\n")) << r.output;
}

TEST_F(Listing, JsonSendsEveryOtherTextToStandardError) {
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    fixture::RunResult r = fixture::run_program(dir, {"--json", "missing.bin"}, options);
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(has(r.errors, "ERROR opening missing.bin")) << r.errors;
    EXPECT_EQ(extract({"--gallery", "missing.bin"}).status, 64) << "--gallery needs OUTDIR";
#if !defined(_WIN32)
    // JSON Lines that cannot be written make a failed run.
    write_file(dir / "m.tmd", converting_model());
    options.standardOutput = "/dev/full";
    EXPECT_EQ(fixture::run_program(dir, {"--json", "m.tmd"}, options).status, 74);
#endif
}

// ---------------------------------------------------------------- the report

TEST_F(Listing, ReportLinesKeepTo80ColumnsAndEachModelToTwo) {
    write_file(dir / "disc.iso", disc("", "PACK.BIN"));
    fixture::RunResult r = extract({"disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : lines_of(r.output)) {
        const bool fileName = line.rfind("    out/", 0) == 0;
        EXPECT_TRUE(line.size() <= 80 || fileName) << line;
    }
    EXPECT_TRUE(has(r.output, "\nISO 9660 volume without a name, 1 file\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\ndisc-00000040.tmd, 340 bytes  sector 0, system area (licence data and logo)\n"
                              "  1 object, 12 points, 9 packets; stops with status 6 at object 1, packet 2\n"
                              "    out/disc-00000040.tmd\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\ndisc-PACK.BIN-00000100.tmd, 80 bytes  sector 19, /PACK.BIN\n"
                              "  1 object, 3 points, 1 packet; converts\n    out/disc-PACK.BIN-00000100.tmd\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\n2 models found in 40960 bytes scanned, ")) << r.output;
    EXPECT_TRUE(has(r.output, " s: 1 converts, 1 stops with status 6\nThe system area (sectors 0 to 15) is where every "
                              "PlayStation disc keeps its\nlicence data and logo.\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "No model lies in the disc's files")) << r.output;
}

TEST_F(Listing, ADiscWhoseFilesHoldNoModelPointsToRamDumps) {
    Bytes iso = disc("GAMEDISC", "PACK.BIN");
    std::fill(iso.begin() + 19 * 2048, iso.end(), 0);  // the file's model gone: only the system area's
    write_file(dir / "disc.iso", iso);
    fixture::RunResult r = extract({"--convertible", "disc.iso"});
    EXPECT_EQ(r.status, 0) << r.output;
    // Both verdicts take a line of their own.
    EXPECT_TRUE(has(r.output, "\ndisc-00000040.convertible.tmd, 308 bytes written\n  sector 0, system area (licence "
                              "data and logo); 1 object, 12 points, 9 packets\n  stops with status 6 at object 1, "
                              "packet 2; the copy converts\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\nNo model lies in the disc's files. Packed or compressed files cannot be\n"
                              "searched: a RAM dump taken while the game runs holds its models unpacked, and\n"
                              "kesparo-extract reads it.\n"))
        << r.output;
}

// A RAM dump beside the disc holds models of its own: the disc's files
// being packed is no longer the whole story.
TEST_F(Listing, ModelsFromAnInputWithoutAFileSystemKeepTheRamDumpNoteAway) {
    Bytes iso = disc("GAMEDISC", "PACK.BIN");
    std::fill(iso.begin() + 19 * 2048, iso.end(), 0);
    std::filesystem::create_directory(dir / "in");
    write_file(dir / "in" / "disc.iso", iso);
    Bytes ram(4096, 0);
    put_at(ram, 0x200, converting_model());
    write_file(dir / "in" / "ram.bin", ram);
    fixture::RunResult r = extract({"in"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nram.bin-00000200.tmd, 80 bytes")) << r.output;
    EXPECT_FALSE(has(r.output, "No model lies in the disc's files")) << r.output;
}

// ---------------------------------------------------------------- the gallery

// Every address the page names, href and src.
std::vector<std::string> addresses(const std::string& page) {
    std::vector<std::string> found;
    std::regex attribute("(?:href|src)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), attribute); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

std::string percent_decoded(const std::string& address) {
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '%' && i + 2 < address.size()) {
            out += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += address[i];
        }
    }
    return out;
}

TEST_F(Listing, GalleryCardsLinkEveryFileWrittenAndMarkTheStop) {
    write_file(dir / "disc.iso", disc("GAMEDISC", "A B#?%.BIN"));
    fixture::RunResult r = extract({"--gallery", "--lwo", "disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string stop = "disc-00000040", file = "disc-A B#_%.BIN-00000100";
    EXPECT_EQ(list_files(dir / "out"),
              (std::vector<std::string>{stop + ".svg", stop + ".tmd", file + ".svg", file + ".tmd", file + "_001.lwo",
                                        "index.html"}))
        << r.output;
    const std::string page = text_of(dir / "out" / "index.html");
    std::set<std::string> named;
    for (const std::string& address : addresses(page)) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / percent_decoded(address))) << address;
        EXPECT_EQ(address.find('/'), std::string::npos) << "no address outside OUTDIR: " << address;
        named.insert(percent_decoded(address));
    }
    EXPECT_EQ(named.size(), 5u) << "every file but index.html is linked";
    EXPECT_TRUE(has(page, "<p>ISO 9660 volume &quot;GAMEDISC&quot;</p>")) << page;
    EXPECT_TRUE(has(page, "<p>2 models found: 1 converts, 1 stops with status 6</p>")) << page;
    // In disc order: the stop first, marked.
    const std::size_t first = page.find("<article class=\"card stops\">");
    const std::size_t second = page.find("<article class=\"card converts\">");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << page;
    EXPECT_TRUE(has(page, "raw offset 0x00009900, sector 19")) << page;
    EXPECT_TRUE(has(page, "/A B#?%.BIN at 0x100<br>")) << page;
    EXPECT_TRUE(has(text_of(dir / "out" / (stop + ".svg")), "kesparo stops here, with status 6 at packet 2"));
}

TEST_F(Listing, AGalleryPageThatCannotBeWrittenStopsTheRun) {
    write_file(dir / "m.tmd", converting_model());
    std::filesystem::create_directories(dir / "out" / "index.html");
    fixture::RunResult r = extract({"--gallery", "m.tmd", "out"});
    EXPECT_EQ(r.status, 73) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR writing out/index.html\n")) << r.output;
    EXPECT_EQ(list_files(dir / "out"), (std::vector<std::string>{"m-00000000.svg", "m-00000000.tmd"}));
}

TEST_F(Listing, AGalleryOfManyModelsComesInPagesLinkedFromTheIndex) {
    Bytes pack;
    const Bytes model = converting_model();
    for (int i = 0; i < 450; ++i) {
        pack.insert(pack.end(), model.begin(), model.end());
        pack.push_back(0xEE);  // no byte of one model in the next
    }
    write_file(dir / "pack.bin", pack);
    fixture::RunResult r = extract({"--gallery", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(list_files(dir / "out").size(), 2 * 450u + 3);
    const std::string index = text_of(dir / "out" / "index.html");
    EXPECT_TRUE(has(index, "<a href=\"page-002.html\">models 201 to 400</a>; <a href=\"page-003.html\">models 401 to "
                           "450</a>"))
        << index;
    auto cards = [](const std::string& page) {
        std::size_t count = 0;
        for (std::size_t at = page.find("<article"); at != std::string::npos; at = page.find("<article", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(cards(index), 200u);
    EXPECT_EQ(cards(text_of(dir / "out" / "page-002.html")), 200u);
    const std::string last = text_of(dir / "out" / "page-003.html");
    EXPECT_EQ(cards(last), 50u);
    EXPECT_TRUE(has(last, "pack-00008e11.tmd")) << "the last model, at 449 * 81";
    for (const std::string& address : addresses(last)) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / percent_decoded(address))) << address;
    }
}

}  // namespace
