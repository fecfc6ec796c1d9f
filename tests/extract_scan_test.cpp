// kesparo-extract's scan, sector framing, ISO 9660 reader and convertible
// copies on inputs built to show their faults: models that lie over each
// other, blocks of nothing, inputs that would take quadratic time, damaged
// framing, hostile directories, multi-extent files, and models saved from
// the console's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "disc_fixture.h"
#include "extract/scan/scan.h"
#include "extract/unpack/unpack.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tmd/tmd.h"

using fixture::Bytes;
using fixture::directory_record;
using fixture::folderFlag;
using fixture::layout_named;
using fixture::model_of;
using fixture::ModelObject;
using fixture::notLastExtentFlag;
using fixture::put_at;
using fixture::random_bytes;
using fixture::raw_sectors;
using fixture::Sector;
using fixture::sound_model;
using fixture::three_packets;

namespace {

std::uint32_t bytes_of(const Bytes& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

void set_u32(Bytes& data, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Every model the run lists, in order: where it starts and ends in the data.
struct Found {
    std::uint64_t start, end;
    bool operator==(const Found& other) const { return start == other.start && end == other.end; }
};

void PrintTo(const Found& found, std::ostream* out) {
    *out << "[" << found.start << ", " << found.end << ")";
}

struct Scanned {
    kesparo::Image image;
    kesparo::FileSystem fileSystem;
    std::vector<Found> models;
};

Scanned scan_bytes(const Bytes& bytes, std::FILE*& file) {
    file = fixture::stream_of(bytes);
    Scanned scanned{kesparo::open_image(file, static_cast<std::int64_t>(bytes.size())), {}, {}};
    scanned.fileSystem = kesparo::read_file_system(scanned.image);
    kesparo::DataView view{};
    kesparo::start_view(view, scanned.image);
    for (std::uint64_t from = 0;;) {
        kesparo::Model model = kesparo::find_model(view, from);
        if (!model.found) {
            break;
        }
        scanned.models.push_back(Found{model.start, model.end});
        from = model.end;
    }
    return scanned;
}

std::vector<Found> models_in(const Bytes& bytes) {
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(bytes, file);
    std::fclose(file);
    return scanned.models;
}

TEST(ModelLength, AnEmptyBlockFarAwayMakesTheModelNoLonger) {
    Bytes data = random_bytes(2'100'000, 1);
    Bytes lone = model_of({ModelObject{3, 0, {fixture::length_packet(layout_named("LitFlatTriangle"), {0, 1, 2, 0})}}});
    set_u32(lone, 12 + 8, 2'000'000);  // the empty normal block's offset
    put_at(data, 0, lone);
    std::vector<Found> expected{{0, lone.size()}};
    for (std::size_t at = 1000; at < 2'000'000; at += 100'000) {
        Bytes model = sound_model(static_cast<int>(at));
        put_at(data, at, model);
        expected.push_back(Found{at, at + model.size()});
    }
    EXPECT_EQ(models_in(data), expected);
}

TEST(ModelLength, BlocksThatEndExactlyAtTheEndOfTheData) {
    // The normals last, so the model's last byte is the normal block's.
    Bytes normalsLast = model_of({ModelObject{4, 1, three_packets()}}, 3, true);
    Bytes data = random_bytes(999, 2);
    put_at(data, data.size(), normalsLast);
    EXPECT_EQ(models_in(data), (std::vector<Found>{{999, data.size()}})) << "carved whole";
    // A model of points alone past its packets: the vertex block ends the data.
    Bytes pointsAfter = sound_model(4);
    pointsAfter.resize(pointsAfter.size() + 8 * 4, 0x11);
    set_u32(pointsAfter, 12, static_cast<std::uint32_t>(pointsAfter.size() - 12 - 8 * 4));
    EXPECT_EQ(models_in(pointsAfter), (std::vector<Found>{{0, pointsAfter.size()}}));
    pointsAfter.pop_back();
    EXPECT_EQ(models_in(pointsAfter), std::vector<Found>{}) << "a byte short";
}

// A cut copy followed by the whole model, for every length the copy can be
// cut to: the whole model is always found and carved byte for byte, and a
// copy that reads on into it is no model.
TEST(ModelsOverEachOther, ACutCopyNeverHidesTheWholeModel) {
    const Bytes model = model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 1, three_packets()}}, 5);
    for (std::size_t cut = 1; cut < model.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes data = random_bytes(300, 3);
        data.insert(data.end(), model.begin(), model.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::uint64_t whole = data.size();
        data.insert(data.end(), model.begin(), model.end());
        Bytes tail = random_bytes(200, 4);
        data.insert(data.end(), tail.begin(), tail.end());
        EXPECT_EQ(models_in(data), (std::vector<Found>{{whole, whole + model.size()}}));
    }
}

// Headers that all name one list of 9,999 valid packets and a bad last
// one: none is a model, and a model after them is found.
TEST(ModelsOverEachOther, HeadersSharingOneBadPacketListGiveNone) {
    Bytes packets;
    for (int i = 0; i < 9999; ++i) {
        const Bytes p = fixture::length_packet(layout_named("LitFlatTriangle"), {0, 1, 2, 0});
        packets.insert(packets.end(), p.begin(), p.end());
    }
    Bytes bad = fixture::length_packet(layout_named("LitFlatTriangle"), {0, 1, 2, 0});
    bad[1] = 9;  // its length says otherwise
    packets.insert(packets.end(), bad.begin(), bad.end());
    const std::size_t headers = 2000;
    const std::size_t listAt = headers * 40 + 32;
    Bytes data;
    for (std::size_t k = 0; k < headers; ++k) {
        const std::uint32_t table = static_cast<std::uint32_t>(data.size() + 12);
        for (std::uint32_t word : {0x41u, 0u, 1u, static_cast<std::uint32_t>(listAt - table), 4u, 0u, 0u,
                                   static_cast<std::uint32_t>(listAt + 32 - table), 10000u, 0u}) {
            fixture::put_u32le(data, word);
        }
    }
    data.resize(listAt, 0);
    data.insert(data.end(), 32, 0x11);  // the four points
    data.insert(data.end(), packets.begin(), packets.end());
    const std::size_t after = data.size() + 7;
    put_at(data, after, sound_model(15));
    EXPECT_EQ(models_in(data), (std::vector<Found>{{after, data.size()}}));
}

// Headers naming one list of packets at 900 points of it, each for 1,000
// packets, one of which (packet 1,100 of the list) names point 1,999: each
// header but one has a single point. The list is walked about once in all,
// and every result is exact.
TEST(ModelsOverEachOther, HeadersNamingOneListAtManyPointsAreCheckedExactly) {
    const std::uint32_t headers = 900, firstPacket = 101, whole = 600;
    const std::size_t pointsAt = headers * 40 + 12;
    const std::size_t listAt = pointsAt + 2000 * 8;
    Bytes data;
    for (std::uint32_t k = firstPacket; k < firstPacket + headers; ++k) {
        const std::uint32_t table = static_cast<std::uint32_t>(data.size() + 12);
        for (std::uint32_t word : {0x41u, 0u, 1u, static_cast<std::uint32_t>(pointsAt - table), k == whole ? 2000u : 1u,
                                   0u, 0u, static_cast<std::uint32_t>(listAt + 16 * k - table), 1000u, 0u}) {
            fixture::put_u32le(data, word);
        }
    }
    data.resize(listAt, 0);
    for (std::uint16_t j = 0; j < 2000; ++j) {
        const std::uint16_t point = j == 1100 ? 1999 : 0;
        const Bytes p = fixture::length_packet(layout_named("LitFlatTriangle"), {point, point, point, 0});
        data.insert(data.end(), p.begin(), p.end());
    }
    const std::uint64_t at = (whole - firstPacket) * 40;
    EXPECT_EQ(models_in(data), (std::vector<Found>{{at, listAt + 16 * (whole + 1000)}}));
}

TEST(ModelsOverEachOther, AModelInsideAnotherModelsSpanIsNotListed) {
    // The outer model's normals stand past a gap that holds a whole model.
    Bytes outer = sound_model(6);
    const Bytes inner = sound_model(7);
    const std::size_t gapAt = outer.size();
    put_at(outer, gapAt + 40, inner);
    const std::size_t normalsAt = outer.size() + 40;
    put_at(outer, normalsAt, Bytes(8, 0x22));
    set_u32(outer, 12 + 8, static_cast<std::uint32_t>(normalsAt - 12));
    EXPECT_EQ(models_in(outer), (std::vector<Found>{{0, outer.size()}}));
}

// The same through a run: the search goes on after the outer model's end,
// so the inner one is never listed.
class ModelsInARun : public ExtractorInScratchDir {};

TEST_F(ModelsInARun, AModelInsideAnotherModelsSpanIsNotListed) {
    Bytes outer = sound_model(6);
    put_at(outer, outer.size() + 40, sound_model(7));
    const std::size_t normalsAt = outer.size() + 40;
    put_at(outer, normalsAt, Bytes(8, 0x22));
    set_u32(outer, 12 + 8, static_cast<std::uint32_t>(normalsAt - 12));
    fixture::write_file(dir / "o.bin", outer);
    fixture::RunResult r = extract({"o.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fixture::has(r.output, "\no-00000000.tmd, " + std::to_string(outer.size()) + " bytes")) << r.output;
    EXPECT_TRUE(fixture::has(r.output, "\n1 model found in " + std::to_string(outer.size()) + " bytes scanned"))
        << r.output;
}

// ISO 9660 images built by hand: sectors of 2048 bytes, the primary volume
// descriptor at 16 with its root directory at sector 18.
Bytes hand_disc(std::size_t sectors, std::uint32_t rootSize = 2048) {
    Bytes disc(sectors * 2048, 0);
    put_at(disc, 16 * 2048,
           fixture::primary_volume_descriptor("HANDDISC", directory_record(18, rootSize, folderFlag, std::string(1, '\0'), 0)));
    return disc;
}

// A directory's records from a sector on, a record never crossing into
// the next sector; the directory itself and its parent come first.
void put_directory(Bytes& disc, std::uint32_t sector, std::uint32_t size, std::uint32_t parent,
                   const std::vector<Bytes>& records) {
    std::vector<Bytes> all{directory_record(sector, size, folderFlag, std::string(1, '\0')),
                           directory_record(parent, 2048, folderFlag, std::string(1, '\1'))};
    all.insert(all.end(), records.begin(), records.end());
    std::size_t at = sector * 2048ull;
    for (const Bytes& r : all) {
        if (at % 2048 + r.size() > 2048) {
            at += 2048 - at % 2048;
        }
        put_at(disc, at, r);
        at += r.size();
    }
}

struct Placed {
    std::string where;  // the file's path, or "" outside any file
    std::uint64_t offset;
    bool operator==(const Placed& other) const { return where == other.where && offset == other.offset; }
};

void PrintTo(const Placed& placed, std::ostream* out) {
    *out << placed.where << " at " << placed.offset;
}

std::vector<Placed> places_in(const Bytes& bytes) {
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(bytes, file);
    std::vector<Placed> places;
    for (const Found& model : scanned.models) {
        kesparo::Place place = kesparo::place_of(scanned.image, scanned.fileSystem, model.start);
        places.push_back(place.file == nullptr ? Placed{"", place.rawOffset} : Placed{place.path, place.fileOffset});
    }
    std::fclose(file);
    return places;
}

TEST(DiscFiles, AModelLiesInTheFileThatStartedLastAmongThoseReachingIt) {
    Bytes disc = hand_disc(50);
    put_directory(disc, 18, 2048, 18,
                  {directory_record(20, 10 * 2048, 0, "A;1"), directory_record(22, 2 * 2048, 0, "B;1"), directory_record(25, 15 * 2048, 0, "C;1")});
    // Sector 40 is the one just after C ends.
    for (std::size_t sector : {21, 23, 24, 26, 35, 40}) {
        put_at(disc, sector * 2048 + 100, sound_model(static_cast<int>(sector)));
    }
    EXPECT_EQ(places_in(disc), (std::vector<Placed>{{"/A", 1 * 2048 + 100},
                                                    {"/B", 1 * 2048 + 100},
                                                    {"/A", 4 * 2048 + 100},
                                                    {"/C", 1 * 2048 + 100},
                                                    {"/C", 10 * 2048 + 100},
                                                    {"", 40 * 2048 + 100}}));
}

// The index of a framed image's data sectors gives back each sector as it
// was noted, wherever it falls in its chunk of 64 raw sectors: at a
// chunk's edges, alone in a chunk far from the others, alternating in
// kind, and past the 32 bits an older index gave a sector number.
struct SectorRunCase {
    const char* name;
    std::vector<kesparo::DataSector> sectors;
};

class DataSectorIndex : public testing::TestWithParam<SectorRunCase> {};

TEST_P(DataSectorIndex, GivesBackEachSectorAsNoted) {
    kesparo::DataSectors index{};
    for (const kesparo::DataSector& sector : GetParam().sectors) {
        kesparo::add_data_sector(index, sector.raw, sector.dataAt24);
    }
    ASSERT_EQ(index.count, GetParam().sectors.size());
    for (std::uint64_t n = 0; n < index.count; ++n) {
        const kesparo::DataSector got = kesparo::data_sector(index, n);
        EXPECT_EQ(got.raw, GetParam().sectors[n].raw) << "data sector " << n;
        EXPECT_EQ(got.dataAt24, GetParam().sectors[n].dataAt24) << "data sector " << n;
    }
}

std::vector<kesparo::DataSector> every_other(std::uint64_t from, std::uint64_t count) {
    std::vector<kesparo::DataSector> sectors;
    for (std::uint64_t k = 0; k < count; ++k) {
        sectors.push_back({from + 2 * k, k % 3 == 0});
    }
    return sectors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataSectorIndex,
    testing::Values(SectorRunCase{"AChunksEdges", {{0, false}, {63, true}, {64, false}, {127, true}, {128, true}}},
                    SectorRunCase{"AloneInFarChunks", {{5, true}, {1000, false}, {1000000, true}, {7304191, false}}},
                    SectorRunCase{"AlternatingAcrossChunks", every_other(30, 200)},
                    SectorRunCase{"PastThirtyTwoBits", {{0xFFFFFFFFull, true}, {0x100000000ull, false}, {0x100000041ull, true}}}),
    fixture::CaseName());

// A 16 GiB raw image of data sectors only, the most a gzip input unpacks
// to, is indexed in under 3 MB (it took 29 MB at 4 bytes a sector).
TEST(DataSectorIndexSize, SixteenGiBOfDataTakesUnder3MB) {
    kesparo::DataSectors index{};
    const std::uint64_t sectors = kesparo::gunzipLimit / kesparo::rawSectorSize;
    for (std::uint64_t raw = 0; raw < sectors; ++raw) {
        kesparo::add_data_sector(index, raw, raw % 2 == 0);
    }
    EXPECT_LE(index.chunks.size() * sizeof(kesparo::DataChunk), std::size_t{3} << 20);
    EXPECT_EQ(kesparo::data_sector(index, sectors - 1).raw, sectors - 1);
    EXPECT_EQ(kesparo::data_sector(index, 4000001).dataAt24, false);
}

// Where files touch, tie and leave gaps: a file ending at a sector leaves
// that sector to the next file or to none, of two files starting together
// the one listed later holds them, a file inside another gives it back
// when it ends, and past the last file's end lies no file. The directory
// lists the files out of sector order.
TEST(DiscFiles, SpansEndWhereTheirFilesEndAndTiesGoToTheFileListedLater) {
    Bytes disc = hand_disc(60);
    put_directory(disc, 18, 2048, 18,
                  {directory_record(40, 4 * 2048, 0, "LATE;1"), directory_record(20, 2 * 2048, 0, "A;1"),
                   directory_record(22, 2 * 2048, 0, "B;1"), directory_record(30, 6 * 2048, 0, "TIE1;1"),
                   directory_record(30, 3 * 2048, 0, "TIE2;1"), directory_record(44, 1 * 2048, 0, "LAST;1")});
    for (std::size_t sector : {21, 22, 24, 30, 33, 36, 40, 45}) {
        put_at(disc, sector * 2048 + 100, sound_model(static_cast<int>(sector)));
    }
    EXPECT_EQ(places_in(disc), (std::vector<Placed>{{"/A", 1 * 2048 + 100},
                                                    {"/B", 0 * 2048 + 100},
                                                    {"", 24 * 2048 + 100},
                                                    {"/TIE2", 0 * 2048 + 100},
                                                    {"/TIE1", 3 * 2048 + 100},
                                                    {"", 36 * 2048 + 100},
                                                    {"/LATE", 0 * 2048 + 100},
                                                    {"", 45 * 2048 + 100}}));
}

enum class Damage { trailingBytes, syncByteInSector0, badSubheader, cookedStartingWithSync };

struct FramingCase {
    const char* name;
    std::size_t sectorSize;
    Damage damage;
    kesparo::Framing framing;
    std::uint64_t unsynced, damaged, trailing;
};

class Framing : public testing::TestWithParam<FramingCase> {};

// Forty sectors of data with a model across the boundary of sectors 33 and
// 34, and one whose 0x41 is the last byte of sector 5.
TEST_P(Framing, IsDecidedFromTheSectorsAsAWhole) {
    const FramingCase& c = GetParam();
    Bytes data = random_bytes(40 * 2048, 6);
    const std::vector<std::uint64_t> starts{6 * 2048 - 1, 34 * 2048 - 50};
    for (std::uint64_t at : starts) {
        put_at(data, at, sound_model(static_cast<int>(at)));
    }
    Bytes image = c.damage == Damage::cookedStartingWithSync ? data
                  : c.sectorSize == 2352                     ? raw_sectors(data, Sector::mode2Form1)
                                                             : fixture::mode2_sectors(data);
    switch (c.damage) {
    case Damage::trailingBytes: image.resize(image.size() + 100, 0x41); break;
    case Damage::syncByteInSector0: image[5] = 0x7F; break;
    case Damage::badSubheader: image[39 * 2336 + 2] = 0x09; break;
    case Damage::cookedStartingWithSync:
        image.resize(40 * 2352);
        std::fill(image.begin(), image.begin() + 12, 0xFF);
        image[0] = image[11] = 0;
        break;
    }
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(image, file);
    std::fclose(file);
    EXPECT_EQ(scanned.image.framing, c.framing);
    EXPECT_EQ(scanned.image.unsyncedSectors, c.unsynced);
    EXPECT_EQ(scanned.image.damagedSectors, c.damaged);
    EXPECT_EQ(scanned.image.trailingBytes, c.trailing);
    std::vector<std::uint64_t> rawStarts;
    for (const Found& model : scanned.models) {
        rawStarts.push_back(kesparo::place_of(scanned.image, scanned.fileSystem, model.start).rawOffset);
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t at : starts) {
        const std::size_t dataAt = c.sectorSize == 2352 ? 24 : 8;
        expected.push_back(c.framing == kesparo::Framing::plain ? at : at / 2048 * c.sectorSize + dataAt + at % 2048);
    }
    EXPECT_EQ(rawStarts, expected);
}

using F = kesparo::Framing;
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    testing::Values(FramingCase{"RawWith100BytesAtTheEnd", 2352, Damage::trailingBytes, F::raw2352, 0, 0, 100},
                    FramingCase{"RawWithADamagedSyncByteInSector0", 2352, Damage::syncByteInSector0, F::raw2352, 1, 0, 0},
                    FramingCase{"Mode2With100BytesAtTheEnd", 2336, Damage::trailingBytes, F::mode2, 0, 0, 100},
                    FramingCase{"Mode2WithABadSubheader", 2336, Damage::badSubheader, F::mode2, 0, 1, 0},
                    FramingCase{"CookedDataThatStartsWithASync", 2352, Damage::cookedStartingWithSync, F::plain, 0, 0, 0}),
    fixture::CaseName());

// A header noted wherever it starts in two sectors of data, across their
// boundary too, among near misses (0x41 before anything but three zeros).
// Where its object entry is cut off by the end of the data it is noted
// all the same.
TEST(SectorCandidates, AHeaderIsNotedAtEveryPosition) {
    Bytes background;
    for (int k = 0; k < 2 * 2048 / 4; ++k) {
        background.insert(background.end(), {0x41, 0x00, 0x00, 0x01});
    }
    Bytes header{0x41, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    header.resize(12 + 28, 0);  // an object entry of counts 0
    for (std::uint64_t at = 0; at + 12 <= background.size(); ++at) {
        Bytes data = background;
        put_at(data, at, header);
        data.resize(background.size());
        kesparo::CandidateLog log{};
        log.complete = true;
        kesparo::log_candidates(log, data.data(), 0);
        kesparo::log_candidates(log, data.data() + 2048, 2048);
        ASSERT_EQ(log.positions, std::vector<std::uint64_t>{at}) << "header at " << at;
    }
}

// Models across the boundaries of sectors that reads of the image may end

// A TIM's header noted at every word position of two sectors, across
// their boundary too, among near misses (the id before flags of a bit the
// rule refuses): the sector's one test for both searches misses none, at
// its first or last words either.
TEST(SectorCandidates, ATimIsNotedAtEveryWordPosition) {
    Bytes background;
    for (int k = 0; k < 2 * 2048 / 8; ++k) {
        background.insert(background.end(), {0x10, 0, 0, 0, 0x04, 0, 0, 0});
    }
    // 15-bit, no CLUT; an image block of 4 by 4 pixels at (0, 0).
    const Bytes tim{0x10, 0, 0, 0, 0x02, 0, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0};
    // Headers from the last 11 bytes on are noted with the sector after them.
    for (std::uint64_t at = 0; at + 12 <= background.size(); at += 4) {
        Bytes data = background;
        put_at(data, at, tim);
        data.resize(background.size());
        kesparo::CandidateLog log{};
        log.complete = true;
        kesparo::log_candidates(log, data.data(), 0);
        kesparo::log_candidates(log, data.data() + 2048, 2048);
        ASSERT_EQ(log.timPositions, std::vector<std::uint64_t>{at}) << "TIM at " << at;
        ASSERT_TRUE(log.positions.empty()) << "TIM at " << at;
    }
}
// at or cut (sector 222 ends past 512 KB, sector 445 past 1 MB), found as
// anywhere else.
TEST(SectorCandidates, ModelsAcrossTheEndsOfLongReadsAreFound) {
    Bytes data = random_bytes(520 * 2048, 7);
    std::vector<Found> expected;
    for (std::uint64_t sector : {32u, 64u, 128u, 223u, 256u, 446u, 512u}) {
        const std::uint64_t at = sector * 2048 - 30;
        const Bytes model = sound_model(static_cast<int>(sector));
        put_at(data, at, model);
        expected.push_back(Found{at, at + model.size()});
    }
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(raw_sectors(data, Sector::mode2Form1), file);
    std::fclose(file);
    EXPECT_EQ(scanned.image.framing, kesparo::Framing::raw2352);
    EXPECT_EQ(scanned.models, expected);
}

// The bytes around each candidate are held while the sectors are first
// read; a model reaching past them (vertices over 4 KB long), models close
// enough for their spans to join, and one whose header spans two sectors
// are found, and read back, exactly as from the same data cooked.
TEST(SectorCandidates, HeldBytesReadAsTheImageDoes) {
    Bytes data = random_bytes(24 * 2048, 8);
    put_at(data, 3 * 2048 - 5, sound_model(1));
    put_at(data, 6 * 2048 + 100, model_of({ModelObject{700, 1, three_packets()}}, 2));
    std::size_t placed = 2;
    for (std::uint64_t at = 12 * 2048; at < 16 * 2048; at += 200, ++placed) {
        put_at(data, at, sound_model(static_cast<int>(at)));
    }
    const std::vector<Found> cooked = models_in(data);
    EXPECT_EQ(cooked.size(), placed);
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(raw_sectors(data, Sector::mode2Form1), file);
    EXPECT_EQ(scanned.models, cooked);
    kesparo::DataView view{};
    kesparo::start_view(view, scanned.image);
    for (const Found& model : scanned.models) {
        Bytes bytes(model.end - model.start);
        EXPECT_EQ(kesparo::copy_data(view, model.start, bytes.data(), bytes.size()), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(model.start)))
            << "model at " << model.start;
    }
    std::fclose(file);
}

// A model's packet list walked as the sectors are first read: whole across
// sectors with Form 2 ones between, stopped at a packet that is not valid,
// or run off the data's end (left to the scan, which says it is no
// model). The scan of the image finds what the scan of the same data read
// as it is finds, and an early walk there is says what the list holds.
struct EarlyWalkCase {
    const char* name;
    std::size_t packetsToo;  // packets the table counts past the list's own
    bool atDataEnd;          // the model ends where the data does
    bool walked;             // an early walk of the list is kept
};

class EarlyWalks : public testing::TestWithParam<EarlyWalkCase> {};

TEST_P(EarlyWalks, FindWhatTheScanFindsInTheSameData) {
    std::vector<Bytes> packets;
    for (int k = 0; k < 300; ++k) {
        for (const Bytes& packet : three_packets()) {
            packets.push_back(packet);
        }
    }
    Bytes model = model_of({ModelObject{4, 1, packets}}, 3);
    const std::uint32_t count = static_cast<std::uint32_t>(packets.size() + GetParam().packetsToo);
    set_u32(model, 12 + 20, count);  // the entry's primitiveCount
    Bytes data = random_bytes(16 * 2048, 12);
    const std::size_t at = GetParam().atDataEnd ? data.size() - model.size() : 2048 + 700;
    put_at(data, at, model);
    if (!GetParam().atDataEnd) {
        put_at(data, at + model.size(), Bytes(8, 0xFF));  // flag bits 3-7 set: no packet
    }
    const std::uint64_t listAt = at + 12 + (model[12 + 16] | model[12 + 17] << 8);
    std::FILE* file = nullptr;
    const Bytes raw = fixture::raw_image(data, {Sector::mode2Form1, Sector::mode2Form1, Sector::mode2Form2}).bytes;
    Scanned scanned = scan_bytes(raw, file);
    EXPECT_EQ(scanned.models, models_in(data));
    const kesparo::PacketWalk* early = kesparo::early_walk(scanned.image.earlyWalks, listAt, count);
    ASSERT_EQ(early != nullptr, GetParam().walked);
    if (early != nullptr) {
        EXPECT_EQ(early->valid, GetParam().packetsToo == 0);
        EXPECT_EQ(early->end, at + model.size());
        EXPECT_EQ(early->highestVertex, 3u);
    }
    std::fclose(file);
}

// More headers than the early walks take at once, each naming the same
// packet list for a count of its own (as hostile data may): the walks left
// to the scan and those taken agree, and the image scans as its data does.
TEST(EarlyWalksOfOneList, ManyHeadersFindWhatTheScanFindsInTheSameData) {
    std::vector<Bytes> packets;
    for (int k = 0; k < 300; ++k) {
        for (const Bytes& packet : three_packets()) {
            packets.push_back(packet);
        }
    }
    const Bytes model = model_of({ModelObject{4, 1, packets}}, 5);
    Bytes data = random_bytes(24 * 2048, 13);
    const std::size_t at = 14 * 2048;
    put_at(data, at, model);
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::uint32_t back = 40 * (i + 1);  // header (12 bytes) and one entry (28)
        Bytes head(model.begin(), model.begin() + 40);
        for (std::size_t field : {12u, 20u, 28u}) {  // the vertex, normal and packet offsets
            set_u32(head, field, (head[field] | head[field + 1] << 8 | head[field + 2] << 16) + back);
        }
        set_u32(head, 32, 900 - 2 * i);  // primitiveCount
        put_at(data, at - back, head);
    }
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(raw_sectors(data, Sector::mode1), file);
    EXPECT_EQ(scanned.models, models_in(data));
    EXPECT_FALSE(scanned.models.empty());
    std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyWalks,
                         testing::Values(EarlyWalkCase{"WholeAcrossSectors", 0, false, true},
                                         EarlyWalkCase{"StoppedAtAPacketThatIsNotOne", 1, false, true},
                                         EarlyWalkCase{"RunOffTheDataEnd", 1, true, false}),
                         fixture::CaseName());

// Data read as it is passes long runs without an id at once; a model just
// past such a run, or across the end of a block read, is found all the same.
TEST(PlainCandidates, ModelsAfterRunsWithoutAnIdAreFound) {
    Bytes data = random_bytes(3 * 65536, 9);
    std::vector<Found> expected;
    auto put_model = [&](std::uint64_t at) {
        const Bytes model = sound_model(static_cast<int>(at));
        put_at(data, at, model);
        expected.push_back(Found{at, at + model.size()});
    };
    // Each one a run and a few positions after where the search starts: at
    // the start, then past the model before.
    for (std::uint64_t gap : {2045u, 2046u, 2047u, 2 * 2045u + 1u}) {
        put_model((expected.empty() ? 0 : expected.back().end) + gap);
    }
    put_model(65536 - 3);
    put_model(131072 - 20);
    EXPECT_EQ(models_in(data), expected);
}

kesparo::FileSystem file_system_of(const Bytes& disc) {
    std::FILE* file = nullptr;
    Scanned scanned = scan_bytes(disc, file);
    std::fclose(file);
    return scanned.fileSystem;
}

TEST(DiscFiles, OffsetsInAFileOfSeveralExtentsCountAcrossThemAll) {
    Bytes disc = hand_disc(40);
    put_directory(disc, 18, 2048, 18,
                  {directory_record(20, 0x1000, notLastExtentFlag, "BIG;1"), directory_record(30, 0x1000, 0, "BIG;1"),
                   directory_record(25, 0x800, 0, "SMALL;1")});
    put_at(disc, 20 * 2048 + 0x100, sound_model(1));
    put_at(disc, 30 * 2048 + 0x100, sound_model(2));
    put_at(disc, 25 * 2048 + 0x10, sound_model(3));
    EXPECT_EQ(places_in(disc), (std::vector<Placed>{{"/BIG", 0x100}, {"/SMALL", 0x10}, {"/BIG", 0x1100}}));
    kesparo::FileSystem fileSystem = file_system_of(disc);
    EXPECT_EQ(fileSystem.fileCount, 2u);
    EXPECT_EQ(fileSystem.notes, std::vector<std::string>{});
}

// Directories real writers make at their edges: no notes, every file.
TEST(DiscFiles, DirectoriesAtTheirEdgesReadWithoutNotes) {
    Bytes disc = hand_disc(40, 4096);
    std::vector<Bytes> records;
    // Records that fill the first sector to its last byte, then more in the next.
    for (std::size_t used = 2 * 48; used + 48 <= 2048 - 48; used += 48) {
        records.push_back(directory_record(30, 10, 0, "F" + std::to_string(10000 + records.size()) + ".B;1", 33));
    }
    std::size_t used = 2 * 48 + records.size() * 48;
    const std::string last(2048 - used - 33 - 14 - 1, 'L');
    records.push_back(directory_record(30, 10, 0, last, 14));
    ASSERT_EQ(used + records.back().size(), 2048u);
    records.push_back(directory_record(31, 10, 0, "NEXT.BIN;1"));
    records.push_back(directory_record(32, 2048, folderFlag, "SUB"));
    put_directory(disc, 18, 4096, 18, records);
    put_directory(disc, 32, 100, 18, {directory_record(33, 2048, 0, "DEEP.TMD;1")});  // a directory of size 100
    put_at(disc, 33 * 2048, sound_model(4));
    kesparo::FileSystem fileSystem = file_system_of(disc);
    EXPECT_EQ(fileSystem.notes, std::vector<std::string>{});
    EXPECT_EQ(fileSystem.fileCount, records.size() - 1 + 1);
    EXPECT_EQ(places_in(disc), (std::vector<Placed>{{"/SUB/DEEP.TMD", 0}}));
}

TEST(DiscFiles, AGenisoimageDiscGivesNoNotes) {
    if (std::system("genisoimage -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs genisoimage";
    }
    const std::filesystem::path dir = fixture::make_scratch_dir();
    std::filesystem::create_directories(dir / "root" / "A" / "B");
    fixture::write_file(dir / "root" / "A" / "B" / "M.TMD", sound_model(5));
    fixture::write_file(dir / "root" / "TOP.BIN", random_bytes(5000, 7));
    const std::string build = "cd '" + dir.string() + "' && genisoimage -quiet -o disc.iso root";
    ASSERT_EQ(std::system(build.c_str()), 0);
    const Bytes disc = fixture::read_file(dir / "disc.iso");
    std::filesystem::remove_all(dir);
    kesparo::FileSystem fileSystem = file_system_of(disc);
    EXPECT_EQ(fileSystem.notes, std::vector<std::string>{});
    EXPECT_EQ(fileSystem.fileCount, 2u);
    EXPECT_EQ(places_in(disc), (std::vector<Placed>{{"/A/B/M.TMD", 0}}));
}

// Directories built to cost time or memory: the reader's work stays within
// the image's sectors and its memory within its limits, each limit met is
// said, and every model is still found.
TEST(HostileDirectories, SizesOf4GiBReadNoMoreSectorsThanTheImageHas) {
    Bytes disc = hand_disc(400);
    std::vector<Bytes> records;
    for (std::uint32_t k = 0; k < 300; ++k) {
        records.push_back(directory_record(19 + k, 0xFFFFFFFF, folderFlag, "D" + std::to_string(k)));
    }
    put_directory(disc, 18, 0xFFFFFFFF, 18, records);
    put_at(disc, 399 * 2048, sound_model(6));
    kesparo::FileSystem fileSystem = file_system_of(disc);
    EXPECT_NE(std::find(fileSystem.notes.begin(), fileSystem.notes.end(),
                        "the directories claim more sectors than the image holds: the rest are not read"),
              fileSystem.notes.end());
    EXPECT_EQ(models_in(disc).size(), 1u);
}

struct LimitCase {
    const char* name;
    std::size_t folders, filesEach, nameLength;
    const char* note;
    std::uint64_t fileCount;
};

class DirectoryLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(DirectoryLimits, FilesPastALimitGetANote) {
    const LimitCase& c = GetParam();
    const std::uint32_t recordSize = static_cast<std::uint32_t>(33 + c.nameLength + 1 + 14);
    const std::uint32_t perSector = 2048 / recordSize;
    const std::uint32_t sectorsEach = static_cast<std::uint32_t>((c.filesEach + 2) / perSector + 1);
    Bytes disc = hand_disc(20 + c.folders * sectorsEach);
    std::vector<Bytes> folders;
    for (std::uint32_t k = 0; k < c.folders; ++k) {
        const std::uint32_t at = 19 + k * sectorsEach;
        folders.push_back(directory_record(at, sectorsEach * 2048, folderFlag, "D" + std::to_string(k)));
        std::vector<Bytes> files;
        for (std::size_t n = 0; n < c.filesEach; ++n) {
            std::string name = std::to_string(n);
            name.insert(0, c.nameLength - name.size() - 2, 'N');
            files.push_back(directory_record(18, 10, 0, name + ";1"));
        }
        put_directory(disc, at, sectorsEach * 2048, 18, files);
    }
    put_directory(disc, 18, 2048, 18, folders);
    kesparo::FileSystem fileSystem = file_system_of(disc);
    EXPECT_EQ(fileSystem.notes, std::vector<std::string>{c.note});
    EXPECT_EQ(fileSystem.fileCount, c.fileCount);
    EXPECT_LE(fileSystem.names.size(), 4u << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryLimits,
    testing::Values(LimitCase{"TheFilesPastThe200000th", 5, 45000, 9,
                              "more than 200,000 files: /D0/NN20000 and the rest are not listed", 200000},
                    LimitCase{"LongNamesPast4MB", 4, 6000, 201, "names take more than 4 MB: the rest are not listed",
                              (4u << 20) / 199}),
    fixture::CaseName());

class DiscNames : public ProgramInScratchDir {};

TEST_F(DiscNames, BackslashAndColonBecomeUnderscores) {
    Bytes disc = hand_disc(30);
    put_directory(disc, 18, 2048, 18, {directory_record(20, 2048, 0, "A\\B:C.BIN;1")});
    put_at(disc, 20 * 2048, sound_model(8));
    fixture::write_file(dir / "disc.iso", disc);
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    fixture::RunResult r = run({"disc.iso", "out"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\ndisc-A_B_C.BIN-00000000.tmd, 136 bytes  sector 20, /A\\B:C.BIN\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fixture::list_files(dir), (std::vector<std::string>{"disc.iso", "out/disc-A_B_C.BIN-00000000.tmd"}));
}

class ConvertibleCopies : public ExtractorInScratchDir {};

TEST_F(ConvertibleCopies, AModelOfTwoObjectsConvertsBoth) {
    fixture::write_file(dir / "m.tmd", model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 0, three_packets()}}));
    fixture::RunResult r = extract({"--convertible", "--lwo", "m.tmd", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nm-00000000.convertible.tmd, 244 bytes written; 2 objects, 8 points, 6 packets\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("; the copy converts\n"), std::string::npos) << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"),
              (std::vector<std::string>{"m-00000000.convertible.tmd", "m-00000000.convertible_001.lwo",
                                        "m-00000000.convertible_002.lwo"}));
}

// 10,000 objects sharing one block of 20,000 points, 20,000 normals and
// 10,000 packets: each object's copy holds its own, 5.2 GB in all.
TEST_F(ConvertibleCopies, ACopyPastItsOffsetsIsRefusedWithANote) {
    ModelObject part{20000, 20000, {}};
    for (std::uint16_t i = 0; i < 10000; ++i) {
        part.packets.push_back(fixture::length_packet(layout_named("LitFlatQuadrilateral"), {0, 1, 2, 3}));
    }
    Bytes model = model_of({part});
    const std::vector<std::uint8_t> entry(model.begin() + 12, model.begin() + 40);
    Bytes shared(model.begin(), model.begin() + 12);
    set_u32(shared, 8, 10000);
    for (int k = 0; k < 10000; ++k) {
        Bytes moved = entry;
        for (std::size_t field : {0u, 8u, 16u}) {
            set_u32(moved, field, static_cast<std::uint32_t>(
                                      bytes_of(entry, field) + 28 * 9999));  // the blocks sit past the longer table
        }
        shared.insert(shared.end(), moved.begin(), moved.end());
    }
    shared.insert(shared.end(), model.begin() + 40, model.end());
    fixture::write_file(dir / "many.bin", shared);
    fixture::RunResult r = extract({"--convertible", "many.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(fixture::unwrapped(r.output).find("\nmany-00000000.convertible.tmd, " + std::to_string(shared.size()) +
                                                " bytes; 10000 objects; no convertible copy: it would pass the 4 GiB "
                                                "its 32-bit offsets reach\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"), std::vector<std::string>{});
}

#if !defined(_WIN32)
// With no file of more than a byte writable anywhere, listing still gives
// kesparo's verdict on every model, and on every convertible copy.
TEST_F(ConvertibleCopies, ListingWritesNoCopyAnywhere) {
    Bytes data = random_bytes(5000, 9);
    put_at(data, 100, sound_model(1));
    put_at(data, 3000, model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 0, three_packets()}}));
    fixture::write_file(dir / "pack.bin", data);
    fixture::RunOptions options;
    options.program = KESPARO_EXTRACT_BINARY;
    options.fileSizeLimit = 1;
    fixture::RunResult r = run({"pack.bin"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\npack-00000064.tmd, 136 bytes; 1 object, 4 points, 3 packets\n"
                            "  stops with status 6 at object 1, packet 3\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n2 models found in 5000 bytes scanned, "), std::string::npos);
    r = run({"--convertible", "pack.bin"}, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\npack-00000bb8.convertible.tmd, 244 bytes written; 2 objects, 8 points, 6 packets\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fixture::list_files(dir), std::vector<std::string>{"pack.bin"});
}
#endif

