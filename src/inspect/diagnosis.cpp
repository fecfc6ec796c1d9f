// The diagnosis: for an object kesparo goes out of step in or stops in, its
// packets walked by their own lengths, in the layout real files follow, and
// which of the two walks is right.
#include <algorithm>

#include "inspect/inspect.h"

namespace kesparo {

namespace {

// One object's packets walked by their own lengths: whether they make
// sense, and what they hold.
struct LengthWalk {
    bool sound;                  // every packet valid, naming only the object's vertices
    std::uint64_t packets;       // packets walked, the faulty one included
    std::uint64_t quadrilaterals, triangles, lines, sprites;
    std::uint64_t faultPacket;   // the first faulty packet, from 1; 0 when sound
    LengthPacket fault;             // what it is
    bool faultVertex;            // its fault is a vertex past the block
    std::int64_t faultAt;        // its file position
    std::int64_t end;            // where the walk ends
};

// What the diagnosis asks about two packets on the way: which one holds the
// byte the converter stopped at, and the corners of the one that went out
// of step.
struct LengthQuestions {
    std::int64_t stopAt;          // -1: none asked
    std::uint64_t cornersOf;      // 0: none asked
    std::uint64_t holder;         // the packet holding stopAt, 0 for none
    bool holderAtStart;           // stopAt is where that packet starts
    LengthPacket holderPacket;
    bool cornersFound;
    CornerList corners;           // in output order
};

void note_holder(LengthQuestions& q, const LengthPacket& packet, std::uint64_t number, std::int64_t position) {
    bool inside = q.stopAt >= position && q.stopAt < position + std::max<std::int64_t>(packet.bytes, 4);
    if (q.holder == 0 && inside) {
        q.holder = number;
        q.holderAtStart = q.stopAt == position;
        q.holderPacket = packet;
    }
}

// False, with the fault noted, for a packet that is no valid one of the object.
bool check_length_packet(LengthWalk& own, const LengthPacket& packet, ObjectEntry entry, std::uint64_t number,
                      std::int64_t position) {
    bool badVertex = packet.fault == LengthFault::none && packet.highestVertex >= entry.vertexCount;
    if (packet.fault == LengthFault::none && !badVertex) {
        return true;
    }
    own.sound = false;
    own.faultPacket = number;
    own.fault = packet;
    own.faultVertex = badVertex;
    own.faultAt = position;
    own.end = position;
    return false;
}

void count_length_kind(LengthWalk& own, PacketKind kind) {
    switch (kind) {
    case PacketKind::quadrilateral: ++own.quadrilaterals; break;
    case PacketKind::triangle: ++own.triangles; break;
    case PacketKind::line: ++own.lines; break;
    default: ++own.sprites; break;
    }
}

void add_length_face(ObjectPicture* picture, CornerList corners) {
    if (picture != nullptr && corners.cornerCount >= 2 && picture->faces.size() < maxDrawnFaces) {
        picture->faces.push_back(corners);
        ++picture->drawableFaces;
    }
}

// The object's packets by their own lengths, answering the questions and
// filling the picture on the way.
LengthWalk length_walk(const InspectedFile& input, ObjectEntry entry, LengthQuestions& questions, ObjectPicture* picture) {
    LengthWalk own{};
    own.sound = true;
    std::int64_t position = block_position(entry.primitiveOffset);
    seek_to(input.tmd, position);
    for (std::uint64_t i = 1; i <= entry.primitiveCount; ++i) {
        LengthPacket packet = read_length_packet(input.tmd);
        own.packets = i;
        note_holder(questions, packet, i, position);
        if (!check_length_packet(own, packet, entry, i, position)) {
            return own;
        }
        CornerList corners = loop_order(packet.corners);
        if (i == questions.cornersOf) {
            questions.corners = corners;
            questions.cornersFound = true;
        }
        count_length_kind(own, packet.layout.kind);
        add_length_face(picture, corners);
        position += packet.bytes;
    }
    own.end = position;
    return own;
}

std::string corner_text(const CornerList& corners) {
    std::string text;
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        if (j > 0) {
            text += ' ';
        }
        text += std::to_string(corners.corners[j]);
    }
    return corners.cornerCount == 0 ? "none" : text;
}

std::string fault_text(const LengthWalk& own, ObjectEntry entry) {
    const LengthPacket& p = own.fault;
    std::string packet = "packet " + std::to_string(own.faultPacket);
    if (own.faultVertex) {
        return packet + " names vertex " + std::to_string(p.highestVertex) + " of " +
               plural(entry.vertexCount, "vertex", "vertices");
    }
    switch (p.fault) {
    case LengthFault::noPrimitive: return packet + " has code " + std::to_string((p.header.mode >> 5) & 7u);
    case LengthFault::flagBits: return packet + " has flag bits 3-7 set (flag " + hex_byte(p.header.flag) + ")";
    case LengthFault::wrongLength:
        return packet + " says " + plural(p.header.inLength, "word", "words") + " where its layout has " +
               std::to_string(p.layout.words);
    case LengthFault::pastEnd: return packet + " runs past the end of the file";
    case LengthFault::none: break;
    }
    return packet;
}

std::string end_text(const LengthWalk& own, const ObjectSummary& s, std::int64_t length) {
    if (own.end == s.vertexBlockAt && s.entry.vertexCount > 0) {
        return "end exactly at its vertex block";
    }
    if (own.end == length) {
        return "end exactly at the end of the file";
    }
    return "end at byte " + std::to_string(own.end);
}

// Which walk is right: the file is sound and kesparo misreads it, or the
// packets make no sense either.
std::string verdict_on_walks(const LengthWalk& own, const ObjectSummary& s, std::int64_t length) {
    if (!own.sound) {
        return "walked by their own lengths the packets make no sense either (" + fault_text(own, s.entry) +
               "): the file is damaged near byte " + std::to_string(own.faultAt);
    }
    std::string text = "walked by their own lengths, object " + std::to_string(s.number) + "'s " +
                       plural(own.packets, "packet is", "packets are") + " all valid and " + end_text(own, s, length) +
                       ": the file is sound";
    if (s.outOfStep.found) {
        // The first packet that goes out of step names the layout misread.
        const PrimitiveHeader& first = s.outOfStepHeader;
        text += "; kesparo's fixed packet widths misread " + packet_words(first.flag, first.mode) + "s (flag " +
                hex_byte(first.flag) + ", mode " + hex_byte(first.mode) + "); kesparo-extract --convertible "
                "writes a copy it converts whole";
    }
    return text;
}

void print_out_of_step_corners(const ObjectSummary& s, const LengthQuestions& q) {
    bool right = corner_text(q.corners) == corner_text(s.outOfStepCorners);
    print_wrapped("    ", "packet " + std::to_string(s.outOfStep.packet) + "'s own corners come out " +
                              (right ? "right (" + corner_text(q.corners) + ")"
                                     : "wrong: kesparo reads " + corner_text(s.outOfStepCorners) +
                                           ", the packet holds " + corner_text(q.corners)),
                  4);
}

// Whether the packet kesparo calls undefined is a real one, or bytes from
// inside a valid packet.
void print_undefined_packet(const ObjectSummary& s, const Verdict& verdict, const LengthQuestions& q) {
    std::string kind = kind_name(q.holderPacket.layout.kind);
    std::string named = "the packet kesparo calls undefined (#" + std::to_string(verdict.packet);
    if (q.holderAtStart) {
        print_wrapped("    ", named + ") is packet " + std::to_string(q.holder) + ", a valid " + kind, 4);
    } else {
        print_wrapped("    ", named + ", at byte " + std::to_string(s.stopAt) + ") is not in the file: kesparo read "
                                       "its header from inside packet " + std::to_string(q.holder) + ", a valid " + kind,
                      4);
    }
}

void print_length_counts(const LengthWalk& own) {
    print_wrapped("    ", "packets by their own lengths: " + plural(own.quadrilaterals, "quadrilateral", "quadrilaterals") +
                              ", " + plural(own.triangles, "triangle", "triangles") + ", " +
                              plural(own.lines, "line", "lines") + ", " + plural(own.sprites, "sprite", "sprites") +
                              (own.sound ? "" : " before the fault"),
                  4);
}

}  // namespace

void print_diagnosis(const InspectedFile& input, const ObjectSummary& s, const Verdict& verdict,
                     ObjectPicture* stopPicture) {
    const bool stopsHere = verdict.status != statusDone && verdict.objectNumber == s.number;
    if (!s.entryRead || (!s.outOfStep.found && !(stopsHere && verdict.packet != 0))) {
        return;
    }
    LengthQuestions questions{};
    questions.stopAt = stopsHere ? s.stopAt : -1;
    questions.cornersOf = s.outOfStep.found ? s.outOfStep.packet : 0;
    LengthWalk own = length_walk(input, s.entry, questions, stopPicture);
    std::printf("  diagnosis\n");
    print_wrapped("    ", verdict_on_walks(own, s, input.length), 4);
    if (s.outOfStep.found && questions.cornersFound) {
        print_out_of_step_corners(s, questions);
    }
    if (stopsHere && verdict.status == statusUndefinedPrimitive && questions.holder != 0 &&
        questions.holderPacket.fault == LengthFault::none) {
        print_undefined_packet(s, verdict, questions);
    }
    if (stopsHere) {
        print_length_counts(own);
    }
}

}  // namespace kesparo
