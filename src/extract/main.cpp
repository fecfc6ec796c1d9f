#include <cstdio>

#include "extract/extract.h"

int main(int argc, char** argv) {
    std::printf("kesparo-extract %s - TMD models inside disc images, packed files and executables\n", KESPARO_VERSION);
    if (argc != 2 && argc != 3) {
        std::printf("\nUsage:  kesparo-extract IMAGE [OUTDIR]\n\n"
                    "  Lists every TMD model inside IMAGE (a raw or cooked disc image, a packed\n"
                    "  file, an executable, a .tmd file) with kesparo's verdict on it. With OUTDIR,\n"
                    "  also writes each one there byte for byte as BASE-OFFSET.tmd.\n\n");
        return kesparo::statusExtractUsage;
    }
    int status = kesparo::extract_image(argv[1], argc == 3 ? argv[2] : nullptr);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return kesparo::statusCannotWrite;
    }
    return status;
}
