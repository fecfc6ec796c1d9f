// End-to-end: kesparo-inspect's report, its exit status against the
// converter's on the same file, and its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "disc_fixture.h"
#include "picture/picture.h"
#include "scratch_dir.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <cerrno>

#include <sys/stat.h>
#endif

using fixture::Bytes;
using fixture::has;
using fixture::join;
using fixture::list_files;
using fixture::make_tmd;
using fixture::read_file;
using fixture::text_of;
using fixture::write_file;

namespace {

// A packet whose inLength says what the walk takes, in whole words.
Bytes in_step(Bytes packet) {
    // The length byte counts four-byte words after the four-byte header, so a 16-byte triangle
    // packet gets (16 - 4) / 4 = 3. The division drops a remainder, so the result is exact only
    // for packets of whole words.
    packet[1] = static_cast<std::uint8_t>((packet.size() - 4) / 4);
    return packet;
}

// Corner numbers are not checked here, so a test can pass one that lies past the object's points.
Bytes triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    return in_step(fixture::triangle_packet(a, b, c));
}
Bytes quad(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return in_step(fixture::quad_packet(a, b, c, d));
}
// flag 1, mode 0x40: an unlit line of 12 bytes.
Bytes line(std::uint16_t a, std::uint16_t b) {
    // The second byte says two words follow the header: 4 + 2 * 4 = 12 bytes, made of the header,
    // four colour bytes and two 16-bit point numbers.
    Bytes p{0x03, 0x02, 0x01, 0x40, 0x11, 0x22, 0x33, 0x44};
    fixture::put_u16le(p, a);
    fixture::put_u16le(p, b);
    return p;
}
Bytes sprite() {
    Bytes p = fixture::sprite_packet();  // mode 0x64: the header alone
    // Length 0 means no words after the header, so the packet's own length agrees with a walk that
    // takes four bytes for this mode.
    p[1] = 0;
    return p;
}

// Gives every test the same four points, numbers 0 to 3, so 4 is the first bad point number. The
// points span x 0 to 4096, y -4096 to 0 and z 0 to 4096, which the box lines and the drawings rely
// on.
fixture::Object shape(std::vector<Bytes> packets) {
    fixture::Object o{{{0, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}, join(packets), 0, 0};
    // This counts packets, not bytes. Tests that append to the primitives afterwards must set it
    // again themselves, or the added packets are not announced in the object table.
    o.primitiveCount = static_cast<std::uint32_t>(packets.size());
    return o;
}

// Base of every suite below. Here run() without options starts the converter, so a test can set
// both programs on the same file in the same directory and compare them.
class Inspect : public ProgramInScratchDir {
protected:
    fixture::RunResult inspect(const std::vector<std::string>& arguments) {
        fixture::RunOptions options;
        // Only the program is replaced; the other run options keep their defaults. Tests that need
        // a full disk or another standard output build their own options and must set the program
        // again.
        options.program = KESPARO_INSPECT_BINARY;
        return run(arguments, options);
    }
};

// The report with its wrapped lines joined again: a line break and the
// indent of the next line read as one space.
std::string unwrapped(const std::string& text) {
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a line break followed by a space counts as wrapping. A break before any other
        // character is kept, so tests can still anchor a match with a leading "\n", as in
        // "\nVerdict: ". For example "a\n   b" becomes "a b", while "a\nb" stays as it is.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
            while (i + 1 < text.size() && text[i + 1] == ' ') {
                // Stops on the last space of the indent; the loop's own increment then steps past
                // it. However deep the indent, one space is added.
                ++i;
            }
            joined += ' ';
        } else {
            joined += text[i];
        }
    }
    return joined;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search restarts one character after the last match, so overlapping matches would count
    // too. The parts searched for here cannot overlap themselves, so each occurrence counts once.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(Inspect, WrongArgumentsPrintUsage) {
    // One call below and one above the accepted number of file names, which is one or two. No file
    // is needed, as the arguments are turned down first.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"a", "b", "c"}}) {
        fixture::RunResult r = inspect(arguments);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(has(r.output, "Usage:  kesparo-inspect [--up x|y|z] [--same-scale] TMDFILE [SVGFILE]"));
    }
}

TEST_F(Inspect, HelpAndVersionAnswerAndSucceed) {
    // Help is honoured wherever it stands, also after a file name or other options. None of the
    // named files exists, so status 0 also shows that the program does not try to open them.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"m.tmd", "-h"}, {"--up", "z", "--help", "m.tmd", "m.svg"}}) {
        fixture::RunResult r = inspect(arguments);
        EXPECT_EQ(r.status, 0) << arguments.back();
        // rfind() with position 0 can match only at the very start, so this compares a prefix: the
        // heading and usage must be the first thing printed, with no message before them.
        EXPECT_EQ(r.output.rfind("kesparo-inspect " KESPARO_VERSION " - what a PlayStation TMD file holds\n\nUsage:  "
                                 "kesparo-inspect [--up x|y|z] [--same-scale] TMDFILE [SVGFILE]\n",
                                 0),
                  0u)
            << r.output;
        EXPECT_TRUE(has(r.output, "  -h, --help    show this text\n  --version     show the version\n\n"));
    }
    fixture::RunResult r = inspect({"--version", "m.tmd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "kesparo-inspect " KESPARO_VERSION "\n");
    // Holds for the whole test, including the help run that named a picture file.
    EXPECT_EQ(list_files(dir), std::vector<std::string>{}) << "nothing is written";
}

TEST_F(Inspect, ReportNamesEveryKindAndCountsPolygons) {
    // Length byte 1 makes this sprite 4 + 4 = 8 bytes, another size than the header-only sprite()
    // above.
    Bytes sprite8 = {0, 1, 0, 0x60, 1, 2, 3, 4};
    Bytes gouraudTextured(28, 0);  // flag 0, mode 0x34: a textured Gouraud triangle of 28 bytes
    // 4 + 6 * 4 = 28, so the packet is in step. Its corner numbers stay 0, which makes a triangle
    // with three equal corners; the repeated-corner line further down speaks of quadrilaterals, so
    // this packet must not set it off.
    gouraudTextured[1] = 6;
    gouraudTextured[3] = 0x34;
    write_file(dir / "m.tmd", make_tmd({shape({quad(0, 1, 2, 3), triangle(0, 1, 2), line(1, 2), sprite8,
                                               gouraudTextured, triangle(0, 1, 4)})}));  // 4: one past the last point
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.output, "\n1 object\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\nObject 1 (file 001)\n"));
    EXPECT_TRUE(has(r.output, "  points                   4   scale 2^0 = 1\n"));
    EXPECT_TRUE(has(r.output, "  box, TMD units    x 0 .. 4096   y -4096 .. 0   z 0 .. 4096\n"));
    // The same box after conversion: 4096 / 32768 = 0.125, and y changes sign, so -4096 .. 0 turns
    // into 0 .. 0.125 with its ends swapped.
    EXPECT_TRUE(has(r.output, "  box, LightWave    x 0 .. 0.125   y 0 .. 0.125   z 0 .. 0.125\n"));
    // The triangle that names point 4 is counted here as well: two flat ones and the textured one
    // make three. The sprite is left out and has its own line.
    EXPECT_TRUE(has(r.output, "  polygons          1 quadrilateral, 3 triangles, 1 line\n"));
    EXPECT_TRUE(has(r.output, "  sprites skipped          1\n"));
    EXPECT_TRUE(has(r.output, "  bad indices              1 polygon names a point past the vertex block\n"));
    EXPECT_TRUE(has(r.output, "         1  lit flat quadrilateral                         mode 0x28 flag 0x00\n"));
    // The packet with the bad point number has the same mode and flag as the sound triangle, so
    // both share this row.
    EXPECT_TRUE(has(r.output, "         2  lit flat triangle                              mode 0x20 flag 0x00\n"));
    EXPECT_TRUE(has(r.output, "         1  lit Gouraud textured triangle                  mode 0x34 flag 0x00\n"));
    EXPECT_TRUE(has(r.output, "         1  flat line                                      mode 0x40 flag 0x01\n"));
    EXPECT_TRUE(has(r.output, "         1  sprite                                         mode 0x60 flag 0x00\n"));
    EXPECT_FALSE(has(r.output, "out of step"));
    EXPECT_FALSE(has(r.output, "repeated corners")) << "a count of zero problems is not printed";
    EXPECT_TRUE(has(r.output, "\nVerdict: kesparo converts the one object (status 0)\n"));
    // Walks the report line by line: each line runs from one position up to the next line break,
    // and the break itself is not counted in the 80 columns.
    for (std::size_t at = 0, next; at < r.output.size(); at = next + 1) {
        next = r.output.find('\n', at);
        EXPECT_LE(next - at, 80u) << r.output.substr(at, next - at);
    }
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"m.tmd"}) << "nothing is written";
}

