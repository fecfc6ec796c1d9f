// kesparo-extract's listing: JSON strings for names holding any byte, JSON
// Lines on standard output alone, the text report's width and shape, and
// the gallery's pages, pictures and links.
#include <gtest/gtest.h>

#include <algorithm>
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
    // A std::string and not a C string, because a case may hold a NUL. Such a case must pass its
    // length, as "a\0b" does with 3; without it the text would end at the NUL.
    std::string text;
    // The whole literal expected, its two enclosing quotes included, since json_string adds them
    // itself.
    std::string json;
};

class JsonStrings : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, EscapeWhatJsonAsksAndEveryByteThatIsNotUtf8) {
    EXPECT_EQ(kesparo::json_string(GetParam().text), GetParam().json);
}

// Bytes that are not valid UTF-8 are escaped one by one, each as the code point of its own value:
// ED A0 80, which would encode a surrogate, becomes three escapes and not one. F4 90 80 80 would
// be U+110000, one past the last code point. 0x7f is escaped too, though JSON does not ask for it.
// The literal "a\x80" "b" is split because b is a hex digit and would otherwise be read as part of
// the escape.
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

// Read from the examples folder at run time, so the sizes, the hash and the stop position expected
// below hold for that file as it is now; editing the sample means updating them.
Bytes shipped_sample() {
    return fixture::read_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd");  // stops at object 1, packet 2
}

// A cooked ISO 9660 image: the sample in the system area (sector 0), and
// one file named `fileName` at sector 19 holding the converting model at
// 0x100; the volume named `volume`.
Bytes disc(const std::string& volume, const std::string& fileName) {
    // Twenty sectors of 2048 bytes make 40960, the figure the tests expect as "bytes", "dataBytes"
    // and "bytesScanned". Adding a sector changes all three.
    Bytes iso(20 * 2048, 0);
    // Offset 0x40 is 64, which comes back as "rawOffset":64 and in the name disc-00000040. The 340
    // bytes end at 404, well inside sector 0.
    put_at(iso, 0x40, shipped_sample());
    // ISO 9660 names a directory's own record with a single zero byte. std::string(1, '\0') makes
    // that one-byte name; an empty literal would give a name of no bytes.
    const Bytes root = directory_record(18, 2048, folderFlag, std::string(1, '\0'), 0);
    put_at(iso, 16 * 2048, fixture::primary_volume_descriptor(volume, root));
    put_at(iso, 17 * 2048, fixture::descriptor_terminator());
    // The root has no parent above it, so its second record, named with the byte 1, points back to
    // sector 18 as the first does. The ";1" is the version suffix ISO 9660 puts after a file name;
    // the listing shows the path without it, as /PACK.BIN.
    put_at(iso, 18 * 2048,
           fixture::join({root, directory_record(18, 2048, folderFlag, std::string(1, '\1'), 0),
                          directory_record(19, 2048, 0, fileName + ";1", 0)}));
    // 19 * 2048 + 0x100 is 39168, or 0x9900: the raw offset the gallery shows. Counted from the
    // start of the file it is 0x100, which is the number used in the model's name.
    put_at(iso, 19 * 2048 + 0x100, converting_model());
    return iso;
}

// Splits at newlines and drops them. A newline at the very end adds no empty line, so the count is
// that of the lines printed, while empty lines in between are kept and counted.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Shared by the tests that need no parameter. The base gives them the scratch folder dir and the
// helpers that run the programs in it, so the inputs are named by paths relative to dir.
class Listing : public ExtractorInScratchDir {};

// ---------------------------------------------------------------- JSON Lines

