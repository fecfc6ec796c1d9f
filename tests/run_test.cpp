// End-to-end: the real program in a fresh folder, checking standard output,
// the exit status and every file it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::list_files;
using fixture::make_tmd;
using fixture::read_file;
using fixture::write_file;

namespace {

using fixture::banner;
using fixture::count_line;
using fixture::object_report;
using fixture::usage;

// Writes TMD files into the test's folder, runs the program on them and compares its exit status,
// its full output and the list of files left behind, then the bytes of the LWO files. Successful
// runs must leave no temp.quorvex, while runs that fail during conversion must leave it with the
// object in progress, so the folder listing is part of nearly every test. Expected sizes follow
// one sum: 44 bytes of headers, 12 a point, and 2 a corner plus 4 for each polygon.
// three_point_object() and threePointFile belong together as input and finished output and have to
// be changed together.
class EndToEnd : public ProgramInScratchDir {};

TEST_F(EndToEnd, WrongArgumentCountsPrintUsageAndTouchNothing) {
    // The input is a valid TMD, so an unchanged folder shows that the argument count alone stopped
    // the run.
    write_file(dir / "m.tmd", make_tmd({{{{1, 2, 3}}, {}, 0, 0}}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"m.tmd"}, {"m.tmd", "out", "extra"}}) {
        fixture::RunResult r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, banner + usage);
        EXPECT_EQ(list_files(dir), std::vector<std::string>{"m.tmd"});
    }
}

// The space in the name checks that it reaches the program as one argument and is printed whole.
// The empty listing shows that no staging file is made when the input can't be opened.
TEST_F(EndToEnd, MissingFile) {
    fixture::RunResult r = run({"no such.tmd", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, banner + "\nERROR opening no such.tmd\n\n");
    EXPECT_EQ(list_files(dir), std::vector<std::string>{});
}

struct HeaderFailure {
    const char* name;
    Bytes file;
    int status;
    std::string message;
};

// EndToEnd already brings the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class EndToEndHeader : public EndToEnd, public testing::WithParamInterface<HeaderFailure> {};

TEST_P(EndToEndHeader, StopsWithMessageAndStatus) {
    write_file(dir / "bad.tmd", GetParam().file);
    fixture::RunResult r = run({"bad.tmd", "out"});
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.output, banner + GetParam().message);
    // The header is judged before any output is begun: neither an object file nor temp.quorvex may
    // appear.
    EXPECT_EQ(list_files(dir), std::vector<std::string>{"bad.tmd"});
}

// Each case gets one check further than the last kind of failure. The id is stored low byte first,
// so 0x41 in the fourth byte is refused with status 2. A file that ends after a good id stops with
// status 3, and one with a zero flag word and a zero object count gets as far as status 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndHeader,
    testing::Values(HeaderFailure{"Empty", {}, 2, "\nERROR: bad.tmd is not a TMD file\n\n"},
                    HeaderFailure{"BigEndianId", {0, 0, 0, 0x41}, 2, "\nERROR: bad.tmd is not a TMD file\n\n"},
                    HeaderFailure{"OnlyTheId", {0x41, 0, 0, 0}, 3,
                                  "\nERROR: TMD references actual memory addresses (unsupported)\n\n"},
                    HeaderFailure{"NoObjects", {0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4,
                                  "\nERROR: TMD contains no actual objects\n\n"}),
    fixture::CaseName());

// Two objects: three points at scale 1/4, and one point at scale 1.
std::vector<fixture::Object> two_objects() {
    // The last number is a power of two, so -2 gives 1/4. The y of -32768 in the second object is
    // there because its negation, 32768, does not fit in 16 bits; the file must still hold 1.0.
    return {{{{16384, 0, -32768}, {0, 8192, 0}, {-1, 1, 2}}, fixture::triangle_packet(0, 1, 2), 1, -2},
            {{{32767, -32768, 0}}, {}, 0, 0}};
}

