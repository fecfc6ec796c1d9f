#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"

namespace {

void print_usage() {
    std::printf("%s", kesparo::inspect_message(kesparo::InspectMessage::usage).text);
}

int usage() {
    return kesparo::print_failure(kesparo::InspectMessage::usage);
}

// --help and --version answer whatever else the command line holds, as
// they do for most programs; false for neither.
bool asked_about(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kesparo-inspect %s\n", KESPARO_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("kesparo-inspect %s - what a PlayStation TMD file holds\n", KESPARO_VERSION);
            print_usage();
            return true;
        }
    }
    return false;
}

int inspect(int argc, char** argv) {
    if (asked_about(argc, argv)) {
        return 0;
    }
    std::printf("kesparo-inspect %s - what a PlayStation TMD file holds\n", KESPARO_VERSION);
    kesparo::PictureOptions options{'y', false};
    const char* names[2] = {nullptr, nullptr};
    int named = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--same-scale") == 0) {
            options.sameScale = true;
        } else if (std::strcmp(argv[i], "--up") == 0 && i + 1 < argc && std::strlen(argv[i + 1]) == 1 &&
                   std::strchr("xyz", argv[i + 1][0]) != nullptr) {
            options.up = argv[++i][0];
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage();
        } else if (named < 2) {
            names[named++] = argv[i];
        } else {
            return usage();
        }
    }
    if (named == 0) {
        return usage();
    }
    return kesparo::inspect_tmd(names[0], names[1], options);
}

}  // namespace

#if defined(_WIN32)
// Windows gives the command line in UTF-16: every argument goes on as
// UTF-8, as every name in the program is.
int wmain(int argc, wchar_t** wideArgv) {
    kesparo::Utf8Arguments utf8 = kesparo::utf8_arguments(argc, wideArgv);
    char** argv = utf8.pointers.data();
#else
int main(int argc, char** argv) {
#endif
    kesparo::prepare_process();
    int status = inspect(argc, argv);
    // The report is what the user asked for: one that did not reach
    // standard output (a full disk, a closed descriptor) is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return kesparo::statusInspectReportLost;
    }
    return status;
}