TEST_F(Listing, JsonLinesAloneOnStandardOutputOneAModelAndASummary) {
    // The seven bytes are P, A, 0x01, a quote, C, K and 0xFF: one of each kind that the JSON path
    // has to escape.
    write_file(dir / "disc.iso", disc("GAMEDISC", std::string("PA\x01\"CK\xFF", 7)));
    fixture::RunResult r = extract({"--json", "--convertible", "--lwo", "disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    // One input record, two models and one summary. An ASSERT, because the checks below index up
    // to lines[3] and must not run on a shorter list.
    ASSERT_EQ(lines.size(), 4u) << r.output;
    // The input's record comes before its models.
    EXPECT_EQ(lines[0],
              "{\"input\":{\"name\":\"disc.iso\",\"bytes\":40960,\"how\":null,\"framing\":\"plain\",\"sectors\":null,"
              "\"form1Sectors\":null,\"form2Sectors\":null,\"unsyncedSectors\":null,\"damagedSectors\":null,"
              "\"trailingBytes\":null,\"dataBytes\":40960,\"volume\":\"GAMEDISC\",\"files\":1,\"notes\":[]}}");
    // The sample, in the system area: it stops, its copy converts. Its
    // hash is 64-bit FNV-1a of examples/sample.tmd's 340 bytes.
    EXPECT_EQ(lines[1],
              "{\"name\":\"disc-00000040.convertible.tmd\",\"input\":\"disc.iso\",\"rawOffset\":64,\"sector\":0,"
              "\"path\":null,\"fileOffset\":null,\"systemArea\":true,\"bytes\":340,\"objects\":1,\"points\":12,"
              "\"packets\":9,\"memoryAddresses\":false,\"tableAddress\":null,\"contentHash\":\"5b41695588bcc2e7\","
              "\"status\":6,\"stopObject\":1,\"stopPacket\":2,"
              "\"convertibleBytes\":308,\"convertibleStatus\":0,\"lwoStatus\":0,"
              "\"written\":[\"disc-00000040.convertible.tmd\",\"disc-00000040.convertible_001.lwo\"]}");
    // The file's name, with a control character, a quote and a byte that
    // is not UTF-8, escaped in the path; the written name is made safe.
    EXPECT_TRUE(has(lines[2], "\"rawOffset\":" + std::to_string(19 * 2048 + 0x100) + ",\"sector\":19,"
                              "\"path\":\"/PA\\u0001\\\"CK\\u00ff\",\"fileOffset\":256,\"systemArea\":false,"
                              "\"bytes\":80,"))
        << lines[2];
    // The file's model converts as it stands, and still gets its convertible figures, since
    // --convertible was given.
    EXPECT_TRUE(has(lines[2], "\"status\":0,\"convertibleBytes\":")) << lines[2];
    // regex_match must cover the whole line, so an added or reordered key fails here; the pattern
    // is loose just for the seconds, which differ from run to run. "converting" counts the
    // originals, 1 of 2, while "convertibleConverting" counts the copies, 2 of 2. "written" is
    // empty because it lists gallery pages, and none were asked for; the models' own files stand
    // in their records.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("\\{\"summary\":\\{\"models\":2,\"converting\":1,\"stopping\":1,"
                                                      "\"byStatus\":\\{\"0\":1,\"6\":1\\},\"convertibleConverting\":2,"
                                                      "\"inputs\":1,\"bytesScanned\":40960,\"seconds\":[0-9.]+,"
                                                      "\"written\":\\[\\]\\}\\}")))
        << lines[3];
}

// A model saved from memory: flags 1, its blocks named by their addresses
// in main RAM (its object table stood at 0x80095000).
TEST_F(Listing, AModelSavedFromMemoryIsSaidSoAndJudgedRelocated) {
    // The test turns the file form into the memory form by hand: it sets the flag, then replaces
    // the three block offsets of the single object with addresses.
    Bytes model = converting_model();
    model[4] = 1;
    // The object starts at byte 12, after the 12-byte header. Its three block offsets lie at 0, 8
    // and 16 within it, each followed by a count that stays as it was.
    for (std::size_t field : {12u, 20u, 28u}) {
        // Reading the two low bytes is enough, as offsets within an 80-byte model are far below
        // 65536.
        const std::uint32_t offset = static_cast<std::uint32_t>(model[field] | model[field + 1] << 8);
        // The offsets count from the object table, so adding the table's address gives the block's
        // address: an offset of 28 would become 0x8009501c.
        const std::uint32_t address = 0x80095000u + offset;
        for (std::size_t i = 0; i < 4; ++i) {
            // Stored low byte first: 0x80095000 becomes 00 50 09 80.
            model[field + i] = static_cast<std::uint8_t>(address >> (8 * i));
        }
    }
    Bytes dump(4096, 0);
    // 1000 is 0x3e8, hence the name ram-000003e8.tmd expected below.
    put_at(dump, 1000, model);
    write_file(dir / "ram.bin", dump);
    fixture::RunResult r = extract({"--json", "ram.bin"});
    // JSON has no hex numbers, so the address is expected in decimal; the text report further down
    // shows the same address in hex.
    EXPECT_TRUE(has(r.output, "\"bytes\":80,\"objects\":1,\"points\":3,\"packets\":1,\"memoryAddresses\":true,"
                              "\"tableAddress\":" + std::to_string(0x80095000u) + ",\"contentHash\":"))
        << r.output;
    // Relocated, it is the model it was: its hash is the unmapped model's.
    write_file(dir / "plain.bin", fixture::join({Bytes(77, 0), converting_model()}));
    // The second run gives the reference hash from the model in its unmapped form. It lies at
    // another offset, 77, so the equality also shows that the hash does not depend on where a
    // model was found.
    const fixture::RunResult plain = extract({"--json", "plain.bin"});
    const std::size_t at = plain.output.find("\"contentHash\":\"");
    ASSERT_NE(at, std::string::npos) << plain.output;
    // 32 characters take in the whole field: 15 for the key, colon and opening quote, 16 hex
    // digits and the closing quote. A shorter piece could match a hash that differs near its end.
    EXPECT_TRUE(has(r.output, plain.output.substr(at, 32))) << r.output << plain.output;
    r = extract({"ram.bin"});
    EXPECT_TRUE(has(r.output, "\nram-000003e8.tmd, 80 bytes  memory addresses from 0x80095000, relocated\n")) << r.output;
}