// One list of packets for the second object of a file, with what the report must say about the
// first packet whose length byte disagrees with the converter's walk.
struct StepCase {
    const char* name;
    std::vector<Bytes> packets;
    std::string outOfStep;  // the line, "" for none
    // The sentence that follows the out-of-step line, with its wrapped lines joined. It is looked
    // at only when an out-of-step line is expected.
    std::string meaning;
    int status;
};

// The packets here differ from the converter's widths only in their length bytes or by bytes put
// in to stop it, so the status shows how the converter's own walk ends.
class WalkCheck : public Inspect, public testing::WithParamInterface<StepCase> {};

TEST_P(WalkCheck, SaysWhereTheWalkLeavesThePackets) {
    const StepCase& c = GetParam();
    // The first object is in step, so a message naming object 2 also shows that the object number
    // is carried through and that packets are counted anew for each object.
    write_file(dir / "m.tmd", make_tmd({shape({triangle(0, 1, 2)}), shape(c.packets)}));
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_EQ(r.status, c.status);
    // Expects one line even when several packets are out of step, because only the first of them
    // is named.
    EXPECT_EQ(count(r.output, "out of step"), c.outOfStep.empty() ? 0u : 1u) << r.output;
    if (!c.outOfStep.empty()) {
        // The leading line break ties the match to the start of a report line. The meaning stands
        // on indented lines below, which unwrapped() joins with a single space.
        EXPECT_TRUE(has(unwrapped(r.output), "\n" + c.outOfStep + " " + c.meaning + " ")) << r.output;
    }
}

// A triangle whose length says 24 bytes: the walk takes 16.
Bytes long_triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    Bytes p = triangle(a, b, c);
    // 4 + 5 * 4 = 24. Only the claim changes; the packet still holds 16 bytes, so the converter
    // finds the next packet where it really stands.
    p[1] = 5;
    return p;
}

// A triangle whose length says 12 bytes: the walk takes 16.
Bytes short_triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    Bytes p = triangle(a, b, c);
    // 4 + 2 * 4 = 12, four bytes fewer than the packet holds. This covers the other direction, a
    // length smaller than the walk's step.
    p[1] = 2;
    return p;
}

// A wrong length byte alone does not change the status, because the converter does not step by it.
// Where status 6 is expected, the eight zero bytes after the first triangle stop the walk: they
// are read as a packet header whose mode and flag are undefined. With sprites in that place each
// header is valid, so the walk reaches its end and the status is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkCheck,
    testing::Values(
        StepCase{"InStep", {triangle(0, 1, 2), quad(0, 1, 2, 3)}, "", "", 0},
        StepCase{"LastPacket",
                 {triangle(0, 1, 2), long_triangle(1, 2, 3)},
                 "object 2, packet 2: out of step (the converter takes 16 bytes, the packet's length says 24)",
                 "it is the object's last packet: nothing after it is affected",
                 0},
        StepCase{"LengthSaysLessThanTheWalkTakes",
                 {triangle(0, 1, 2), short_triangle(1, 2, 3)},
                 "object 2, packet 2: out of step (the converter takes 16 bytes, the packet's length says 12)",
                 "it is the object's last packet: nothing after it is affected",
                 0},
        StepCase{"TwoOutOfStepPacketsNameTheFirst",
                 {triangle(0, 1, 2), long_triangle(0, 1, 2), short_triangle(1, 2, 3), triangle(1, 2, 3)},
                 "object 2, packet 2: out of step (the converter takes 16 bytes, the packet's length says 24)",
                 "every later packet of the object is read from the wrong place: the walk still ends cleanly, so "
                 "the polygons after it come from misread bytes",
                 0},
        StepCase{"MiddlePacketAndTheRunStops",
                 {long_triangle(0, 1, 2), Bytes(8, 0), triangle(1, 2, 3)},
                 "object 2, packet 1: out of step (the converter takes 16 bytes, the packet's length says 24)",
                 "every later packet of the object is read from the wrong place: the run stops at packet 2",
                 6},
        StepCase{"MiddlePacketAndTheWalkGoesOn",
                 {long_triangle(0, 1, 2), sprite(), sprite(), triangle(1, 2, 3)},
                 "object 2, packet 1: out of step (the converter takes 16 bytes, the packet's length says 24)",
                 "every later packet of the object is read from the wrong place: the walk still ends cleanly, so "
                 "the polygons after it come from misread bytes",
                 0}),
    fixture::CaseName());

TEST_F(Inspect, LengthBytesAllZeroGiveOneLineAndNoWalkCheck) {
    Bytes t = triangle(0, 1, 2);
    // Bytes 0 and 1 are the packet's two length fields. With both at zero throughout the file
    // there is nothing to compare the walk with.
    t[0] = t[1] = 0;
    Bytes q = quad(0, 1, 2, 3);
    q[0] = q[1] = 0;
    // Two objects, each with both kinds of packet, so a notice repeated per object or per packet
    // would push the count below above one.
    write_file(dir / "m.tmd", make_tmd({shape({t, q}), shape({q, t})}));
    fixture::RunResult r = inspect({"m.tmd"});
    // The lengths are not needed for converting, so the file still counts as convertible.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.output, "length bytes are zero"), 1u) << r.output;
    EXPECT_FALSE(has(r.output, "out of step"));
}

// Files whose bytes decide how the converter ends: the inspector ends the
// same way, says so with the converter's own message, and writes nothing.
struct VerdictCase {
    // A whole TMD file as bytes and the status both programs must give for it.
    const char* name;
    Bytes file;
    int status;
};

// The converter's run is the reference: its status and error message are taken from its real
// output, not written out in the cases.
class SameVerdict : public Inspect, public testing::WithParamInterface<VerdictCase> {};