// A model as the console maps it when the game loads it: flags 1, and each
// object's three block fields turned into addresses by adding where the
// object table stands.
Bytes mapped(Bytes model, std::uint32_t tableAddress) {
    set_u32(model, 4, 1);
    for (std::uint32_t k = 0; k < bytes_of(model, 8); ++k) {
        for (std::size_t field : {0u, 8u, 16u}) {
            const std::size_t at = 12 + 28 * k + field;
            set_u32(model, at, bytes_of(model, at) + tableAddress);
        }
    }
    return model;
}

// 2 MB of memory as a RAM dump holds it: random bytes, models the game had
// loaded (mapped where they lie, at 0x80000000 onward) and one it had not.
struct RamDump {
    Bytes bytes;
    std::vector<std::uint64_t> at;
    std::vector<Bytes> files;  // each model as the game's file held it
};

RamDump ram_dump() {
    RamDump ram{random_bytes(2 << 20, 11), {}, {}};
    for (std::uint64_t at : {0x1234ull, 0x9500Cull - 12, 0x100001ull, 0x1FF000ull}) {
        Bytes file = at == 0x100001 ? sound_model(static_cast<int>(at))
                                    : model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 0, three_packets()}},
                                               static_cast<int>(at));
        put_at(ram.bytes, static_cast<std::size_t>(at),
               at == 0x100001 ? file : mapped(file, 0x80000000u + static_cast<std::uint32_t>(at) + 12));
        ram.at.push_back(at);
        ram.files.push_back(file);
    }
    return ram;
}