TEST_F(Listing, JsonSendsEveryOtherTextToStandardError) {
    // These runs go through run_program itself, so that standard output and standard error can be
    // checked apart: the first must be empty while the second holds the message.
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    fixture::RunResult r = fixture::run_program(dir, {"--json", "missing.bin"}, options);
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(has(r.errors, "ERROR opening missing.bin")) << r.errors;
    // The status is 64 and not 66 although missing.bin does not exist either, so the arguments are
    // judged before the input is opened.
    EXPECT_EQ(extract({"--gallery", "missing.bin"}).status, 64) << "--gallery needs OUTDIR";
#if !defined(_WIN32)
    // JSON Lines that cannot be written make a failed run.
    write_file(dir / "m.tmd", converting_model());
    // On Linux, writing to /dev/full fails as on a full disk. The input is a good model, so the
    // failed output is what makes the status 74.
    options.standardOutput = "/dev/full";
    EXPECT_EQ(fixture::run_program(dir, {"--json", "m.tmd"}, options).status, 74);
#endif
}

// A file a walk skips gets its note on standard error and an input record
// of its own holding it, marked skipped; the walk goes on to the next.
TEST_F(Listing, JsonGivesAFileTheWalkSkipsARecordWithItsNote) {
    std::filesystem::create_directories(dir / "w");
    // Eight bytes beginning with the 7z signature and 24 zeros after them are enough for the
    // extractor to call the file a 7z archive; it need not be a complete one.
    write_file(dir / "w" / "a.7z", fixture::join({Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 0)}));
    write_file(dir / "w" / "m.tmd", converting_model());
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    const fixture::RunResult r = fixture::run_program(dir, {"--json", "w"}, options);
    // A skipped file does not fail the run as long as the walk finds a model elsewhere. A walk
    // that meets nothing but the archive ends with 1, as the hostile-name cases show.
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    const std::string note = "a 7z archive, which kesparo-extract does not read (unpack it: 7z x w/a.7z), skipped";
    EXPECT_TRUE(has(r.errors, "w/a.7z: a 7z archive, which kesparo-extract does not read")) << r.errors;
    const std::vector<std::string> lines = lines_of(r.output);
    // The skipped file's record, then the input record of m.tmd, its model and the summary: the
    // skipped file adds one line and no model.
    ASSERT_EQ(lines.size(), 4u) << r.output;
    // Nothing was measured, so the figures are null and not 0, which would read as an empty input.
    // The keys stay the same as for an input that was read, with "skipped" added at the end.
    EXPECT_EQ(lines[0], "{\"input\":{\"name\":\"w/a.7z\",\"bytes\":null,\"how\":null,\"framing\":null,"
                        "\"sectors\":null,\"form1Sectors\":null,\"form2Sectors\":null,\"unsyncedSectors\":null,"
                        "\"damagedSectors\":null,\"trailingBytes\":null,\"dataBytes\":null,\"volume\":null,"
                        "\"files\":null,\"notes\":[" + kesparo::json_string(note) + "],\"skipped\":true}}");
    // rfind with position 0 looks at the start of the line alone, so comparing its result with 0
    // means "starts with".
    EXPECT_EQ(lines[1].rfind("{\"input\":{\"name\":\"w/m.tmd\",", 0), 0u) << lines[1];
    // An input that was read leaves the key out altogether; a reader must take its absence as not
    // skipped.
    EXPECT_FALSE(has(lines[1], "skipped")) << lines[1];
}

