// kesparo-extract --gltf: NAME.glb beside every model written, listed in
// the report and the JSON, never left half written, and the same bytes on
// every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "disc_fixture.h"
#include "glb_reader.h"
#include "gltf/gltf.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;
using fixture::everything;
using fixture::has;
using fixture::member;
using fixture::read_file;

namespace {

using Names = std::vector<std::string>;

// FNV-1a over the file's bytes: the same on every system only where the
// bytes are.
std::uint64_t digest(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3u;
    }
    return hash;
}

// The shipped sample as its .glb, root node "m-00000000", at scale 1 and
// 0.3: the bytes every build writes, Linux and Windows alike (the numbers
// in its JSON and every float of its binary chunk).
constexpr std::uint64_t sampleDigest = 7719448455601077481u;
constexpr std::uint64_t sampleScaledDigest = 12125748371674251487u;

Bytes sample() { return read_file(fixture::host_path(KESPARO_EXAMPLES) + "/sample.tmd"); }

TEST(GltfBytes, AreTheSameOnEverySystem) {
    for (double scale : {1.0, 0.3}) {
        std::FILE* in = fixture::stream_of(sample());
        std::FILE* out = fixture::stream_of({});
        ASSERT_EQ(kesparo::write_gltf(in, kesparo::GltfOptions{.modelName = "m-00000000", .scale = scale}, out),
                  kesparo::GltfFault::none);
        EXPECT_EQ(digest(fixture::read_stream(out)), scale == 1.0 ? sampleDigest : sampleScaledDigest) << "scale " << scale;
        std::fclose(in);
        std::fclose(out);
    }
}

class ExtractGltf : public ExtractorInScratchDir {};

struct GltfRunCase {
    const char* name;
    Names arguments;     // before m.tmd out
    const char* says;    // the model's written files, as the report lists them
    Names written;       // in OUTDIR
    std::uint64_t glbDigest;
};

class ExtractGltfRun : public ExtractorInScratchDir, public testing::WithParamInterface<GltfRunCase> {};