std::string last_error_line(const std::string& output) {
    // Takes the last "ERROR" up to the end of its line. If no line break follows, the length
    // passed to substr() is very large and is cut to what is left. Output without an error gives
    // an empty string.
    std::size_t at = output.rfind("ERROR");
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

TEST_P(SameVerdict, AsTheConverter) {
    write_file(dir / "m.tmd", GetParam().file);
    // The converter goes first, as its output supplies the message to look for afterwards. "c" is
    // the name it is given for its output.
    fixture::RunResult converted = run({"m.tmd", "c"});
    // Clears away whatever the converter wrote, so that the listing at the end shows only the
    // inspector's own files.
    for (const std::string& name : list_files(dir)) {
        if (name != "m.tmd") {
            std::filesystem::remove(dir / name);
        }
    }
    fixture::RunResult inspected = inspect({"m.tmd", "m.svg"});
    EXPECT_EQ(converted.status, GetParam().status);
    EXPECT_EQ(inspected.status, converted.status) << inspected.output;
    if (converted.status != 0) {
        // The verdict wraps its message to the report's width, so the text is joined before the
        // converter's line is looked for. The colon before it and the line break after it make
        // sure that the whole message is quoted.
        EXPECT_TRUE(has(unwrapped(inspected.output), ": " + last_error_line(converted.output) + "\n")) << inspected.output;
    }
    // The picture is made whatever the verdict: it says why it holds nothing.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.svg", "m.tmd"}));
}

Bytes cut(Bytes file, std::size_t less) {
    // Works on a copy, so shared bytes such as twoObjects stay whole. The number of bytes to drop
    // must not exceed the size, since the subtraction is unsigned.
    file.resize(file.size() - less);
    return file;
}

Bytes with_byte(Bytes file, std::size_t at, std::uint8_t value) {
    // Also changes a copy only. The position must lie inside the file, because the index is not
    // checked.
    file[at] = value;
    return file;
}

// Base for the damaged files below. Its last packet is a 16-byte triangle that ends the file, so
// positions can be counted back from the end.
const Bytes twoObjects = make_tmd({shape({quad(0, 1, 2, 3), line(0, 3)}), shape({triangle(0, 1, 2)})});

// The positions come from the layout: flags start at byte 4 and the object count at byte 8. Byte
// size - 13 is the fourth byte of the last 16-byte packet, its mode, and 0 there is undefined. A
// count of 9 asks for a table that ends at 12 + 9 * 28 = 264 bytes, more than the file has.
// Cutting one byte reaches only the last packet, so both programs get that far before they stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameVerdict,
    testing::Values(VerdictCase{"Converts", twoObjects, 0},
                    VerdictCase{"NotTmd", {0x40, 0, 0, 0}, 2},
                    VerdictCase{"MemoryAddresses", with_byte(twoObjects, 4, 1), 3},
                    VerdictCase{"NoObjects", with_byte(twoObjects, 8, 0), 4},
                    VerdictCase{"UndefinedPacket", with_byte(twoObjects, twoObjects.size() - 13, 0x00), 6},
                    VerdictCase{"TruncatedLastPacket", cut(twoObjects, 1), 9},
                    VerdictCase{"TruncatedTable", with_byte(twoObjects, 8, 9), 9},
                    VerdictCase{"EmptyFile", {}, 2}),
    fixture::CaseName());

TEST_F(Inspect, ShippedExamplesGetTheConvertersStatus) {
    for (const char* example : {"cube.tmd", "layouts.tmd", "sample.tmd"}) {
        // The path is made complete because the programs run in the scratch directory, not beside
        // the examples.
        std::string path = fixture::host_path(KESPARO_EXAMPLES) + "/" + example;
        // Only agreement is asked for, with no fixed status, so an example may be replaced without
        // changing this test.
        EXPECT_EQ(inspect({path}).status, run({path, "x"}).status) << example;
    }
}

