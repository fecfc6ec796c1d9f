#include <cstdio>

#include "inspect/inspect.h"

int main(int argc, char** argv) {
    std::printf("kesparo-inspect %s - what a PlayStation TMD file holds\n", KESPARO_VERSION);
    if (argc != 2 && argc != 3) {
        std::printf("\nUsage:  kesparo-inspect TMDFILE [SVGFILE]\n\n"
                    "  Reports every object of TMDFILE as kesparo reads it, and whether and where\n"
                    "  kesparo would stop; exits with the status kesparo would end with.\n"
                    "  SVGFILE, when given, receives a picture of every object it converts.\n\n");
        return kesparo::statusInspectUsage;
    }
    int status = kesparo::inspect_tmd(argv[1], argc == 3 ? argv[2] : nullptr);
    std::fflush(stdout);
    return status;
}