class MappedModels : public ExtractorInScratchDir {};

TEST_F(MappedModels, AreFoundInARamDumpAndCarvedRelocated) {
    const RamDump ram = ram_dump();
    fixture::write_file(dir / "ram.bin", ram.bytes);
    fixture::RunResult r = extract({"ram.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ram.at.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ram-%08llx.tmd", static_cast<unsigned long long>(ram.at[i]));
        names.push_back(name);
        EXPECT_EQ(fixture::read_file(dir / "out" / name), ram.files[i]) << name;
    }
    EXPECT_NE(r.output.find("\nram-00095000.tmd, 252 bytes  memory addresses from 0x8009500C, relocated\n"
                            "  2 objects, 8 points, 6 packets; stops with status 6 at object 1, packet 3\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nram-00100001.tmd, 136 bytes; 1 object, 4 points, 3 packets\n  stops"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n4 models found in "), std::string::npos) << r.output;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(fixture::list_files(dir / "out"), names);
}

TEST_F(MappedModels, ConvertLikeAnyOther) {
    fixture::write_file(dir / "m.bin", mapped(model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 0, three_packets()}}),
                                              0x80123450u));
    fixture::RunResult r = extract({"--convertible", "--lwo", "m.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n  memory addresses from 0x80123450, relocated; 2 objects, 8 points, 6 packets\n"
                            "  stops with status 6 at object 1, packet 3; the copy converts\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(fixture::list_files(dir / "out"),
              (std::vector<std::string>{"m-00000000.convertible.tmd", "m-00000000.convertible_001.lwo",
                                        "m-00000000.convertible_002.lwo"}));
}

