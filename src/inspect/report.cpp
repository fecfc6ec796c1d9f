// The report: every object as the converter walks it, then the verdict.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "driver/driver.h"
#include "inspect/inspect.h"
#include "picture/picture.h"
#include "lwob/lwob.h"
#include "magic/magic.h"
#include "platform.h"

namespace kesparo {

namespace {

// Whether every packet the converter's walk meets leaves both length bytes
// zero, as some writers do: the walk check then has nothing to compare
// with. Only the packets matter here, so they are looked at ahead of the
// walk, without its points.
bool length_bytes_all_zero(const InspectedFile& input, std::uint32_t objectCount) {
    bool sawPacket = false;
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectWalk object = start_object(input.tmd, input.length, static_cast<std::uint32_t>(k));
        if (object.stop != WalkStop::none || !vertex_block_in_file(object.entry, input.length)) {
            return sawPacket;
        }
        Prewalk prewalk = start_prewalk(input.tmd, object.entry);
        Primitive primitive{};
        while (prewalk_packet(prewalk, primitive)) {
            if (primitive.header.outLength != 0 || primitive.header.inLength != 0) {
                return false;
            }
            sawPacket = true;
        }
        if (prewalk.stopped) {
            return sawPacket;
        }
    }
    return sawPacket;
}

}  // namespace

const char* kind_name(PacketKind kind) {
    switch (kind) {
    case PacketKind::quadrilateral: return "quadrilateral";
    case PacketKind::triangle: return "triangle";
    case PacketKind::line: return "line";
    case PacketKind::sprite: return "sprite";
    case PacketKind::undefined: break;
    }
    return "undefined";
}


std::string hex_byte(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Prints text in lines of at most 80 columns, the first after `lead`, the
// rest indented by `indent`.
void print_wrapped(const std::string& lead, const std::string& text, std::size_t indent) {
    for (const std::string& line : wrapped_lines(lead, text, indent, 80, LineStart::dropSpaces)) {
        std::printf("%s\n", line.c_str());
    }
}

// A packet's kind and layout in words: "unlit Gouraud triangle".
std::string packet_words(std::uint32_t flag, std::uint32_t mode) {
    PacketKind kind = packet_layout(flag, mode).kind;
    if (kind == PacketKind::sprite || kind == PacketKind::undefined) {
        return kind_name(kind);
    }
    std::string words;
    if (kind == PacketKind::quadrilateral || kind == PacketKind::triangle) {
        words += (flag & 0x01u) != 0 ? "unlit " : "lit ";
    }
    words += (mode & 0x10u) != 0 ? "Gouraud " : "flat ";
    if ((mode & 0x04u) != 0 && kind != PacketKind::line) {
        words += "textured ";
    }
    if ((flag & 0x04u) != 0) {
        words += "gradation ";  // a colour per corner
    }
    return words + kind_name(kind);
}

namespace {

void print_packet_groups(const ObjectSummary& summary) {
    if (summary.packetGroups.empty()) {
        return;
    }
    std::printf("  packets, by mode and flag\n");
    for (const auto& [key, count] : summary.packetGroups) {
        std::uint32_t mode = key >> 8;
        std::uint32_t flag = key & 0xFFu;
        std::printf("  %8llu  %-46s mode 0x%02X flag 0x%02X\n", static_cast<unsigned long long>(count),
                    packet_words(flag, mode).c_str(), mode, flag);
    }
}

void print_out_of_step(const ObjectSummary& summary, const Verdict& verdict) {
    const OutOfStep& step = summary.outOfStep;
    // Always in this one form, whatever its length, for scripts to find.
    std::printf("object %u, packet %llu: out of step (the converter takes %lld bytes, the packet's length says %lld)\n",
                summary.number, static_cast<unsigned long long>(step.packet), static_cast<long long>(step.takes),
                static_cast<long long>(step.lengthBytes));
    if (step.packet == summary.entry.primitiveCount) {
        print_wrapped("  ", "it is the object's last packet: nothing after it is affected", 2);
    } else if (verdict.status != statusDone && verdict.objectNumber == summary.number && verdict.packet != 0) {
        print_wrapped("  ", "every later packet of the object is read from the wrong place: the run stops at packet " +
                                std::to_string(verdict.packet), 4);
    } else {
        print_wrapped("  ", "every later packet of the object is read from the wrong place: the walk still ends "
                            "cleanly, so the polygons after it come from misread bytes", 4);
    }
}

// Four significant digits, so that a small model never shows as zeros; a
// negative zero (a flipped 0) shows as 0.
std::string short_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value + 0.0);
    return text;
}

