// kesparo-extract's packed inputs read as the data they stand for: ECM
// images and the discs of PBP files, each decoded to the raw image it was
// made from and listed as that image is, model for model; zstd data and
// RetroArch's RZIP save states, read as gzip data is; and the damaged,
// cut and hostile forms of each, which end with a note and never a hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "disc_fixture.h"
#include "extract/unpack/unpack.h"
#include "packed_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::has;
using fixture::list_files;
using fixture::read_file;
using fixture::Sector;
using fixture::write_file;

namespace {

// 64 KB of data with four models, one across two sectors, in sectors of
// every kind an ECM record keeps (and audio, which it keeps as bytes).
fixture::RawImage game_image(int salt) {
    Bytes data(64 * 1024, 0);
    for (std::size_t k = 0; k < data.size(); ++k) {
        data[k] = static_cast<std::uint8_t>((k * 7 + static_cast<std::size_t>(salt)) % 251);
    }
    const std::size_t at[] = {100, 3 * 2048 - 40, 9 * 2048 + 500, 30 * 2048 + 8};
    for (std::size_t k = 0; k < 4; ++k) {
        fixture::put_at(data, at[k], fixture::found_model(salt * 10 + static_cast<int>(k)));
    }
    fixture::RawImage image = fixture::raw_image(
        data, {Sector::mode1, Sector::mode2Form1, Sector::mode2Form2, Sector::mode1, Sector::audio, Sector::mode2Form1});
    image.bytes = fixture::with_edc_and_ecc(image.bytes);
    return image;
}

// The report's lines for the models, and the files written, of one run
// into OUTDIR "out" (removed after), with the input's own name left out.
struct Listing {
    int status;
    std::vector<std::string> modelLines;
    std::vector<std::string> files;
    std::vector<Bytes> contents;
    std::string output;
};

class Packed : public ExtractorInScratchDir {
protected:
    Listing listing(const std::vector<std::string>& inputs) {
        std::vector<std::string> arguments = {"-o", "out"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        fixture::RunResult r = extract(arguments);
        Listing l{r.status, {}, list_files(dir / "out"), {}, r.output};
        std::size_t from = 0;
        while (from < r.output.size()) {
            const std::size_t end = std::min(r.output.find('\n', from), r.output.size());
            const std::string line = r.output.substr(from, end - from);
            if (line.find(".tmd") != std::string::npos || line.find(".tim") != std::string::npos) {
                l.modelLines.push_back(line);
            }
            from = end + 1;
        }
        for (const std::string& file : l.files) {
            l.contents.push_back(read_file(dir / "out" / file));
        }
        std::filesystem::remove_all(dir / "out");
        return l;
    }
    void expect_same_listing(const Listing& packed, const Listing& plain) {
        EXPECT_EQ(packed.status, plain.status) << packed.output;
        EXPECT_EQ(packed.modelLines, plain.modelLines) << packed.output << plain.output;
        EXPECT_EQ(packed.files, plain.files);
        EXPECT_TRUE(packed.contents == plain.contents);
        EXPECT_FALSE(plain.files.empty());
    }
};

// --- Decoded byte for byte -------------------------------------------------

Bytes decoded_ecm(const Bytes& file, kesparo::Unecming& work) {
    std::FILE* in = fixture::stream_of(file);
    kesparo::unecm_start(work, in, kesparo::gunzipLimit);
    while (kesparo::unecm_more(work, 1 << 20)) {
    }
    kesparo::Gunzipped data = kesparo::unecm_finish(work);
    Bytes bytes = data.stream != nullptr ? fixture::read_stream(data.stream) : Bytes{};
    bytes.resize(data.length);
    kesparo::close_gunzipped(data);
    std::fclose(in);
    return bytes;
}

// Every sector comes back as it was: sync, header, subheader, EDC and ECC
// rebuilt by the program's code as the fixture reckoned them on its own.
TEST_F(Packed, EcmDecodesToItsRawImageByteForByte) {
    const Bytes raw = game_image(1).bytes;
    const Bytes ecm = fixture::ecm_of(raw);
    // 16 Mode 1 and 16 Form 1 sectors, each about 300 bytes shorter as a record.
    ASSERT_LT(ecm.size(), raw.size() - 9000) << "each sector a record of its type";
    kesparo::Unecming work{};
    EXPECT_TRUE(decoded_ecm(ecm, work) == raw);
    EXPECT_FALSE(work.checkFails);
    EXPECT_TRUE(work.ended);
}

// --- Listed as the raw image -------------------------------------------------

struct SameCase {
    const char* name;
    const char* file;
    Bytes (*make)(const Bytes& raw);
};

class SameAsRaw : public Packed, public testing::WithParamInterface<SameCase> {};

TEST_P(SameAsRaw, ListsTheRawImagesModels) {
    const Bytes raw = game_image(2).bytes;
    write_file(dir / "game.bin", raw);
    const Listing plain = listing({"game.bin"});
    std::filesystem::remove(dir / "game.bin");
    write_file(dir / GetParam().file, GetParam().make(raw));
    const Listing packed = listing({GetParam().file});
    expect_same_listing(packed, plain);
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{GetParam().file}));
    EXPECT_EQ(plain.modelLines.size(), 8u) << plain.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameAsRaw,
    testing::Values(SameCase{"Ecm", "game.ecm", [](const Bytes& raw) { return fixture::ecm_of(raw); }},
                    SameCase{"PbpDeflated", "game.pbp", [](const Bytes& raw) { return fixture::pbp_of({{raw}}); }},
                    SameCase{"PbpStored", "game.pbp",
                             [](const Bytes& raw) { return fixture::pbp_of({{raw, true}}); }},
                    // A lead-out short of the last block is not taken: only
                    // the last block's padding is ever cut.
                    SameCase{"PbpOfAShortLeadOut", "game.pbp",
                             [](const Bytes& raw) {
                                 Bytes pbp = fixture::pbp_of({{raw}});
                                 fixture::put_at(pbp, fixture::pbpPsar + 0x800 + 7, Bytes{0x00, 0x02, 0x20});
                                 return pbp;
                             }},
                    // Without a lead-out the last block's padding is scanned too.
                    SameCase{"PbpWithoutItsSize", "game.pbp",
                             [](const Bytes& raw) { return fixture::pbp_of({{raw, false, false}}); }},
#if defined(KESPARO_HAVE_ZSTD)
                    SameCase{"Zstd", "game.zst", [](const Bytes& raw) { return fixture::zstd_of(raw); }},
                    SameCase{"ZstdFrames", "game.zst",
                             [](const Bytes& raw) {
                                 Bytes one = fixture::zstd_of(Bytes(raw.begin(), raw.begin() + 40000));
                                 const Bytes two = fixture::zstd_of(Bytes(raw.begin() + 40000, raw.end()));
                                 one.insert(one.end(), two.begin(), two.end());
                                 return one;
                             }},
#endif
                    SameCase{"Rzip", "game.state", [](const Bytes& raw) { return fixture::rzip_of(raw, 10000); }}),
    fixture::CaseName());