// Every note on an input goes to standard error, after the input's name,
// and into the input's own record, which comes before its models.
struct InputNoteCase {
    const char* name;
    std::string file;       // the input
    Bytes bytes;
    // Written beside the input but not given on the command line; the cue sheet case needs it for
    // the image it names.
    std::string otherFile;  // a file it names, or empty
    Bytes otherBytes;
    // A beginning is enough, so that a case can stop before a part that depends on the data, such
    // as the byte where gzip damage was met.
    std::string note;       // how the note begins
};

// WithParamInterface and not TestWithParam, because ExtractorInScratchDir is already a gtest Test
// and a second Test base would make the class ambiguous.
class InputNotesInJson : public ExtractorInScratchDir, public testing::WithParamInterface<InputNoteCase> {};

TEST_P(InputNotesInJson, GoToStandardErrorAndTheInputsRecord) {
    const InputNoteCase& c = GetParam();
    write_file(dir / c.file, c.bytes);
    if (!c.otherFile.empty()) {
        write_file(dir / c.otherFile, c.otherBytes);
    }
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    const fixture::RunResult r = fixture::run_program(dir, {"--json", c.file}, options);
    // A long note is wrapped on standard error, so the lines are joined again before the search;
    // the JSON below needs no such step.
    EXPECT_TRUE(has(fixture::unwrapped(r.errors), c.file + ": " + c.note)) << r.errors;
    const std::string quoted = kesparo::json_string(c.note);
    // The closing quote is cut off because the note may go on: for a note "gzip" the text searched
    // for is "notes":["gzip. As it includes the opening bracket, the note must also be the first
    // in the array.
    const std::string notes = "\"notes\":[" + quoted.substr(0, quoted.size() - 1);
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_FALSE(lines.empty()) << r.output;
    // Looking at the first line proves the order too: a model printed ahead of its input's record
    // would fail here.
    EXPECT_EQ(lines.front().rfind("{\"input\":{\"name\":" + kesparo::json_string(c.file) + ",", 0), 0u) << r.output;
    EXPECT_TRUE(has(lines.front(), notes)) << lines.front();
}

// The first argument is taken by value and returned, so the caller's bytes stay unchanged and a
// temporary can be extended within an initializer.
Bytes with_bytes(Bytes data, const Bytes& more) {
    data.insert(data.end(), more.begin(), more.end());
    return data;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// In the cue sheet case, INDEX 01 00:00:01 puts the audio track one frame into game.bin, which has
// four sectors of 2048 bytes, so the data track keeps one sector. In the last case the directory
// names sector 500, far past the end of the small image.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputNotesInJson,
    testing::Values(
        InputNoteCase{"GzipWithTrailingBytes", "t.gz", with_bytes(fixture::gzip_of(converting_model()), {1, 2, 3, 4}),
                      "", {}, "gzip: the last 4 bytes are not gzip data, and ignored"},
        InputNoteCase{"GzipCutShort", "cut.gz",
                      [] {
                          // Random bytes hardly compress, so the gzip data stays near 100000 bytes
                          // and cutting it in half ends it well within the compressed stream, not
                          // in its trailer.
                          Bytes gz = fixture::gzip_of(fixture::random_bytes(100000, 7));
                          gz.resize(gz.size() / 2);
                          return gz;
                      }(),
                      "", {}, "gzip: the gzip data is damaged at byte "},
        InputNoteCase{"CueSheetAudioTrack", "game.cue",
                      text_bytes("FILE game.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                                 " TRACK 02 AUDIO\n  INDEX 01 00:00:01\n"),
                      "game.bin", Bytes(4 * 2048, 0), "track 02 AUDIO of game.bin: not data, skipped"},
        InputNoteCase{"FileSystemDamage", "far.iso",
                      fixture::hand_iso({directory_record(500, 2048, 0, "FAR.BIN;1", 0)}, {}), "", {},
                      "file system: file /FAR.BIN lies past the end of the image"}),
    fixture::CaseName());

// The first run asks for no copies, no LWO files and no folder: the verdicts are then null, which
// differs from 0, the status of a success, and "written" is an empty list.
TEST_F(Listing, JsonGivesNullForVerdictsNotAskedForAndListsTheGallerysPages) {
    write_file(dir / "m.tmd", converting_model());
    fixture::RunResult r = extract({"--json", "m.tmd"});
    EXPECT_TRUE(has(r.output, "\"status\":0,\"convertibleBytes\":null,\"convertibleStatus\":null,\"lwoStatus\":null,"
                              "\"written\":[]}\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, ",\"convertibleConverting\":null,")) << r.output;
    // 201 models: two pages, each named in the summary and on the disc.
    Bytes pack;
    // A page takes 200 models, so 201 is the smallest number that needs a second page.
    for (int i = 0; i < 201; ++i) {
        // The extra byte keeps the models apart, so that none begins right where the one before it
        // ends.
        pack = fixture::join({pack, converting_model(), Bytes(1, 0xEE)});
    }
    write_file(dir / "pack.bin", pack);
    r = extract({"--json", "--gallery", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0);
    // The two closing braces end the summary object and its line, so this matches the summary's
    // list and not a model's, which ends with one brace.
    EXPECT_TRUE(has(r.output, ",\"written\":[\"index.html\",\"page-002.html\"]}}\n"))
        << r.output.substr(r.output.size() - 300);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "page-002.html"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "page-003.html"));
    // With --gallery each model also gets a picture, and its record lists it after the model file.
    // The first model of the pack lies at offset 0.
    EXPECT_TRUE(has(r.output, "\"written\":[\"pack-00000000.tmd\",\"pack-00000000.svg\"]}\n"))
        << r.output.substr(0, 900);
}