TEST_F(Inspect, ObjectTooLargeForLwob) {
    Bytes header = make_tmd({fixture::Object{{}, {}, 0, 0}});
    // Bytes 4 to 7 of the table entry, lowest first, give 0x15752A00 = 360,000,000. At 8 bytes a
    // point the block takes 2,880,000,000 bytes and fits into the file, so the file does not count
    // as truncated. At the 12 bytes a point takes in LWOB it would be 4,320,000,000, above the
    // 4,294,967,295 that a 32-bit chunk size can hold.
    header[12 + 4] = 0x00;  // vertexCount 360,000,000 in a sparse 3 GB file
    header[12 + 5] = 0x2A;
    header[12 + 6] = 0x75;
    header[12 + 7] = 0x15;
    write_file(dir / "huge.tmd", header);
    // Grows the file with zeros at its end. On a file system with sparse files this takes next to
    // no disk space.
    std::filesystem::resize_file(dir / "huge.tmd", 3'000'000'000ull);
    fixture::RunResult r = inspect({"huge.tmd"});
    EXPECT_EQ(r.status, 11);
    EXPECT_TRUE(has(unwrapped(r.output), "\nVerdict: kesparo stops at object 1, with status 11: ERROR: object 1 is too "
                                         "large for an LWOB file\n"))
        << r.output;
}

TEST_F(Inspect, MissingFile) {
    fixture::RunResult r = inspect({"none.tmd"});
    EXPECT_EQ(r.status, 1);
    // The blank lines around the message are part of the expected output.
    EXPECT_TRUE(has(r.output, "\nERROR opening none.tmd\n\n"));
}

TEST_F(Inspect, PictureHasOneShapePerPolygon) {
    // 2 quadrilaterals, a triangle and 2 lines, one of them naming a point
    // past the block, which is left out; the sprite draws nothing.
    write_file(dir / "m.tmd", make_tmd({shape({quad(0, 1, 2, 3), quad(0, 1, 3, 2), triangle(0, 1, 2), line(0, 1),
                                               line(0, 7), sprite()}),
                                        fixture::Object{{}, {}, 0, 0}}));
    fixture::RunResult r = inspect({"m.tmd", "m.svg"});
    EXPECT_EQ(r.status, 0);
    std::string svg;
    // The picture is read as raw bytes and copied one by one, so the comparisons below see its
    // line ends exactly as written.
    for (std::uint8_t b : read_file(dir / "m.svg")) {
        svg.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // Two quadrilaterals and one triangle are drawn as polygons. Of the two lines only the one
    // with good points appears.
    EXPECT_EQ(count(svg, "<polygon "), 3u);
    EXPECT_EQ(count(svg, "<line "), 1u);
    // The object without points still gets a group and a title, so cell numbers keep matching
    // object numbers.
    EXPECT_EQ(count(svg, "<g id=\"object-"), 2u);
    // The label counts what the converter writes, not what is drawn: 3 polygons and 2 lines make
    // 5, including the line with the bad point. The sprite is not counted.
    EXPECT_TRUE(has(svg, "<title>object 1, m001.lwo: 4 points, 5 polygons</title>"));
    EXPECT_TRUE(has(svg, "<title>object 2, m002.lwo: 0 points, 0 polygons</title>"));
    // Two cells of 240 across make 480; a band of 30 and one row of 280 make 310.
    EXPECT_TRUE(has(svg, "width=\"480\" height=\"310\" viewBox=\"0 0 480 310\""));  // a title band and one row
    EXPECT_TRUE(has(svg, ">m.tmd: kesparo converts 2 objects</text>"));
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(Inspect, PictureLabelsCountOneInTheSingular) {
    write_file(dir / "m.tmd", make_tmd({fixture::small_object()}));
    ASSERT_EQ(inspect({"m.tmd", "m.svg"}).status, 0);
    const std::string svg = fixture::text_of(dir / "m.svg");
    // Both the tooltip and the visible label are checked, as each carries the count.
    EXPECT_TRUE(has(svg, "<title>object 1, m001.lwo: 3 points, 1 polygon</title>")) << svg;
    EXPECT_TRUE(has(svg, ">3 points, 1 polygon</text>")) << svg;
    // Catches the plural form anywhere in the picture, also in places the two checks above do not
    // look at.
    EXPECT_FALSE(has(svg, "1 polygons")) << svg;
}

// Windows allows none of < > " in a file name.
#if !defined(_WIN32)
// A name is text inside the picture's markup: "<", "&" and quotes in it
// are written as entities, so the picture stays well-formed.
TEST_F(Inspect, MarkupInANameIsEscapedInThePicture) {
    // Holds each of the five characters that have a predefined entity in XML.
    const std::string name = "a<b>&\"c'.tmd";
    write_file(dir / name, make_tmd({fixture::small_object()}));
    ASSERT_EQ(inspect({name, "m.svg"}).status, 0);
    const std::string svg = fixture::text_of(dir / "m.svg");
    // Shows that "&" is escaped once: a second pass would have turned "&lt;" into "&amp;lt;".
    EXPECT_TRUE(has(svg, "a&lt;b&gt;&amp;")) << svg;
    EXPECT_FALSE(has(svg, "a<b")) << svg;
    EXPECT_FALSE(has(svg, "<b>")) << svg;
}
#endif

TEST_F(Inspect, PictureOfSixObjectsHasTwoRowsOfFive) {
    std::vector<fixture::Object> six(6, shape({triangle(0, 1, 2)}));
    write_file(dir / "m.tmd", make_tmd(six));
    EXPECT_EQ(inspect({"m.tmd", "m.svg"}).status, 0);
    std::string svg;
    for (std::uint8_t b : read_file(dir / "m.svg")) {
        svg.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(count(svg, "<g id=\"object-"), 6u);
    // Five cells of 240 give the width of 1200. The sixth object starts a second row and does not
    // widen the picture.
    std::size_t box = svg.find("viewBox=\"0 0 1200 ");
    ASSERT_NE(box, std::string::npos) << "five cells across";
    // 18 is the length of the text searched for, so the number read is the height. std::stoi()
    // stops at the closing quote.
    EXPECT_EQ(std::stoi(svg.substr(box + 18)), 30 + 560) << "a title band and two rows";
}

TEST_F(Inspect, APictureThatCannotBeWrittenExitsWithSeventyThree) {
    write_file(dir / "m.tmd", make_tmd({shape({triangle(0, 1, 2)})}));
    // The directory "missing" is not there, so the picture cannot be created at all.
    std::vector<std::string> pictures = {"missing/m.svg"};
#if !defined(_WIN32)
    // This device can be opened, but every write to it fails for lack of space, so the failure
    // shows up only while writing.
    pictures.push_back("/dev/full");
#endif
    for (const std::string& picture : pictures) {
        EXPECT_EQ(inspect({"m.tmd", picture}).status, 73) << picture;
    }
    // A failed picture leaves nothing in the directory, neither a partial file nor the missing
    // folder.
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"m.tmd"});
}

bool whole_picture(const std::string& svg) {
    // Checks both ends of the file, so a picture cut off in the middle fails. The size test comes
    // before substr() because size() - 7 would wrap around on a shorter text; "</svg>\n" is seven
    // characters long.
    return svg.rfind("<?xml", 0) == 0 && svg.size() > 7 && svg.substr(svg.size() - 7) == "</svg>\n";
}

// What stands at SVGFILE before the run: the picture replaces a file or a
// link, and never writes the TMD file or through a link.
enum class AtPicture { tmdItself, symbolicLinkToTmd, hardLinkToTmd, linkElsewhere, oldPicture, fifo, folder };

// One state of the picture's name before the run, and how the inspector must answer it.
struct PictureNameCase {
    const char* name;
    AtPicture at;
    int status;
    // The text right after "ERROR" up to the end of that line.
    std::string message;  // "" for none
};

// Each case runs in a directory that also holds the TMD file and a bystander file, and both must
// come through unchanged.
class PictureName : public Inspect, public testing::WithParamInterface<PictureNameCase> {};

TEST_P(PictureName, IsReplacedWholeOrRefused) {
    const PictureNameCase& c = GetParam();
    // Kept in memory so that the file can be compared byte by byte after the run.
    const Bytes model = make_tmd({shape({triangle(0, 1, 2)})});
    write_file(dir / "m.tmd", model);
    // Target of the link in the linkElsewhere case. If the picture were written through the link,
    // these four bytes would be lost.
    write_file(dir / "other.txt", {'k', 'e', 'e', 'p'});
    std::string svgName = c.at == AtPicture::tmdItself ? "m.tmd" : "p.svg";
    // The forms that take an error code report failure here and do not throw, so a single check
    // after the switch covers every case that makes something.
    std::error_code error;
    switch (c.at) {
    // The target is a bare name because a relative link is resolved from the directory it stands
    // in.
    case AtPicture::symbolicLinkToTmd: std::filesystem::create_symlink("m.tmd", dir / "p.svg", error); break;
    // A hard link is a second name for the same file, so comparing names or looking for symbolic
    // links would not reveal it.
    case AtPicture::hardLinkToTmd: std::filesystem::create_hard_link(dir / "m.tmd", dir / "p.svg", error); break;
    case AtPicture::linkElsewhere: std::filesystem::create_symlink("other.txt", dir / "p.svg", error); break;
    case AtPicture::oldPicture: write_file(dir / "p.svg", {'o', 'l', 'd'}); break;
    case AtPicture::folder: std::filesystem::create_directory(dir / "p.svg", error); break;
    case AtPicture::fifo:
#if defined(_WIN32)
        GTEST_SKIP() << "no FIFOs on Windows";
#else
        // mkfifo() reports through errno, which is turned into the same kind of error the other
        // cases use. A FIFO opened for writing normally waits for a reader, so an inspector that
        // simply opened it would hang here.
        error = std::error_code(mkfifo((dir / "p.svg").c_str(), 0600) == 0 ? 0 : errno, std::generic_category());
#endif
        break;
    case AtPicture::tmdItself: break;
    }
    if (error) {
        // Some systems or accounts may not create links. That says nothing about the inspector, so
        // the case is skipped, not failed.
        GTEST_SKIP() << "cannot make the link here: " << error.message();
    }
    fixture::RunResult r = inspect({"m.tmd", svgName});
    EXPECT_EQ(r.status, c.status) << r.output;
    if (!c.message.empty()) {
        EXPECT_TRUE(has(r.output, "\nERROR" + c.message + "\n\n")) << r.output;
        // The clash must be noticed before any work is done: a report followed by a refusal would
        // look like a finished run.
        EXPECT_FALSE(has(r.output, "Verdict")) << "refused before the report";
    }
    EXPECT_EQ(read_file(dir / "m.tmd"), model) << "the TMD file is never written";
    EXPECT_EQ(text_of(dir / "other.txt"), "keep") << "a link's target is never written";
    if (c.status == 0) {
        // is_symlink() looks at the name itself and does not follow it, so this tells a replaced
        // link from one written through. The next check makes sure that a picture does stand
        // there.
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "p.svg")) << "a link is replaced by the picture";
        EXPECT_TRUE(whole_picture(text_of(dir / "p.svg")));
    }
    // Runs for refused and successful cases alike: no file whose name starts with this prefix may
    // remain. rfind() with position 0 gives 0 only if the name begins with it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string().rfind(".kesparo-", 0), 0u) << "left behind: " << entry.path();
    }
}

