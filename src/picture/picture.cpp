// Each object walked as the converter walks it, for the inspector's report
// and picture and for the picture alone: its summary, its points and
// drawable faces handed to the renderer.
#include "picture/picture.h"

#include <algorithm>
#include <cmath>

#include "driver/driver.h"

namespace kesparo {

namespace {

// The first point sets both bounds on each axis, which is why the two tests below are separate and
// not an else: until `any` is set, what `low` and `high` hold is ignored.
void widen(Box& box, Point p) {
    const float values[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
        // A NaN stored as a bound would stay there, since every later comparison against it is
        // false.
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

void widen_raw(RawBox& box, TmdVertex vertex) {
    const std::int64_t values[3] = {vertex.x, vertex.y, vertex.z};
    for (int axis = 0; axis < 3; ++axis) {
        box.low[axis] = box.any ? std::min(box.low[axis], values[axis]) : values[axis];
        box.high[axis] = box.any ? std::max(box.high[axis], values[axis]) : values[axis];
    }
    box.any = true;
}

// A polygon is counted by its kind before its corners are checked, so one that names a missing
// point still shows in those totals. Anything without 2, 3 or 4 corners counts as a sprite and
// goes no further.
void count_polygon(ObjectSummary& summary, ObjectPicture* picture, CornerList corners, std::int64_t at) {
    switch (corners.cornerCount) {
    case 4: ++summary.quadrilaterals; break;
    case 3: ++summary.triangles; break;
    case 2: ++summary.lines; break;
    default: ++summary.sprites; return;
    }
    // Corners 5, 6, 6, 7 add one here, and so do 5, 5, 6, 6: quadrilaterals are counted, not
    // pairs.
    if (corners.cornerCount == 4) {
        bool repeated = false;
        for (std::uint32_t a = 0; a < 4; ++a) {
            for (std::uint32_t b = a + 1; b < 4; ++b) {
                repeated = repeated || corners.corners[a] == corners.corners[b];
            }
        }
        summary.repeatedCorners += repeated ? 1 : 0;
    }
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        if (corners.corners[j] >= summary.entry.vertexCount) {
            ++summary.pastBlock;  // passed on by the converter, left out of the picture
            return;
        }
    }
    // `drawableFaces` goes on counting past the cap, which lets a picture say how many faces it
    // left out. `faces` and `faceAt` must grow together, as colour_faces() matches them by index.
    if (picture != nullptr) {
        ++picture->drawableFaces;
        if (picture->faces.size() < maxDrawnFaces) {
            picture->faces.push_back(corners);
            picture->faceAt.push_back(at);
        }
    }
}

}  // namespace

// The caller sets `summary.number` and zeroes the rest, since the counts are added to. Entry
// check, points, end of points and packets must run in this order on one ObjectWalk; the first
// step that fails clears `going`, and the later ones are skipped.
Verdict walk_object(std::FILE* tmd, std::int64_t length, const char* tmdName, bool checkSteps, ObjectSummary& summary,
                    ObjectPicture* picture) {
    ObjectWalk object = start_object(tmd, length, summary.number);
    bool going = object.stop == WalkStop::none;
    summary.entry = object.entry;
    summary.entryRead = object.entryRead;
    summary.vertexBlockAt = block_position(summary.entry.vertexOffset);
    going = going && check_object(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.vertexCount; ++i) {
        TmdVertex stored = next_vertex(object);
        Point p = decode_vertex(stored, summary.entry.scaleFactor);
        widen(summary.box, p);
        widen_raw(summary.rawBox, stored);
        // Points beyond the cap still widen both boxes; they are only not kept for drawing.
        if (picture != nullptr && picture->points.size() < maxIndexedPoints) {
            picture->points.push_back(p);
        }
    }
    going = going && end_points(object);
    for (std::uint64_t i = 1; going && i <= summary.entry.primitiveCount; ++i) {
        Primitive primitive{};
        // Catches the one packet at which `found` turns true. The test after the call stands
        // outside `if (going)`, so that packet is kept even when the walk stops at it.
        bool wasInStep = !object.outOfStep.found;
        going = next_packet(object, primitive);
        if (going) {
            // Mode 0x24 with flag 0x01 gives the key 0x2401.
            ++summary.packetGroups[primitive.header.mode << 8 | primitive.header.flag];
            count_polygon(summary, picture, primitive.corners, object.packetAt);
        }
        if (wasInStep && object.outOfStep.found) {
            summary.outOfStepCorners = primitive.corners;
            summary.outOfStepHeader = primitive.header;
        }
    }
    if (checkSteps) {
        summary.outOfStep = object.outOfStep;
    }
    summary.stopAt = object.packetAt;
    if (object.stop != WalkStop::none) {
        return walk_verdict(object, tmdName);
    }
    return Verdict{.status = statusDone, .objectNumber = summary.number, .packet = 0, .message = ""};
}

std::vector<std::string> stop_lines(const Verdict& verdict, bool lengthFaces) {
    std::vector<std::string> lines = {"kesparo stops here, with status " + std::to_string(verdict.status)};
    // Must come before the message is added, while the status line is still the last.
    if (verdict.packet != 0) {
        lines.back() += " at packet " + std::to_string(verdict.packet);
    }
    lines.push_back(verdict.message);
    if (lengthFaces) {
        lines.push_back("drawn from the packets' own lengths");
    }
    return lines;
}

// Room for 3 entries and a header claiming 9 objects give 3 columns; a file too short for one
// entry still gives 1.
std::uint32_t picture_columns(std::int64_t length, HeaderCheck check, TmdHeader header) {
    const std::int64_t room = (length - tmdHeaderSize) / objectEntrySize;
    const std::int64_t objects = check == HeaderCheck::accepted ? header.objectCount : 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::min(room, objects), 1, 5));
}

void finish_cells(SvgFile& svg, const char* tmdName, const Verdict& verdict, std::uint32_t objectCount) {
    if (svg.cells == 0) {
        draw_stop(svg, 0, {"kesparo stops before the first object", verdict.message}, ObjectPicture{});
    }
    svg.title = std::string(tmdName) + ": " + verdict_words(verdict, objectCount);
}

// `objectCount` is used only when everything converted, so a rejected header's count never reaches
// the title.
std::string verdict_words(const Verdict& verdict, std::uint32_t objectCount) {
    if (verdict.status == statusDone) {
        return "kesparo converts " + plural(objectCount, "object", "objects");
    }
    return "kesparo stops " + stop_place(verdict, false) + " with status " + std::to_string(verdict.status) + ": " + verdict.message;
}

}  // namespace kesparo
