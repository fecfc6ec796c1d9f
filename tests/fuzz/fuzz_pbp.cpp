// libFuzzer target: a PBP disc's index and blocks, and an ECM image's
// records, from arbitrary bytes. The first byte chooses. For a PBP, the
// next two give how many bytes of the index follow (from 0x4000 of the
// PSISOIMG, the rest zeros), the next 1020 its table of contents, and the
// rest lies from 0x100000 on as its blocks. Whatever they hold, the disc
// reads in bounded time to at most 37632 bytes a block the index can
// name, and no more than the blocks the file holds can give; an ECM
// image gives no more than its records can stand for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extract/unpack/unpack.h"
#include "platform/memory_stream.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz_pbp: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t psar = 0x40;
constexpr std::uint64_t limit = 64 << 20;

std::vector<std::uint8_t> pbp_file(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(psar + 0x100000, 0);
    const char head[] = "\0PBP\0\0\1\0";
    std::copy(head, head + 8, file.begin());
    for (std::size_t k = 0; k < 8; ++k) {
        file[8 + 4 * k] = static_cast<std::uint8_t>(k == 7 ? psar : 40);
    }
    const char magic[] = "PSISOIMG0000";
    std::copy(magic, magic + 12, file.begin() + psar);
    const std::size_t indexLength = size >= 2 ? static_cast<std::size_t>(data[0] | data[1] << 8) : 0;
    std::size_t at = std::min<std::size_t>(2, size);
    const std::size_t index = std::min(indexLength, size - at);
    std::copy(data + at, data + at + index, file.begin() + psar + 0x4000);
    at += index;
    const std::size_t toc = std::min<std::size_t>(1020, size - at);
    std::copy(data + at, data + at + toc, file.begin() + psar + 0x800);
    at += toc;
    file.insert(file.end(), data + at, data + size);
    return file;
}

void check_pbp(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file = pbp_file(data, size);
    std::FILE* in = kesparo::memory_stream(file.data(), file.size());
    require(in != nullptr, "a stream over the file");
    const kesparo::PbpLayout layout = kesparo::pbp_layout(in);
    require(layout.shape == kesparo::PbpShape::discs && layout.discs.size() == 1, "one disc");
    kesparo::PbpReading work{};
    kesparo::pbp_disc_start(work, in, layout.discs[0], limit);
    while (kesparo::pbp_disc_more(work, 1 << 20)) {
    }
    kesparo::Gunzipped out = kesparo::pbp_disc_finish(work);
    const std::uint64_t blocks = file.size() - (psar + 0x100000);
    require(out.length <= 37632ull * work.block, "no more than its blocks give");
    require(work.block <= (0x100000 - 0x4000) / 32, "no more blocks than the index holds");
    require(out.length == 0 || blocks > 0, "blocks only from bytes of the file");
    kesparo::close_gunzipped(out);
    std::fclose(in);
}

void check_ecm(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file = {'E', 'C', 'M', 0};
    file.insert(file.end(), data, data + size);
    std::FILE* in = kesparo::memory_stream(file.data(), file.size());
    require(in != nullptr, "a stream over the file");
    kesparo::Unecming work{};
    kesparo::unecm_start(work, in, limit);
    while (kesparo::unecm_more(work, 1 << 20)) {
    }
    kesparo::Gunzipped out = kesparo::unecm_finish(work);
    // A Form 2 record of 2328 bytes is the largest gain: 2336 from it, and
    // one byte of a record's head stands for at most one sector.
    require(out.length <= 2352ull * size, "no more than the records stand for");
    kesparo::close_gunzipped(out);
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        check_pbp(data + 1, size - 1);
    } else {
        check_ecm(data + 1, size - 1);
    }
    return 0;
}
