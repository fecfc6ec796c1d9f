#include "test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fixture {

void put_u16le(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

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

Bytes make_tmd(const std::vector<Object>& objects) {
    Bytes file;
    put_u32le(file, 0x41);
    put_u32le(file, 0);
    put_u32le(file, static_cast<std::uint32_t>(objects.size()));
    // Offsets in the table count from its start, 12 bytes into the file.
    std::uint32_t next = static_cast<std::uint32_t>(28 * objects.size());
    Bytes blocks;
    std::vector<std::array<std::uint32_t, 2>> placed;  // each object's block offsets
    for (const Object& object : objects) {
        std::uint32_t vertexOffset = next + static_cast<std::uint32_t>(blocks.size());
        std::uint32_t primitiveOffset = vertexOffset;
        if (object.blocksOf >= 0) {
            vertexOffset = placed.at(static_cast<std::size_t>(object.blocksOf))[0];
            primitiveOffset = placed.at(static_cast<std::size_t>(object.blocksOf))[1];
        } else {
            for (const auto& v : object.vertices) {
                for (std::int16_t c : v) {
                    put_u16le(blocks, static_cast<std::uint16_t>(c));
                }
                put_u16le(blocks, 0xBEEF);  // pad, never read
            }
            primitiveOffset = next + static_cast<std::uint32_t>(blocks.size());
            blocks.insert(blocks.end(), object.primitives.begin(), object.primitives.end());
        }
        placed.push_back({vertexOffset, primitiveOffset});
        put_u32le(file, vertexOffset);
        put_u32le(file, static_cast<std::uint32_t>(object.vertices.size()));
        put_u32le(file, 0);  // normalOffset
        put_u32le(file, 0);  // normalCount
        put_u32le(file, primitiveOffset);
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
        p.push_back(static_cast<std::uint8_t>(0x10 * i + i));
    }
    return p;
}

}  // namespace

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