// A PBP of two discs lists each as its own raw image, named apart.
TEST_F(Packed, EachDiscOfAPbpIsNamedApart) {
    const Bytes one = game_image(3).bytes;
    const Bytes two = game_image(4).bytes;
    write_file(dir / "game-disc1.bin", one);
    write_file(dir / "game-disc2.bin", two);
    const Listing plain = listing({"game-disc1.bin", "game-disc2.bin"});
    std::filesystem::remove(dir / "game-disc1.bin");
    std::filesystem::remove(dir / "game-disc2.bin");
    write_file(dir / "game.pbp", fixture::pbp_of({{one}, {two}}));
    const Listing packed = listing({"game.pbp"});
    expect_same_listing(packed, plain);
    EXPECT_TRUE(has(packed.output, "\ngame.pbp: ")) << packed.output;
    EXPECT_TRUE(has(fixture::unwrapped(packed.output), "PBP disc 2 of 2, ")) << packed.output;
    EXPECT_EQ(plain.files.size(), 8u);
    EXPECT_TRUE(has(packed.files[4], "game-disc2-")) << packed.files[4];
}

// --- Refused ---------------------------------------------------------------

struct EncryptedCase {
    const char* name;
    std::size_t pgdAt;  // where "\0PGD" stands in the file
};