TEST_F(EndToEnd, ConvertsEveryObjectAndRemovesTheStagingFile) {
    write_file(dir / "two.tmd", make_tmd(two_objects()));
    fixture::RunResult r = run({"two.tmd", "ship"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + count_line("two.tmd", 2) + object_report(1, 3, 1, "0.250") +
                            object_report(2, 1, 0, "1.000"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"ship001.lwo", "ship002.lwo", "two.tmd"}));
    Bytes second = read_file(dir / "ship002.lwo");
    // The FORM size leaves out its own 8 bytes of tag and size: 48 for a file of 56. The object
    // has no primitives, yet the POLS chunk is written with size 0.
    EXPECT_EQ(second, (Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 48, 'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S', 0, 0, 0, 8,
                             'D', 'e', 'f', 'a', 'u', 'l', 't', 0, 'P', 'N', 'T', 'S', 0, 0, 0, 12,
                             0x3F, 0x7F, 0xFE, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (32767/32768, 1, 0)
                             'P', 'O', 'L', 'S', 0, 0, 0, 0}));
    Bytes first = read_file(dir / "ship001.lwo");
    // Guards the iterators below: the points start at byte 36, and three of them take 36 bytes.
    ASSERT_GE(first.size(), 36u + 36u);
    // (0.125, -0.0, -0.25) at scale 1/4.
    EXPECT_EQ(Bytes(first.begin() + 36, first.begin() + 48),
              (Bytes{0x3E, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xBE, 0x80, 0x00, 0x00}));
}

// The prefix is put before the number as it stands, so an empty one gives 001.lwo and one with a
// slash leads into a folder, which the test creates beforehand.
TEST_F(EndToEnd, EmptyPrefixFolderPrefixAndReplacedFiles) {
    write_file(dir / "two.tmd", make_tmd(two_objects()));
    std::filesystem::create_directory(dir / "models");
    // An older and longer file under an output name: object 1 takes 90 bytes, so if the 1000 old
    // bytes were not cut off, the comparison with car_001.lwo would fail.
    write_file(dir / "001.lwo", Bytes(1000, 0x55));
    EXPECT_EQ(run({"two.tmd", ""}).status, 0);
    EXPECT_EQ(run({"two.tmd", "models/car_"}).status, 0);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"001.lwo", "002.lwo", "models/car_001.lwo",
                                                         "models/car_002.lwo", "two.tmd"}));
    EXPECT_EQ(read_file(dir / "001.lwo"), read_file(dir / "models/car_001.lwo"));
    EXPECT_EQ(read_file(dir / "002.lwo").size(), 56u);
}

TEST_F(EndToEnd, ObjectNumbersPastNineHundredNinetyNineTakeMoreDigits) {
    std::vector<fixture::Object> objects(1000, fixture::Object{{}, {}, 0, 0});
    write_file(dir / "many.tmd", make_tmd(objects));
    fixture::RunResult r = run({"many.tmd", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_files(dir).size(), 1001u);
    for (const char* name : {"m001.lwo", "m099.lwo", "m999.lwo", "m1000.lwo"}) {
        // An object without points or primitives still gives a complete file, which is just the 44
        // bytes of headers.
        EXPECT_EQ(read_file(dir / name).size(), 44u) << name;
    }
}

TEST_F(EndToEnd, FailureKeepsEarlierObjectsAndTheStagingFile) {
    // A folder stands in the way of object 2's file.
    write_file(dir / "two.tmd", make_tmd(two_objects()));
    // A folder can't be opened as a file for writing, so object 2 converts but its finished file
    // can't be created.
    std::filesystem::create_directory(dir / "a002.lwo");
    fixture::RunResult r = run({"two.tmd", "a"});
    EXPECT_EQ(r.status, 7);
    // The report on object 2 comes before the error, since its counts and scale are printed before
    // its file is opened.
    EXPECT_EQ(r.output, banner + count_line("two.tmd", 2) + object_report(1, 3, 1, "0.250") +
                            object_report(2, 1, 0, "1.000") + "\nERROR: Can't create a002.lwo\n\n");
    // The listing names files only, so the folder a002.lwo is not in it.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"a001.lwo", "temp.quorvex", "two.tmd"}));
    // Object 1's file is complete: 3 points and one triangle.
    Bytes first = read_file(dir / "a001.lwo");
    EXPECT_EQ(first.size(), 44u + 36u + 10u);
    // The size is 82, which is the 90 bytes of the file less the first 8.
    EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 8), (Bytes{0, 0, 0, 36 + 36 + 10}));
    // The staging file holds object 2 exactly as written, sizes still open.
    Bytes staging = read_file(dir / "temp.quorvex");
    EXPECT_EQ(staging.size(), 44u + 12u);
    // Byte 7 is the low byte of the FORM size; in a finished file of this object it would be 48.
    EXPECT_EQ(staging[7], 0);
}