// A model as a game's file may lay it out: `gap` bytes between its object
// table and its first block, its offsets counting past them.
Bytes with_gap(const Bytes& model, std::size_t gap) {
    const std::uint32_t objects = bytes_of(model, 8);
    const std::size_t tableEnd = 12 + 28 * static_cast<std::size_t>(objects);
    Bytes gapped(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(tableEnd));
    const Bytes filler = random_bytes(gap, 77);
    gapped.insert(gapped.end(), filler.begin(), filler.end());
    gapped.insert(gapped.end(), model.begin() + static_cast<std::ptrdiff_t>(tableEnd), model.end());
    for (std::uint32_t k = 0; k < objects; ++k) {
        for (std::size_t field : {0u, 8u, 16u}) {
            const std::size_t at = 12 + 28 * k + field;
            set_u32(gapped, at, bytes_of(gapped, at) + static_cast<std::uint32_t>(gap));
        }
    }
    return gapped;
}

// A mapped model with a gap after its table, which its lowest block cannot
// place, is found through the input's one shift: in a RAM dump from its
// start (none), or in a save state whose other mapped models show it. One
// whose addresses follow another shift than the input's is none.
struct GapCase {
    const char* name;
    std::uint32_t header;    // bytes before the RAM
    std::size_t others;      // whole mapped models at the input's shift
    std::int32_t ownShift;   // the gapped model's addresses past where the input's shift puts them
    bool found;
};

