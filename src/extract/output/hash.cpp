// A model's content hash: the same model found in many places (a boot logo
// on every disc of a folder) has the same one.
#include "extract/output/output.h"

#include <algorithm>

namespace kesparo {

std::uint64_t model_hash(DataView& view, const Model& model) {
    // 64-bit FNV-1a: its offset basis and prime.
    std::uint64_t hash = 0xCBF29CE484222325u;
    constexpr std::uint64_t prime = 0x100000001B3u;
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = model.start; at < model.end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, model.end - at));
        const std::size_t got = copy_model_bytes(view, model, at, buffer, want);
        for (std::size_t i = 0; i < got; ++i) {
            hash = (hash ^ buffer[i]) * prime;
        }
        if (got != want) {
            break;  // the data ended; the hash covers what it held
        }
        at += got;
    }
    return hash;
}

}  // namespace kesparo
