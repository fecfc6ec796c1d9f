// kesparo-extract's command line. Every argument that starts with "-" is an
// option, wherever it stands, until "--"; an unknown one is a usage error,
// so that a mistyped option never becomes a folder name.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract/run.h"
#include "platform/standard_output.h"

namespace {

const char* const usageText =
    "\nUsage:  kesparo-extract [OPTIONS] INPUT [OUTDIR]\n"
    "        kesparo-extract [OPTIONS] -o OUTDIR INPUT...\n\n"
    "  Lists every TMD model inside INPUT (a raw or cooked disc image, a packed\n"
    "  file, an executable, a .tmd file, or a folder of them, walked whole) with\n"
    "  kesparo's verdict on it. With OUTDIR, also writes each one there byte for\n"
    "  byte as BASE-OFFSET.tmd.\n"
    "  -o, --out OUTDIR  write the models of every INPUT to OUTDIR\n"
    "  --convertible     write a geometry-only copy that kesparo converts whole\n"
    "                    instead (BASE-OFFSET.convertible.tmd)\n"
    "  --lwo             convert each file written with kesparo, into OUTDIR\n"
    "  --gallery         write OUTDIR/index.html, a page showing every model\n"
    "  --json            JSON Lines on standard output instead of the report\n"
    "  -h, --help        show this text\n"
    "  --version         show the version\n"
    "  --                every later argument is an INPUT or OUTDIR\n\n";

struct Arguments {
    kesparo::ExtractOptions options;
    bool json;
    std::vector<std::string> names;
    bool writing;        // an OUTDIR was given
    std::string outDir;
    bool help;
    bool version;
    std::string error;  // why the arguments are wrong; empty when they are right
};

// Takes one option; false when it is not one.
bool take_option(Arguments& arguments, int argc, char** argv, int& i) {
    const std::string option = argv[i];
    if (option == "--convertible") {
        arguments.options.convertible = true;
    } else if (option == "--lwo") {
        arguments.options.lwo = true;
    } else if (option == "--gallery") {
        arguments.options.gallery = true;
    } else if (option == "--json") {
        arguments.json = true;
    } else if (option == "-h" || option == "--help") {
        arguments.help = true;
    } else if (option == "--version") {
        arguments.version = true;
    } else if ((option == "-o" || option == "--out") && i + 1 < argc) {
        arguments.writing = true;
        arguments.outDir = argv[++i];
    } else if (option.rfind("--out=", 0) == 0) {
        arguments.writing = true;
        arguments.outDir = option.substr(6);
    } else {
        return false;
    }
    return true;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments{};
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (!options || argv[i][0] != '-') {
            arguments.names.push_back(argv[i]);
        } else if (!take_option(arguments, argc, argv, i) && arguments.error.empty()) {
            arguments.error = std::string(argv[i]) == "-o" || std::string(argv[i]) == "--out"
                                  ? std::string(argv[i]) + " needs the output folder after it"
                                  : "unknown option " + std::string(argv[i]);
        }
    }
    return arguments;
}

// What is wrong with a complete set of arguments; empty when nothing is.
std::string check_arguments(Arguments& arguments) {
    if (!arguments.error.empty()) {
        return arguments.error;
    }
    // INPUT OUTDIR, as the program has always taken them.
    if (!arguments.writing && arguments.names.size() == 2) {
        arguments.writing = true;
        arguments.outDir = arguments.names[1];
        arguments.names.pop_back();
    }
    if (arguments.names.empty()) {
        return "no INPUT";
    }
    if (!arguments.writing && arguments.names.size() > 1) {
        return "more than two arguments need -o OUTDIR";
    }
    if (arguments.writing && arguments.outDir.empty()) {
        return "the name of OUTDIR is empty";
    }
    for (const std::string& name : arguments.names) {
        if (name.empty()) {
            return "the name of an INPUT is empty";
        }
    }
    if (arguments.options.lwo && !arguments.writing) {
        return "--lwo needs OUTDIR";
    }
    if (arguments.options.gallery && !arguments.writing) {
        return "--gallery needs OUTDIR";
    }
    return "";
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
    Arguments arguments = parse_arguments(argc, argv);
    if (arguments.version) {
        std::printf("kesparo-extract %s\n", KESPARO_VERSION);
        return std::fflush(stdout) == 0 ? 0 : kesparo::statusReportLost;
    }
    // With --json, standard output carries JSON Lines alone: no banner, and
    // every other text goes to standard error.
    if (!arguments.json || arguments.help) {
        std::printf("kesparo-extract %s - TMD models in disc images, packed files, executables\n", KESPARO_VERSION);
    }
    if (arguments.help) {
        std::printf("%s", usageText);
        return std::fflush(stdout) == 0 ? 0 : kesparo::statusReportLost;
    }
    if (std::string wrong = check_arguments(arguments); !wrong.empty()) {
        const int status = kesparo::print_failure(kesparo::ExtractMessage::usage, wrong.c_str());
        std::printf("%s", usageText);
        std::fflush(stdout);
        return status;
    }
    if (arguments.json && (arguments.options.json = kesparo::take_standard_output()) == nullptr) {
        return kesparo::statusReportLost;
    }
    int status = kesparo::extract_run(arguments.names, arguments.writing ? arguments.outDir.c_str() : nullptr,
                                      arguments.options);
    // A report that never reached its reader is a failed run, even when
    // every file was written; there is nowhere left to say so.
    std::FILE* report = arguments.json ? arguments.options.json : stdout;
    bool printed = std::fflush(report) == 0 && std::ferror(report) == 0;
    if (!printed && (status == kesparo::statusFound || status == kesparo::statusNoneFound)) {
        return kesparo::statusReportLost;
    }
    return status;
}