// ---------------------------------------------------------------- hostile names

#if !defined(_WIN32)  // control characters and backslashes are no part of a Windows name
// The advice for an image it does not read, and a walk's note on one: no
// byte of the name reaches the terminal raw, and the command given names
// the file.
struct HostileNameCase {
    const char* name;
    std::string file;       // in the scratch folder
    // It changes both the message and the status: a file named outright gets advice and 65, while
    // a walk gives a note and ends with 1.
    bool walked;            // the folder given rather than the file
    // Compared after the wrapped lines are joined, so the words are fixed but not where a long
    // message breaks.
    std::string expected;   // in the output, its wrapped lines joined
};

class HostileNames : public ExtractorInScratchDir, public testing::WithParamInterface<HostileNameCase> {};

TEST_P(HostileNames, ReachTheTerminalPrintableAndTheCommandNamesTheFile) {
    const HostileNameCase& c = GetParam();
    std::filesystem::create_directories(dir / "w");
    write_file(dir / "w" / c.file, fixture::join({Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 0)}));
    // The "--" ends the options, so what follows is taken as a path whatever it looks like.
    const fixture::RunResult r = c.walked ? extract({"w"}) : extract({"--", "w/" + c.file});
    EXPECT_EQ(r.status, c.walked ? 1 : 65) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), c.expected)) << r.output;
    // Where char is signed, bytes from 0x80 up are negative and would fail the test against 0x20;
    // the cast makes them 128 to 255. Newline is the one control character allowed, as the report
    // itself uses it.
    for (char ch : r.output) {
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << "a raw control byte: " << r.output;
    }
}

// The message shows a control character as "_", while the command must still reach the real file
// and so spells it in the shell's $'...' form. There ESC is \033 and newline \012, in three octal
// digits so that a following digit is not drawn in; a quote becomes \' and a backslash \\.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileNames,
    testing::Values(
        HostileNameCase{"EscapeAndNewlineInAdvice", "a\x1b[2J\nb.7z", false,
                        "ERROR: w/a_[2J_b.7z is a 7z archive, which kesparo-extract does not read. Unpack it first, "
                        "then scan what it holds:\n    7z x $'w/a\\033[2J\\012b.7z'\n"},
        HostileNameCase{"EscapeInAWalksNote", "\x1b]0;owned\x07.7z", true,
                        "\nw/_]0;owned_.7z: a 7z archive, which kesparo-extract does not read (unpack it: 7z x "
                        "$'w/\\033]0;owned\\007.7z'), skipped\n"},
        HostileNameCase{"QuoteAndBackslashWithAControlCharacter", "it's\\\x01.7z", false,
                        "    7z x $'w/it\\'s\\\\\\001.7z'\n"}),
    fixture::CaseName());
#endif

// A name starting with "-" is no option to the command given.
TEST_F(Listing, ANameStartingWithADashIsGivenAsDotSlash) {
    write_file(dir / "-rf.7z", fixture::join({Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 0)}));
    // Two programs could mistake this name: the "--" guards it from kesparo-extract, and the "./"
    // in the printed command guards it from 7z.
    const fixture::RunResult r = extract({"--", "-rf.7z"});
    EXPECT_EQ(r.status, 65) << r.output;
    EXPECT_TRUE(has(r.output, "\n    7z x ./-rf.7z\n")) << r.output;
}