// Status 10 is for a picture that would hit the TMD file by any of its names, 73 for something in
// the way that is not a plain file. An old picture or a link to another file is simply replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureName,
    testing::Values(PictureNameCase{"TheTmdFileItself", AtPicture::tmdItself, 10, ": m.tmd would overwrite the TMD file"},
                    PictureNameCase{"SymbolicLinkToTheTmdFile", AtPicture::symbolicLinkToTmd, 10,
                                    ": p.svg would overwrite the TMD file"},
                    PictureNameCase{"HardLinkToTheTmdFile", AtPicture::hardLinkToTmd, 10,
                                    ": p.svg would overwrite the TMD file"},
                    PictureNameCase{"LinkToAnotherFile", AtPicture::linkElsewhere, 0, ""},
                    PictureNameCase{"OldPicture", AtPicture::oldPicture, 0, ""},
                    PictureNameCase{"Fifo", AtPicture::fifo, 73, ": Can't create p.svg"},
                    PictureNameCase{"Folder", AtPicture::folder, 73, ": Can't create p.svg"}),
    fixture::CaseName());

#if !defined(_WIN32)
// A disk that fills up while the picture is written leaves the old picture
// as it was, and no partial one.
TEST_F(Inspect, AFullDiskKeepsTheOldPicture) {
    // Forty cells make a picture well above the 4096 bytes allowed below, so the write must break
    // off partway.
    std::vector<fixture::Object> many(40, shape({quad(0, 1, 2, 3), triangle(0, 1, 2)}));
    write_file(dir / "m.tmd", make_tmd(many));
    write_file(dir / "m.svg", {'o', 'l', 'd'});
    fixture::RunOptions options;
    options.program = KESPARO_INSPECT_BINARY;
    // The limit applies to the run started here. The model and the old picture were written by the
    // test beforehand and are not affected.
    options.fileSizeLimit = 4096;
    fixture::RunResult r = run({"m.tmd", "m.svg"}, options);
    EXPECT_EQ(r.status, 73);
    // The message differs from "Can't create": here the file could be opened and the failure came
    // while writing.
    EXPECT_TRUE(has(r.output, "\nERROR writing m.svg\n\n")) << r.output;
    EXPECT_EQ(text_of(dir / "m.svg"), "old");
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.svg", "m.tmd"}));
}

// The report is the inspector's answer: one that cannot be written, to a
// full disk or a closed standard output, ends with 74, and never lands in
// the picture.
TEST_F(Inspect, ALostReportEndsWithSeventyFour) {
    write_file(dir / "m.tmd", make_tmd({shape({triangle(0, 1, 2)})}));
    fixture::RunOptions full;
    full.program = KESPARO_INSPECT_BINARY;
    // The device accepts the open and refuses the data, which stands in for a full disk behind a
    // redirected report.
    full.standardOutput = "/dev/full";
    EXPECT_EQ(run({"m.tmd", "m.svg"}, full).status, 74);
    // Without arguments the status would be 64; a usage text that cannot be delivered takes
    // precedence.
    EXPECT_EQ(run({}, full).status, 74) << "the usage text too";
    fixture::RunOptions closed;
    closed.program = "/bin/sh";
    // The shell runs the program given as $0 with the remaining arguments after closing standard
    // input and output. New files take the lowest free descriptors, so a file opened by the
    // inspector could land on number 1, and everything printed to standard output would then go
    // into it. Closing input as well leaves 0 and 1 both free.
    fixture::RunResult r = run({"-c", "exec \"$0\" \"$@\" <&- >&-", KESPARO_INSPECT_BINARY, "m.tmd", "m.svg"}, closed);
    EXPECT_EQ(r.status, 74);
    std::string svg = text_of(dir / "m.svg");
    EXPECT_TRUE(whole_picture(svg)) << svg;
    // "Verdict" is a word of the report, so finding it would mean that the report was written into
    // the picture.
    EXPECT_FALSE(has(svg, "Verdict")) << svg;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"m.svg", "m.tmd"}));
}
#endif

TEST_F(Inspect, PictureDrawsAtMostTwentyThousandFacesAnObject) {
    fixture::Object many = shape({});
    for (int i = 0; i < 20005; ++i) {
        // The third corner alternates between points 2 and 3, so neighbouring triangles differ.
        Bytes t = triangle(0, 1, static_cast<std::uint16_t>(2 + i % 2));
        many.primitives.insert(many.primitives.end(), t.begin(), t.end());
    }
    // shape() was called with no packets and set this to 0, while the packets were appended as
    // plain bytes.
    many.primitiveCount = 20005;
    write_file(dir / "m.tmd", make_tmd({many}));
    EXPECT_EQ(inspect({"m.tmd", "m.svg"}).status, 0);
    std::string svg;
    for (std::uint8_t b : read_file(dir / "m.svg")) {
        svg.push_back(static_cast<char>(b));
    }
    // The limit concerns only the drawing. The label below still gives all 20005 polygons and adds
    // how many of them are shown.
    EXPECT_EQ(count(svg, "<polygon "), 20000u);
    EXPECT_TRUE(has(svg, "4 points, 20005 polygons</text>"));
    EXPECT_TRUE(has(svg, ">20000 of 20005 drawn</text>"));
}

// The number after `key` in the first element that begins with `element`.
double number_after(const std::string& svg, const std::string& element, const std::string& key) {
    std::size_t at = svg.find(element);
    // Gives -1 when the element is missing. The key is searched from the element onwards and must
    // follow it; std::stod() stops at the first character that is not part of a number.
    return at == std::string::npos ? -1 : std::stod(svg.substr(svg.find(key, at) + key.size()));
}

// The title band is the picture's own: the first cell starts below the
// title's lowest stroke (its baseline plus a descent of under half its
// size), in a picture of objects and in one that stops before any.
TEST_F(Inspect, FirstCellStandsBelowTheTitle) {
    write_file(dir / "m.tmd", make_tmd({shape({triangle(0, 1, 2)}), shape({quad(0, 1, 2, 3)})}));
    write_file(dir / "n.tmd", {0x40, 0, 0, 0});
    for (const char* model : {"m.tmd", "n.tmd"}) {
        // The status is left unchecked because the two models end differently: the second is not a
        // TMD file, and only its picture matters here.
        inspect({model, "p.svg"});
        std::string svg = text_of(dir / "p.svg");
        // Adds half the font size to the baseline as a generous allowance for descenders. With a
        // baseline of 20 and a size of 16, for example, the title would end at 28.
        double titleBottom = number_after(svg, "<text class=\"title\"", " y=\"") +
                             number_after(svg, "<text class=\"title\"", "font-size=\"") / 2;
        // The first number after "translate(" is the sideways shift, so the first cell begins at
        // the left edge.
        EXPECT_EQ(number_after(svg, "<g id=\"object-", "translate("), 0) << model;
        // The cells stand in a group moved down below the title.
        double cellTop = std::max(0.0, number_after(svg, "<g id=\"cells\"", ",")) + number_after(svg, "<g id=\"object-", ",");
        EXPECT_GE(cellTop, titleBottom) << model << "\n" << svg;
    }
}

// Exactly as many faces as are drawn: the label gives the count alone.
TEST_F(Inspect, NoCountOfDrawnFacesWhenAllAreDrawn) {
    fixture::Object many = shape({});
    // Stands exactly on the limit, five below the count used in the test of the cut-off drawing,
    // so a comparison that is off by one shows up here.
    for (int i = 0; i < 20000; ++i) {
        Bytes t = triangle(0, 1, 2);
        many.primitives.insert(many.primitives.end(), t.begin(), t.end());
    }
    many.primitiveCount = 20000;
    write_file(dir / "m.tmd", make_tmd({many}));
    EXPECT_EQ(inspect({"m.tmd", "m.svg"}).status, 0);
    std::string svg = text_of(dir / "m.svg");
    EXPECT_EQ(count(svg, "<polygon "), 20000u);
    EXPECT_TRUE(has(svg, ">4 points, 20000 polygons</text>")) << "no \"20000 of 20000 drawn\"";
    // The leading space keeps the check to the wording of the count.
    EXPECT_FALSE(has(svg, " drawn"));
}