void print_boxes(const ObjectSummary& s) {
    if (s.rawBox.any) {
        std::printf("  %-16s  x %lld .. %lld   y %lld .. %lld   z %lld .. %lld\n", "box, TMD units",
                    static_cast<long long>(s.rawBox.low[0]), static_cast<long long>(s.rawBox.high[0]),
                    static_cast<long long>(s.rawBox.low[1]), static_cast<long long>(s.rawBox.high[1]),
                    static_cast<long long>(s.rawBox.low[2]), static_cast<long long>(s.rawBox.high[2]));
    }
    if (s.box.any) {
        std::string box;
        const char* axes = "xyz";
        for (int axis = 0; axis < 3; ++axis) {
            if (axis > 0) {
                box += "   ";
            }
            box += axes[axis];
            box += " " + short_number(static_cast<double>(s.box.low[axis])) + " .. " +
                   short_number(static_cast<double>(s.box.high[axis]));
        }
        print_wrapped("  box, LightWave    ", box, 20);
    }
}

// What readers of the object's file stumble on, only when there is any.
void print_problem_counts(const ObjectSummary& s) {
    if (s.sprites > 0) {
        std::printf("  %-18s%8llu\n", "sprites skipped", static_cast<unsigned long long>(s.sprites));
    }
    if (s.pastBlock > 0) {
        std::printf("  %-18s%8llu %s past the vertex block\n", "bad indices",
                    static_cast<unsigned long long>(s.pastBlock), s.pastBlock == 1 ? "polygon names a point" : "polygons name a point");
    }
    if (s.repeatedCorners > 0) {
        std::printf("  %-18s%8llu %s\n", "repeated corners", static_cast<unsigned long long>(s.repeatedCorners),
                    s.repeatedCorners == 1 ? "quadrilateral names a point twice" : "quadrilaterals name a point twice");
        print_wrapped("    ", "some readers (Blender's LightWave importer) delete such polygons; kesparo-extract "
                              "--convertible makes them triangles, which they keep", 4);
    }
}

void print_object(const InspectedFile& input, const ObjectSummary& s, const Verdict& verdict, ObjectPicture* stopPicture) {
    std::printf("\nObject %u (file %03u)\n", s.number, s.number);
    if (!s.entryRead) {
        return;
    }
    const bool stopsHere = verdict.status != statusDone && verdict.objectNumber == s.number;
    std::printf("  %-18s%8u   scale 2^%d = %s\n", "points", s.entry.vertexCount, s.entry.scaleExponent,
                short_number(static_cast<double>(s.entry.scaleFactor)).c_str());
    std::printf("  %-18s%8u\n", "primitives", s.entry.primitiveCount);
    print_boxes(s);
    // Where kesparo stops in the object, these are the polygons before the stop.
    print_wrapped(stopsHere ? "  polygons to stop  " : "  polygons          ",
                  plural(s.quadrilaterals, "quadrilateral", "quadrilaterals") + ", " +
                      plural(s.triangles, "triangle", "triangles") + ", " + plural(s.lines, "line", "lines"),
                  20);
    print_problem_counts(s);
    print_packet_groups(s);
    if (s.outOfStep.found) {
        print_out_of_step(s, verdict);
    }
    print_diagnosis(input, s, verdict, stopPicture);
}

void print_verdict(const Verdict& verdict, std::uint32_t objectCount) {
    if (verdict.status == statusDone) {
        std::printf("\nVerdict: kesparo converts %s (status 0)\n",
                    objectCount == 1 ? "the one object" : ("all " + std::to_string(objectCount) + " objects").c_str());
        return;
    }
    std::printf("\n");
    print_wrapped("Verdict: ", "kesparo stops " + stop_place(verdict, true) + ", with status " + std::to_string(verdict.status) + ": " +
                                  verdict.message, 2);
}

