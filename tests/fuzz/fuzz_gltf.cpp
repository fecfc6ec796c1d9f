// libFuzzer target: the glTF writer on arbitrary bytes. Each input is
// written as a .glb, and the file is checked for the layout every glTF
// reader relies on: the 12-byte header, whose length is the file's, a
// JSON chunk padded with spaces to a whole word, and a binary chunk that
// ends the file. Video memory is placed from a fixed pattern over all but
// its last 64 lines, so that most pages and CLUTs a model names are
// covered and their images written, and those naming the rest are not.
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "gltf/gltf.h"
#include "platform/memory_stream.h"
#include "text/text.h"

namespace {

std::uint32_t u32le(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz_gltf: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> read_back(std::FILE* out) {
    std::vector<std::uint8_t> bytes;
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

void check_glb(const std::vector<std::uint8_t>& b) {
    require(b.size() >= 28 && b.size() % 4 == 0, "shorter than a header and a chunk, or not whole words");
    require(u32le(b, 0) == 0x46546C67u && u32le(b, 4) == 2, "magic or version");
    require(u32le(b, 8) == b.size(), "header length");
    const std::size_t json = u32le(b, 12);
    require(u32le(b, 16) == 0x4E4F534Au && json % 4 == 0 && 20 + json <= b.size(), "JSON chunk");
    require(b[20] == '{', "JSON opens an object");
    const std::string text(b.begin() + 20, b.begin() + 20 + static_cast<std::ptrdiff_t>(json));
    require(kesparo::valid_utf8(text, "?") == text, "JSON is UTF-8");
    const std::size_t at = 20 + json;
    if (at < b.size()) {
        require(at + 8 <= b.size() && u32le(b, at + 4) == 0x004E4942u, "BIN chunk");
        require(at + 8 + u32le(b, at) == b.size(), "BIN chunk length");
    }
}

// Every word a mix of its place, some of them 0x0000 (transparent).
kesparo::VideoMemory pattern_memory() {
    kesparo::VideoMemory memory = kesparo::empty_video_memory();
    std::vector<std::uint8_t> line(2 * kesparo::vramWidth);
    for (std::uint32_t y = 0; y + 64 < kesparo::vramHeight; ++y) {
        for (std::uint32_t x = 0; x < kesparo::vramWidth; ++x) {
            const std::uint32_t word = (x * 2654435761u + y * 40503u) >> 7;
            line[2 * x] = static_cast<std::uint8_t>(x % 7 == 0 ? 0 : word & 0xFF);
            line[2 * x + 1] = static_cast<std::uint8_t>(x % 7 == 0 ? 0 : (word >> 8) & 0xFF);
        }
        kesparo::place_words(memory, 0, y, line.data(), kesparo::vramWidth);
    }
    return memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* tmd = kesparo::memory_stream(data, size);
    std::FILE* out = std::tmpfile();
    if (tmd == nullptr || out == nullptr) {
        if (tmd != nullptr) {
            std::fclose(tmd);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        return 0;
    }
    static const kesparo::VideoMemory memory = pattern_memory();
    const kesparo::GltfFault fault = kesparo::write_gltf(tmd, kesparo::GltfOptions{"fuzz", 1.0, &memory}, out);
    std::fflush(out);
    const std::vector<std::uint8_t> bytes = read_back(out);
    if (fault == kesparo::GltfFault::none) {
        check_glb(bytes);
    } else {
        require(fault != kesparo::GltfFault::modelChanged, "the two walks of one model in memory differ");
        require(fault == kesparo::GltfFault::writeFailed || bytes.empty(), "a refused model left bytes");
    }
    std::fclose(tmd);
    std::fclose(out);
    return 0;
}
