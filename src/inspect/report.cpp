// The report: every object as the converter walks it, then the verdict.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "driver/driver.h"
#include "inspect/inspect.h"
#include "lwob/lwob.h"
#include "platform.h"

namespace kesparo {

namespace {

struct Walk {
    std::FILE* tmd;
    const char* tmdName;
    std::int64_t length;
    bool checkSteps;  // false when the file's length bytes are all zero
};

void widen(Box& box, Point p) {
    const float values[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::isnan(values[axis])) {
            continue;
        }
        if (!box.any || values[axis] < box.low[axis]) {
            box.low[axis] = values[axis];
        }
        if (!box.any || values[axis] > box.high[axis]) {
            box.high[axis] = values[axis];
        }
    }
    box.any = true;
}

void count_polygon(ObjectSummary& summary, ObjectPicture* picture, CornerList corners) {
    switch (corners.cornerCount) {
    case 4: ++summary.quadrilaterals; break;
    case 3: ++summary.triangles; break;
    case 2: ++summary.lines; break;
    default: ++summary.sprites; return;
    }
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        if (corners.corners[j] >= summary.entry.vertexCount) {
            ++summary.pastBlock;  // passed on by the converter, left out of the picture
            return;
        }
    }
    if (picture != nullptr) {
        ++picture->drawableFaces;
        if (picture->faces.size() < maxDrawnFaces) {
            picture->faces.push_back(corners);
        }
    }
}

// One object as the converter takes it, through the converter's own walk.
Verdict walk_object(const Walk& walk, ObjectSummary& summary, ObjectPicture* picture) {
    ObjectWalk object = start_object(walk.tmd, walk.length, summary.number);
    bool going = object.stop == WalkStop::none;
    summary.entry = object.entry;
    summary.entryRead = object.entryRead;
    going = going && check_object(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.vertexCount; ++i) {
        Point p = next_point(object);
        widen(summary.box, p);
        if (picture != nullptr && picture->points.size() < maxIndexedPoints) {
            picture->points.push_back(p);
        }
    }
    going = going && end_points(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.primitiveCount; ++i) {
        Primitive primitive{};
        going = next_packet(object, primitive);
        if (going) {
            ++summary.packetGroups[primitive.header.mode << 8 | primitive.header.flag];
            count_polygon(summary, picture, primitive.corners);
        }
    }
    if (walk.checkSteps) {
        summary.outOfStep = object.outOfStep;
    }
    if (object.stop != WalkStop::none) {
        return walk_verdict(object, walk.tmdName);
    }
    return Verdict{statusDone, summary.number, 0, ""};
}

// Whether every packet the walk meets leaves both length bytes zero, as some
// writers do: the walk check then has nothing to compare with.
bool length_bytes_all_zero(const Walk& walk, std::uint32_t objectCount) {
    bool sawPacket = false;
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        const std::uint32_t number = static_cast<std::uint32_t>(k);
        if (!object_entry_in_file(number, walk.length)) {
            break;
        }
        ObjectEntry entry = read_object_entry(walk.tmd, number);
        if (!vertex_block_in_file(entry, walk.length)) {
            break;
        }
        seek_primitives(walk.tmd, entry);
        for (std::uint64_t i = 1; i <= entry.primitiveCount; ++i) {
            Primitive primitive = read_primitive(walk.tmd);
            if (primitive.layout.kind == PacketKind::undefined || read_past_end(walk.tmd)) {
                return sawPacket;
            }
            if (primitive.header.outLength != 0 || primitive.header.inLength != 0) {
                return false;
            }
            sawPacket = true;
        }
    }
    return sawPacket;
}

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

void print_packet_groups(const ObjectSummary& summary) {
    const char* lead = "  packets";
    for (const auto& [key, count] : summary.packetGroups) {
        std::uint32_t mode = key >> 8;
        std::uint32_t flag = key & 0xFFu;
        std::printf("%-16s%10llu  %-13s  %-7s  %-8s  %-5s  %-17s  mode 0x%02X  flag 0x%02X\n", lead,
                    static_cast<unsigned long long>(count), kind_name(packet_layout(flag, mode).kind),
                    (mode & 0x10u) != 0 ? "Gouraud" : "flat", (mode & 0x04u) != 0 ? "textured" : "",
                    (flag & 0x01u) != 0 ? "unlit" : "lit", (flag & 0x04u) != 0 ? "colour per corner" : "",
                    mode, flag);
        lead = "";
    }
}

void print_out_of_step(const ObjectSummary& summary, const Verdict& verdict) {
    const OutOfStep& step = summary.outOfStep;
    std::printf("object %u, packet %llu: out of step (the converter takes %lld bytes, the packet's length says %lld)\n",
                summary.number, static_cast<unsigned long long>(step.packet), static_cast<long long>(step.takes),
                static_cast<long long>(step.says));
    if (step.packet == summary.entry.primitiveCount) {
        std::printf("  it is the object's last packet: nothing after it is affected\n");
    } else if (verdict.status != statusDone && verdict.packet != 0) {
        std::printf("  every later packet of the object is read from the wrong place: the run stops at packet %llu\n",
                    static_cast<unsigned long long>(verdict.packet));
    } else {
        std::printf("  every later packet of the object is read from the wrong place: the walk still ends cleanly,"
                    " so the polygons after it come from misread bytes\n");
    }
}

