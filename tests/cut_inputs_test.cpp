// kesparo-extract's readers of inputs that come cut short: a CUE sheet, an
// ISO 9660 directory and a gzip file, each cut at every length. Whatever
// the length, the reader must not crash, read past what it was given, or
// hang, and must give a defined result: a refusal, or a partial result that
// agrees with the whole input as far as the cut. Under the sanitizers a
// read past the end is an error of its own; each input is cut into a
// buffer of exactly that length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "extract/unpack/unpack.h"
#include "test_support.h"

using fixture::Bytes;

namespace {

// ---------------------------------------------------------------- CUE sheets

struct CueCutCase {
    const char* name;
    std::string sheet;  // one that makes sense whole
};

class CueCut : public testing::TestWithParam<CueCutCase> {};

std::size_t lines_in(const std::string& text) {
    std::size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// A sheet cut short that still makes sense: its files are the whole sheet's
// (name, type), its tracks the whole sheet's in order (number, mode), and
// every track starts where the whole sheet's does, but the last, whose
// INDEX 01 time the cut may have shortened to an earlier frame.
void expect_agrees_with_whole(const kesparo::CueSheet& cut, const kesparo::CueSheet& whole) {
    ASSERT_LE(cut.files.size(), whole.files.size());
    std::vector<std::pair<kesparo::CueTrack, kesparo::CueTrack>> tracks;
    for (std::size_t f = 0; f < cut.files.size(); ++f) {
        EXPECT_EQ(cut.files[f].name, whole.files[f].name);
        EXPECT_EQ(cut.files[f].type, whole.files[f].type);
        ASSERT_LE(cut.files[f].tracks.size(), whole.files[f].tracks.size());
        for (std::size_t t = 0; t < cut.files[f].tracks.size(); ++t) {
            tracks.emplace_back(cut.files[f].tracks[t], whole.files[f].tracks[t]);
        }
    }
    ASSERT_FALSE(tracks.empty()) << "a sheet that makes sense has a track";
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const kesparo::CueTrack& got = tracks[k].first;
        const kesparo::CueTrack& want = tracks[k].second;
        EXPECT_EQ(got.number, want.number);
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.sectorSize, want.sectorSize);
        if (k + 1 < tracks.size()) {
            EXPECT_EQ(got.startFrame, want.startFrame) << "track " << got.number;
        } else {
            EXPECT_GE(got.startFrame, 0);
            EXPECT_LE(got.startFrame, want.startFrame) << "track " << got.number;
        }
    }
}

