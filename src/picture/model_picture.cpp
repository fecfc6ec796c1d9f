// The gallery's picture of a whole model: every object walked as the
// converter walks it, its faces taken out of it with their corners decoded
// (each object's points by its own entry's scale, all in the model's one
// frame) and their colours taken from their packets decoded whole, and
// one drawing of them all. One object's points are held at a time; the
// faces stop at maxDrawnFaces, however many the model has.
#include <algorithm>

#include "picture/picture.h"

namespace kesparo {

namespace {

// The faces of the object the converter stops at, by the packets' own
// lengths, up to the first that makes no sense.
void length_faces(std::FILE* tmd, ObjectEntry entry, ObjectPicture& picture) {
    std::int64_t at = block_position(entry.primitiveOffset);
    seek_to(tmd, at);
    for (std::uint64_t i = 1; i <= entry.primitiveCount && picture.faces.size() < maxDrawnFaces; ++i) {
        LengthPacket packet = read_length_packet(tmd);
        if (packet.fault != LengthFault::none || packet.highestVertex >= entry.vertexCount) {
            return;
        }
        CornerList corners = loop_order(packet.corners);
        if (corners.cornerCount >= 2) {
            picture.faces.push_back(corners);
            picture.faceAt.push_back(at);
            ++picture.drawableFaces;
        }
        at += packet.bytes;
    }
}

// The colour the console fills a face with: its packet's one colour word,
// or the mean of a word per corner; unknown for a packet that holds none
// (a lit textured one, whose colour is its texture's).
FaceColour packet_colour(const PacketFace& face) {
    if (face.colourCount == 0) {
        return FaceColour{};
    }
    unsigned sum[3] = {0, 0, 0};
    for (std::uint32_t j = 0; j < face.colourCount; ++j) {
        sum[0] += face.colours[j].r;
        sum[1] += face.colours[j].g;
        sum[2] += face.colours[j].b;
    }
    return FaceColour{.known = true, .lit = !face.unlit, .red = static_cast<std::uint8_t>(sum[0] / face.colourCount),
                      .green = static_cast<std::uint8_t>(sum[1] / face.colourCount),
                      .blue = static_cast<std::uint8_t>(sum[2] / face.colourCount)};
}

// Each face's colour from its packet, the object's packets read by their
// own lengths from the primitive block (as --convertible reads them): a
// face whose packet stands where such a packet starts takes its colour;
// from the first packet that makes no sense by its length on, and for a
// face the lengths step over, the colour stays unknown. One pass, in file
// order, as the faces are.
void colour_faces(std::FILE* tmd, ObjectEntry entry, ObjectPicture& picture) {
    picture.colours.assign(picture.faces.size(), FaceColour{});
    std::int64_t at = block_position(entry.primitiveOffset);
    seek_to(tmd, at);
    std::size_t next = 0;
    for (std::uint64_t i = 1; i <= entry.primitiveCount && next < picture.faceAt.size(); ++i) {
        const PacketFace face = read_packet_face(tmd);
        if (face.fault != LengthFault::none) {
            return;
        }
        while (next < picture.faceAt.size() && picture.faceAt[next] < at) {
            ++next;
        }
        if (next < picture.faceAt.size() && picture.faceAt[next] == at) {
            picture.colours[next++] = packet_colour(face);
        }
        at += face.bytes;
    }
}

// One object's drawable faces into the model's, their corners looked up
// among the points held (a corner past them leaves its face out).
void add_faces(ModelPicture& model, const ObjectPicture& picture) {
    model.drawableFaces += picture.drawableFaces;
    for (std::size_t i = 0; i < picture.faces.size() && model.faces.size() < maxDrawnFaces; ++i) {
        const CornerList& corners = picture.faces[i];
        ModelFace face{};
        face.cornerCount = corners.cornerCount;
        face.colour = i < picture.colours.size() ? picture.colours[i] : FaceColour{};
        bool inside = corners.cornerCount >= 2 && corners.cornerCount <= 4;
        for (std::uint32_t j = 0; inside && j < corners.cornerCount; ++j) {
            inside = corners.corners[j] < picture.points.size();
            face.corners[j] = inside ? picture.points[corners.corners[j]] : Point{};
        }
        if (inside) {
            model.faces.push_back(face);
        }
    }
}

// Every object in order, until the converter would stop; the one it stops
// at adds its faces from the packets' own lengths, and `stop` says why.
Verdict walk_model(std::FILE* tmd, const char* tmdName, std::uint32_t objectCount, ModelPicture& model,
                   std::vector<std::string>& stop) {
    const std::int64_t length = tmd_length(tmd);
    for (std::uint64_t k = 1; k <= objectCount; ++k) {
        ObjectSummary summary{};
        summary.number = static_cast<std::uint32_t>(k);
        ObjectPicture picture{};
        Verdict verdict = walk_object(tmd, length, tmdName, true, summary, &picture);
        model.points += summary.entry.vertexCount;
        model.polygons += summary.quadrilaterals + summary.triangles + summary.lines;
        if (verdict.status == statusDone) {
            colour_faces(tmd, summary.entry, picture);
            add_faces(model, picture);
            continue;
        }
        ObjectPicture own{};
        if (summary.entryRead && verdict.packet != 0) {
            own.points = std::move(picture.points);
            length_faces(tmd, summary.entry, own);
            colour_faces(tmd, summary.entry, own);
        }
        add_faces(model, own);
        stop = stop_lines(verdict, !own.faces.empty());
        return verdict;
    }
    return Verdict{.status = statusDone, .objectNumber = 0, .packet = 0, .message = ""};
}

}  // namespace

bool write_tmd_picture(std::FILE* tmd, const char* tmdName, std::FILE* svg, char up) {
    TmdHeader header = read_tmd_header(tmd);
    HeaderCheck check = check_tmd_header(header);
    Verdict verdict = header_verdict(check, tmdName);
    ModelPicture model{};
    std::vector<std::string> stop;
    if (verdict.status == statusDone) {
        verdict = walk_model(tmd, tmdName, header.objectCount, model, stop);
    } else {
        stop = {"kesparo stops before the first object", verdict.message};
    }
    const std::uint32_t objects = check == HeaderCheck::accepted ? header.objectCount : 0;
    std::vector<std::string> lines = {plural(objects, "object", "objects") + ", " +
                                      plural(model.points, "point", "points") + ", " +
                                      plural(model.polygons, "polygon", "polygons")};
    if (model.drawableFaces > model.faces.size()) {
        lines.push_back(std::to_string(model.faces.size()) + " of " + std::to_string(model.drawableFaces) + " drawn");
    }
    const std::string title = std::string(tmdName) + ": " + verdict_words(verdict, header.objectCount);
    return write_model_svg(svg, title, lines, stop, model, up);
}

}  // namespace kesparo
