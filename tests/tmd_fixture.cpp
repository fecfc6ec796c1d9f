/*
 * Builds small model files byte by byte in memory, hands them to the tests as streams or as files
 * on disk, and runs the program under test in a child process. The put functions append to the
 * caller's buffer, so the order of the calls is the order of the bytes. Packet functions and join
 * produce the primitive bytes that an object carries, and make_tmd lays these out behind a header
 * and an object table. run_program sends the child's output to temporary files and reads them back
 * once the child has ended.
 */
#include "tmd_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace fixture {

// Only the low 16 bits are written: 0x12345 gives 45 23.
void put_u16le(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The low half goes first, so 0x04030201 gives 01 02 03 04.
void put_u32le(Bytes& bytes, std::uint32_t value) {
    put_u16le(bytes, value & 0xFFFF);
    put_u16le(bytes, value >> 16);
}

void put_u16be(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void put_u32be(Bytes& bytes, std::uint32_t value) {
    put_u16be(bytes, value >> 16);
    put_u16be(bytes, value & 0xFFFF);
}

void put_text(Bytes& bytes, const char* text) {
    for (; *text != '\0'; ++text) {
        bytes.push_back(static_cast<std::uint8_t>(*text));
    }
}

// The table and the blocks grow in separate buffers, because each table entry needs offsets to
// data that comes after the whole table. With two objects the table takes 56 bytes, so the first
// vertex block has offset 56 and lies at byte 68 of the file.
Bytes make_tmd(const std::vector<Object>& objects) {
    Bytes file;
    put_u32le(file, 0x41);
    put_u32le(file, 0);
    put_u32le(file, static_cast<std::uint32_t>(objects.size()));
    // Offsets in the table count from its start, 12 bytes into the file.
    std::uint32_t next = static_cast<std::uint32_t>(28 * objects.size());
    Bytes blocks;
    for (const Object& object : objects) {
        std::uint32_t vertexOffset = next + static_cast<std::uint32_t>(blocks.size());
        for (const auto& v : object.vertices) {
            for (std::int16_t c : v) {
                put_u16le(blocks, static_cast<std::uint16_t>(c));
            }
            put_u16le(blocks, 0xBEEF);  // pad, never read
        }
        // Taken after the vertices are appended, at 8 bytes each: four vertices put the primitives
        // 32 bytes past vertexOffset.
        std::uint32_t primitiveOffset = next + static_cast<std::uint32_t>(blocks.size());
        blocks.insert(blocks.end(), object.primitives.begin(), object.primitives.end());
        put_u32le(file, vertexOffset);
        put_u32le(file, static_cast<std::uint32_t>(object.vertices.size()));
        put_u32le(file, 0);  // normalOffset
        put_u32le(file, 0);  // normalCount
        put_u32le(file, primitiveOffset);
        // The count is the one the object states, not one worked out from its primitive bytes, so
        // the caller must keep the two in step.
        put_u32le(file, object.primitiveCount);
        put_u32le(file, static_cast<std::uint32_t>(object.scaleExponent));
    }
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

namespace {

// outLength, inLength, flag, mode, then `filler` bytes that are stepped
// over (colour and normal for these layouts).
Bytes packet_head(std::uint8_t flag, std::uint8_t mode, int filler) {
    Bytes p{0x07, 0x05, flag, mode};
    for (int i = 1; i <= filler; ++i) {
        // Six filler bytes are 0x11, 0x22 up to 0x66, all different, so an index read from the
        // wrong place shows.
        p.push_back(static_cast<std::uint8_t>(0x10 * i + i));
    }
    return p;
}

}  // namespace

// The packet is 16 bytes: 4 of header, 6 of filler and three 2-byte indices.
Bytes triangle_packet(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    Bytes p = packet_head(0x00, 0x20, 6);
    put_u16le(p, a);
    put_u16le(p, b);
    put_u16le(p, c);
    return p;
}

Bytes quad_packet(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    Bytes p = packet_head(0x00, 0x28, 6);
    put_u16le(p, a);
    put_u16le(p, b);
    put_u16le(p, c);
    put_u16le(p, d);
    put_u16le(p, 0x8877);  // trailing pad
    return p;
}

Bytes line_packet(std::uint16_t a, std::uint16_t b) {
    Bytes p = packet_head(0x00, 0x40, 6);
    put_u16le(p, a);
    put_u16le(p, b);
    return p;
}

Bytes sprite_packet() {
    return packet_head(0x00, 0x64, 0);
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The caller owns the stream and must close it, which also deletes the temporary file.
std::FILE* stream_of(const Bytes& bytes) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    }
    // A stream that was written must be repositioned before it is read, and readers expect to
    // start at the first byte.
    std::rewind(stream);
    return stream;
}

Bytes read_stream(std::FILE* stream) {
    std::rewind(stream);
    Bytes bytes;
    // The result stays an int until it has been compared, so that a 0xFF byte is not taken for
    // EOF.
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

// A file that cannot be opened gives empty Bytes, the same as an empty file.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path make_scratch_dir() {
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kesparo-test-" + std::to_string(random()));
        // The result is false when the directory already exists, and another random name is then
        // drawn.
        if (std::filesystem::create_directory(dir)) {
            return dir;
        }
    }
}

std::vector<std::string> list_files(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        if (item.is_regular_file()) {
            names.push_back(std::filesystem::relative(item.path(), dir).generic_string());
        }
    }
    // Directory iteration has no fixed order, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_program(const std::filesystem::path& dir, const std::vector<std::string>& arguments) {
    // The name is made before the fork, so parent and child agree on it.
    std::filesystem::path outPath = std::filesystem::temp_directory_path() / ("kesparo-out-" + std::to_string(getpid()));
    std::filesystem::path errPath = outPath;
    errPath += ".err";
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers inherited from the test process,
            // which would otherwise run or be flushed twice.
            _exit(127);
        }
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        std::vector<char*> argv;
        std::string program = KESPARO_BINARY;
        argv.push_back(program.data());
        // execv wants writable char pointers. They point into these copies, which must not be
        // resized once argv holds them.
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    RunResult result;
    // A child ended by a signal reports 128 plus its number, so signal 11 gives 139. A status of
    // 127 can mean that the setup or execv failed.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    Bytes out = read_file(outPath);
    Bytes err = read_file(errPath);
    result.output.assign(out.begin(), out.end());
    result.errors.assign(err.begin(), err.end());
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

}  // namespace fixture