// The shipped sample, which kesparo's fixed widths stop on: its .glb all
// the same, beside the file written, listed after it.
TEST_P(ExtractGltfRun, WritesTheGlbBesideTheModelAndListsIt) {
    const GltfRunCase& c = GetParam();
    fixture::write_file(dir / "m.tmd", sample());
    Names arguments = c.arguments;
    arguments.insert(arguments.end(), {"m.tmd", "out"});
    fixture::RunResult r = extract(arguments);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, c.says)) << r.output;
    Names left = {"m.tmd", "out/"};
    for (const std::string& name : c.written) {
        left.push_back("out/" + name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(everything(dir), left);
    const std::string glb = c.written.back();
    const Bytes bytes = read_file(dir / "out" / glb);
    const fixture::Glb read = fixture::read_glb(bytes);
    ASSERT_EQ(read.fault, "");
    EXPECT_EQ(member(member(read.json, "nodes").items.at(0), "name").text, glb.substr(0, glb.size() - 4));
    if (c.glbDigest != 0) {
        EXPECT_EQ(digest(bytes), c.glbDigest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractGltfRun,
    testing::Values(
        GltfRunCase{"PlainModel", {"--gltf"}, "packet 2\n    out/m-00000000.tmd\n    out/m-00000000.glb\n\n",
                    {"m-00000000.tmd", "m-00000000.glb"}, sampleDigest},
        GltfRunCase{"Scaled", {"--gltf", "--scale", "0.3"}, "    out/m-00000000.glb\n",
                    {"m-00000000.tmd", "m-00000000.glb"}, sampleScaledDigest},
        GltfRunCase{"ConvertibleCopy", {"--gltf", "--convertible"},
                    "    out/m-00000000.convertible.tmd\n    out/m-00000000.convertible.glb\n",
                    {"m-00000000.convertible.tmd", "m-00000000.convertible.glb"}, 0},
        GltfRunCase{"Json", {"--gltf", "--json"}, "\"written\":[\"m-00000000.tmd\",\"m-00000000.glb\"]}",
                    {"m-00000000.tmd", "m-00000000.glb"}, sampleDigest}),
    fixture::CaseName());

struct GltfArgumentCase {
    const char* name;
    Names arguments;
    const char* says;
};

class ExtractGltfArguments : public ExtractorInScratchDir, public testing::WithParamInterface<GltfArgumentCase> {};

TEST_P(ExtractGltfArguments, AreRefusedWithTheReason) {
    fixture::write_file(dir / "m.tmd", sample());
    fixture::RunResult r = extract(GetParam().arguments);
    EXPECT_EQ(r.status, 64) << r.output;
    EXPECT_TRUE(has(r.output, GetParam().says)) << r.output;
    EXPECT_EQ(everything(dir), Names{"m.tmd"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractGltfArguments,
    testing::Values(GltfArgumentCase{"WithoutOutdir", {"--gltf", "m.tmd"}, "\nERROR: --gltf needs OUTDIR\n"},
                    GltfArgumentCase{"ScaleWithoutGltf", {"--scale", "2", "m.tmd", "out"}, "\nERROR: --scale needs --gltf\n"},
                    GltfArgumentCase{"ScaleZero", {"--gltf", "--scale=0", "m.tmd", "out"},
                                     "\nERROR: --scale needs a number above 0, not \"0\"\n"},
                    GltfArgumentCase{"ScaleNotANumber", {"--gltf", "--scale", "1,5", "m.tmd", "out"},
                                     "\nERROR: --scale needs a number above 0, not \"1,5\"\n"},
                    GltfArgumentCase{"ScaleLast", {"--gltf", "m.tmd", "out", "--scale"},
                                     "\nERROR: --scale needs a number after it\n"}),
    fixture::CaseName());

// A .glb that cannot be written ends the run with 73 and leaves no part of
// itself: a folder in the way, or (POSIX) a file size cap the .glb passes
// but the model's file does not.
TEST_F(ExtractGltf, AGlbThatCannotBeWrittenLeavesNothingBehind) {
    fixture::write_file(dir / "m.tmd", sample());
    std::filesystem::create_directories(dir / "out" / "m-00000000.glb");
    fixture::RunResult r = extract({"--gltf", "m.tmd", "out"});
    EXPECT_EQ(r.status, 73) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR: Can't create out/m-00000000.glb\n")) << r.output;
    EXPECT_EQ(everything(dir), (Names{"m.tmd", "out/", "out/m-00000000.glb/", "out/m-00000000.tmd"}));
#if !defined(_WIN32)
    std::filesystem::remove_all(dir / "out");
    fixture::RunOptions options;
    options.fileSizeLimit = 1024;
    r = extract({"--gltf", "m.tmd", "out"}, options);
    EXPECT_EQ(r.status, 73) << r.output;
    EXPECT_TRUE(has(r.output, "\nERROR writing out/m-00000000.glb\n")) << r.output;
    EXPECT_EQ(everything(dir), (Names{"m.tmd", "out/", "out/m-00000000.tmd"}));
#endif
}

// A model found inside a larger file: its .glb is the model alone, each
// object a child of the root node.
TEST_F(ExtractGltf, AModelFoundInsideAFileIsWrittenAlone) {
    Bytes data(4096, 0);
    const Bytes model = fixture::found_model(1);
    std::copy(model.begin(), model.end(), data.begin() + 1024);
    fixture::write_file(dir / "d.bin", data);
    fixture::RunResult r = extract({"--gltf", "d.bin", "out"});
    EXPECT_EQ(r.status, 0) << r.output;
    const fixture::Glb read = fixture::read_glb(read_file(dir / "out" / "d-00000400.glb"));
    ASSERT_EQ(read.fault, "");
    EXPECT_EQ(member(member(read.json, "nodes").items.at(0), "name").text, "d-00000400");
    EXPECT_EQ(member(member(read.json, "nodes").items.at(0), "children").items.size(), member(read.json, "nodes").items.size() - 1);
}

}  // namespace