class EncryptedPbp : public Packed, public testing::WithParamInterface<EncryptedCase> {};

TEST_P(EncryptedPbp, IsRefusedWithStatus65) {
    Bytes file = fixture::pbp_of({{game_image(6).bytes}});
    fixture::put_at(file, GetParam().pgdAt, Bytes{0, 'P', 'G', 'D'});
    write_file(dir / "EBOOT.PBP", file);
    fixture::RunResult r = extract({"EBOOT.PBP", "out"});
    EXPECT_EQ(r.status, 65);
    EXPECT_TRUE(has(r.output, "\nERROR: EBOOT.PBP is an encrypted PBP file (a PlayStation Network release), which\n"
                              "  kesparo-extract does not read. Decrypt it to a BIN image and CUE sheet with a\n"
                              "  PBP decrypter (psxtract), then scan the CUE sheet.\n"))
        << r.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"EBOOT.PBP"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, EncryptedPbp,
                         testing::Values(EncryptedCase{"TheDisc", fixture::pbpPsar},
                                         EncryptedCase{"TheHeaderAfterItsFirstBytes", fixture::pbpPsar + 0x400}),
                         fixture::CaseName());

// --- Damaged, cut and hostile ------------------------------------------------

// A file that ends its data early: the models before the damage are
// listed, and a note says where and why, in time of the file's own size.
struct DamageCase {
    const char* name;
    const char* file;
    Bytes (*make)(const Bytes& raw);
    std::size_t models;  // of game_image's 4
    const char* note;
};

// The report with each line break and the indent after it one space, so
// that a note reads as one line.
std::string flat(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\n') {
            out += text[at];
            continue;
        }
        out += ' ';
        while (at + 1 < text.size() && text[at + 1] == ' ') {
            ++at;
        }
    }
    return out;
}

class Damaged : public Packed, public testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, KeepsWhatCameBeforeWithANote) {
    const DamageCase& c = GetParam();
    write_file(dir / c.file, c.make(game_image(7).bytes));
    const auto started = std::chrono::steady_clock::now();
    const Listing l = listing({c.file});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(l.status, c.models > 0 ? 0 : 1) << l.output;
    EXPECT_EQ(l.files.size(), c.models) << l.output;
    EXPECT_TRUE(has(flat(l.output), c.note)) << l.output;
}