// ---------------------------------------------------------------- the report

TEST_F(Listing, ReportLinesKeepTo80ColumnsAndEachModelToTwo) {
    // An empty volume name, to get the wording "without a name" instead of empty quotes.
    write_file(dir / "disc.iso", disc("", "PACK.BIN"));
    fixture::RunResult r = extract({"disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : lines_of(r.output)) {
        // Paths of written files are exempt from the limit, since breaking one would leave a path
        // that cannot be copied; the four spaces and "out/" mark those lines.
        const bool fileName = line.rfind("    out/", 0) == 0;
        EXPECT_TRUE(line.size() <= 80 || fileName) << line;
    }
    EXPECT_TRUE(has(r.output, "\nISO 9660 volume without a name, 1 file\n")) << r.output;
    // In the system area there is no file to name, so the model is called after the input and its
    // raw offset. The next model has the file's name in its own, and its offset within that file.
    EXPECT_TRUE(has(r.output, "\ndisc-00000040.tmd, 340 bytes  sector 0, system area (licence data and logo)\n"
                              "  1 object, 12 points, 9 packets; stops with status 6 at object 1, packet 2\n"
                              "    out/disc-00000040.tmd\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "\ndisc-PACK.BIN-00000100.tmd, 80 bytes  sector 19, /PACK.BIN\n"
                              "  1 object, 3 points, 1 packet; converts\n    out/disc-PACK.BIN-00000100.tmd\n"))
        << r.output;
    // The time taken stands between this text and the next one checked, so the sentence is tested
    // in two parts around it.
    EXPECT_TRUE(has(r.output, "\n2 models found in 40960 bytes scanned, ")) << r.output;
    EXPECT_TRUE(has(r.output, " s: 1 converts, 1 stops with status 6\nThe system area (sectors 0 to 15) is where every "
                              "PlayStation disc keeps its\nlicence data and logo.\n"))
        << r.output;
    // The file on the disc holds a model, so the advice on packed files must stay away.
    EXPECT_FALSE(has(r.output, "No model lies in the disc's files")) << r.output;
}

TEST_F(Listing, ADiscWhoseFilesHoldNoModelPointsToRamDumps) {
    Bytes iso = disc("GAMEDISC", "PACK.BIN");
    // From sector 19 to the end all becomes zero, but the directory in sector 18 is untouched: the
    // file is still listed with its 2048 bytes and simply holds no model.
    std::fill(iso.begin() + 19 * 2048, iso.end(), 0);  // the file's model gone: only the system area's
    write_file(dir / "disc.iso", iso);
    fixture::RunResult r = extract({"--convertible", "disc.iso"});
    EXPECT_EQ(r.status, 0) << r.output;
    // Both verdicts take a line of their own.
    EXPECT_TRUE(has(r.output, "\ndisc-00000040.convertible.tmd, 308 bytes written\n  sector 0, system area (licence "
                              "data and logo); 1 object, 12 points, 9 packets\n  stops with status 6 at object 1, "
                              "packet 2; the copy converts\n"))
        << r.output;
    // The model in the system area does not count as one of the disc's files, so the advice
    // appears although a model was found and the status is 0.
    EXPECT_TRUE(has(r.output, "\nNo model lies in the disc's files. Packed or compressed files cannot be\n"
                              "searched: a RAM dump taken while the game runs holds its models unpacked, and\n"
                              "kesparo-extract reads it.\n"))
        << r.output;
}

// A name with spaces and a long path: the model's name starts its line
// whole, so that a search for it finds the line; the input's name, too
// long to share its line, stands alone on it; every other line keeps to 80
// columns.
TEST_F(Listing, NamesStayWholeOnTheirLinesAndEveryOtherLineKeepsTo80Columns) {
    const std::string folder = "downloads/Sony PlayStation/Europe/Metal Gear Solid - Special Missions";
    const std::string file = "Metal Gear Solid - Special Missions (Europe) (En,Fr,De,Es,It)-BATTLE_ENEMY.BIN";
    std::filesystem::create_directories(dir / folder);
    write_file(dir / folder / file, converting_model());
    const fixture::RunResult r = extract({folder + "/" + file});
    EXPECT_EQ(r.status, 0) << r.output;
    // For a plain file the name is the input's, without its extension, then the offset and .tmd.
    // At 87 characters it cannot fit in 80 columns whatever the report does.
    const std::string model = "Metal Gear Solid - Special Missions (Europe) (En,Fr,De,Es,It)-BATTLE_ENEMY-00000000.tmd";
    const std::vector<std::string> lines = lines_of(r.output);
    const auto input = std::find(lines.begin(), lines.end(), folder + "/" + file + ":");
    ASSERT_NE(input, lines.end()) << r.output;
    // Checked before input[1] is read, as the path could be the last line printed; the same holds
    // for the model's name below.
    ASSERT_NE(input + 1, lines.end());
    EXPECT_EQ(input[1], "  80 bytes, read as it is, without sector framing") << r.output;
    // Searched by its beginning, then compared whole, so that text sharing the line with the name
    // shows up as a difference and not as a line not found.
    const auto named =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(model, 0) == 0; });
    ASSERT_NE(named, lines.end()) << r.output;
    EXPECT_EQ(*named, model) << r.output;
    ASSERT_NE(named + 1, lines.end());
    EXPECT_EQ(named[1], "  80 bytes; 1 object, 3 points, 1 packet; converts") << r.output;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.size() <= 80 || line == *input || line == *named) << line;
    }
}