// Bytes of no known format: zeros, text, or something else.
std::string unknown_bytes(const std::uint8_t* b, std::size_t n) {
    bool text = true, zeros = true;
    for (std::size_t i = 0; i < n; ++i) {
        text = text && ((b[i] >= 0x20 && b[i] < 0x7F) || b[i] == '\n' || b[i] == '\r' || b[i] == '\t');
        zeros = zeros && b[i] == 0;
    }
    if (zeros) {
        return "zeros (padding, or the start of a disc image: try kesparo-extract)";
    }
    if (text) {
        return "text";
    }
    return "no format kesparo-inspect knows (kesparo-extract finds models inside other files)";
}

// What the first bytes of a file that is no TMD model look like.
std::string looks_like(const std::uint8_t* b, std::size_t n) {
    if (n == 0) {
        return "an empty file";
    }
    switch (magic_kind(b, n)) {
    case MagicKind::lightWave: return "a LightWave object, such as kesparo writes";
    case MagicKind::elf: return "an ELF executable or library (kesparo-extract finds models inside)";
    case MagicKind::psxExecutable: return "a PlayStation executable (kesparo-extract finds models inside)";
    case MagicKind::dosExecutable: return "a DOS or Windows executable (kesparo-extract finds models inside)";
    case MagicKind::rawCd: return "a raw CD image (kesparo-extract finds models inside)";
    case MagicKind::iff: return "an IFF file";
    case MagicKind::riff: return "a RIFF file (WAV, AVI)";
    case MagicKind::zip: return "a zip archive";
    case MagicKind::png: return "a PNG image";
    case MagicKind::tim: return "a PlayStation TIM image";
    case MagicKind::vag:
    case MagicKind::vab: return "PlayStation sound (VAG, VAB)";
    default: break;  // kinds the inspector has no words for
    }
    return unknown_bytes(b, n);
}

// Where the object table of a file saved from memory stood, from the table
// entries that lie inside the file: their blocks' offsets are addresses.
MappedTable stored_table_address(const InspectedFile& input, std::uint32_t objectCount) {
    std::uint64_t lowest = noBlockAddress;
    for (std::uint64_t k = 1; k <= objectCount && object_entry_in_file(static_cast<std::uint32_t>(k), input.length);
         ++k) {
        lowest = lowest_block_address(read_object_entry(input.tmd, static_cast<std::uint32_t>(k)), lowest);
    }
    return mapped_table_address(lowest, objectCount);
}

// The first of relocated_fault()'s checks object k fails, or "".
std::string relocated_object_fault(const InspectedFile& input, std::uint32_t k, std::uint32_t table) {
    const ObjectEntry e = read_object_entry(input.tmd, k);
    const std::string object = "object " + std::to_string(k) + "'s ";
    struct Block {
        const char* name;
        std::uint32_t address, count, recordSize, most;
    };
    const Block blocks[3] = {
        {.name = "vertex", .address = e.vertexOffset, .count = e.vertexCount, .recordSize = 8, .most = maxVertices},
        {.name = "normal", .address = e.normalOffset, .count = e.normalCount, .recordSize = 8, .most = maxNormals},
        {.name = "packet", .address = e.primitiveOffset, .count = e.primitiveCount, .recordSize = 0, .most = maxPackets}};
    for (const Block& block : blocks) {
        if (block.count > block.most) {
            return object + block.name + " block holds more than the " + std::to_string(block.most) +
                   " a model may";
        }
    }
    for (const Block& block : blocks) {
        if (block.count == 0) {
            continue;
        }
        if (block.address >= mainRamEnd) {
            return object + block.name + " block lies past main memory";
        }
        const std::int64_t at = tmdHeaderSize + static_cast<std::int64_t>(block.address - table);
        if (at + static_cast<std::int64_t>(block.recordSize) * block.count > input.length) {
            return object + block.name + " block would lie at byte " + std::to_string(at) +
                   ", past the file's end";
        }
    }
    const std::int64_t packets = tmdHeaderSize + static_cast<std::int64_t>(e.primitiveOffset - table);
    if (e.primitiveCount != 0 && !seek_to(input.tmd, packets)) {
        return object + "packets cannot be read";
    }
    for (std::uint32_t p = 1; p <= e.primitiveCount; ++p) {
        const LengthPacket packet = read_length_packet(input.tmd);
        if (packet.fault != LengthFault::none) {
            return object + "packet " + std::to_string(p) + " is not valid walked by its own length";
        }
        if (packet.highestVertex >= e.vertexCount) {
            return object + "packet " + std::to_string(p) + " names a vertex past its block";
        }
    }
    return "";
}