// A model laid out as Sony's samples are: the object table, the packets,
// then the vertex block (four points) and a normal.
Bytes packets_first(const std::vector<Bytes>& packets) {
    Bytes all = join(packets);
    // Block offsets count from the object table at byte 12, and one table entry takes 28 bytes.
    // The packets therefore start at offset 28, byte 40 of the file, and the points follow
    // directly after them.
    const std::uint32_t vertexAt = 28 + static_cast<std::uint32_t>(all.size());
    Bytes file;
    // In order: the file's id, flags and object count, then offset and count for points, normals
    // and packets, and the scale. The normals start 32 bytes after the points, since four points
    // take 8 bytes each.
    for (std::uint32_t field : {0x41u, 0u, 1u, vertexAt, 4u, vertexAt + 32, 1u, 28u,
                                static_cast<std::uint32_t>(packets.size()), 0u}) {
        fixture::put_u32le(file, field);
    }
    file.insert(file.end(), all.begin(), all.end());
    // Each group of four values is one point: x, y, z and a filler. 0xF000 is -4096 as a signed
    // 16-bit number.
    for (std::uint32_t v : {0u, 0u, 4096u, 0u, 0u, 4096u, 0u, 0u, 0u, 0u, 4096u, 0u, 0u, 0xF000u, 0u, 0u}) {
        fixture::put_u16le(file, v);
    }
    // One normal in two words: the low half of the first is x = 0 and its high half y = -4096; the
    // second holds z and the filler.
    fixture::put_u32le(file, 0xF000u << 16);
    fixture::put_u32le(file, 0);
    return file;
}

fixture::LengthLayoutCase own(const char* name) {
    for (const fixture::LengthLayoutCase& c : fixture::every_length_layout()) {
        // Compares the text, not the pointers.
        if (std::string(c.name) == name) {
            return c;
        }
    }
    // An unknown name must not pass quietly, or a case would test another layout than the one it
    // states.
    throw std::runtime_error(name);
}

// Packets that carry their true lengths, some of them in layouts where the converter takes a
// different width, and the sentences the report must contain.
struct DiagnosisCase {
    const char* name;
    std::vector<Bytes> packets;
    int status;
    std::vector<std::string> lines;  // each found in the report, wrapped lines joined
};

// Covers the report's second walk, which steps by the packets' own lengths and tells a sound file
// the converter misreads from one that is damaged.
class Diagnosis : public Inspect, public testing::WithParamInterface<DiagnosisCase> {};

TEST_P(Diagnosis, SaysWhichWalkIsRight) {
    const DiagnosisCase& c = GetParam();
    // The packets have to stand before the points here, as the diagnosis judges whether they end
    // exactly where the vertex block begins.
    write_file(dir / "m.tmd", packets_first(c.packets));
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_EQ(r.status, c.status);
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(has(unwrapped(r.output), line)) << line << "\n" << r.output;
    }
}

// Byte positions follow from the packets starting at byte 40. The unlit Gouraud triangle is 24
// bytes long but the converter takes 18, so it looks for packet 2 at byte 58, while the packet
// really begins at byte 64. With zeros at byte 64 the walk by own lengths fails there too, and the
// file counts as damaged. As the last packet, the same triangle leaves nothing behind it to
// misread, so the status is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Diagnosis,
    testing::Values(
        DiagnosisCase{"SoundFileThatStops",
                      {fixture::length_packet(own("UnlitGouraudTriangle"), {0, 1, 2, 0}),
                       fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0}),
                       fixture::length_packet(own("LitFlatQuadrilateral"), {0, 1, 2, 3})},
                      6,
                      {"walked by their own lengths, object 1's 3 packets are all valid and end exactly at its vertex "
                       "block: the file is sound; kesparo's fixed packet widths misread unlit Gouraud triangles (flag "
                       "0x01, mode 0x30); kesparo-extract --convertible writes a copy it converts whole",
                       "packet 1's own corners come out wrong: kesparo reads ",
                       ", the packet holds 0 1 2",
                       "the packet kesparo calls undefined (#2, at byte 58) is not in the file: kesparo read its header "
                       "from inside packet 1, a valid triangle",
                       "packets by their own lengths: 1 quadrilateral, 2 triangles, 0 lines, 0 sprites",
                       "polygons to stop  0 quadrilaterals, 1 triangle, 0 lines"}},
        DiagnosisCase{"DamagedFile",
                      {fixture::length_packet(own("UnlitGouraudTriangle"), {0, 1, 2, 0}), Bytes(8, 0),
                       fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0})},
                      6,
                      {"walked by their own lengths the packets make no sense either (packet 2 has code 0): the file "
                       "is damaged near byte 64"}},
        DiagnosisCase{"LastPacketOnly",
                      {fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0}),
                       fixture::length_packet(own("UnlitGouraudTriangle"), {0, 1, 2, 0})},
                      0,
                      {"object 1, packet 2: out of step (the converter takes 18 bytes, the packet's length says 24) "
                       "it is the object's last packet: nothing after it is affected",
                       "object 1's 2 packets are all valid and end exactly at its vertex block: the file is sound",
                       "packet 2's own corners come out wrong: kesparo reads "}},
        // Stored in strip order, shown as the loop the converter writes.
        DiagnosisCase{"OutOfStepQuadrilateral",
                      {fixture::length_packet(own("UnlitGouraudQuadrilateral"), {0, 1, 2, 3}),
                       fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0})},
                      6,
                      {"object 1, packet 1: out of step (the converter takes 22 bytes, the packet's length says 28)",
                       "misread unlit Gouraud quadrilaterals (flag 0x01, mode 0x38)",
                       ", the packet holds 0 1 3 2 ",
                       "packets by their own lengths: 1 quadrilateral, 1 triangle, 0 lines, 0 sprites"}}),
    fixture::CaseName());

// The points attribute of each polygon drawn in the first object's cell
// (the inspector's picture) or in the one drawing of the whole model (the
// gallery's), as x,y pairs.
std::vector<std::vector<std::pair<double, double>>> cell_polygons(const std::string& svg) {
    std::vector<std::vector<std::pair<double, double>>> polygons;
    // A picture holds one of the two groups. The search for the other gives npos, the largest
    // value, so the smaller result is the one that was found.
    std::size_t group = std::min(svg.find("<g id=\"object-"), svg.find("<g id=\"model\""));
    std::size_t end = svg.find("</g>", group);
    // Polygons past the group's end are ignored. When none is left, npos is not below the end and
    // stops the loop.
    for (std::size_t at = svg.find("<polygon ", group); at < end; at = svg.find("<polygon ", at + 1)) {
        // Skips the eight characters of the attribute's name, equals sign and opening quote, so
        // that reading starts at the first number.
        std::size_t from = svg.find("points=\"", at) + 8;
        std::istringstream points(svg.substr(from, svg.find('"', from) - from));
        polygons.emplace_back();
        for (std::string pair; points >> pair;) {
            polygons.back().emplace_back(std::stod(pair.substr(0, pair.find(','))),
                                         std::stod(pair.substr(pair.find(',') + 1)));
        }
    }
    return polygons;
}