// Three points and two primitives, a triangle and a sprite: the finished
// file is 90 bytes. (A TMD y of 0 becomes -0.0, hence 80 00 00 00 at 64.)
fixture::Object three_point_object() {
    // The scale 2 multiplies by 4 and a coordinate of 32768 stands for 1, so the first point is
    // 8192 / 32768 * 4 = 1, then 0.5 with y negated, then -2.5.
    return {{{8192, -4096, -20480}, {0, -8192, 0}, {-8192, 0, 2048}},
            fixture::join({fixture::triangle_packet(0, 1, 2), fixture::sprite_packet()}),
            2,
            2};
}

// The POLS size is 10 although the object has two primitives: the triangle takes 2 bytes of count,
// 6 of indices and 2 of surface number, and the sprite leaves no record.
const Bytes threePointFile = {
    'F', 'O', 'R', 'M', 0x00, 0x00, 0x00, 0x52, 'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S', 0x00, 0x00, 0x00, 0x08,
    'D', 'e', 'f', 'a', 'u', 'l', 't', 0x00, 'P', 'N', 'T', 'S', 0x00, 0x00, 0x00, 0x24,
    0x3F, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00,  // (1, 0.5, -2.5)
    0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (0, 1, 0)
    0xBF, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00,  // (-1, -0, 0.25)
    'P', 'O', 'L', 'S', 0x00, 0x00, 0x00, 0x0A,
    0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01};

TEST_F(EndToEnd, EveryPrimitiveKindReachesTheFiles) {
    // A textured triangle without normal (flag 1, mode 0x24: 36 bytes,
    // indices at 28, 30, 32) and a sprite with its 4-byte tail (mode 0x60).
    Bytes textured(36, 0x0A);
    textured[2] = 0x01;
    textured[3] = 0x24;
    for (int j = 0; j < 3; ++j) {
        textured[28 + 2 * j] = static_cast<std::uint8_t>(3 - j);
        // The high byte has to be cleared, or the 0x0A filler would turn index 3 into 0x0A03.
        textured[29 + 2 * j] = 0;
    }
    // The sprite stands between other packets, so if its tail were not consumed, the line behind
    // it would be read from the wrong place.
    Bytes sprite8 = {0, 0, 0, 0x60, 0x1A, 0x1A, 0x0D, 0x0A};
    fixture::Object mixed{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
                          fixture::join({fixture::quad_packet(0, 1, 2, 3), sprite8, fixture::line_packet(3, 0),
                                         textured, fixture::triangle_packet(1, 2, 3)}),
                          5,
                          0};
    // Object 3 names object 1's blocks.
    fixture::Object shared = three_point_object();
    // blocksOf counts from 0, so this means the first object. Object 3 must give the same file as
    // object 1, which requires going back to blocks that lie before those of object 2.
    shared.blocksOf = 0;
    Bytes tmd = make_tmd({three_point_object(), mixed, shared});
    write_file(dir / "mix.tmd", tmd);
    fixture::RunResult r = run({"mix.tmd", "mix"});
    EXPECT_EQ(r.status, 0);
    // The reported count is the object's own count of primitives, sprite included: 5 for object 2,
    // whose file holds four polygons.
    EXPECT_EQ(r.output, banner + count_line("mix.tmd", 3) + object_report(1, 3, 2, "4.000") +
                            object_report(2, 4, 5, "1.000") + object_report(3, 3, 2, "4.000"));
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"mix.tmd", "mix001.lwo", "mix002.lwo", "mix003.lwo"}));
    EXPECT_EQ(read_file(dir / "mix001.lwo"), threePointFile);
    EXPECT_EQ(read_file(dir / "mix003.lwo"), threePointFile);

    Bytes second = read_file(dir / "mix002.lwo");
    ASSERT_EQ(second.size(), 44u + 48u + 12u + 8u + 10u + 10u);
    EXPECT_EQ(Bytes(second.begin() + 4, second.begin() + 8), (Bytes{0, 0, 0, 36 + 48 + 40}));
    // The records keep the order of the packets. POLS starts at 36 + 48 = 84, and its size is 12 +
    // 8 + 10 + 10 = 40.
    EXPECT_EQ(Bytes(second.begin() + 84, second.end()),
              (Bytes{'P', 'O', 'L', 'S', 0, 0, 0, 40,           //
                     0, 4, 0, 0, 0, 1, 0, 3, 0, 2, 0, 1,        // quadrilateral 0 1 3 2
                     0, 2, 0, 3, 0, 0, 0, 1,                    // line 3 0
                     0, 3, 0, 3, 0, 2, 0, 1, 0, 1,              // textured triangle 3 2 1
                     0, 3, 0, 1, 0, 2, 0, 3, 0, 1}));           // triangle 1 2 3
}

