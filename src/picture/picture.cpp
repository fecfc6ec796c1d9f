// The picture alone: each object walked as the converter walks it, its
// points and drawable faces handed to the renderer.
#include "picture/picture.h"

#include <algorithm>

#include "driver/driver.h"

namespace kesparo {

namespace {

void add_polygon(ObjectSummary& summary, ObjectPicture& picture, CornerList corners) {
    switch (corners.cornerCount) {
    case 4: ++summary.quadrilaterals; break;
    case 3: ++summary.triangles; break;
    case 2: ++summary.lines; break;
    default: return;  // a sprite: nothing to draw
    }
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        if (corners.corners[j] >= summary.entry.vertexCount) {
            return;  // a point past the vertex block: left out of the picture
        }
    }
    ++picture.drawableFaces;
    if (picture.faces.size() < maxDrawnFaces) {
        picture.faces.push_back(corners);
    }
}

Verdict walk_for_picture(std::FILE* tmd, std::int64_t length, const char* tmdName, ObjectSummary& summary,
                         ObjectPicture& picture) {
    ObjectWalk object = start_object(tmd, length, summary.number);
    summary.entry = object.entry;
    summary.entryRead = object.entryRead;
    bool going = object.stop == WalkStop::none && check_object(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.vertexCount; ++i) {
        Point p = next_point(object);
        if (picture.points.size() < maxIndexedPoints) {
            picture.points.push_back(p);
        }
    }
    going = going && end_points(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.primitiveCount; ++i) {
        Primitive primitive{};
        going = next_packet(object, primitive);
        if (going) {
            add_polygon(summary, picture, primitive.corners);
        }
    }
    summary.outOfStep = object.outOfStep;
    if (object.stop != WalkStop::none) {
        return walk_verdict(object, tmdName);
    }
    return Verdict{.status = statusDone, .objectNumber = summary.number, .packet = 0, .message = ""};
}

// The faces of the object the converter stops at, by the packets' own
// lengths, up to the first that makes no sense.
void length_faces(std::FILE* tmd, ObjectEntry entry, ObjectPicture& picture) {
    seek_to(tmd, block_position(entry.primitiveOffset));
    for (std::uint64_t i = 1; i <= entry.primitiveCount && picture.faces.size() < maxDrawnFaces; ++i) {
        LengthPacket packet = read_length_packet(tmd);
        if (packet.fault != LengthFault::none || packet.highestVertex >= entry.vertexCount) {
            return;
        }
        CornerList corners = loop_order(packet.corners);
        if (corners.cornerCount >= 2) {
            picture.faces.push_back(corners);
            ++picture.drawableFaces;
        }
    }
}

std::vector<std::string> stop_lines(const Verdict& verdict, bool lengthFaces) {
    std::vector<std::string> lines = {"kesparo stops here, with status " + std::to_string(verdict.status)};
    if (verdict.packet != 0) {
        lines.back() += " at packet " + std::to_string(verdict.packet);
    }
    lines.push_back(verdict.message);
    if (lengthFaces) {
        lines.push_back("drawn from the packets' own lengths");
    }
    return lines;
}

Verdict draw_objects(std::FILE* tmd, const char* tmdName, std::uint32_t objectCount, SvgFile& svg) {
    const std::int64_t length = tmd_length(tmd);
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectSummary summary{};
        summary.number = static_cast<std::uint32_t>(k);
        ObjectPicture picture{};
        Verdict verdict = walk_for_picture(tmd, length, tmdName, summary, picture);
        if (verdict.status == statusDone) {
            draw_object(svg, summary, picture);
            continue;
        }
        ObjectPicture own{};
        if (summary.entryRead && verdict.packet != 0) {
            own.points = std::move(picture.points);
            length_faces(tmd, summary.entry, own);
        }
        draw_stop(svg, summary.number, stop_lines(verdict, !own.faces.empty()), own);
        return verdict;
    }
    return Verdict{.status = statusDone, .objectNumber = 0, .packet = 0, .message = ""};
}

}  // namespace

std::string verdict_words(const Verdict& verdict, std::uint32_t objectCount) {
    if (verdict.status == statusDone) {
        return "kesparo converts " + plural(objectCount, "object", "objects");
    }
    return "kesparo stops " + stop_place(verdict, false) + " with status " + std::to_string(verdict.status) + ": " + verdict.message;
}

bool write_tmd_picture(std::FILE* tmd, const char* tmdName, const std::string& lwoPrefix, std::FILE* stream,
                       PictureOptions options) {
    TmdHeader header = read_tmd_header(tmd);
    HeaderCheck check = check_tmd_header(header);
    const std::int64_t room = (tmd_length(tmd) - tmdHeaderSize) / objectEntrySize;
    const std::int64_t objects = check == HeaderCheck::accepted ? header.objectCount : 1;
    const std::int64_t columns = std::clamp<std::int64_t>(std::min(room, objects), 1, 5);
    SvgFile svg = begin_svg(stream, static_cast<std::uint32_t>(columns), lwoPrefix, options);
    Verdict verdict = header_verdict(check, tmdName);
    if (verdict.status == statusDone) {
        verdict = draw_objects(tmd, tmdName, header.objectCount, svg);
    }
    if (svg.cells == 0) {
        draw_stop(svg, 0, {"kesparo stops before the first object", verdict.message}, ObjectPicture{});
    }
    svg.title = std::string(tmdName) + ": " + verdict_words(verdict, header.objectCount);
    return end_svg(svg);
}

}  // namespace kesparo
