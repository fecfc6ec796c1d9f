// libFuzzer target: the whole conversion, exactly as the program runs it, on
// arbitrary bytes. Each input is written to a file, converted in a private
// working folder, and every object file it leaves is checked for a
// consistent LWOB layout and for the size bound before it is removed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/driver.h"

namespace {

std::uint32_t u32be(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

void require(bool holds, const char* what, const std::string& name) {
    if (!holds) {
        std::fprintf(stderr, "kesparo_fuzz: %s: %s\n", name.c_str(), what);
        std::abort();
    }
}

// FORM size, the PNTS and POLS sizes and every polygon record must agree
// with the file's length.
void check_object_file(const std::string& name, std::size_t inputSize) {
    std::ifstream in(name, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    require(b.size() >= 44, "shorter than an empty object", name);
    require(b.size() <= 44 + inputSize * 5 / 2, "larger than the bound for its input", name);
    require(u32be(b, 4) == b.size() - 8, "FORM size", name);
    std::size_t points = u32be(b, 32);
    require(points % 12 == 0 && 44 + points <= b.size(), "PNTS size", name);
    require(u32be(b, 36 + points) == 0x504F4C53u, "POLS id", name);
    std::size_t polsSize = u32be(b, 40 + points);
    require(44 + points + polsSize == b.size(), "POLS size", name);
    for (std::size_t at = 44 + points; at < b.size();) {
        std::size_t corners = (std::size_t{b[at]} << 8) | b[at + 1];
        require(corners >= 2 && corners <= 4 && at + 2 * corners + 4 <= b.size(), "polygon record", name);
        at += 2 + 2 * corners;
        require(b[at] == 0 && b[at + 1] == 1, "surface index", name);
        at += 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    std::filesystem::path dir = base / ("kesparo-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // The console report is noise here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out("input.tmd", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string program = "kesparo";
    std::string input = "input.tmd";
    std::string prefix = "o";
    char* argv[] = {program.data(), input.data(), prefix.data(), nullptr};
    int status = kesparo::run_kesparo(3, argv);
    require(status == 0 || status == 2 || status == 3 || status == 4 || status == 6 || status == 9,
            "unexpected exit status", std::to_string(status));
    require(status != 0 || !std::filesystem::exists("temp.quorvex"), "staging file left after success", "temp.quorvex");
    for (unsigned number = 1;; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "o%03u.lwo", number);
        if (!std::filesystem::exists(name)) {
            break;
        }
        check_object_file(name, size);
        std::filesystem::remove(name);
    }
    std::filesystem::remove("temp.quorvex");
    return 0;
}