TEST_F(EndToEnd, UndefinedPrimitiveInObjectThreeOfFive) {
    fixture::Object good = three_point_object();
    // Object 2 leaves a longer staging file behind than object 3 writes.
    fixture::Object longer = good;
    // Seven more points make this staging file 174 bytes long, against 90 for object 3, so
    // leftovers of object 2 would show in the comparison at the end.
    longer.vertices.resize(10, {5, 5, 5});
    fixture::Object bad = good;
    // The failing header stands between two good packets: the triangle before it must reach the
    // staging file, and the line after it must not.
    bad.primitives = fixture::join({fixture::triangle_packet(2, 1, 0), Bytes{0, 0, 0x01, 0xA7}, fixture::line_packet(0, 1)});
    bad.primitiveCount = 3;
    write_file(dir / "five.tmd", make_tmd({good, longer, bad, good, good}));
    fixture::RunResult r = run({"five.tmd", "f"});
    EXPECT_EQ(r.status, 6);
    // Primitives are numbered from 1 in the message, and the count of 3 is reported before any
    // packet of the object has been read.
    EXPECT_EQ(r.output, banner + count_line("five.tmd", 5) + object_report(1, 3, 2, "4.000") +
                            object_report(2, 10, 2, "4.000") + object_report(3, 3, 3, "4.000") +
                            "\nERROR: undefined primitive (#2-0xA0-0x1)\n\n");  // mode 0xA7 masked with 0xE8
    // The run ends at the failure: object 3 gets no file of its own, and the good objects 4 and 5
    // are not converted.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"f001.lwo", "f002.lwo", "five.tmd", "temp.quorvex"}));
    EXPECT_EQ(read_file(dir / "f001.lwo"), threePointFile);
    EXPECT_EQ(read_file(dir / "f002.lwo").size(), 90u + 7 * 12);
    // The staging file holds object 3 up to the failing packet: the
    // placeholder is primitiveCount, and the one triangle record follows.
    Bytes staging = read_file(dir / "temp.quorvex");
    // Object 3 has the same points as threePointFile, so its first 76 bytes serve here: 36 of
    // head, 36 of points and the POLS tag.
    Bytes expected(threePointFile.begin(), threePointFile.begin() + 76);
    // Clears the 0x52 of the finished FORM size; the other three size bytes are zero already. The
    // PNTS size stays, as it is correct from the start.
    expected[7] = 0;
    for (std::uint8_t b : {0, 0, 0, 3, 0, 3, 0, 2, 0, 1, 0, 0, 0, 1}) {
        expected.push_back(b);
    }
    EXPECT_EQ(staging, expected);
}