// The first block's compressed length, from the index.
std::size_t first_block_length(const Bytes& pbp) {
    return static_cast<std::size_t>(pbp[fixture::pbpIndex + 4] | pbp[fixture::pbpIndex + 5] << 8);
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    testing::Values(
        // Every one of the index's 32,256 entries names the first block: a
        // small file would stand for 1.2 GB.
        DamageCase{"PbpOfOneBlockAgainAndAgain", "game.pbp",
                   [](const Bytes& raw) {
                       Bytes pbp = fixture::pbp_of({{raw, false, false}});
                       const std::size_t length = first_block_length(pbp);
                       pbp.resize(fixture::pbpBlocks + length);
                       for (std::size_t k = 0; k < (0x100000 - 0x4000) / 32; ++k) {
                           Bytes entry(32, 0);
                           entry[4] = static_cast<std::uint8_t>(length);
                           entry[5] = static_cast<std::uint8_t>(length >> 8);
                           fixture::put_at(pbp, fixture::pbpIndex + 32 * k, entry);
                       }
                       return pbp;
                   },
                   3, "PBP: the PBP data is damaged at byte 1114112 (block 1 lies before the end of the block before it)"},
        DamageCase{"PbpCutInItsBlocks", "game.pbp",
                   [](const Bytes& raw) {
                       const Bytes pbp = fixture::pbp_of({{raw}});
                       return cut(pbp, fixture::pbpBlocks + first_block_length(pbp) + 10);
                   },
                   3, "(block 1 does not lie within the file): the 37632 bytes unpacked before that are scanned"},
        DamageCase{"PbpCutInItsIndex", "game.pbp",
                   [](const Bytes& raw) { return cut(fixture::pbp_of({{raw}}), fixture::pbpIndex + 40); },
                   0, "(block 0 does not lie within the file): the 0 bytes unpacked before that"},
        DamageCase{"PbpBlockThatDoesNotInflate", "game.pbp",
                   [](const Bytes& raw) {
                       Bytes pbp = fixture::pbp_of({{raw}});
                       const std::size_t second = fixture::pbpBlocks + first_block_length(pbp);
                       for (std::size_t k = second; k < second + 40; ++k) {
                           pbp[k] = static_cast<std::uint8_t>(pbp[k] ^ 0x5A);
                       }
                       return pbp;
                   },
                   3, "(block 1 does not inflate to 16 sectors)"},
        DamageCase{"EcmCountPastTheEnd", "game.ecm",
                   [](const Bytes& raw) {
                       Bytes ecm = {'E', 'C', 'M', 0};
                       const Bytes head = fixture::ecm_record(1, 0xFFFFFFFFull);
                       ecm.insert(ecm.end(), head.begin(), head.end());
                       const Bytes end = fixture::ecm_of(raw);  // its bytes as sector after sector
                       ecm.insert(ecm.end(), end.begin() + 4, end.end());
                       return ecm;
                   },
                   3, "(the file ends inside a record of Mode 1 sectors)"},
        DamageCase{"EcmBytesPastTheEnd", "game.ecm",
                   [](const Bytes& raw) {
                       const Bytes whole = fixture::ecm_of(raw);
                       Bytes ecm = {'E', 'C', 'M', 0};
                       const Bytes head = fixture::ecm_record(0, 0xFFFFFFFFull);
                       ecm.insert(ecm.end(), head.begin(), head.end());
                       ecm.insert(ecm.end(), raw.begin(), raw.end());
                       ecm.insert(ecm.end(), whole.end() - 9, whole.end());
                       return ecm;
                   },
                   4, "(the file ends inside a record of bytes)"},
        DamageCase{"EcmCountThatDoesNotEnd", "game.ecm",
                   [](const Bytes& raw) {
                       const Bytes whole = fixture::ecm_of(raw);
                       Bytes ecm = {'E', 'C', 'M', 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                       ecm.insert(ecm.end(), whole.end() - 9, whole.end());
                       return ecm;
                   },
                   0, "(a record's count that does not end)"},
        DamageCase{"EcmCheckThatDoesNotMatch", "game.ecm",
                   [](const Bytes& raw) {
                       Bytes ecm = fixture::ecm_of(raw);
                       ecm.back() = static_cast<std::uint8_t>(ecm.back() ^ 1);
                       return ecm;
                   },
                   4, "ECM: the check after the last record does not match the sectors decoded"},
#if defined(KESPARO_HAVE_ZSTD)
        DamageCase{"ZstdCut", "game.zst",
                   [](const Bytes& raw) {
                       // Past the first block of 128 KB, which holds the image
                       // (read without framing now: the noise after it has none).
                       Bytes data = raw;
                       const Bytes more = fixture::random_bytes(400000, 4);
                       data.insert(data.end(), more.begin(), more.end());
                       const Bytes zst = fixture::zstd_of(data);
                       return cut(zst, zst.size() - 1000);
                   },
                   3, "zstd: the zstd data is damaged at byte 406400 (the file ends inside the compressed data)"},
        DamageCase{"ZstdAndZerosAfter", "game.zst",
                   [](const Bytes& raw) {
                       Bytes zst = fixture::zstd_of(raw);
                       zst.resize(zst.size() + 512, 0);
                       return zst;
                   },
                   4, "zstd: the last 512 bytes are not zstd data, and ignored"},
        // A window past 8 MB (zstd --long) is more than the run holds.
        DamageCase{"ZstdOfAWindowTooLarge", "game.zst",
                   [](const Bytes& raw) {
                       Bytes data = fixture::random_bytes(9 << 20, 3);
                       std::copy(raw.begin(), raw.end(), data.begin());
                       return fixture::zstd_of(data, 24);
                   },
                   0, "zstd: nothing unpacks (at byte "},
#endif
        DamageCase{"RzipCut", "game.state",
                   [](const Bytes& raw) {
                       const Bytes rzip = fixture::rzip_of(raw, 40000);
                       return cut(rzip, rzip.size() - 100);
                   },
                   3, "RZIP: the RZIP data is damaged at byte"},
        // The sizes a state gets once it is written whole, never written.
        DamageCase{"RzipOfNoData", "game.state",
                   [](const Bytes& raw) {
                       Bytes rzip = fixture::rzip_of(raw, 40000);
                       std::fill(rzip.begin() + 12, rzip.begin() + 20, std::uint8_t{0});
                       return rzip;
                   },
                   0, "RZIP: nothing unpacks (at byte 20: a header that gives no data): the file is scanned as it is"},
        DamageCase{"RzipChunkPastItsSize", "game.state",
                   [](const Bytes& raw) {
                       Bytes rzip = fixture::rzip_of(raw, 40000);
                       rzip[9] = 0x10;  // chunks of 4096 + the rest of the low byte
                       rzip[10] = 0;
                       return rzip;
                   },
                   0, ": a chunk that unpacks to more than the chunk size its header gives): the file is scanned as "
                      "it is"}),
    fixture::CaseName());

// Cut at every length, each decoder gives a start of the data it stands
// for, never shorter than a shorter cut gave, and says it is damaged.
enum class Decoder { ecm, rzip, zstd };

struct CutCase {
    const char* name;
    Decoder decoder;
};

kesparo::Gunzipped decode(Decoder decoder, std::FILE* in) {
    switch (decoder) {
    case Decoder::ecm: {
        kesparo::Unecming work{};
        kesparo::unecm_start(work, in, kesparo::gunzipLimit);
        while (kesparo::unecm_more(work, 1 << 20)) {
        }
        return kesparo::unecm_finish(work);
    }
    case Decoder::rzip: {
        kesparo::Unrzipping work{};
        kesparo::unrzip_start(work, in, kesparo::gunzipLimit);
        while (kesparo::unrzip_more(work, 1 << 20)) {
        }
        return kesparo::unrzip_finish(work);
    }
    case Decoder::zstd: break;
    }
    kesparo::Unzstding work{};
    kesparo::unzstd_start(work, in, kesparo::gunzipLimit);
    while (kesparo::unzstd_more(work, 1 << 20)) {
    }
    return kesparo::unzstd_finish(work);
}

class CutFile : public testing::TestWithParam<CutCase> {};

TEST_P(CutFile, GivesAStartOfItsDataAndSaysItIsDamaged) {
    const Bytes image = game_image(9).bytes;
    const Bytes raw(image.begin(), image.begin() + 3 * 2352 + 100);
    Bytes file;
    switch (GetParam().decoder) {
    case Decoder::ecm: file = fixture::ecm_of(raw); break;
    case Decoder::rzip: file = fixture::rzip_of(raw, 1000); break;
    case Decoder::zstd:
#if defined(KESPARO_HAVE_ZSTD)
        file = fixture::zstd_of(raw);
#else
        GTEST_SKIP() << "built without libzstd";
#endif
        break;
    }
    std::size_t before = 0;
    for (std::size_t length = 8; length <= file.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        std::FILE* in = fixture::stream_of(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        kesparo::Gunzipped data = decode(GetParam().decoder, in);
        std::fclose(in);
        Bytes bytes = data.stream != nullptr ? fixture::read_stream(data.stream) : Bytes{};
        kesparo::close_gunzipped(data);
        ASSERT_EQ(bytes.size(), data.length);
        ASSERT_LE(bytes.size(), raw.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), raw.begin())) << "a start of the data";
        EXPECT_GE(bytes.size(), before);
        before = bytes.size();
        EXPECT_EQ(data.damaged, length < file.size());
        EXPECT_LE(data.damagedAt, length);
    }
    EXPECT_EQ(before, raw.size());
}