// Whether the segments ab and cd cross.
bool segments_cross(std::pair<double, double> a, std::pair<double, double> b, std::pair<double, double> c,
                    std::pair<double, double> d) {
    // The sign tells on which side of the line pq the point r lies; 0 means on the line.
    auto side = [](std::pair<double, double> p, std::pair<double, double> q, std::pair<double, double> r) {
        return (q.first - p.first) * (r.second - p.second) - (q.second - p.second) * (r.first - p.first);
    };
    // Each segment must have the other's ends on opposite sides. For the diagonals (0,0)-(1,1) and
    // (1,0)-(0,1), the sides are -1 and 1, then 1 and -1, so both products are negative and they
    // cross. Segments that only touch give a product of 0 and do not count.
    return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

// A quadrilateral is stored in strip order (0 1 2 3 run across a square as
// a Z); drawn from the packets' own lengths in the cell of an object kesparo
// stops at, it must come out in loop order 0 1 3 2, the square itself,
// never the crossed bow tie the stored order would draw. The inspector's
// picture and the one kesparo-extract's gallery draws (write_tmd_picture)
// each walk the packets on their own.
struct OwnLengthDrawing {
    const char* name;
    // True calls the drawing function directly on open files; false runs the inspector as a
    // program.
    bool gallery;
};

// Both ways of drawing must pass the same checks on the same model.
class OwnLengthQuadrilateral : public Inspect, public testing::WithParamInterface<OwnLengthDrawing> {};

TEST_P(OwnLengthQuadrilateral, IsDrawnInLoopOrder) {
    // Points 0 to 3 are the corners of a flat square in strip order. The first packet's width is
    // one the converter misjudges, so it stops and the drawing has to go by the packets' own
    // lengths.
    fixture::Object square{{{0, 0, 0}, {4096, 0, 0}, {0, 4096, 0}, {4096, 4096, 0}},
                           join({fixture::length_packet(own("UnlitGouraudQuadrilateral"), {0, 1, 2, 3}),
                                 fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0})}),
                           2, 0};
    write_file(dir / "m.tmd", make_tmd({square}));
    if (GetParam().gallery) {
        std::FILE* tmd = std::fopen((dir / "m.tmd").string().c_str(), "rb");
        std::FILE* picture = std::fopen((dir / "m.svg").string().c_str(), "wb");
        ASSERT_TRUE(tmd != nullptr && picture != nullptr);
        EXPECT_TRUE(kesparo::write_tmd_picture(tmd, "m.tmd", picture, 'y'));
        // Both files are closed before the picture is read back, since buffered text may not have
        // reached the disk until then.
        std::fclose(tmd);
        std::fclose(picture);
    } else {
        // Status 6 belongs to the converter's verdict. The picture is written all the same.
        EXPECT_EQ(inspect({"m.tmd", "m.svg"}).status, 6);
    }
    std::string svg = text_of(dir / "m.svg");
    // Makes sure that the own-length drawing is what is being tested. The apostrophe appears as an
    // entity because the label is escaped.
    ASSERT_TRUE(has(svg, ">drawn from the packets&#39; own")) << svg;
    std::vector<std::vector<std::pair<double, double>>> polygons = cell_polygons(svg);
    ASSERT_EQ(polygons.size(), 2u) << svg;
    // The drawing order of the two polygons is not fixed here, so the quadrilateral is picked by
    // its number of corners.
    const std::vector<std::pair<double, double>>& quadrilateral = polygons[0].size() == 4 ? polygons[0] : polygons[1];
    ASSERT_EQ(quadrilateral.size(), 4u);
    // Only opposite sides can cross, as neighbouring ones share a corner. These two checks cover
    // both pairs. In the stored order 0 1 2 3, the sides 1-2 and 3-0 would be the square's
    // diagonals.
    EXPECT_FALSE(segments_cross(quadrilateral[0], quadrilateral[1], quadrilateral[2], quadrilateral[3]));
    EXPECT_FALSE(segments_cross(quadrilateral[1], quadrilateral[2], quadrilateral[3], quadrilateral[0])) << svg;
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnLengthQuadrilateral,
                         testing::Values(OwnLengthDrawing{"Inspector", false}, OwnLengthDrawing{"GalleryPicture", true}),
                         fixture::CaseName());

// A vertex block cut short stops the converter before any packet: there is
// no packet walk to judge, so no walk check and no diagnosis.
TEST_F(Inspect, NoDiagnosisForACutVertexBlock) {
    // The normal at the end takes 8 bytes, so cutting 9 removes it and the last byte of the fourth
    // point.
    write_file(dir / "m.tmd", cut(packets_first({fixture::length_packet(own("UnlitGouraudTriangle"), {0, 1, 2, 0}),
                                                 fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0})}),
                                  9));
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_EQ(r.status, 9);
    EXPECT_TRUE(has(unwrapped(r.output), "\nVerdict: kesparo stops at object 1, with status 9: ERROR: m.tmd is "
                                         "truncated (object 1)\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "diagnosis")) << r.output;
    EXPECT_FALSE(has(r.output, "out of step")) << r.output;
}

TEST_F(Inspect, FilesKesparoRefusesAtTheirHeader) {
    // Eighteen bytes, two more than the report shows, so the line below also checks that the
    // display ends after sixteen.
    Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0};
    write_file(dir / "program", elf);
    fixture::RunResult r = inspect({"program"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.output, "  first bytes     7F 45 4C 46 02 01 01 00 00 00 00 00 00 00 00 00\n")) << r.output;
    EXPECT_TRUE(has(r.output, "  looks like      an ELF executable or library")) << r.output;
    Bytes loaded = make_tmd({shape({triangle(0, 1, 2)})});
    loaded[4] = 1;  // flags: memory addresses
    // The offset's highest byte: 0x0000001C, just after the single table entry of 28 bytes, turns
    // into 0x8000001C.
    loaded[12 + 3] = 0x80;  // the vertex block's offset, as an address
    write_file(dir / "loaded.tmd", loaded);
    r = inspect({"loaded.tmd"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.output, "  flags           0x00000001\n")) << r.output;
    EXPECT_TRUE(has(r.output, "  object 1        vertices at 0x8000001C")) << r.output;
    EXPECT_TRUE(has(unwrapped(r.output), "0x80000000 and up is the PlayStation's main memory")) << r.output;
}

// A model saved from the console's memory, its blocks stored as addresses
// from `base`, where its object table stood (flags 1).
Bytes saved_from_memory(Bytes file, std::uint32_t base) {
    file[4] = 1;
    // Reads only the lowest byte of the count, which is enough for the few objects used here.
    const std::size_t objects = file[8];
    for (std::size_t k = 0; k < objects; ++k) {
        for (std::size_t field : {0u, 8u, 16u}) {  // vertex, normal and primitive block
            // 12 bytes of header, then 28 bytes for each entry. The three fields are the block
            // offsets; the counts between them stay as they are.
            std::size_t at = 12 + 28 * k + field;
            std::uint32_t address = base;
            for (int i = 0; i < 4; ++i) {
                // Puts the little-endian offset together on top of the base, and the loop below
                // stores the sum in the same byte order. With a base of 0x80010000, offset 28
                // becomes 0x8001001C. An empty block's offset of 0 becomes the base itself.
                address += static_cast<std::uint32_t>(file[at + static_cast<std::size_t>(i)]) << (8 * i);
            }
            for (int i = 0; i < 4; ++i) {
                file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (8 * i));
            }
        }
    }
    return file;
}

// A file whose offsets are addresses, with the start of the diagnosis expected for it.
struct MemoryCase {
    const char* name;
    Bytes file;
    std::string diagnosis;
};