// A model's file put in a save state at RAM position ramAt, mapped there
// (its table's address `extra` bytes past that); the name it is written as.
std::string plant_mapped(Bytes& state, std::uint32_t header, std::uint32_t ramAt, const Bytes& file, std::int32_t extra) {
    const std::uint32_t table = 0x80000000u + ramAt + 12 + static_cast<std::uint32_t>(extra);
    put_at(state, header + ramAt, mapped(file, table));
    char name[32];
    std::snprintf(name, sizeof name, "s-%08x.tmd", header + ramAt);
    return name;
}

class GappedMappedModels : public ExtractorInScratchDir, public testing::WithParamInterface<GapCase> {};

TEST_P(GappedMappedModels, AreFoundThroughTheInputsOneShift) {
    const GapCase& c = GetParam();
    Bytes state = random_bytes(c.header + (1u << 20), 31);
    const Bytes plainModel = model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 0, three_packets()}}, 5);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < c.others; ++k) {
        expected.push_back(plant_mapped(state, c.header, 0x10000u + 0x8000u * static_cast<std::uint32_t>(k), plainModel, 0));
    }
    const Bytes gapped = with_gap(plainModel, 100);
    const std::string gappedName = plant_mapped(state, c.header, 0x60000u, gapped, c.ownShift);
    if (c.found) {
        expected.push_back(gappedName);
    }
    fixture::write_file(dir / "s.bin", state);
    fixture::RunResult r = extract({"s.bin", "out"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fixture::list_files(dir / "out"), expected) << r.output;
    if (c.found) {
        EXPECT_EQ(fixture::read_file(dir / "out" / gappedName), gapped) << "relocated byte for byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GappedMappedModels,
                         testing::Values(GapCase{"AloneInARamDump", 0, 0, 0, true},
                                         GapCase{"InASaveStateWithTwoOthers", 0x1A0, 2, 0, true},
                                         GapCase{"AtAnotherShiftThanTheOthers", 0x1A0, 2, 0x400, false}),
                         fixture::CaseName());

// Random memory with flag-1 headers planted in it, their tables' addresses
// close together in RAM: no model.
TEST(MappedCandidates, RandomMemoryGivesNone) {
    Bytes ram = random_bytes(2 << 20, 12);
    std::mt19937 random(13);
    for (std::size_t at = 100; at + 200 < ram.size(); at += 997) {
        Bytes header;
        for (std::uint32_t word : {0x41u, 1u, 1u + static_cast<std::uint32_t>(random() % 3)}) {
            fixture::put_u32le(header, word);
        }
        for (int field = 0; field < 7 * 3; ++field) {
            const std::uint32_t base = 0x80000000u + static_cast<std::uint32_t>(at);
            fixture::put_u32le(header, field % 7 == 6   ? 0u
                                       : field % 2 == 0 ? base + 12 + static_cast<std::uint32_t>(random() % 400)
                                                        : 1 + static_cast<std::uint32_t>(random() % 8));
        }
        put_at(ram, at, header);
    }
    EXPECT_EQ(models_in(ram), std::vector<Found>{});
}

// A file saved from memory cut 16 bytes short of its last block, as the one
// such file known is: truncated, even relocated, so no model.
TEST(MappedCandidates, OneCutShortOfItsLastBlockIsNone) {
    Bytes file = mapped(sound_model(14), 0x80040000u);
    EXPECT_EQ(models_in(file), (std::vector<Found>{{0, file.size()}}));
    file.resize(file.size() - 16);
    EXPECT_EQ(models_in(file), std::vector<Found>{});
}

struct TableAddressCase {
    const char* name;
    std::vector<kesparo::MappedEntry> objects;
    bool found;
    std::uint32_t address;
};

class MappedTableAddress : public testing::TestWithParam<TableAddressCase> {};

TEST_P(MappedTableAddress, IsTheLowestFilledBlockLessTheTable) {
    const TableAddressCase& c = GetParam();
    std::uint64_t lowest = kesparo::noBlockAddress;
    for (const kesparo::MappedEntry& entry : c.objects) {
        lowest = kesparo::lowest_block_address(entry, lowest);
    }
    kesparo::MappedTable table = kesparo::mapped_table_address(lowest, static_cast<std::uint32_t>(c.objects.size()));
    EXPECT_EQ(table.found, c.found);
    EXPECT_EQ(table.address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappedTableAddress,
    testing::Values(
        TableAddressCase{"OneObject",
                         {{.vertexAddress = 0x80095028, .vertexCount = 4,
                           .normalAddress = 0x80095048, .normalCount = 1,
                           .primitiveAddress = 0x80095050, .primitiveCount = 3}},
                         true, 0x8009500C},
        // The second object's packets lie lowest; an empty normal block at 0 is not looked at.
        TableAddressCase{"LowestOfAllObjects",
                         {{.vertexAddress = 0x80010100, .vertexCount = 4,
                           .normalAddress = 0, .normalCount = 0,
                           .primitiveAddress = 0x80010200, .primitiveCount = 1},
                          {.vertexAddress = 0x80010300, .vertexCount = 4,
                           .normalAddress = 0x80010400, .normalCount = 1,
                           .primitiveAddress = 0x80010038, .primitiveCount = 1}},
                         true, 0x80010000},
        TableAddressCase{"NothingInAnyBlock",
                         {{.vertexAddress = 0x80010100, .vertexCount = 0,
                           .normalAddress = 0x80010200, .normalCount = 0,
                           .primitiveAddress = 0x80010300, .primitiveCount = 0}},
                         false, 0},
        TableAddressCase{"NoRoomForTheTable",
                         {{.vertexAddress = 20, .vertexCount = 4,
                           .normalAddress = 0x100, .normalCount = 1,
                           .primitiveAddress = 0x200, .primitiveCount = 3}},
                         false, 0}),
    fixture::CaseName());

}  // namespace

namespace {

// The listing's verdict on a model, which is told from the packets' headers
// where the converter's walk cannot stop, against the converter's own walk
// over the model's carved copy: they must agree wherever the fixed widths
// and the lengths part, wherever a walk jumps 64 packets, and on a mapped
// model.
struct VerdictCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class ListingVerdict : public testing::TestWithParam<VerdictCase> {};

Bytes packet_named(const char* layout, std::uint16_t a, std::uint16_t b = 1, std::uint16_t c = 2, std::uint16_t d = 3) {
    return fixture::length_packet(layout_named(layout), {a, b, c, d});
}

// count packets of the layouts in turn over eight points; the one named
// `odd` at packet oddAt (from 0) when given.
std::vector<Bytes> packets_of(std::size_t count, std::vector<const char*> layouts, const char* odd = nullptr,
                              std::size_t oddAt = 0) {
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < count; ++i) {
        const char* layout = odd != nullptr && i == oddAt ? odd : layouts[i % layouts.size()];
        packets.push_back(packet_named(layout, static_cast<std::uint16_t>(i % 8)));
    }
    return packets;
}

TEST_P(ListingVerdict, IsTheConvertersWalkOnTheCarvedCopy) {
    std::FILE* file = fixture::stream_of(GetParam().bytes);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(GetParam().bytes.size()));
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    const kesparo::Model model = kesparo::find_model(view, 0);
    ASSERT_TRUE(model.found);
    std::FILE* copy = std::tmpfile();
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(kesparo::copy_model(view, model, copy));
    const kesparo::Verdict walked = kesparo::tmd_verdict(copy, "m.tmd");
    const kesparo::Verdict listed = kesparo::model_verdict(view, model, "m.tmd");
    EXPECT_EQ(listed.status, walked.status);
    EXPECT_EQ(listed.objectNumber, walked.objectNumber);
    EXPECT_EQ(listed.packet, walked.packet);
    EXPECT_EQ(listed.message, walked.message);
    std::fclose(copy);
    std::fclose(file);
}

