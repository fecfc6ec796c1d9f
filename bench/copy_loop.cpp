// The floor for a converter that moves every byte singly through stdio
// streams: copy each SRC file into DEST_DIR one byte at a time with the
// unlocked calls and the streams' default buffers.
//
// Usage: copy_loop DEST_DIR SRC...
#include <cstdio>
#include <string>

#include "platform.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: copy_loop DEST_DIR SRC...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string source = argv[i];
        std::string name = source.substr(source.find_last_of('/') + 1);
        std::FILE* in = std::fopen(argv[i], "rb");
        std::FILE* out = std::fopen((std::string(argv[1]) + "/" + name).c_str(), "wb");
        if (in == nullptr || out == nullptr) {
            std::fprintf(stderr, "copy_loop: cannot open %s\n", argv[i]);
            return 1;
        }
        for (int c = kesparo::get_byte(in); c != EOF; c = kesparo::get_byte(in)) {
            kesparo::put_byte(out, c);
        }
        std::fclose(out);
        std::fclose(in);
    }
    return 0;
}