// What kesparo-extract's rule makes of a file saved from memory, its
// addresses made offsets from the table found: "" when the table stands in
// main RAM, the counts are within maxObjects and the rest, every block
// that holds something lies in main RAM and in the file, and each object's
// packets, walked by their own lengths, are valid
// and name only its own vertices; else the first of these that fails.
std::string relocated_fault(const InspectedFile& input, std::uint32_t objectCount, std::uint32_t table) {
    if (table < mainRamStart) {
        return "the table would stand below main memory (0x80000000)";
    }
    if (objectCount > maxObjects) {
        return "it has more than " + std::to_string(maxObjects) + " objects";
    }
    if (!object_entry_in_file(objectCount, input.length)) {
        return "its object table runs past the file's end";
    }
    for (std::uint32_t k = 1; k <= objectCount; ++k) {
        if (std::string fault = relocated_object_fault(input, k, table); !fault.empty()) {
            return fault;
        }
    }
    return "";
}

// A file saved from the console's memory: object 1's addresses, where its
// table stood, and whether kesparo-extract finds it as a model, which it
// writes as a file kesparo reads.
void print_memory_addresses(const InspectedFile& input, const std::uint8_t* bytes, TmdHeader header) {
    // One block a line, so that the lines keep to 80 columns.
    const ObjectEntry first = decode_object_entry(bytes + tmdHeaderSize);
    std::printf("  object 1        vertices at 0x%08X\n", first.vertexOffset);
    std::printf("                  normals at 0x%08X\n", first.normalOffset);
    std::printf("                  packets at 0x%08X\n", first.primitiveOffset);
    print_wrapped("    ", "these are addresses in the memory of the console the model was loaded into "
                          "(0x80000000 and up is the PlayStation's main memory), not positions in the file", 4);
    MappedTable table = stored_table_address(input, header.objectCount);
    std::printf("  diagnosis\n");
    if (!table.found) {
        print_wrapped("    ", "no block holds anything at an address the object table fits below, so where the "
                              "table stood cannot be told: the addresses cannot be made offsets", 4);
        return;
    }
    const std::string fault = relocated_fault(input, header.objectCount, table.address);
    print_wrapped("    ", "the object table stood at " + memory_address(table.address) + ": its " +
                              plural(header.objectCount, "entry of 28 bytes ends", "entries of 28 bytes end") +
                              " where the lowest block that holds something begins; " +
                              (fault.empty() ? std::string("kesparo-extract finds the model and writes it relocated, "
                                                           "its addresses made offsets from that table, as a file "
                                                           "kesparo reads")
                                             : "relocated to that table, " + fault +
                                                   ", so kesparo-extract finds no model in it"),
                  4);
}

// For a file kesparo refuses at its header: its first bytes, what they look
// like, and for memory addresses the offsets that are addresses.
void print_header_details(const InspectedFile& input, TmdHeader header, HeaderCheck check) {
    if (check != HeaderCheck::notTmd && check != HeaderCheck::memoryAddresses) {
        return;
    }
    std::uint8_t bytes[tmdHeaderSize + objectEntrySize] = {};  // what the file does not hold reads as 0
    seek_to(input.tmd, 0);
    std::size_t n = std::fread(bytes, 1, sizeof bytes, input.tmd);
    std::string hex;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
        if (i > 0) {
            hex += ' ';
        }
        hex += hex_byte(bytes[i]).substr(2);
    }
    std::printf("  first bytes     %s\n", n == 0 ? "none" : hex.c_str());
    if (check == HeaderCheck::notTmd) {
        print_wrapped("  looks like      ", looks_like(bytes, std::min<std::size_t>(n, 16)), 18);
        return;
    }
    std::printf("  flags           0x%08X\n", decode_tmd_header(bytes).flags);
    if (n >= sizeof bytes) {
        print_memory_addresses(input, bytes, header);
    }
}