TEST_P(CueCut, AtEveryLengthIsRefusedOrAgreesWithTheWholeSheet) {
    const std::string& sheet = GetParam().sheet;
    const kesparo::CueSheet whole = kesparo::parse_cue(sheet);
    ASSERT_TRUE(whole.valid) << whole.error;
    std::size_t refused = 0;
    for (std::size_t length = 0; length < sheet.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        const std::string text = sheet.substr(0, length);
        const kesparo::CueSheet cut = kesparo::parse_cue(text);
        if (!cut.valid) {
            ++refused;
            EXPECT_NE(cut.error, "");
            EXPECT_LE(cut.errorLine, lines_in(text));
            continue;
        }
        expect_agrees_with_whole(cut, whole);
    }
    EXPECT_GT(refused, 0u) << "a sheet cut inside its first FILE line makes no sense";
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, CueCut,
    testing::Values(
        CueCutCase{"RawMode2ThenAudio",
                   "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                   "    INDEX 00 00:00:08\n    INDEX 01 00:00:10\n"},
        CueCutCase{"CrLfUnquotedLowerCaseWithRemarks",
                   "\xEF\xBB\xBFREM a sheet\r\nfile Game Disc.bin binary\r\n  track 01 mode1/2048\r\n"
                   "    index 01 00:00:00\r\n  track 02 audio\r\n    pregap 00:02:00\r\n    index 01 01:23:45\r\n"},
        CueCutCase{"ATrackPerFile",
                   "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
                   "FILE \"Game (Track 2).wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                   "FILE \"Game Track 3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n"}),
    fixture::CaseName());

// ---------------------------------------------------------------- ISO 9660 directories

// A disc whose root directory (sector 18) holds five records after its own
// two, one of them the folder SUB at sector 19 with a file of its own; the
// files' sectors follow, to sector 29.
struct CutDisc {
    Bytes image;
    std::size_t rootRecords;        // bytes of the root's records, from the start of sector 18
    std::vector<std::size_t> ends;  // where each of the five records ends in the root
};

CutDisc cut_disc() {
    using fixture::directory_record;
    const std::uint8_t folder = fixture::folderFlag;
    std::vector<Bytes> root = {directory_record(18, 2048, folder, std::string(1, '\0')),
                               directory_record(18, 2048, folder, std::string(1, '\1')),
                               directory_record(20, 4096, 0, "A.BIN;1"),
                               directory_record(19, 2048, folder, "SUB"),
                               directory_record(22, 100, 0, "LONGER_NAME.TMD;1", 0),
                               directory_record(23, 2048, 0, "Z;1"),
                               directory_record(24, 3000, 0, "LAST.DAT;1")};
    Bytes sub = fixture::join({directory_record(19, 2048, folder, std::string(1, '\0')),
                               directory_record(18, 2048, folder, std::string(1, '\1')),
                               directory_record(27, 10, 0, "IN.BIN;1")});
    CutDisc disc{fixture::hand_iso(root, {sub, Bytes(2048, 0x11)}), 0, {}};
    disc.image.resize(30 * 2048, 0x22);
    for (const Bytes& record : root) {
        disc.rootRecords += record.size();
        disc.ends.push_back(disc.rootRecords);
    }
    disc.ends.erase(disc.ends.begin(), disc.ends.begin() + 2);
    return disc;
}

struct Listed {
    std::uint32_t firstSector;
    std::uint32_t size;
    bool operator==(const Listed& other) const { return firstSector == other.firstSector && size == other.size; }
};

// What the reader makes of an image: its files by path, and its notes.
struct ReadDisc {
    bool found;
    std::map<std::string, Listed> files;
    std::vector<std::string> notes;
};

ReadDisc read_disc(const Bytes& image) {
    std::FILE* file = fixture::stream_of(image);
    kesparo::Image opened = kesparo::open_image(file, static_cast<std::int64_t>(image.size()));
    kesparo::FileSystem fileSystem = kesparo::read_file_system(opened);
    std::fclose(file);
    ReadDisc disc{fileSystem.found, {}, fileSystem.notes};
    for (const kesparo::DiscFile& f : fileSystem.files) {
        disc.files[kesparo::disc_path(fileSystem, f)] = Listed{f.firstSector, f.size};
    }
    return disc;
}

enum class Cut { imageEnds, zerosAfter, garbageAfter };

struct DirectoryCutCase {
    const char* name;
    Cut cut;
};

class DirectoryCut : public testing::TestWithParam<DirectoryCutCase> {};

// The disc with its root directory cut `length` bytes into its records:
// the image ends there, or the rest of the sector is zeros (where a
// directory's records end) or 0xFF (records that claim 255 bytes each).
Bytes cut_at(const CutDisc& disc, Cut cut, std::size_t length) {
    const std::size_t at = 18 * 2048 + length;
    if (cut == Cut::imageEnds) {
        return Bytes(disc.image.begin(), disc.image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Bytes image = disc.image;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + 19 * 2048,
              cut == Cut::zerosAfter ? 0 : 0xFF);
    return image;
}

// Whatever is listed under a name the whole disc has is listed as the
// whole disc lists it. Where the image ends inside the directory, the
// directory is not read and a note says so; where the sector is still
// there, every record wholly before the cut is read (SUB's file too, once
// SUB's record is whole).
void expect_read_as_far_as_the_cut(const ReadDisc& cut, const ReadDisc& whole, Cut kind,
                                   const std::vector<std::size_t>& recordEnds, std::size_t length) {
    EXPECT_TRUE(cut.found) << "the volume descriptor is whole";
    for (const auto& [path, listed] : cut.files) {
        if (whole.files.count(path) == 1) {
            EXPECT_EQ(listed, whole.files.at(path)) << path;
        }
    }
    if (kind == Cut::imageEnds) {
        EXPECT_TRUE(cut.files.empty());
        ASSERT_EQ(cut.notes.size(), 1u);
        EXPECT_TRUE(fixture::has(cut.notes[0], "runs past the end of the image")) << cut.notes[0];
        return;
    }
    const std::vector<std::string> paths = {"/A.BIN", "/SUB/IN.BIN", "/LONGER_NAME.TMD", "/Z", "/LAST.DAT"};
    for (std::size_t k = 0; k < recordEnds.size(); ++k) {
        if (recordEnds[k] <= length) {
            EXPECT_EQ(cut.files.count(paths[k]), 1u) << paths[k];
        }
    }
}

TEST_P(DirectoryCut, AtEveryLengthOfItsRecordsIsReadAsFarAsTheCut) {
    const CutDisc disc = cut_disc();
    const ReadDisc whole = read_disc(disc.image);
    ASSERT_TRUE(whole.found);
    ASSERT_EQ(whole.files.size(), 5u);
    EXPECT_EQ(whole.notes, std::vector<std::string>{});
    for (std::size_t length = 0; length <= disc.rootRecords; ++length) {
        SCOPED_TRACE("cut " + std::to_string(length) + " bytes into the root's records");
        const ReadDisc cut = read_disc(cut_at(disc, GetParam().cut, length));
        expect_read_as_far_as_the_cut(cut, whole, GetParam().cut, disc.ends, length);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, DirectoryCut,
                         testing::Values(DirectoryCutCase{"TheImageEndsThere", Cut::imageEnds},
                                         DirectoryCutCase{"ZerosFromThere", Cut::zerosAfter},
                                         DirectoryCutCase{"BytesFFFromThere", Cut::garbageAfter}),
                         fixture::CaseName());

// ---------------------------------------------------------------- gzip

struct GzipCutCase {
    const char* name;
    Bytes data;  // what the file unpacks to whole
    Bytes file;
    std::size_t firstMember;  // bytes of the first member
};

class GzipCut : public testing::TestWithParam<GzipCutCase> {};

// The files are small: each cut is a run of gunzip, which sets aside room
// for 8 MB of data.

GzipCutCase deflated() {
    Bytes data = fixture::random_bytes(200, 1);
    Bytes repeated(300, 0x41);  // and bytes that compress, for back-references
    data.insert(data.end(), repeated.begin(), repeated.end());
    Bytes file = fixture::gzip_of(data);
    return {"Deflated", data, file, file.size()};
}

GzipCutCase stored() {
    Bytes data = fixture::random_bytes(300, 2);
    Bytes file = fixture::gzip_of(data, 0);
    return {"StoredBlocks", data, file, file.size()};
}

GzipCutCase two_members() {
    Bytes first = fixture::random_bytes(100, 3), second(200, 0x42);
    const Bytes firstFile = fixture::gzip_of(first);
    return {"TwoMembers", fixture::join({first, second}), fixture::join({firstFile, fixture::gzip_of(second)}),
            firstFile.size()};
}

struct Unpacked {
    kesparo::Gunzipped result;
    Bytes data;
};

Unpacked unpack(const Bytes& file) {
    std::FILE* in = fixture::stream_of(file);
    Unpacked u{kesparo::gunzip(in, kesparo::gunzipLimit), {}};
    std::fclose(in);
    if (u.result.stream != nullptr) {
        std::rewind(u.result.stream);
        u.data = fixture::read_stream(u.result.stream);
    }
    kesparo::close_gunzipped(u.result);
    return u;
}

// A cut gives the bytes unpacked before it: a start of the whole data,
// never shorter than a shorter cut gave.
void expect_start_of_the_data(const Unpacked& u, const Bytes& data, std::size_t& before) {
    EXPECT_FALSE(u.result.readFailed || u.result.noRoom || u.result.cutOff);
    ASSERT_EQ(u.data.size(), u.result.length);
    ASSERT_LE(u.data.size(), data.size());
    EXPECT_TRUE(std::equal(u.data.begin(), u.data.end(), data.begin())) << "a start of the whole data";
    EXPECT_GE(u.data.size(), before);
    before = u.data.size();
}

// Cut anywhere after its magic bytes, the file is damaged at or before the
// cut, and gives the bytes unpacked before it; all of them once only the
// last member's trailer is cut. Cut just after a member that is not the
// last, it is the members before the cut, whole, and the byte of the next
// one's magic a byte after them.
TEST_P(GzipCut, AtEveryLengthGivesADamageNoteAndTheBytesBeforeTheCut) {
    const GzipCutCase& c = GetParam();
    ASSERT_EQ(unpack(c.file).data, c.data);
    std::size_t before = 0;
    for (std::size_t length = 2; length < c.file.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        const Unpacked u = unpack(Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length)));
        expect_start_of_the_data(u, c.data, before);
        if (length == c.firstMember || length == c.firstMember + 1) {
            EXPECT_FALSE(u.result.damaged);
            EXPECT_EQ(u.result.members, 1u);
            EXPECT_EQ(u.result.trailing, length - c.firstMember);
            continue;
        }
        EXPECT_TRUE(u.result.damaged);
        EXPECT_NE(kesparo::gunzip_damage_note(u.result), "");
        EXPECT_LE(u.result.damagedAt, length);
    }
    EXPECT_EQ(before, c.data.size()) << "cut in the last trailer, every byte is unpacked";
}

INSTANTIATE_TEST_SUITE_P(Files, GzipCut, testing::Values(deflated(), stored(), two_members()), fixture::CaseName());

// Shorter than its magic bytes, a file is no gzip file, and read as one
// all the same it gives no data and no damage.
TEST(GzipCut, ShorterThanItsMagicIsNoGzipFile) {
    const Bytes file = fixture::gzip_of(Bytes(100, 0x41));
    for (std::size_t length = 0; length < 2; ++length) {
        EXPECT_FALSE(kesparo::is_gzip(file.data(), length));
        const Unpacked u = unpack(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(u.result.damaged);
        EXPECT_EQ(u.result.members, 0u);
        EXPECT_EQ(u.data, Bytes{});
    }
}

}  // namespace