// These files are all refused with status 3 because of their flags, so what differs from case to
// case is the diagnosis.
class SavedFromMemory : public Inspect, public testing::WithParamInterface<MemoryCase> {};

TEST_P(SavedFromMemory, DiagnosisShowsWhereTheTableStood) {
    write_file(dir / "m.tmd", GetParam().file);
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(unwrapped(r.output), " diagnosis " + GetParam().diagnosis)) << r.output;
}

// make_tmd() leaves every normal block empty at offset 0, below the table's
// end: an empty block must not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedFromMemory,
    testing::Values(
        MemoryCase{"OneObject", saved_from_memory(make_tmd({shape({triangle(0, 1, 2)})}), 0x80010000),
                   "the object table stood at 0x80010000: its 1 entry of 28 bytes ends where the lowest block that "
                   "holds something begins; kesparo-extract finds the model and writes it relocated, its addresses "
                   "made offsets from that table, as a file kesparo reads"},
        // Cut short of its last block: kesparo-extract finds no model, and the diagnosis says why.
        MemoryCase{"CutShortOfItsLastBlock",
                   [] {
                       // The addresses are made first and the file is cut afterwards, so its table
                       // is complete and only the last packet lacks two bytes.
                       Bytes file = saved_from_memory(make_tmd({shape({triangle(0, 1, 2)})}), 0x80010000);
                       file.resize(file.size() - 2);
                       return file;
                   }(),
                   "the object table stood at 0x80010000: its 1 entry of 28 bytes ends where the lowest block that "
                   "holds something begins; relocated to that table, object 1's "
                   "packet 1 is not valid walked by its own length, so kesparo-extract finds no model in it"},
        MemoryCase{"ThreeObjects",
                   saved_from_memory(make_tmd({shape({triangle(0, 1, 2)}), shape({line(0, 1)}), shape({})}), 0x801F0000),
                   "the object table stood at 0x801F0000: its 3 entries of 28 bytes end where"},
        MemoryCase{"NoBlockHoldsAnything", saved_from_memory(make_tmd({fixture::Object{{}, {}, 0, 0}}), 0x80010000),
                   "no block holds anything at an address the object table fits below, so where the table stood "
                   "cannot be told: the addresses cannot be made offsets"}),
    fixture::CaseName());

// Every report line keeps to 80 columns but the out-of-step line, which
// keeps its one form for scripts.
TEST_F(Inspect, EveryLineKeepsToEightyColumns) {
    Bytes loaded = make_tmd({shape({triangle(0, 1, 2)})});
    loaded[4] = 1;  // flags: memory addresses, every block's at the top of memory
    // The three block offsets of the single entry, at 12 + 0, 12 + 8 and 12 + 16. 0xFF in the
    // highest byte gives the largest addresses.
    for (std::size_t field : {12u, 20u, 28u}) {
        loaded[field + 3] = 0xFF;
    }
    write_file(dir / "loaded.tmd", loaded);
    // Uses a layout with a long name, which makes the diagnosis sentences long and puts the
    // wrapping to the test.
    write_file(dir / "stops.tmd", packets_first({fixture::length_packet(own("UnlitGouraudTexturedQuadrilateral"), {0, 1, 2, 3}),
                                                 fixture::length_packet(own("LitFlatTriangle"), {1, 2, 3, 0})}));
    std::vector<std::string> models = {"loaded.tmd", "stops.tmd"};
    for (const char* example : {"cube.tmd", "layouts.tmd", "sample.tmd"}) {
        models.push_back(fixture::host_path(KESPARO_EXAMPLES) + "/" + example);
    }
    for (const std::string& model : models) {
        std::string output = inspect({model}).output;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // The exemption needs both the start of the line and its wording, so another long line
            // that begins with "object " still fails.
            bool outOfStep = line.rfind("object ", 0) == 0 && has(line, ": out of step (the converter takes ");
            EXPECT_TRUE(outOfStep || line.size() <= 80) << model << ": " << line.size() << " columns\n" << line;
        }
    }
}

TEST_F(Inspect, QuadrilateralsThatRepeatACorner) {
    // The repeated corner stands at the end of one quadrilateral and at the start of another, with
    // a sound one between them, so the count must be 2 and not 3.
    write_file(dir / "m.tmd", make_tmd({shape({quad(0, 1, 2, 2), quad(0, 1, 2, 3), quad(3, 3, 1, 2)})}));
    fixture::RunResult r = inspect({"m.tmd"});
    EXPECT_TRUE(has(r.output, "  repeated corners         2 quadrilaterals name a point twice\n")) << r.output;
    EXPECT_TRUE(has(unwrapped(r.output), "some readers (Blender's LightWave importer) delete such polygons; "
                                         "kesparo-extract --convertible makes them triangles"));
}

// The width of the polygons drawn in each object's cell.
std::vector<double> drawn_widths(const std::string& svg) {
    std::vector<double> widths;
    for (std::size_t group = svg.find("<g id=\"object-"); group != std::string::npos;
         group = svg.find("<g id=\"object-", group + 1)) {
        std::size_t end = svg.find("</g>", group);
        // Starting values beyond any coordinate, so the first point replaces both. A group without
        // points keeps them and yields a large negative width.
        double low = 1e9, high = -1e9;
        // Looks for the attribute alone, so anything with a list of points inside the group counts
        // towards the width.
        for (std::size_t at = svg.find("points=\"", group); at < end; at = svg.find("points=\"", at + 1)) {
            std::istringstream points(svg.substr(at + 8, svg.find('"', at + 8) - at - 8));
            for (std::string pair; points >> pair;) {
                double x = std::stod(pair.substr(0, pair.find(',')));
                low = std::min(low, x);
                high = std::max(high, x);
            }
        }
        // One entry for each object, in the order of their cells.
        widths.push_back(high - low);
    }
    return widths;
}

TEST_F(Inspect, PictureOptionsPickTheUpAxisAndOneScale) {
    fixture::Object big = shape({quad(0, 1, 2, 3), triangle(1, 2, 3)});
    fixture::Object small = big;
    // 2^-3 = 1/8: the same points and packets, an eighth of the size.
    small.scaleExponent = -3;
    write_file(dir / "m.tmd", make_tmd({big, small}));
    // Each call overwrites the same picture file, so the text is returned for the comparisons
    // below.
    auto picture = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments = options;
        arguments.push_back("m.tmd");
        arguments.push_back("m.svg");
        EXPECT_EQ(inspect(arguments).status, 0);
        std::string svg;
        for (std::uint8_t b : read_file(dir / "m.svg")) {
            svg.push_back(static_cast<char>(b));
        }
        return svg;
    };
    std::vector<double> fitted = drawn_widths(picture({}));
    std::vector<double> same = drawn_widths(picture({"--same-scale"}));
    ASSERT_EQ(fitted.size(), 2u);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_NEAR(fitted[0], fitted[1], 1.0) << "each cell fitted to its object";
    // At one scale the largest object sets the measure, so its cell looks the same as when it is
    // fitted on its own.
    EXPECT_NEAR(same[0], fitted[0], 1.0);
    EXPECT_NEAR(same[1], same[0] / 8, 1.0) << "an eighth of the size at one scale";
    // Only asks that the axis option changes the drawing; which way the model turns is not
    // checked.
    EXPECT_NE(picture({"--up", "z"}), picture({}));
    // An unknown axis is answered with the same status as a wrong number of arguments.
    EXPECT_EQ(inspect({"--up", "w", "m.tmd"}).status, 64);
}

}  // namespace