const std::vector<const char*> convertedLayouts = {"LitFlatTriangle", "LitFlatQuadrilateral", "UnlitFlatTriangle",
                                                    "FlatLine", "LitGouraudTriangle", "LitFlatTexturedTriangle"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingVerdict,
    testing::Values(
        VerdictCase{"FixedWidthsThroughout", model_of({ModelObject{8, 1, packets_of(20, convertedLayouts)}})},
        VerdictCase{"LongListsWalkedByJumps", model_of({ModelObject{8, 1, packets_of(300, convertedLayouts)},
                                                        ModelObject{8, 1, packets_of(200, convertedLayouts)}})},
        VerdictCase{"OutOfStepInTheMiddleOfALongList",
                    model_of({ModelObject{8, 1, packets_of(300, convertedLayouts, "UnlitGouraudQuadrilateral", 150)}})},
        VerdictCase{"OutOfStepAtTheLastPacket",
                    model_of({ModelObject{8, 1, packets_of(20, convertedLayouts, "UnlitFlatQuadrilateral", 19)}})},
        VerdictCase{"OutOfStepInTheSecondObject",
                    model_of({ModelObject{8, 1, packets_of(70, convertedLayouts)},
                              ModelObject{8, 1, packets_of(70, convertedLayouts, "UnlitGouraudTriangle", 3)}})},
        VerdictCase{"SpritesAndLinesOfEveryKind",
                    model_of({ModelObject{8, 1, packets_of(10, {"FreeSizeSprite", "FixedSizeSprite", "GouraudLine",
                                                                "FlatLine", "LitFlatTriangle"})}})},
        VerdictCase{"MappedFromMemory", mapped(model_of({ModelObject{8, 1, packets_of(100, convertedLayouts)},
                                                         ModelObject{8, 0, packets_of(10, convertedLayouts)}}),
                                               0x80123450u)},
        VerdictCase{"TheShippedSample", fixture::sound_model()}),
    fixture::CaseName());

// A candidate at the data's start that fails the rule: the check it fails,
// in which object and packet, as the run's note names them.
struct RefusalCase {
    const char* name;
    Bytes data;
    kesparo::RefusedBy rule;
    std::uint32_t object;
    std::uint32_t packet;
    std::string block;
};

class ModelRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ModelRefusal, NamesTheRuleObjectAndPacket) {
    const RefusalCase& c = GetParam();
    std::FILE* file = fixture::stream_of(c.data);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(c.data.size()));
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    const kesparo::Refusal refusal = kesparo::model_refusal(view, 0);
    std::fclose(file);
    EXPECT_EQ(refusal.rule, c.rule);
    if (c.rule != kesparo::RefusedBy::none) {
        EXPECT_EQ(refusal.object, c.object);
        EXPECT_EQ(refusal.packet, c.packet);
        EXPECT_EQ(refusal.block, c.block);
    }
}

Bytes two_objects() {
    return model_of({ModelObject{4, 1, three_packets()}, ModelObject{4, 1, three_packets()}});
}

// The second object's second packet says one word more than its layout.
Bytes second_packet_too_long() {
    Bytes data = two_objects();
    const std::size_t packets = 12 + bytes_of(data, 12 + 28 + 16);
    const std::size_t second = packets + 4 + 4 * data[packets + 1];
    ++data[second + 1];
    return data;
}

