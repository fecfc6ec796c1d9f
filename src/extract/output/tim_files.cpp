// A TIM image's files: its bytes carved as they lie in the data, and its
// picture decoded into a PNG, both written under a temporary name in the
// output folder and renamed, as a model's file is.
#include "extract/output/output.h"
#include "png/png.h"

#include <algorithm>

namespace kesparo {

namespace {

// The TIM's bytes from the data into a stream, 64 KB at a time.
bool copy_tim(DataView& view, const Tim& tim, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = tim.start; at < tim.end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, tim.end - at));
        if (copy_data(view, at, buffer, want) != want || std::fwrite(buffer, 1, want, to) != want) {
            return false;
        }
        at += want;
    }
    return std::fflush(to) == 0 && std::ferror(to) == 0;
}

// What `write` makes of the TIM, into OUTDIR/NAME by way of a temporary file.
WriteResult write_tim_file(const Folder& folder, const std::string& outDir, DataView& view, const Tim& tim,
                           const std::string& name, FileIdentity protect, bool picture) {
    const std::string shown = outDir + "/" + name;
    SafeFile file = begin_safe_file(folder, shown.c_str(), protect);
    if (file.fault != WriteFault::none) {
        return WriteResult{file.fault, {}, {}};
    }
    const bool written = picture ? write_tim_picture(view, tim, file.stream) : copy_tim(view, tim, file.stream);
    return end_safe_file(folder, file, shown.c_str(), written);
}

}  // namespace

WriteResult write_tim(const Folder& folder, const std::string& outDir, DataView& view, const Tim& tim,
                      const std::string& name, FileIdentity protect) {
    return write_tim_file(folder, outDir, view, tim, name, protect, false);
}

WriteResult write_tim_png(const Folder& folder, const std::string& outDir, DataView& view, const Tim& tim,
                          const std::string& name, FileIdentity protect) {
    return write_tim_file(folder, outDir, view, tim, name, protect, true);
}

bool write_tim_picture(DataView& view, const Tim& tim, std::FILE* out) {
    const std::uint32_t mode = tim_mode(tim.flags);
    const std::uint32_t width = tim_pixel_width(mode, tim.image.width);
    // The first CLUT row: 16 colours for 4-bit, 256 for 8-bit.
    std::uint8_t clut[2 * 256] = {};
    const std::size_t clutBytes = mode == 0 ? 32 : mode == 1 ? 512 : 0;
    if (clutBytes > 0 && copy_data(view, tim.clutAt, clut, clutBytes) != clutBytes) {
        return false;
    }
    const std::size_t rowBytes = 2 * static_cast<std::size_t>(tim.image.width);
    std::vector<std::uint8_t> row(rowBytes);
    std::vector<std::uint8_t> rgba(4 * static_cast<std::size_t>(width));
    PngWriter png{};
    bool written = png_begin(png, out, width, tim.image.height);
    for (std::uint32_t y = 0; written && y < tim.image.height; ++y) {
        written = copy_data(view, tim.imageAt + y * static_cast<std::uint64_t>(rowBytes), row.data(), rowBytes) ==
                  rowBytes;
        if (written) {
            decode_tim_row(mode, row.data(), width, clut, rgba.data());
            written = png_row(png, rgba.data());
        }
    }
    if (!written) {
        png_abandon(png);
        return false;
    }
    return png_end(png) && std::fflush(out) == 0 && std::ferror(out) == 0;
}

std::uint64_t tim_hash(DataView& view, const Tim& tim) {
    std::uint64_t hash = 0xCBF29CE484222325u;  // 64-bit FNV-1a, as model_hash()
    constexpr std::uint64_t prime = 0x100000001B3u;
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = tim.start; at < tim.end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, tim.end - at));
        const std::size_t got = copy_data(view, at, buffer, want);
        for (std::size_t i = 0; i < got; ++i) {
            hash = (hash ^ buffer[i]) * prime;
        }
        if (got != want) {
            break;
        }
        at += got;
    }
    return hash;
}

}  // namespace kesparo