const std::vector<LengthLayoutCase>& every_length_layout() {
    static const std::vector<LengthLayoutCase> layouts = {
        LengthLayoutCase{"LitFlatQuadrilateral", 0x00, 0x28, 4, 4, {10, 12, 14, 16}},
        LengthLayoutCase{"LitFlatTriangle", 0x00, 0x20, 3, 3, {10, 12, 14, 0}},
        LengthLayoutCase{"LitFlatTexturedQuadrilateral", 0x00, 0x2C, 7, 4, {22, 24, 26, 28}},
        LengthLayoutCase{"LitFlatTexturedTriangle", 0x00, 0x24, 5, 3, {18, 20, 22, 0}},
        LengthLayoutCase{"LitGouraudQuadrilateral", 0x00, 0x38, 5, 4, {10, 14, 18, 22}},
        LengthLayoutCase{"LitGouraudTriangle", 0x00, 0x30, 4, 3, {10, 14, 18, 0}},
        LengthLayoutCase{"LitGouraudTexturedQuadrilateral", 0x00, 0x3C, 8, 4, {22, 26, 30, 34}},
        LengthLayoutCase{"LitGouraudTexturedTriangle", 0x00, 0x34, 6, 3, {18, 22, 26, 0}},
        LengthLayoutCase{"LitGradationFlatQuadrilateral", 0x04, 0x28, 7, 4, {22, 24, 26, 28}},
        LengthLayoutCase{"LitGradationFlatTriangle", 0x04, 0x20, 5, 3, {18, 20, 22, 0}},
        LengthLayoutCase{"LitGradationFlatTexturedQuadrilateral", 0x04, 0x2C, 7, 4, {22, 24, 26, 28}},
        LengthLayoutCase{"LitGradationFlatTexturedTriangle", 0x04, 0x24, 5, 3, {18, 20, 22, 0}},
        LengthLayoutCase{"LitGradationGouraudQuadrilateral", 0x04, 0x38, 8, 4, {22, 26, 30, 34}},
        LengthLayoutCase{"LitGradationGouraudTriangle", 0x04, 0x30, 6, 3, {18, 22, 26, 0}},
        LengthLayoutCase{"LitGradationGouraudTexturedQuadrilateral", 0x04, 0x3C, 8, 4, {22, 26, 30, 34}},
        LengthLayoutCase{"LitGradationGouraudTexturedTriangle", 0x04, 0x34, 6, 3, {18, 22, 26, 0}},
        LengthLayoutCase{"UnlitFlatQuadrilateral", 0x01, 0x28, 3, 4, {8, 10, 12, 14}},
        LengthLayoutCase{"UnlitFlatTriangle", 0x01, 0x20, 3, 3, {8, 10, 12, 0}},
        LengthLayoutCase{"UnlitFlatTexturedQuadrilateral", 0x01, 0x2C, 7, 4, {24, 26, 28, 30}},
        LengthLayoutCase{"UnlitFlatTexturedTriangle", 0x01, 0x24, 6, 3, {20, 22, 24, 0}},
        LengthLayoutCase{"UnlitGouraudQuadrilateral", 0x01, 0x38, 6, 4, {20, 22, 24, 26}},
        LengthLayoutCase{"UnlitGouraudTriangle", 0x01, 0x30, 5, 3, {16, 18, 20, 0}},
        LengthLayoutCase{"UnlitGouraudTexturedQuadrilateral", 0x01, 0x3C, 10, 4, {36, 38, 40, 42}},
        LengthLayoutCase{"UnlitGouraudTexturedTriangle", 0x01, 0x34, 8, 3, {28, 30, 32, 0}},
        LengthLayoutCase{"UnlitGradationFlatQuadrilateral", 0x05, 0x28, 6, 4, {20, 22, 24, 26}},
        LengthLayoutCase{"UnlitGradationFlatTriangle", 0x05, 0x20, 5, 3, {16, 18, 20, 0}},
        LengthLayoutCase{"UnlitGradationFlatTexturedQuadrilateral", 0x05, 0x2C, 10, 4, {36, 38, 40, 42}},
        LengthLayoutCase{"UnlitGradationFlatTexturedTriangle", 0x05, 0x24, 8, 3, {28, 30, 32, 0}},
        LengthLayoutCase{"UnlitGradationGouraudQuadrilateral", 0x05, 0x38, 6, 4, {20, 22, 24, 26}},
        LengthLayoutCase{"UnlitGradationGouraudTriangle", 0x05, 0x30, 5, 3, {16, 18, 20, 0}},
        LengthLayoutCase{"UnlitGradationGouraudTexturedQuadrilateral", 0x05, 0x3C, 10, 4, {36, 38, 40, 42}},
        LengthLayoutCase{"UnlitGradationGouraudTexturedTriangle", 0x05, 0x34, 8, 3, {28, 30, 32, 0}},

        LengthLayoutCase{"FlatLine", 0x01, 0x40, 2, 2, {8, 10, 0, 0}},
        LengthLayoutCase{"GouraudLine", 0x01, 0x50, 3, 2, {12, 14, 0, 0}},
        LengthLayoutCase{"FreeSizeSprite", 0x00, 0x64, 3, 1, {4, 0, 0, 0}},
        LengthLayoutCase{"FixedSizeSprite", 0x00, 0x6C, 2, 1, {4, 0, 0, 0}},
    };
    return layouts;
}

Bytes length_packet(const LengthLayoutCase& layout, std::array<std::uint16_t, 4> vertices) {
    Bytes p(4 + 4 * static_cast<std::size_t>(layout.words));
    for (std::size_t i = 4; i < p.size(); ++i) {
        p[i] = static_cast<std::uint8_t>(0x30 + i);  // colours, normals, texture words: anything
    }
    p[0] = 0x09;
    p[1] = layout.words;
    p[2] = layout.flag;
    p[3] = layout.mode;
    for (std::uint32_t j = 0; j < layout.corners; ++j) {
        p[layout.vertexAt[j]] = static_cast<std::uint8_t>(vertices[j] & 0xFF);
        p[layout.vertexAt[j] + 1] = static_cast<std::uint8_t>(vertices[j] >> 8);
    }
    return p;
}