Bytes with_u32(Bytes data, std::size_t at, std::uint32_t value) {
    set_u32(data, at, value);
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelRefusal,
    testing::Values(
        RefusalCase{"AModelIsNotRefused", sound_model(20), kesparo::RefusedBy::none, 0, 0, ""},
        RefusalCase{"NoHeaderIsNotRefused", random_bytes(400, 21), kesparo::RefusedBy::none, 0, 0, ""},
        RefusalCase{"APacketOfTheWrongLength", second_packet_too_long(), kesparo::RefusedBy::badPacket, 2, 2, ""},
        RefusalCase{"AVertexPastTheBlock",
                    model_of({ModelObject{4, 1, {fixture::length_packet(layout_named("LitFlatTriangle"), {0, 1, 2, 0}),
                                                 fixture::length_packet(layout_named("LitFlatTriangle"), {0, 9, 2, 0})}}}),
                    kesparo::RefusedBy::vertexPastBlock, 1, 2, ""},
        RefusalCase{"ANormalBlockPastTheEnd", with_u32(two_objects(), 12 + 28 + 8, 5000),
                    kesparo::RefusedBy::blockPastEnd, 2, 0, "normal"},
        RefusalCase{"TooManyVertices", with_u32(sound_model(22), 12 + 4, 30000), kesparo::RefusedBy::tooMany, 1, 0,
                    "vertex"},
        RefusalCase{"ATablePastTheEnd", with_u32(sound_model(23), 8, 500), kesparo::RefusedBy::tablePastEnd, 0, 0,
                    ""},
        RefusalCase{"AMappedModelBelowMainMemory", mapped(sound_model(24), 0x00040000u),
                    kesparo::RefusedBy::noTableAddress, 0, 0, ""}),
    fixture::CaseName());

class RefusedAtTheStart : public ExtractorInScratchDir {};

