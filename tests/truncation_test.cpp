// A model cut at every length from 0 to its full size: the run never
// crashes, ends with the header statuses, 6 or 9 (0 only when nothing is
// missing), and every object file it leaves is the one the whole file gives.
#include <gtest/gtest.h>

#include <map>

#include "driver/driver.h"
#include "scratch_dir.h"
#include "test_support.h"

using fixture::Bytes;

namespace {

int run_in_process(const char* tmdName) {
    std::string program = "kesparo";
    std::string tmd = tmdName;
    std::string prefix = "cut";
    char* argv[] = {program.data(), tmd.data(), prefix.data(), nullptr};
    testing::internal::CaptureStdout();
    int status = kesparo::run_kesparo(3, argv);
    testing::internal::GetCapturedStdout();
    return status;
}

std::map<std::string, Bytes> take_object_files() {
    std::map<std::string, Bytes> files;
    for (const std::string& name : fixture::list_files(".")) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".lwo") {
            files[name] = fixture::read_file(name);
            std::filesystem::remove(name);
        }
    }
    return files;
}

class CutModel : public InScratchDir {};

TEST_F(CutModel, EveryLength) {
    using fixture::join;
    fixture::Object first{{{100, 200, 300}, {-5, -6, -7}, {0, 0, 0}, {32767, -32768, 1}},
                          join({fixture::quad_packet(0, 1, 2, 3), fixture::sprite_packet(), fixture::line_packet(3, 1),
                                fixture::triangle_packet(2, 1, 0)}),
                          4,
                          -3};
    fixture::Object second{{{1, 1, 1}}, join({Bytes{0, 0, 0x01, 0x20, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 7, 7}}), 1, 4};
    fixture::Object third{{}, {}, 0, 0};
    Bytes whole = fixture::make_tmd({first, second, third});

    fixture::write_file("whole.tmd", whole);
    ASSERT_EQ(run_in_process("whole.tmd"), 0);
    std::map<std::string, Bytes> complete = take_object_files();
    ASSERT_EQ(complete.size(), 3u);

    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut at " << length << " of " << whole.size());
        fixture::write_file("cut.tmd", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        int status = run_in_process("cut.tmd");
        EXPECT_TRUE(status == 2 || status == 3 || status == 4 || status == 6 || status == 9) << "status " << status;
        std::map<std::string, Bytes> left = take_object_files();
        // Only whole objects, numbered from 1 without a gap, and each as the
        // whole file gives it.
        std::size_t number = 1;
        for (const auto& [name, bytes] : left) {
            char expectedName[16];
            std::snprintf(expectedName, sizeof expectedName, "cut%03zu.lwo", number++);
            EXPECT_EQ(name, expectedName);
            EXPECT_EQ(bytes, complete[name]);
        }
        std::filesystem::remove("temp.quorvex");
    }
}

// Where in the one packet the file ends decides the status: inside its
// four header bytes the mode read is no layout (6, as 0xE8 is), inside its
// body the file is cut short (9).
struct PacketCutCase {
    const char* name;
    std::size_t intoPacket;  // bytes of the packet left
    int status;
};

class CutPacket : public InScratchDir, public testing::WithParamInterface<PacketCutCase> {};

TEST_P(CutPacket, InItsHeaderIs6AndInItsBody9) {
    const fixture::Object object = fixture::small_object();
    const Bytes whole = fixture::make_tmd({object});
    const std::size_t packetAt = whole.size() - object.primitives.size();
    fixture::write_file("cut.tmd", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(packetAt +
                                                                                                 GetParam().intoPacket)));
    EXPECT_EQ(run_in_process("cut.tmd"), GetParam().status);
    take_object_files();
    std::filesystem::remove("temp.quorvex");
}

INSTANTIATE_TEST_SUITE_P(Cases, CutPacket,
                         testing::Values(PacketCutCase{"OneHeaderByte", 1, 6}, PacketCutCase{"ThreeHeaderBytes", 3, 6},
                                         PacketCutCase{"TheHeaderWhole", 4, 9}, PacketCutCase{"HalfTheBody", 10, 9},
                                         PacketCutCase{"AllButOneByte", 15, 9}),
                         fixture::CaseName());

}  // namespace