INSTANTIATE_TEST_SUITE_P(Decoders, CutFile,
                         testing::Values(CutCase{"Ecm", Decoder::ecm}, CutCase{"Rzip", Decoder::rzip},
                                         CutCase{"Zstd", Decoder::zstd}),
                         fixture::CaseName());

#if !defined(_WIN32)
// Past the 8 MB kept in memory the data goes to a scratch file in TMPDIR,
// as gzip data does: where none can be made, the one input given ends the
// run with 73, naming the folder; in a walk it gets a note, and the 8 MB
// unpacked before are scanned.
TEST_F(Packed, UnpacksPast8MbThroughTheTemporaryFolder) {
    Bytes data(9 << 20, 0);
    const std::size_t at = (9 << 20) - 1000;
    fixture::put_at(data, at, fixture::found_model(5));
    write_file(dir / "big.state", fixture::rzip_of(data));
    std::filesystem::create_directory(dir / "w");
    write_file(dir / "w" / "big.state", fixture::rzip_of(data));
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    std::filesystem::create_directory(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fixture::RunResult r = extract({"big.state"});
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    fixture::RunResult alone = extract({"big.state"});
    fixture::RunResult walked = extract({"w"});
    previous != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "\nbig-" + fixture::hex8(at) + ".tmd, ")) << r.output;
    EXPECT_EQ(alone.status, 73);
    EXPECT_TRUE(has(flat(alone.output), "ERROR: cannot unpack big.state in the temporary folder " +
                                            (dir / "missing").string() + ": No such file or directory"))
        << alone.output;
    EXPECT_EQ(walked.status, 1) << walked.output;
    EXPECT_TRUE(has(flat(walked.output), "RZIP: cannot be unpacked in the temporary folder " +
                                             (dir / "missing").string() +
                                             " (No such file or directory): the 8388608 bytes unpacked before that "
                                             "are scanned"))
        << walked.output;
    EXPECT_EQ(list_files(dir), (std::vector<std::string>{"big.state", "w/big.state"}));
}
#endif