// Every object in order, until the converter would stop; each drawn once
// the converter would finish it, and the one it stops at drawn from the
// packets' own lengths where they make sense.
Verdict inspect_objects(const InspectedFile& input, std::uint32_t objectCount, SvgFile* svg) {
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectSummary summary{};
        summary.number = static_cast<std::uint32_t>(k);
        ObjectPicture picture{};
        Verdict verdict = walk_object(input.tmd, input.length, input.tmdName, input.checkSteps, summary, svg != nullptr ? &picture : nullptr);
        ObjectPicture own{};
        const bool stops = verdict.status != statusDone;
        if (svg != nullptr && stops) {
            own.points = std::move(picture.points);
        }
        print_object(input, summary, verdict, svg != nullptr && stops ? &own : nullptr);
        if (verdict.status != statusDone) {
            if (svg != nullptr) {
                draw_stop(*svg, summary.number, stop_lines(verdict, !own.faces.empty()), own);
            }
            return verdict;
        }
        if (svg != nullptr) {
            draw_object(*svg, summary, picture);
        }
    }
    return Verdict{.status = statusDone, .objectNumber = 0, .packet = 0, .message = ""};
}

// With one scale for every cell: the widest object the picture will hold.
double widest_object(const InspectedFile& input, std::uint32_t objectCount, PictureOptions options) {
    double widest = 0;
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectSummary summary{};
        summary.number = static_cast<std::uint32_t>(k);
        ObjectPicture picture{};
        Verdict verdict = walk_object(input.tmd, input.length, input.tmdName, input.checkSteps, summary, &picture);
        widest = std::max(widest, view_extent(picture.points, options));
        if (verdict.status != statusDone) {
            break;
        }
    }
    return widest;
}

// The report of a file whose header the converter accepts, and its verdict.
Verdict report_objects(InspectedFile& input, std::uint32_t objectCount, SvgFile* svg, PictureOptions options) {
    std::printf("%s\n", plural(objectCount, "object", "objects").c_str());
    if (length_bytes_all_zero(input, objectCount)) {
        input.checkSteps = false;
        std::printf("Every packet's length bytes are zero (its writer left them empty): no walk check\n");
    }
    if (svg != nullptr && options.sameScale) {
        double widest = widest_object(input, objectCount, options);
        svg->fixedScale = widest > 0 ? 1.0 / widest : 0.0;
    }
    Verdict verdict = inspect_objects(input, objectCount, svg);
    print_verdict(verdict, objectCount);
    return verdict;
}

int inspect_open_tmd(std::FILE* tmd, const char* tmdName, const char* svgName, PictureOptions options) {
    TmdHeader header = read_tmd_header(tmd);
    InspectedFile input{.tmd = tmd, .tmdName = tmdName, .length = tmd_length(tmd), .checkSteps = true};
    // The size after the name where both fit in 80 columns, else indented
    // on a line of its own, so that the name stays whole on the first.
    const std::string size = plural(static_cast<std::uint64_t>(input.length), "byte", "bytes");
    const bool sizeFits = std::strlen(tmdName) + 2 + size.size() <= 80;
    std::printf("%s:%s%s\n", tmdName, sizeFits ? " " : "\n  ", size.c_str());
    HeaderCheck check = check_tmd_header(header);
    Verdict verdict = header_verdict(check, tmdName);
    PictureFile picture{};
    SvgFile svg{};
    if (svgName != nullptr) {
        picture = begin_picture(svgName, stream_identity(tmd));
        if (picture.status != statusDone) {
            return picture.status;
        }
        svg = begin_svg(picture.file.stream, picture_columns(input.length, check, header),
                        name_without_extension(tmdName), options);
    }
    if (verdict.status != statusDone) {
        print_header_details(input, header, check);
        print_verdict(verdict, 0);
    } else {
        verdict = report_objects(input, header.objectCount, svgName != nullptr ? &svg : nullptr, options);
    }
    if (svgName == nullptr) {
        return verdict.status;
    }
    finish_cells(svg, tmdName, verdict, header.objectCount);
    int pictureStatus = end_picture(picture, svgName, end_svg(svg));
    return pictureStatus != statusDone ? pictureStatus : verdict.status;
}

}  // namespace

int inspect_tmd(const char* tmdName, const char* svgName, PictureOptions options) {
    InputFile input = open_input(tmdName);
    if (input.kind != InputKind::file) {
        return print_failure(input.kind == InputKind::stream ? InspectMessage::notSeekable : InspectMessage::openFailed,
                             tmdName);
    }
    std::FILE* tmd = input.stream;
    int status = inspect_open_tmd(tmd, tmdName, svgName, options);
    std::fclose(tmd);
    return status;
}

}  // namespace kesparo