// A walk's note on a file deep in its folder: the path, too long to share
// its line, stands alone on it; the note follows within 80 columns.
TEST_F(Listing, AWalksNoteOnADeepFileKeepsTo80Columns) {
    // The folder comes to 99 characters and the path with its colon to 108, so no line holding it
    // can keep to 80.
    const std::string folder = "walked/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/" + std::string(30, 'c');
    std::filesystem::create_directories(dir / folder);
    write_file(dir / folder / "disc.7z", fixture::join({Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 0)}));
    const fixture::RunResult r = extract({"walked"});
    EXPECT_EQ(r.status, 1) << r.output;
    const std::vector<std::string> lines = lines_of(r.output);
    const auto named = std::find(lines.begin(), lines.end(), folder + "/disc.7z:");
    ASSERT_NE(named, lines.end()) << r.output;
    ASSERT_NE(named + 1, lines.end());
    EXPECT_EQ(named[1].rfind("  a 7z archive, which kesparo-extract does not read", 0), 0u) << r.output;
    // The name again in the command given, a word of its own too.
    for (const std::string& line : lines) {
        // The second exception is the path inside "7z x ...), skipped": it stands alone after a
        // two-space indent and keeps the closing bracket and comma, which are not split from the
        // word.
        EXPECT_TRUE(line.size() <= 80 || line == *named || line == "  " + folder + "/disc.7z),") << line;
    }
}

// kesparo-inspect's first line: the size after the name where both fit,
// else on the next line, so the line keeps to 80 columns when the name can.
TEST_F(Listing, TheInspectorsFirstLineKeepsTo80ColumnsWhenTheNameFits) {
    const std::string longName(70, 'n');
    // One name on each side of the limit: m.tmd makes a line of 15 characters, the 74-character
    // name would make one of 84.
    for (const std::string& name : {std::string("m.tmd"), longName + ".tmd"}) {
        write_file(dir / name, converting_model());
        fixture::RunOptions options;
        options.program = KESPARO_INSPECT_BINARY;
        const fixture::RunResult r = run({name}, options);
        const std::vector<std::string> lines = lines_of(r.output);
        ASSERT_GE(lines.size(), 3u) << r.output;  // after the banner
        // 10 is the length of ": 80 bytes", so this works out the same limit the program has to
        // keep.
        if (name.size() + 10 <= 80) {
            EXPECT_EQ(lines[1], name + ": 80 bytes") << r.output;
        } else {
            EXPECT_EQ(lines[1], name + ":") << r.output;
            EXPECT_EQ(lines[2], "  80 bytes") << r.output;
        }
    }
}