// --- In a walk ---------------------------------------------------------------

// One game kept four ways in a folder lists the same models four times;
// an encrypted PBP beside them gets a note and the walk goes on.
TEST_F(Packed, AWalkListsOneGameKeptEachWay) {
    const Bytes raw = game_image(8).bytes;
    std::filesystem::create_directory(dir / "games");
    write_file(dir / "games" / "game.bin", raw);
    const std::string sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_file(dir / "games" / "game.cue", Bytes(sheet.begin(), sheet.end()));
    write_file(dir / "games" / "game.pbp", fixture::pbp_of({{raw}}));
    write_file(dir / "games" / "game.ecm", fixture::ecm_of(raw));
    write_file(dir / "games" / "game.state", fixture::rzip_of(raw));
    Bytes locked = fixture::pbp_of({{raw}});
    fixture::put_at(locked, fixture::pbpPsar, Bytes{0, 'P', 'G', 'D'});
    write_file(dir / "games" / "locked.pbp", locked);
#if defined(KESPARO_HAVE_ZSTD)
    write_file(dir / "games" / "game.bin.zst", fixture::zstd_of(raw));
    const std::size_t ways = 5;
#else
    const std::size_t ways = 4;
#endif
    fixture::RunResult r = extract({"games", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(fixture::unwrapped(r.output), "\ngames/locked.pbp: an encrypted PBP file (a PlayStation Network "
                                                  "release), which kesparo-extract does not read (decrypt it to a BIN "
                                                  "image first), skipped\n"))
        << r.output;
    const std::vector<std::string> files = list_files(dir / "out");
    ASSERT_EQ(files.size(), 4 * ways) << r.output;
    // Each way's files by what follows its base: the offsets.
    const auto offsets_of = [&files](const std::string& base) {
        std::vector<std::string> offsets;
        for (const std::string& file : files) {
            if (file.rfind(base, 0) == 0) {
                offsets.push_back(file.substr(base.size()));
            }
        }
        return offsets;
    };
    const std::vector<std::string> offsets = offsets_of("game.bin-");
    EXPECT_EQ(offsets.size(), 4u);
    for (const char* base : {"game.pbp-", "game.ecm-", "game.state-", "game.bin.zst-"}) {
        if (ways == 4 && std::string(base) == "game.bin.zst-") {
            continue;
        }
        EXPECT_EQ(offsets_of(base), offsets) << base;
        for (const std::string& offset : offsets) {
            EXPECT_TRUE(read_file(dir / "out" / (base + offset)) == read_file(dir / "out" / ("game.bin-" + offset)));
        }
    }
}

}  // namespace
