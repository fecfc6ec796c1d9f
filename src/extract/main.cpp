#include <cstdio>
#include <cstring>

#include "extract/extract.h"

namespace {

int usage() {
    std::printf("\nUsage:  kesparo-extract [--convertible] [--lwo] IMAGE [OUTDIR]\n\n"
                "  Lists every TMD model inside IMAGE (a raw or cooked disc image, a packed\n"
                "  file, an executable, a .tmd file) with kesparo's verdict on it. With OUTDIR,\n"
                "  also writes each one there byte for byte as BASE-OFFSET.tmd.\n"
                "  --convertible  write a geometry-only copy that kesparo converts whole\n"
                "                 instead (BASE-OFFSET.convertible.tmd)\n"
                "  --lwo          convert each file written with kesparo, into OUTDIR (needs it)\n\n");
    return kesparo::statusExtractUsage;
}

}  // namespace

int main(int argc, char** argv) {
    kesparo::prepare_process();
    std::printf("kesparo-extract %s - TMD models inside disc images, packed files and executables\n", KESPARO_VERSION);
    kesparo::ExtractOptions options{};
    const char* names[2] = {nullptr, nullptr};
    int named = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--convertible") == 0) {
            options.convertible = true;
        } else if (std::strcmp(argv[i], "--lwo") == 0) {
            options.lwo = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-' && named == 0) {
            return usage();
        } else if (named < 2) {
            names[named++] = argv[i];
        } else {
            return usage();
        }
    }
    if (named == 0 || (options.lwo && named < 2)) {
        return usage();
    }
    int status = kesparo::extract_image(names[0], names[1], options);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return kesparo::statusCannotWrite;
    }
    return status;
}
