// libFuzzer target: kesparo-extract's scan on arbitrary bytes, read as they
// are or wrapped into raw 2352-byte or 2336-byte Mode 2 sectors (the first
// byte chooses), with the disc's file system read and every model placed.
// Every model found must lie inside the data, be found again where it
// starts, and no two may share a byte; a raw image finds the same models
// from the candidates noted when its sectors were first read as by reading
// all its data. The second bit of the first byte maps every header-like
// candidate as the console does, so that models saved from memory are
// reached too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extract/scan/scan.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz_scan: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> framed(const std::uint8_t* data, std::size_t size, int framing) {
    std::vector<std::uint8_t> out;
    const std::size_t sectorSize = framing == 1 ? 2352 : 2336;
    for (std::size_t at = 0, n = 0; at < size; at += 2048, ++n) {
        std::vector<std::uint8_t> sector(sectorSize, 0);
        std::size_t dataAt = 8;
        if (framing == 1) {
            for (int i = 1; i <= 10; ++i) {
                sector[static_cast<std::size_t>(i)] = 0xFF;
            }
            sector[15] = 2;
            dataAt = 24;
        }
        // Every fourth sector is Form 2: its bytes are never data.
        const std::uint8_t submode = n % 4 == 3 ? 0x20 : 0x08;
        sector[dataAt - 8 + 2] = submode;
        sector[dataAt - 4 + 2] = submode;
        for (std::size_t i = 0; i < 2048 && at + i < size; ++i) {
            sector[dataAt + i] = data[at + i];
        }
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

// Maps every header-like candidate (41 00 00 00, flags 0) as the console
// does when it loads a file: flags 1, and its objects' block fields made
// addresses by adding where its table would stand in main RAM.
void map_candidates(std::vector<std::uint8_t>& bytes) {
    auto u32 = [&bytes](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    for (std::size_t at = 0; at + 12 <= bytes.size(); ++at) {
        if (u32(at) != 0x41 || u32(at + 4) != 0 || u32(at + 8) == 0 || u32(at + 8) > 64) {
            continue;
        }
        const std::uint32_t table = 0x80010000u + static_cast<std::uint32_t>(at % 0x10000);
        bytes[at + 4] = 1;
        for (std::size_t field = at + 12; field + 4 <= std::min(bytes.size(), at + 12 + 28 * u32(at + 8)); field += 4) {
            if ((field - at - 12) % 28 % 8 == 0 && (field - at - 12) % 28 < 24) {
                const std::uint32_t value = u32(field) + table;
                for (int i = 0; i < 4; ++i) {
                    bytes[field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
                }
            }
        }
    }
}

// The input's bytes in a temporary file, as the scan reads an image.
std::FILE* file_of(const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::tmpfile();
    require(file != nullptr, "tmpfile");
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fflush(file);
    return file;
}

// One model found: within the data, found again from its header, carved
// relocated, and placed in the input and in its disc file.
void check_found(kesparo::Image& image, const kesparo::FileSystem& fileSystem, kesparo::DataView& view,
                 const kesparo::Model& model, std::uint64_t from, std::size_t inputSize) {
    require(model.start >= from && model.start < model.end && model.end <= image.dataLength, "model extent");
    require(kesparo::check_model(view, model.start).end == model.end, "model found again");
    // A model saved from memory is carved relocated: flags 0, and its
    // table's address in main RAM.
    std::uint8_t header[8];
    require(kesparo::copy_model_bytes(view, model, model.start, header, 8) == 8 && header[4] == 0, "relocated");
    require(!model.mapped || model.tableAddress >= 0x80000000u, "table in RAM");
    kesparo::Place place = kesparo::place_of(image, fileSystem, model.start);
    require(place.rawOffset < inputSize, "raw offset");
    require(place.file == nullptr || place.fileOffset < place.file->offsetInFile + place.file->size + 2048,
            "offset in its file");
}

// With the candidates noted while the sectors were read set aside, reading
// all the data finds the same models.
void check_without_candidates(kesparo::Image& image, kesparo::DataView& view, const std::vector<std::uint64_t>& ends) {
    image.candidates.complete = false;
    kesparo::start_view(view, image);
    std::vector<std::uint64_t> again;
    for (std::uint64_t at = 0; again.size() < ends.size() + 1;) {
        kesparo::Model model = kesparo::find_model(view, at);
        if (!model.found) {
            break;
        }
        again.push_back(model.end);
        at = model.end;
    }
    require(again == ends, "the noted candidates find what reading all the data finds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int framing = data[0] % 3;
    std::vector<std::uint8_t> plain(data + 1, data + size);
    if (data[0] / 3 % 2 == 1) {
        map_candidates(plain);
    }
    std::vector<std::uint8_t> bytes = framing == 0 ? plain : framed(plain.data(), plain.size(), framing);
    std::FILE* file = file_of(bytes);
    kesparo::Image image = kesparo::open_image(file, static_cast<std::int64_t>(bytes.size()));
    kesparo::FileSystem fileSystem = kesparo::read_file_system(image);
    kesparo::DataView view{};
    kesparo::start_view(view, image);
    std::uint64_t from = 0;
    std::vector<std::uint64_t> ends;
    for (int found = 0; found < 1000; ++found) {
        kesparo::Model model = kesparo::find_model(view, from);
        if (!model.found) {
            break;
        }
        check_found(image, fileSystem, view, model, from, bytes.size());
        from = model.end;
        ends.push_back(model.end);
    }
    if (image.candidates.complete) {
        check_without_candidates(image, view, ends);
    }
    std::fclose(file);
    return 0;
}
