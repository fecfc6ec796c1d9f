// The floor for a converter that moves every byte singly through stdio
// streams: copy each SRC file into DEST_DIR one byte at a time with the
// unlocked calls and the streams' default buffers. With --rename, each copy
// is written under a temporary name and renamed onto its own, the floor for
// writing every file safely.
//
// Usage: copy_loop [--rename] DEST_DIR SRC...
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

int main(int argc, char** argv) {
    int first = 1;
    bool rename = argc > 1 && std::strcmp(argv[1], "--rename") == 0;
    if (rename) {
        ++first;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: copy_loop [--rename] DEST_DIR SRC...\n");
        return 2;
    }
    const std::string dest = argv[first];
    for (int i = first + 1; i < argc; ++i) {
        std::string source = argv[i];
        std::string name = dest + "/" + source.substr(source.find_last_of('/') + 1);
        std::string written = rename ? dest + "/.copy-partial" : name;
        std::FILE* in = std::fopen(argv[i], "rb");
        std::FILE* out = std::fopen(written.c_str(), "wb");
        if (in == nullptr || out == nullptr) {
            std::fprintf(stderr, "copy_loop: cannot open %s\n", argv[i]);
            return 1;
        }
        for (int c = kesparo::get_byte(in); c != EOF; c = kesparo::get_byte(in)) {
            kesparo::put_byte(out, c);
        }
        std::fclose(out);
        std::fclose(in);
        if (rename && std::rename(written.c_str(), name.c_str()) != 0) {
            std::fprintf(stderr, "copy_loop: cannot rename onto %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