void print_object(const ObjectSummary& s, const Verdict& verdict) {
    std::printf("\nObject %u (file %03u)\n", s.number, s.number);
    if (!s.entryRead) {
        return;
    }
    std::printf("  %-14s%10u   scale %.3f\n", "points", s.entry.vertexCount, static_cast<double>(s.entry.scaleFactor));
    std::printf("  %-14s%10u\n", "primitives", s.entry.primitiveCount);
    if (s.box.any) {
        std::printf("  %-14s  x %.3f .. %.3f   y %.3f .. %.3f   z %.3f .. %.3f\n", "box",
                    static_cast<double>(s.box.low[0]), static_cast<double>(s.box.high[0]),
                    static_cast<double>(s.box.low[1]), static_cast<double>(s.box.high[1]),
                    static_cast<double>(s.box.low[2]), static_cast<double>(s.box.high[2]));
    }
    std::printf("  %-14s%10llu quadrilaterals  %llu triangles  %llu lines  (%llu sprites skipped)\n", "polygons",
                static_cast<unsigned long long>(s.quadrilaterals), static_cast<unsigned long long>(s.triangles),
                static_cast<unsigned long long>(s.lines), static_cast<unsigned long long>(s.sprites));
    std::printf("  %-14s%10llu polygons name a point past the vertex block\n", "bad indices",
                static_cast<unsigned long long>(s.pastBlock));
    print_packet_groups(s);
    if (s.outOfStep.found) {
        print_out_of_step(s, verdict);
    }
}

void print_verdict(const Verdict& verdict, std::uint32_t objectCount) {
    if (verdict.status == statusDone) {
        std::printf("\nVerdict: kesparo converts all %u objects (status 0)\n", objectCount);
    } else if (verdict.objectNumber == 0) {
        std::printf("\nVerdict: kesparo stops before the first object, with status %d: %s\n", verdict.status,
                    verdict.message.c_str());
    } else if (verdict.packet == 0) {
        std::printf("\nVerdict: kesparo stops at object %u, with status %d: %s\n", verdict.objectNumber,
                    verdict.status, verdict.message.c_str());
    } else {
        std::printf("\nVerdict: kesparo stops at object %u, packet %llu, with status %d: %s\n", verdict.objectNumber,
                    static_cast<unsigned long long>(verdict.packet), verdict.status, verdict.message.c_str());
    }
}

// Every object in order, until the converter would stop; each drawn once
// the converter would finish it.
Verdict inspect_objects(const Walk& walk, std::uint32_t objectCount, SvgFile* svg) {
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectSummary summary{};
        summary.number = static_cast<std::uint32_t>(k);
        ObjectPicture picture{};
        Verdict verdict = walk_object(walk, summary, svg != nullptr ? &picture : nullptr);
        print_object(summary, verdict);
        if (verdict.status != statusDone) {
            return verdict;
        }
        if (svg != nullptr) {
            draw_object(*svg, summary, picture);
        }
    }
    return Verdict{statusDone, 0, 0, ""};
}

int inspect_open_tmd(std::FILE* tmd, const char* tmdName, const char* svgName) {
    TmdHeader header = read_tmd_header(tmd);
    Walk walk{tmd, tmdName, tmd_length(tmd), true};
    std::printf("%s: %lld bytes\n", tmdName, static_cast<long long>(walk.length));
    Verdict verdict = header_verdict(check_tmd_header(header), tmdName);
    if (verdict.status != statusDone) {
        print_verdict(verdict, 0);
        return verdict.status;
    }
    std::printf("%u objects\n", header.objectCount);
    if (length_bytes_all_zero(walk, header.objectCount)) {
        walk.checkSteps = false;
        std::printf("Every packet's length bytes are zero (its writer left them empty): no walk check\n");
    }
    SvgFile svg{};
    if (svgName != nullptr) {
        std::FILE* stream = std::fopen(svgName, "wb");
        if (stream == nullptr) {
            std::printf("\nERROR: Can't create %s\n\n", svgName);
            return statusPictureFailed;
        }
        // As many columns as there can be objects, up to five.
        std::int64_t room = (walk.length - tmdHeaderSize) / objectEntrySize;
        std::int64_t columns = std::min<std::int64_t>(std::min<std::int64_t>(room, header.objectCount), 5);
        svg = begin_svg(stream, static_cast<std::uint32_t>(std::max<std::int64_t>(1, columns)));
    }
    verdict = inspect_objects(walk, header.objectCount, svgName != nullptr ? &svg : nullptr);
    print_verdict(verdict, header.objectCount);
    if (svgName != nullptr && !end_svg(svg)) {
        std::printf("\nERROR writing %s\n\n", svgName);
        return statusPictureFailed;
    }
    return verdict.status;
}

}  // namespace

int inspect_tmd(const char* tmdName, const char* svgName) {
    InputFile input = open_input(tmdName);
    if (input.kind != InputKind::file) {
        if (input.kind == InputKind::stream) {
            std::printf(textNotSeekable, tmdName);
        } else {
            std::printf(textOpenFailed, tmdName);
        }
        return statusOpenFailed;
    }
    std::FILE* tmd = input.stream;
    int status = inspect_open_tmd(tmd, tmdName, svgName);
    std::fclose(tmd);
    return status;
}

}  // namespace kesparo