// A RAM dump beside the disc holds models of its own: the disc's files
// being packed is no longer the whole story.
TEST_F(Listing, ModelsFromAnInputWithoutAFileSystemKeepTheRamDumpNoteAway) {
    Bytes iso = disc("GAMEDISC", "PACK.BIN");
    std::fill(iso.begin() + 19 * 2048, iso.end(), 0);
    std::filesystem::create_directory(dir / "in");
    write_file(dir / "in" / "disc.iso", iso);
    Bytes ram(4096, 0);
    // 0x200 within the dump gives the name ram-00000200.tmd. Unlike the disc, this input has no
    // files to list, and its model alone is enough to keep the advice away.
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
    // A named variable because the iterators keep a pointer to the expression and refuse a
    // temporary. The pattern takes double-quoted values and returns them as written in the page,
    // still percent-encoded.
    std::regex attribute("(?:href|src)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), attribute); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// Turns an address back into the file name it stands for, so that it can be looked up on disk.
std::string percent_decoded(const std::string& address) {
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Two digits must follow the percent sign; a sign too near the end is copied as it is. In
        // "A%20B" the sign is at 1 and 3 is below the length 5, so 20 becomes a space.
        if (address[i] == '%' && i + 2 < address.size()) {
            out += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step then passes the percent sign.
            i += 2;
        } else {
            out += address[i];
        }
    }
    return out;
}

TEST_F(Listing, GalleryCardsLinkEveryFileWrittenAndMarkTheStop) {
    // Space, #, ? and % all have a meaning or need encoding in an address, so a link written
    // without encoding would lead to another file or to none.
    write_file(dir / "disc.iso", disc("GAMEDISC", "A B#?%.BIN"));
    fixture::RunResult r = extract({"--gallery", "--lwo", "disc.iso", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    // Of the special characters, ? alone becomes "_" in the written name; the others stay and have
    // to be encoded in the links.
    const std::string stop = "disc-00000040", file = "disc-A B#_%.BIN-00000100";
    // --lwo adds a file for the model that converts and none for the one that stops.
    EXPECT_EQ(list_files(dir / "out"),
              (std::vector<std::string>{stop + ".svg", stop + ".tmd", file + ".svg", file + ".tmd", file + "_001.lwo",
                                        "index.html"}))
        << r.output;
    const std::string page = text_of(dir / "out" / "index.html");
    // A set, since a card may link the same file more than once, for instance as a picture and as
    // a link; the count below is of different files.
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
    // Order in the page follows the place on the disc: sector 0 before sector 19.
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << page;
    EXPECT_TRUE(has(page, "raw offset 0x00009900, sector 19")) << page;
    // The card shows the path as the disc has it, with the ? that the written name had to give up.
    EXPECT_TRUE(has(page, "/A B#?%.BIN at 0x100<br>")) << page;
    EXPECT_TRUE(has(text_of(dir / "out" / (stop + ".svg")), "kesparo stops here, with status 6 at packet 2"));
}

TEST_F(Listing, AGalleryPageThatCannotBeWrittenStopsTheRun) {
    write_file(dir / "m.tmd", converting_model());
    // A folder already named index.html makes opening a file of that name for writing fail, with
    // no need to change permissions.
    std::filesystem::create_directories(dir / "out" / "index.html");
    fixture::RunResult r = extract({"--gallery", "m.tmd", "out"});
    EXPECT_EQ(r.status, 73) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR writing out/index.html\n")) << r.output;
    // The model and its picture are there although the run failed, so they are written before the
    // page and are left in place.
    EXPECT_EQ(list_files(dir / "out"), (std::vector<std::string>{"m-00000000.svg", "m-00000000.tmd"}));
}

TEST_F(Listing, AGalleryOfManyModelsComesInPagesLinkedFromTheIndex) {
    Bytes pack;
    const Bytes model = converting_model();
    // Each round adds 80 + 1 bytes, so model i lies at i * 81.
    for (int i = 0; i < 450; ++i) {
        pack.insert(pack.end(), model.begin(), model.end());
        pack.push_back(0xEE);  // no byte of one model in the next
    }
    write_file(dir / "pack.bin", pack);
    fixture::RunResult r = extract({"--gallery", "pack.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    // A model file and a picture for each of the 450 models make 900, and three pages make it 903.
    EXPECT_EQ(list_files(dir / "out").size(), 2 * 450u + 3);
    const std::string index = text_of(dir / "out" / "index.html");
    EXPECT_TRUE(has(index, "<a href=\"page-002.html\">models 201 to 400</a>; <a href=\"page-003.html\">models 401 to "
                           "450</a>"))
        << index;
    // Counts opening tags: a closing one has a slash after the bracket and does not match.
    // Searching on from at + 1 is what moves the loop past the tag just found.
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
    // 450 less two full pages of 200 leaves 50.
    EXPECT_EQ(cards(last), 50u);
    // 449 * 81 is 36369, or 0x8e11 in hex.
    EXPECT_TRUE(has(last, "pack-00008e11.tmd")) << "the last model, at 449 * 81";
    // The last page's links are followed as well, so a wrong address on a page other than the
    // index is caught too.
    for (const std::string& address : addresses(last)) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / percent_decoded(address))) << address;
    }
}

}  // namespace
