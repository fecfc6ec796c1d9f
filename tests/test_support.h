// Test helpers: TMD models built in memory, streams over bytes, scratch
// folders, and a way to run the real program and collect what it leaves.
#ifndef KESPARO_TESTS_TEST_SUPPORT_H
#define KESPARO_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Names a parameterised case after the `name` field of its parameter.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

void put_u16le(Bytes& bytes, std::uint32_t value);
void put_u32le(Bytes& bytes, std::uint32_t value);
void put_u16be(Bytes& bytes, std::uint32_t value);
void put_u32be(Bytes& bytes, std::uint32_t value);
void put_text(Bytes& bytes, const char* text);

struct Object {
    std::vector<std::array<std::int16_t, 3>> vertices;
    Bytes primitives;              // packets back to back
    std::uint32_t primitiveCount;  // as stored in the entry
    std::int32_t scaleExponent;
    int blocksOf = -1;  // from 0: an earlier object whose vertex and primitive blocks this one names
};

// A TMD file: header (id 0x41, flags 0), the object table, then each object's
// vertex block and primitive block in turn (none for an object that names
// another's blocks).
Bytes make_tmd(const std::vector<Object>& objects);

// Packets in their plainest layouts (flag 0).
Bytes triangle_packet(std::uint16_t a, std::uint16_t b, std::uint16_t c);       // mode 0x20, 16 bytes
Bytes quad_packet(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);  // mode 0x28, 20 bytes
Bytes line_packet(std::uint16_t a, std::uint16_t b);                           // mode 0x40, 14 bytes
Bytes sprite_packet();                                                         // mode 0x64, 4 bytes
Bytes join(const std::vector<Bytes>& parts);

// One packet layout of the kind real files follow: flag and mode, the
// inLength it has, and where its vertex indices stand.
struct LengthLayoutCase {
    const char* name;
    std::uint8_t flag;
    std::uint8_t mode;
    std::uint8_t words;
    std::uint32_t corners;       // vertex indices the packet holds (1 for a sprite)
    std::uint32_t vertexAt[4];
};

// Every polygon layout, both lines and both sprites.
const std::vector<LengthLayoutCase>& every_length_layout();

// A packet in that layout naming these vertices (in stored order), its
// other bytes filled with a pattern.
Bytes length_packet(const LengthLayoutCase& layout, std::array<std::uint16_t, 4> vertices);

// Three points and a triangle, scale 1: a 90-byte object file.
Object small_object();

// A temporary stream holding the bytes, positioned at the start.
std::FILE* stream_of(const Bytes& bytes);
Bytes read_stream(std::FILE* stream);

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// A fresh, empty folder under the system's temporary folder.
std::filesystem::path make_scratch_dir();
// Every regular file under the folder, as paths relative to it, sorted.
std::vector<std::string> list_files(const std::filesystem::path& dir);
// Every file and folder under the folder, as paths relative to it, a
// folder's ending in "/", sorted: what a run leaves, folders and all.
std::vector<std::string> everything(const std::filesystem::path& dir);

// The program's console texts, for building expected output.
inline const std::string banner = "KESPARO " KESPARO_VERSION " - PlayStation TMD to LightWave LWOB converter\n";
inline const std::string usage =
    "Syntax:  KESPARO TMDFILE LWO_PREFIX\n\n"
    "     TMDFILE = Name of PSX TMD file\n"
    "  LWO_PREFIX = LWOb file name prefix. (# and .LWO will be added)\n\n";

inline std::string count_line(const std::string& tmdName, unsigned long count) {
    return "\n" + tmdName + " contains " + std::to_string(count) + " objects...\n\n";
}

// The decoding line and the four report lines of one object.
inline std::string object_report(unsigned number, unsigned vertices, unsigned primitives, const char* scale) {
    return "\nDecoding object number " + std::to_string(number) + "\n\nObject #" + std::to_string(number) +
           ":\n\n     # Verticies: " + std::to_string(vertices) + "\n     # Primitives: " +
           std::to_string(primitives) + "\n       scale : " + scale + "\n";
}

// A report with every line that continues the one before (indented by
// two spaces exactly) joined to it, so that a test can look for a line
// whatever the width it was broken at.
inline std::string unwrapped(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 3, "\n  ") == 0 && (at + 3 >= text.size() || text[at + 3] != ' ')) {
            out += ' ';
            at += 2;
            continue;
        }
        out += text[at];
    }
    return out;
}

struct RunResult {
    int status;             // the exit code: 0 to 255 as a POSIX shell sees it; on Windows as returned
    std::string output;     // standard output, with Windows line ends made "\n"
    std::string rawOutput;  // standard output as it came
    std::string errors;     // standard error
};

// The status of a complete run whose staging file could not be deleted.
#if defined(_WIN32)
inline constexpr int deleteFailedStatus = -1;
#else
inline constexpr int deleteFailedStatus = 255;
#endif

// A path of the build machine as the test program can open it.
std::string host_path(const char* path);

struct RunOptions {
    // Above 0: caps the size of every file the program writes (as `ulimit -f`
    // does, with SIGXFSZ ignored, so a write past it fails with EFBIG). POSIX only.
    long fileSizeLimit = 0;
    // Run as a user without special rights (nobody, when the tests run as
    // root), so that file permissions bind. The program and the folder are
    // reached before the rights are dropped, so a private TMPDIR above the
    // folder does not shut the user out; where that user cannot write in
    // TMPDIR, its scratch files go in the folder. POSIX only.
    bool unprivileged = false;
    // Called once the program has started, with a way to kill it at once.
    std::function<void(std::function<void()> kill)> started;
    // Called with everything printed so far, each time more arrives.
    std::function<void(const std::string& output)> printed;
    // Another program than kesparo (a build path).
    std::string program;
    // Standard output goes to this file instead of being collected. POSIX only.
    std::string standardOutput;
};

// Runs the kesparo program with the given arguments in the folder `dir`.
RunResult run_program(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

}  // namespace fixture

#endif