Object small_object() {
    return {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, triangle_packet(0, 1, 2), 1, 0};
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string host_path(const char* path) {
#if defined(_WIN32)
    // Build paths are the build machine's; under Wine its root is drive Z:.
    if (path[0] == '/') {
        return std::string("Z:") + path;
    }
#endif
    return path;
}

std::FILE* stream_of(const Bytes& bytes) {
#if defined(_WIN32)
    // The C runtime's tmpfile() writes to the root of the drive; "D" deletes
    // the file when it is closed.
    static unsigned serial = 0;
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kesparo-stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(++serial));
    std::FILE* stream = std::fopen(path.string().c_str(), "w+bD");
#else
    std::FILE* stream = std::tmpfile();
#endif
    if (stream == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
    }
    std::rewind(stream);
    return stream;
}

Bytes read_stream(std::FILE* stream) {
    std::rewind(stream);
    Bytes bytes;
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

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
        if (std::filesystem::create_directory(dir)) {
            return dir;
        }
    }
}

std::vector<std::string> list_files(const std::filesystem::path& dir) {
    // Tests also list a folder while a run is renaming files in it: a name
    // that goes between the listing and the look at it is left out, never
    // an exception (which, in a watching thread, would end the test program).
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        std::error_code gone;
        if (item.is_regular_file(gone)) {
            names.push_back(item.path().lexically_relative(dir).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> everything(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = item.path().lexically_relative(dir).generic_string();
        names.push_back(item.is_directory() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(_WIN32)

namespace {

// One argument quoted for CommandLineToArgvW and the C runtime: backslashes
// are literal except before a quote, where they are doubled.
std::string quote(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                quoted.append(2 * backslashes + 1, '\\');
            } else {
                quoted.append(backslashes, '\\');
            }
            backslashes = 0;
            quoted.push_back(c);
        }
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string without_carriage_returns(const std::string& text);

// Reads whatever either pipe holds until both are closed and empty.
void drain(HANDLE outRead, HANDLE errRead, std::string& out, std::string& err, const RunOptions& options) {
    HANDLE pipes[2] = {outRead, errRead};
    std::string* sinks[2] = {&out, &err};
    bool open[2] = {true, true};
    char buffer[4096];
    while (open[0] || open[1]) {
        bool got = false;
        for (int i = 0; i < 2; ++i) {
            DWORD available = 0;
            if (!open[i]) {
                continue;
            }
            if (!PeekNamedPipe(pipes[i], nullptr, 0, nullptr, &available, nullptr)) {
                open[i] = false;  // the writer has closed it and it is empty
                continue;
            }
            if (available > 0) {
                DWORD read = 0;
                DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
                if (ReadFile(pipes[i], buffer, want, &read, nullptr) && read > 0) {
                    sinks[i]->append(buffer, read);
                    got = true;
                    if (i == 0 && options.printed) {
                        options.printed(without_carriage_returns(out));
                    }
                }
            }
        }
        if (!got) {
            Sleep(1);
        }
    }
}

std::string without_carriage_returns(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain.push_back(text[i]);
        }
    }
    return plain;
}

// Starts the command line in dir with the three handles as its standard
// streams; the arguments are UTF-8, as the program takes them.
PROCESS_INFORMATION start_process(const std::filesystem::path& dir, const std::string& command, HANDLE in, HANDLE out,
                                  HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring wideCommand(command.size() + 1, L'\0');
    wideCommand.resize(static_cast<std::size_t>(MultiByteToWideChar(
        CP_UTF8, 0, command.c_str(), -1, wideCommand.data(), static_cast<int>(wideCommand.size()))));
    std::wstring folder = dir.wstring();
    if (wideCommand.empty() || !CreateProcessW(nullptr, wideCommand.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                               folder.c_str(), &startup, &process)) {
        throw std::runtime_error("CreateProcess failed: " + command);
    }
    return process;
}

}  // namespace

RunResult run_program(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
    std::string command = quote(host_path(options.program.empty() ? KESPARO_BINARY : options.program.c_str()));
    for (const std::string& a : arguments) {
        command += " " + quote(a);
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    PROCESS_INFORMATION process = start_process(dir, command, nul, outWrite, errWrite);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);
    if (options.started) {
        HANDLE child = process.hProcess;
        options.started([child] { TerminateProcess(child, 137); });
    }
    RunResult result{};
    drain(outRead, errRead, result.rawOutput, result.errors, options);
    CloseHandle(outRead);
    CloseHandle(errRead);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The exit code as the program returned it: -1 stays -1.
    result.status = static_cast<int>(code);
    result.output = without_carriage_returns(result.rawOutput);
    return result;
}

#else

namespace {

// Reads both pipes until the child has closed them, so neither can fill up
// and stall it.
void drain(int outFd, int errFd, std::string& out, std::string& err, const RunOptions& options) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                    if (i == 0 && options.printed) {
                        options.printed(out);
                    }
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
}

// Copies of the programs that a user without rights can run even when the
// build folder is closed to it (a checkout under a private folder): one
// folder, a copy of each program run so.
struct RunnableCopies {
    std::filesystem::path folder;
    ~RunnableCopies() {
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

std::string runnable_by_anyone(const std::string& program) {
    using std::filesystem::perms;
    constexpr perms anyoneRuns =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    static RunnableCopies runnable;
    if (runnable.folder.empty()) {
        runnable.folder = make_scratch_dir();
        std::filesystem::permissions(runnable.folder, anyoneRuns);
    }
    const std::filesystem::path copy = runnable.folder / std::filesystem::path(program).filename();
    if (!std::filesystem::exists(copy)) {
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, anyoneRuns);
    }
    return copy.string();
}

// The program's path (a copy anyone can run, for an unprivileged run as
// root) and its arguments.
std::vector<std::string> command_line(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> argvStrings;
    std::string program = options.program.empty() ? KESPARO_BINARY : options.program;
    argvStrings.push_back(options.unprivileged && geteuid() == 0 ? runnable_by_anyone(program) : program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    return argvStrings;
}

// In the forked child: the folder, the user, the file size limit and the
// standard descriptors the options ask for, then the program itself.
[[noreturn]] void start_in_child(const std::filesystem::path& dir, const RunOptions& options, const int outPipe[2],
                                 const int errPipe[2], std::vector<char*>& argv, std::vector<char*>& hereAsTemporary) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) {
        _exit(127);
    }
    // The program is opened, and the folder entered, while the rights to
    // reach them are still held: the user without them may be shut out of
    // a folder on the way (TMPDIR a private 0700 folder), and needs no way
    // through it to run in its scratch folder.
    int program = -1;
    if (options.unprivileged && geteuid() == 0) {
        const gid_t nogroup = 65534;
        program = open(argv[0], O_RDONLY | O_CLOEXEC);
        if (program < 0 || setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) {
            _exit(126);
        }
    }
    if (options.fileSizeLimit > 0) {
        struct rlimit limit {};
        limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
        limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(in, 0);
    dup2(outPipe[1], 1);
    if (!options.standardOutput.empty()) {
        int out = open(options.standardOutput.c_str(), O_WRONLY);
        if (out < 0) {
            _exit(127);
        }
        dup2(out, 1);
    }
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (program >= 0) {
        // A temporary folder this user may not write in (a private TMPDIR)
        // would fail every scratch copy: the run's folder stands in for it.
        const char* temporary = std::getenv("TMPDIR");
        const bool usable = access(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp", W_OK | X_OK) == 0;
        fexecve(program, argv.data(), usable ? environ : hereAsTemporary.data());
    } else {
        execv(argv[0], argv.data());
    }
    _exit(127);
}

}  // namespace

RunResult run_program(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
    // Pipes rather than files for the program's output: a file size limit
    // must not cut what it prints.
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec, so that programs started at the same time from other
    // threads do not inherit them and hold them open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argvStrings = command_line(arguments, options);
    std::vector<char*> argv;
    for (std::string& a : argvStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The environment with TMPDIR the run's own folder, made before the
    // fork so that the child need not allocate.
    std::string here = "TMPDIR=.";
    std::vector<char*> hereAsTemporary;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "TMPDIR=", 7) != 0) {
            hereAsTemporary.push_back(*variable);
        }
    }
    hereAsTemporary.push_back(here.data());
    hereAsTemporary.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        start_in_child(dir, options, outPipe, errPipe, argv, hereAsTemporary);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (options.started) {
        options.started([child] { kill(child, SIGKILL); });
    }
    RunResult result{};
    drain(outPipe[0], errPipe[0], result.output, result.errors, options);
    result.rawOutput = result.output;
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

#endif

}  // namespace fixture