TEST_F(EndToEnd, BytesThatTextModeWouldChangePassUnchanged) {
    // LF, CR and Ctrl-Z (which ends a text-mode read on Windows) in the
    // vertex, its pad and the indices, in the TMD and in the output.
    fixture::Object object{{{0x0A0D, 0x1A0A, 0x0D1A}}, fixture::triangle_packet(0x0A0D, 0x1A1A, 0x0D0A), 1, 0};
    Bytes tmd = make_tmd({object});
    // The 12-byte header and one 28-byte object entry come before the points, and x, y and z fill
    // bytes 0 to 5 of the point.
    tmd[12 + 28 + 6] = 0x1A;  // the pad behind z
    tmd[12 + 28 + 7] = 0x0A;
    write_file(dir / "ctrl.tmd", tmd);
    fixture::RunResult r = run({"ctrl.tmd", "ctrl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "ctrl001.lwo"),
              (Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0x3A, 'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S', 0, 0, 0, 8,
                     'D', 'e', 'f', 'a', 'u', 'l', 't', 0, 'P', 'N', 'T', 'S', 0, 0, 0, 12,
                     0x3D, 0xA0, 0xD0, 0x00, 0xBE, 0x50, 0x50, 0x00, 0x3D, 0xD1, 0xA0, 0x00,
                     'P', 'O', 'L', 'S', 0, 0, 0, 10, 0x00, 0x03, 0x0A, 0x0D, 0x1A, 0x1A, 0x0D, 0x0A, 0x00, 0x01}));
}

// An object larger than the stream buffers (128 KiB), so that copying it
// refills the staging stream's buffer while the object file's fills and
// empties: each stream must have a buffer of its own.
TEST_F(EndToEnd, AnObjectLargerThanTheStreamBuffersKeepsItsHeadAndSizes) {
    // The indices name the first, a middle and the last of the 20,000 points; the points alone
    // take 240,000 bytes of output, well past 131,072.
    fixture::Object big{{}, fixture::triangle_packet(0, 9999, 19999), 1, 0};
    for (int i = 0; i < 20000; ++i) {
        big.vertices.push_back({static_cast<std::int16_t>(i - 10000), static_cast<std::int16_t>(i % 251),
                                static_cast<std::int16_t>(-(i % 97))});
    }
    // The first and last points again, to compare their bytes with.
    fixture::Object ends{{big.vertices.front(), big.vertices.back()}, {}, 0, 0};
    write_file(dir / "big.tmd", make_tmd({big, ends}));
    fixture::RunResult r = run({"big.tmd", "b"});
    EXPECT_EQ(r.status, 0);
    Bytes file = read_file(dir / "b001.lwo");
    // FORM size 36 + 240,000 + 10 = 240,046; PNTS size 240,000.
    const Bytes head = {'F', 'O', 'R', 'M', 0x00, 0x03, 0xA9, 0xAE, 'L', 'W', 'O', 'B', 'S', 'R', 'F', 'S', 0, 0, 0, 8,
                        'D', 'e', 'f', 'a', 'u', 'l', 't', 0, 'P', 'N', 'T', 'S', 0x00, 0x03, 0xA9, 0x80};
    ASSERT_EQ(file.size(), 8u + 240046u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 36), head);
    const Bytes pols = {'P', 'O', 'L', 'S', 0, 0, 0, 10, 0, 3, 0, 0, 0x27, 0x0F, 0x4E, 0x1F, 0, 1};
    // The last 18 bytes are the POLS header of 8 and one triangle of 10; 0x270F is 9999 and 0x4E1F
    // is 19999.
    EXPECT_EQ(Bytes(file.end() - 18, file.end()), pols);
    Bytes ends_file = read_file(dir / "b002.lwo");
    ASSERT_EQ(ends_file.size(), 44u + 24u);
    EXPECT_EQ(Bytes(file.begin() + 36, file.begin() + 48), Bytes(ends_file.begin() + 36, ends_file.begin() + 48));
    // The last point fills the 12 bytes right before POLS, so it starts 30 bytes from the end; in
    // the small file it is the second point, at byte 48.
    EXPECT_EQ(Bytes(file.end() - 30, file.end() - 18), Bytes(ends_file.begin() + 48, ends_file.begin() + 60));
}

TEST_F(EndToEnd, ShippedExampleConverts) {
    fixture::RunResult r = run({fixture::host_path(KESPARO_EXAMPLES) + "/cube.tmd", "cube"});
    EXPECT_EQ(r.status, 0);
    // The input is read from its own folder by path, so only the two outputs appear here.
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"cube001.lwo", "cube002.lwo"}));
    // Eight points and six quadrilaterals; five points, four triangles and a line.
    EXPECT_EQ(read_file(dir / "cube001.lwo").size(), 44u + 96u + 72u);
    EXPECT_EQ(read_file(dir / "cube002.lwo").size(), 44u + 60u + 40u + 8u);
}

}  // namespace
