// kesparo-extract's command line. Every argument that starts with "-" is an
// option, wherever it stands, until "--"; an unknown one is a usage error,
// so that a mistyped option never becomes a folder name.
#include <algorithm>
#include <charconv>
#include <cmath>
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
    "  Lists every TMD model inside INPUT with kesparo's verdict on it. INPUT is\n"
    "  a raw or cooked disc image, a CUE sheet (its BIN files are read), a CHD CD\n"
    "  image, a PBP, ECM, zstd or gzip file (unpacked as it is read), a RAM dump\n"
    "  or emulator save state (RetroArch's RZIP too), a packed file, an\n"
    "  executable, a .tmd file, or a folder of any of them, walked whole.\n"
    "  With OUTDIR, also writes each model there byte for byte as BASE-OFFSET.tmd.\n"
    "  TIM images are listed too, and written as BASE-OFFSET.tim and .png.\n"
    "  -o, --out OUTDIR  write the models of every INPUT to OUTDIR\n"
    "  --convertible     write a geometry-only copy that kesparo converts whole\n"
    "                    instead (BASE-OFFSET.convertible.tmd)\n"
    "  --lwo             convert each file written with kesparo, into OUTDIR\n"
    "  --gltf            write each model as a glTF 2.0 file too (BASE-OFFSET.glb),\n"
    "                    every object in place, in metres, with its colours\n"
    "  --scale F         multiply every position of the .glb files by F\n"
    "  --gallery         write OUTDIR/index.html, a page showing every model\n"
    "  --up x|y|z        the gallery pictures' vertical axis (default y)\n"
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
    std::string unknown;  // an unknown option close to a known one, and that one
    std::string nearest;
    bool scaled;        // --scale was given
};

// The number --scale takes: a finite decimal above 0, read without the
// locale; 0 when the text is not one.
double scale_number(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    return read.ec == std::errc() && read.ptr == end && std::isfinite(value) && value > 0 ? value : 0;
}

// Takes --scale F or --scale=F; false when the option is not --scale.
bool take_scale(Arguments& arguments, int argc, char** argv, int& i) {
    const std::string option = argv[i];
    std::string number;
    if (option == "--scale" && i + 1 < argc) {
        number = argv[++i];
    } else if (option.rfind("--scale=", 0) == 0) {
        number = option.substr(8);
    } else {
        return false;
    }
    arguments.scaled = true;
    arguments.options.scale = scale_number(number);
    if (arguments.options.scale == 0 && arguments.error.empty()) {
        arguments.error = "--scale needs a number above 0, not \"" + number + "\"";
    }
    return true;
}

// The edits (a character added, dropped or changed) that make one text the other.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The long option an unknown one was most likely meant as (what comes
// before "=" compared), or empty when none is within two edits of it.
std::string nearest_option(const std::string& option) {
    const std::string name = option.substr(0, option.find('='));
    std::string nearest;
    std::size_t best = 3;
    for (const char* known : {"--out", "--convertible", "--lwo", "--gltf", "--scale", "--gallery", "--up", "--json",
                              "--help", "--version"}) {
        const std::size_t distance = edit_distance(name, known);
        if (distance < best) {
            best = distance;
            nearest = known;
        }
    }
    return nearest;
}

// Takes one option; false when it is not one.
bool take_option(Arguments& arguments, int argc, char** argv, int& i) {
    const std::string option = argv[i];
    if (option == "--convertible") {
        arguments.options.convertible = true;
    } else if (option == "--lwo") {
        arguments.options.lwo = true;
    } else if (option == "--gltf") {
        arguments.options.gltf = true;
    } else if (take_scale(arguments, argc, argv, i)) {
    } else if (option == "--gallery") {
        arguments.options.gallery = true;
    } else if (option == "--json") {
        arguments.json = true;
    } else if (option == "--up" && i + 1 < argc && std::strlen(argv[i + 1]) == 1 &&
               std::strchr("xyz", argv[i + 1][0]) != nullptr) {
        arguments.options.up = argv[++i][0];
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
    arguments.options.up = 'y';
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (!options || argv[i][0] != '-') {
            arguments.names.push_back(argv[i]);
        } else if (!take_option(arguments, argc, argv, i) && arguments.error.empty()) {
            const std::string option = argv[i];
            arguments.error = option == "-o" || option == "--out" ? option + " needs the output folder after it"
                              : option == "--scale"               ? "--scale needs a number after it"
                              : option == "--up"                  ? "--up needs x, y or z after it"
                                                                  : "unknown option " + option;
            arguments.nearest = arguments.error.rfind("unknown", 0) == 0 ? nearest_option(argv[i]) : "";
            arguments.unknown = argv[i];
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
        arguments.options.outDirSecond = true;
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
    if (arguments.options.gltf && !arguments.writing) {
        return "--gltf needs OUTDIR";
    }
    if (arguments.scaled && !arguments.options.gltf) {
        return "--scale needs --gltf";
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
        const int status = arguments.nearest.empty()
                               ? kesparo::print_failure(kesparo::ExtractMessage::usage, wrong.c_str())
                               : kesparo::print_failure(kesparo::ExtractMessage::unknownOption,
                                                        arguments.unknown.c_str(), arguments.nearest.c_str());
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