// The shipped cube is laid out in the converter's fixed widths: kesparo
// converts it, and its sprite's length byte says 0 words where a sprite
// has 3. The run says so rather than give 0 models without a word.
TEST_F(RefusedAtTheStart, TheShippedCubeGetsANoteNamingItsSprite) {
    fixture::write_file(dir / "cube.tmd", fixture::read_file(std::filesystem::path(KESPARO_EXAMPLES) / "cube.tmd"));
    fixture::RunResult r = extract({"cube.tmd"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("\ncube.tmd: 372 bytes, read as it is, without sector framing\n"
                            "  note: the data starts with a TMD header, but by kesparo-extract's rule no\n"
                            "    model starts there: object 2's packet 6 (a sprite, mode 0x64 flag 0x00) says\n"
                            "    0 words where its layout has 3; packets are walked by their own lengths, as\n"
                            "    real files lay them out\n\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n0 models found in 372 bytes scanned"), std::string::npos) << r.output;
    EXPECT_EQ(fixture::list_files(dir), std::vector<std::string>{"cube.tmd"});
}

// A file saved from memory whose normal block, relocated, lies past its
// end: the note names the block, as kesparo-inspect's diagnosis does.
TEST_F(RefusedAtTheStart, AMappedFileCutShortNamesTheBlock) {
    Bytes file = mapped(model_of({ModelObject{4, 1, three_packets()}}, 25, true), 0x80040000u);
    file.resize(file.size() - 8);
    fixture::write_file(dir / "cut.tmd", file);
    fixture::RunResult r = extract({"cut.tmd"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("object 1's normal block, at byte"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// kesparo-inspect's diagnosis of a file saved from memory promises a model
// exactly when kesparo-extract finds one in it.
struct PromiseCase {
    const char* name;
    Bytes file;
    bool found;
};

class InspectorPromise : public ExtractorInScratchDir, public testing::WithParamInterface<PromiseCase> {};

TEST_P(InspectorPromise, MatchesWhatTheExtractorFinds) {
    const PromiseCase& c = GetParam();
    fixture::write_file(dir / "m.tmd", c.file);
    fixture::RunOptions options;
    options.program = KESPARO_INSPECT_BINARY;
    fixture::RunResult inspected = run({"m.tmd"}, options);
    fixture::RunResult extracted = extract({"m.tmd"});
    EXPECT_EQ(extracted.status, c.found ? 0 : 1) << extracted.output;
    std::string unwrapped;
    for (char ch : inspected.output) {
        if (ch != '\n' && (ch != ' ' || unwrapped.empty() || unwrapped.back() != ' ')) {
            unwrapped += ch;
        } else if (ch == '\n' && (unwrapped.empty() || unwrapped.back() != ' ')) {
            unwrapped += ' ';
        }
    }
    EXPECT_EQ(unwrapped.find("kesparo-extract finds the model and writes it relocated") != std::string::npos, c.found)
        << inspected.output;
    EXPECT_EQ(unwrapped.find("so kesparo-extract finds no model in it") != std::string::npos, !c.found)
        << inspected.output;
}

Bytes cut(Bytes file, std::size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectorPromise,
    testing::Values(PromiseCase{"Whole", mapped(sound_model(30), 0x80040000u), true},
                    PromiseCase{"NormalsLastCutShort",
                                cut(mapped(model_of({ModelObject{4, 1, three_packets()}}, 31, true), 0x80040000u), 8),
                                false},
                    PromiseCase{"PacketsCutShort", cut(mapped(sound_model(32), 0x80040000u), 4), false},
                    PromiseCase{"BelowMainMemory", mapped(sound_model(33), 0x00040000u), false},
                    PromiseCase{"MoreVerticesThanAModelMayHold",
                                [] {
                                    Bytes file = mapped(sound_model(35), 0x80040000u);
                                    set_u32(file, 12 + 4, 20001);  // the vertex count
                                    file.resize(file.size() + 8 * 20001);
                                    return file;
                                }(),
                                false},
                    PromiseCase{"PastMainMemory", mapped(sound_model(34), 0x807FFFF0u), false},
                    PromiseCase{"AVertexPastItsBlock",
                                mapped(model_of({ModelObject{4, 1,
                                                             {fixture::length_packet(layout_named("LitFlatTriangle"),
                                                                                     {0, 7, 2, 0})}}}),
                                       0x80040000u),
                                false}),
    fixture::CaseName());

}  // namespace

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// kesparo-extract's peak resident memory in KiB on one input, from a child
// of its own, so that no other run of the test counts.
long peak_kib(const std::filesystem::path& input) {
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(KESPARO_EXTRACT_BINARY, KESPARO_EXTRACT_BINARY, input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

class MemoryBound : public ExtractorInScratchDir {};

// The run's limits add up to at most 32 MB: gzip data kept in memory just
// under its bound, every one of its raw sectors full of header candidates,
// so that the candidates and the bytes held after them fill too; and a CUE
// sheet of one line of 520,000 words, whose error shows one screen of it.
TEST_F(MemoryBound, InputsThatFillEveryLimitStayWithin32MB) {
    // Just under the bound kept in memory, and just under 16 MB, as the
    // gzip of a whole image of repeated headers.
    for (const std::size_t bytes : {kesparo::gunzipInMemory, std::size_t{16} << 20}) {
        Bytes headers;
        while (headers.size() + 12 < bytes / 2352 * 2048) {
            for (std::uint32_t word : {0x41u, 0u, 1u}) {
                fixture::put_u32le(headers, word);
            }
        }
        fixture::write_file(dir / ("headers" + std::to_string(bytes >> 20) + ".bin.gz"),
                            fixture::gzip_of(raw_sectors(headers, Sector::mode1), 9));
    }
    fixture::write_file(dir / "a.bin", Bytes(2352 * 4, 0));
    std::string words = "FILE \"a.bin\" BINARY\n  TRACK 01";
    for (int i = 0; i < 520000; ++i) {
        words += " x";
    }
    words += "\n";
    fixture::write_file(dir / "words.cue", Bytes(words.begin(), words.end()));
    for (const std::string& input : {"headers" + std::to_string(kesparo::gunzipInMemory >> 20) + ".bin.gz",
                                     std::string("headers16.bin.gz"), std::string("words.cue")}) {
        EXPECT_LE(peak_kib(dir / input), 32 * 1024) << input;
    }
    fixture::RunResult r = extract({"words.cue"});
    EXPECT_EQ(r.status, 65);
    const std::size_t echoed = r.output.find("\n    TRACK 01 x x");
    ASSERT_NE(echoed, std::string::npos) << r.output;
    const std::string line = r.output.substr(echoed + 1, r.output.find('\n', echoed + 1) - echoed - 1);
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), "...") << line;
}


// A disc listing the most files the reader keeps, each extent nested in
// the one before so that the file spans are twice as many, in gzip data
// just under the bound kept in memory.
TEST_F(MemoryBound, ADiscOfTheMostFilesInGzipDataInMemoryStaysWithin32MB) {
    constexpr std::uint32_t files = 200000;
    constexpr std::uint32_t perSector = 2048 / 36;  // records of "A;1", 36 bytes
    constexpr std::uint32_t rootSectors = (files + 2) / perSector + 1;
    {
        // Made and freed before the run is forked: the child's peak counts
        // the pages it shares with this process.
        Bytes disc = hand_disc(19 + rootSectors, rootSectors * 2048);
        put_directory(disc, 18, rootSectors * 2048, 18, {});
        std::size_t at = 18 * 2048 + 2 * 48;  // after the directory itself and its parent
        for (std::uint32_t k = 0; k < files; ++k, at += 36) {
            at += at % 2048 + 36 > 2048 ? 2048 - at % 2048 : 0;
            put_at(disc, at, directory_record(5000 + k, (2 * files - 2 * k) * 2048, 0, "A;1", 0));
        }
        ASSERT_LE(disc.size(), kesparo::gunzipInMemory);
        fixture::write_file(dir / "files.iso.gz", fixture::gzip_of(disc, 9));
    }
    EXPECT_LE(peak_kib(dir / "files.iso.gz"), 32 * 1024);
    fixture::RunResult r = extract({"files.iso.gz"});
    EXPECT_NE(r.output.find("ISO 9660 volume \"HANDDISC\", 200000 files"), std::string::npos) << r.output.substr(0, 2000);
}
}  // namespace
#endif

#if !defined(_WIN32)
namespace {

// --- Reading through a view of the file ------------------------------------

struct CutCase {
    const char* name;
    Sector kind;  // the sectors' kind, or audio for data read as it is
};

class CutUnderItsView : public InScratchDir, public testing::WithParamInterface<CutCase> {};

// A file another program cuts short after kesparo-extract has opened it
// and taken a view of it: what lay past the cut reads as zeros, the view
// says its reading failed (as a read of a cut file does), and the run is
// not killed by the system for touching pages the file no longer has.
TEST_P(CutUnderItsView, ReadsAsAFailedReadAndEndsNoRun) {
    const Bytes data = random_bytes(64 * 2048, 11);
    const bool framed = GetParam().kind != Sector::audio;
    const Bytes bytes = framed ? raw_sectors(data, GetParam().kind) : data;
    fixture::write_file(dir / "cut.bin", bytes);
    std::FILE* file = std::fopen((dir / "cut.bin").string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(bytes.size()));
    ASSERT_NE(image.map.bytes, nullptr) << "a file on disc is read through a view";
    ASSERT_EQ(image.dataLength, data.size());
    std::filesystem::resize_file(dir / "cut.bin", bytes.size() / 8);
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    EXPECT_FALSE(kesparo::view_read_failed(view));
    Bytes read(data.size(), 0xEE);
    ASSERT_EQ(kesparo::copy_data(view, 0, read.data(), read.size()), read.size());
    EXPECT_TRUE(kesparo::view_read_failed(view));
    // The data of the first sectors, well before the cut, is as it was;
    // what lay past the cut is zeros.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4 * 2048, read.begin()));
    EXPECT_TRUE(std::all_of(read.end() - 32 * 2048, read.end(), [](std::uint8_t b) { return b == 0; }));
    kesparo::close_image(image);
    EXPECT_EQ(image.map.bytes, nullptr);
    std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutUnderItsView,
                         testing::Values(CutCase{"RawSectors", Sector::mode1}, CutCase{"Mode2Sectors", Sector::mode2Form1},
                                         CutCase{"PlainData", Sector::audio}),
                         fixture::CaseName());

}  // namespace
#endif

namespace {

// Only a file that holds every byte asked for is viewed (on Windows, on a
// fixed disc, as the tests' scratch folder is): a pipe, an empty file and
// a file shorter than the length are read through their streams.
TEST(FileView, IsTakenOnlyOfAFileThatHoldsItsBytes) {
    const std::filesystem::path dir = fixture::make_scratch_dir();
    fixture::write_file(dir / "four.bin", Bytes{1, 2, 3, 4});
    fixture::write_file(dir / "empty.bin", Bytes{});
    std::FILE* four = std::fopen((dir / "four.bin").string().c_str(), "rb");
    std::FILE* empty = std::fopen((dir / "empty.bin").string().c_str(), "rb");
    ASSERT_TRUE(four != nullptr && empty != nullptr);
    kesparo::FileMap whole = kesparo::map_file(four, 4);
    ASSERT_NE(whole.bytes, nullptr);
    EXPECT_EQ(whole.bytes[3], 4);
    EXPECT_EQ(kesparo::map_file(four, 5).bytes, nullptr);
    EXPECT_EQ(kesparo::map_file(empty, 0).bytes, nullptr);
#if !defined(_WIN32)
    std::FILE* pipe = popen("printf abcd", "r");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(kesparo::map_file(pipe, 4).bytes, nullptr);
    pclose(pipe);
#endif
    kesparo::unmap_file(whole);
    EXPECT_EQ(whole.bytes, nullptr);
    std::fclose(empty);
    std::fclose(four);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Memory where a fake mapped model can be assembled: random bytes, 2,000
// flag-1 headers planted with their tables' addresses close together, 20
// real models cut in half and three whole ones, every real one where the
// input's one shift puts it (`header` bytes of a save state before the
// RAM, or none for a dump). Two more flag-1 headers are made to borrow the
// packets of a cut model and of a whole one: read as offsets from the
// table address their lowest block gives, those are valid packets, but
// that address lies thousands of bytes from where their own table lies.
struct ShiftCase {
    const char* name;
    std::uint32_t header;  // bytes before the RAM
    bool wholeOnes;        // or every real model cut
};

class FakeMappedModels : public testing::TestWithParam<ShiftCase> {};

// A one-object flag-1 header at `at` whose vertex block follows its table
// and whose packets are the `count` from position `packetsAt`, its table
// address put `shift` bytes past where a dump from the data's start has it.
Bytes borrowing_header(std::size_t at, std::size_t packetsAt, std::uint32_t count, std::uint32_t shift) {
    const std::uint32_t table = 0x80000000u + static_cast<std::uint32_t>(at) + 12 + shift;
    Bytes header;
    for (std::uint32_t word : {0x41u, 1u, 1u, table + 28, 8u, 0u, 0u,
                               table + static_cast<std::uint32_t>(packetsAt - at - 12), count, 0u}) {
        fixture::put_u32le(header, word);
    }
    return header;
}

TEST_P(FakeMappedModels, AreNoModelsAndHideNoneOfTheWholeOnes) {
    const std::uint32_t header = GetParam().header;
    Bytes data = random_bytes((2 << 20) + header, 27);
    std::mt19937 random(28);
    for (std::size_t at = header + 100; at + 200 < data.size(); at += 1048) {
        Bytes planted;
        for (std::uint32_t word : {0x41u, 1u, 1u + static_cast<std::uint32_t>(random() % 3)}) {
            fixture::put_u32le(planted, word);
        }
        for (int field = 0; field < 7 * 3; ++field) {
            const std::uint32_t base = 0x80000000u + static_cast<std::uint32_t>(at - header);
            fixture::put_u32le(planted, field % 7 == 6   ? 0u
                                        : field % 2 == 0 ? base + 12 + static_cast<std::uint32_t>(random() % 400)
                                                         : 1 + static_cast<std::uint32_t>(random() % 8));
        }
        put_at(data, at, planted);
    }
    const Bytes file = model_of({ModelObject{8, 1, packets_of(40, convertedLayouts)}}, 29);
    const std::size_t packetsAt = 12 + bytes_of(file, 12 + 16);
    std::vector<Found> whole;
    std::size_t cutAt = 0;
    for (int k = 0; k < 23; ++k) {
        const std::size_t at = header + 50'000 + 90'000 * static_cast<std::size_t>(k) + static_cast<std::size_t>(k);
        Bytes model = mapped(file, 0x80000000u + static_cast<std::uint32_t>(at - header) + 12);
        if (k % 8 != 4 || !GetParam().wholeOnes) {
            model.resize(model.size() / 2);
            cutAt = at;
        } else {
            whole.push_back(Found{at, at + model.size()});
        }
        put_at(data, at, model);
    }
    ASSERT_LT(packetsAt + 100, file.size() / 2) << "the cut copies keep their first packets";
    // 3,000 bytes before them, one borrows the first five packets of the
    // last cut copy, and one all 40 of the second whole model's packets.
    put_at(data, cutAt - 3000, borrowing_header(cutAt - 3000, cutAt + packetsAt, 5, 2488));
    if (GetParam().wholeOnes) {
        ASSERT_EQ(whole.size(), 3u);
        const std::size_t before = static_cast<std::size_t>(whole[1].start) - 3000;
        put_at(data, before, borrowing_header(before, static_cast<std::size_t>(whole[1].start) + packetsAt, 40, 5120));
    }
    EXPECT_EQ(models_in(data), whole);
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeMappedModels,
                         testing::Values(ShiftCase{"RamDump", 0, true}, ShiftCase{"SaveStateAfterItsHeader", 442, true},
                                         ShiftCase{"RamDumpOfCutCopiesAlone", 0, false},
                                         ShiftCase{"SaveStateOfCutCopiesAlone", 442, false}),
                         fixture::CaseName());

class MappedAtTwoShifts : public ExtractorInScratchDir {};

// Two copies of one file saved from memory, both naming the table address
// it was saved with: each lies at its own shift, and neither is vouched for
// by the other, so the run finds none and says why at the first.
TEST_F(MappedAtTwoShifts, AreNoModelsAndTheNoteSaysWhy) {
    const Bytes file = mapped(sound_model(36), 0x80040000u);
    fixture::write_file(dir / "two.bin", fixture::join({file, Bytes(1000, 0), file}));
    fixture::RunResult r = extract({"two.bin", "out"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("\ntwo.bin: 1272 bytes, read as it is, without sector framing\n"
                            "  note: the data starts with a TMD header, but by kesparo-extract's rule no\n"
                            "    model starts there: its blocks are memory addresses (flags 1), and the place\n"
                            "    in main memory they give its object table is not where the input's other\n"
                            "    models saved from memory put their tables\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n0 models found in "), std::string::npos) << r.output;
    EXPECT_EQ(fixture::list_files(dir), std::vector<std::string>{"two.bin"});
}

}  // namespace
