// kesparo-extract's scan: which positions of an input's data start a TMD
// model, and what kesparo would make of each.
//
// A model is a header (id 0x41, flags 0, 1 to 10,000 objects) whose
// object table, blocks and packets all lie in the data and whose packets,
// walked by their own lengths, are all valid and name only vertices that
// exist (model_rule.cpp). A model saved from the console's memory (flags
// 1: its blocks stored as addresses) is one when the same holds of its
// blocks turned back into offsets from where its object table stood (see
// mapped_table_address), in main RAM, and where that address agrees with
// its position: a RAM dump's from the data's start, or the shift between
// addresses and positions that the input's other mapped headers show
// (model_rule.cpp); it is carved relocated, as the file the game loaded.
// Packet walks from a position are remembered in the view, and runs of
// valid packets are passed 64 at a time, so time stays linear in the data's
// length whatever it holds; the mapped headers are counted in one more pass
// at most, made only for an input with a mapped model off a dump's shift.
//
// A TIM image is a header and blocks by the rule in tim/tim.h, looked for
// at every position of the data that is a multiple of 4 (the console
// reads a TIM a word at a time, so games keep them aligned), from the
// positions noted as the sectors were first read where they are all known,
// else from those noted with the models' for the stretch of the data being
// scanned (note_stretch), so that one pass over the data serves both
// searches (tim_rule.cpp); time stays linear, each candidate reading its
// few header bytes.
//
// The verdict on a model is kesparo's own, from the converter's walk over
// the model's bytes as they are carved, or told without that walk where
// every packet's fixed width is its length and keeps inside the model
// (verdict.cpp); the convertible copy
// is a geometry-only copy of it that kesparo converts whole
// (convertible.cpp). Nothing here prints, ends the run or names a file.
#ifndef KESPARO_EXTRACT_SCAN_H
#define KESPARO_EXTRACT_SCAN_H

#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "extract/source/source.h"
#include "tim/tim.h"
#include "tmd/tmd.h"

namespace kesparo {

// A model found in the data: from its header to the farthest end of its table,
// blocks and packet walks.
struct Model {
    bool found;
    std::uint64_t start;   // position in the data
    std::uint64_t end;
    std::uint32_t objects;
    std::uint64_t points;
    std::uint64_t packets;
    bool mapped;                 // saved from memory: its blocks are stored as addresses (flags 1)
    std::uint32_t tableAddress;  // where its object table stood in memory, when mapped
};

// model_rule.cpp
inline constexpr std::size_t maxPacketBytes = 4 + 4 * 255;
// The packet at a position of the data, walked by its own length; its
// bytes go to `bytes`, which holds maxPacketBytes.
LengthPacket packet_at(DataView& view, std::uint64_t at, std::uint8_t* bytes);
// Object k's entry (from 0), its three blocks as offsets from the object
// table (a mapped model's addresses turned back into offsets).
ObjectEntry relative_entry(DataView& view, const Model& model, std::uint32_t k);
// Whether the count packets from position at of the data, walked by their
// own lengths, are all valid and each takes the bytes the converter's fixed
// widths take, so that the converter's walk steps the same packets; end is
// where they end. The walk made when the model was checked is remembered,
// so this mostly walks nothing.
bool walked_in_fixed_widths(DataView& view, std::uint64_t at, std::uint32_t count, std::uint64_t& end);
// Whether a model starts at this position of the data. A block with a
// count of 0 is not looked at and makes the model no longer; a candidate
// whose table or blocks run over the header of another model is none, so
// that a cut copy in front of a whole one never hides it.
Model check_model(DataView& view, std::uint64_t at);
// The next model that starts at or after position from and before until;
// found false when there is none.
Model find_model(DataView& view, std::uint64_t from, std::uint64_t until = UINT64_MAX);

// Why a position that starts like a model (its header by header_fits())
// is none by the rule: the first check it fails, which object (from 1)
// and which packet (from 1). rule none when the header does not fit, or
// when it is a model.
enum class RefusedBy {
    none,
    tablePastEnd,     // the object table runs past the data's end (value: objects)
    noTableAddress,   // mapped: no table address in main RAM fits its blocks
    tooMany,          // block holds value records, past limit
    blockPastEnd,     // block starts at position value or runs past the data's limit bytes
    badPacket,        // packetAt's fault
    vertexPastBlock,  // the packet names vertex value of limit
    noPackets,        // no object holds a packet
    coversAnother,    // its table or blocks run over another model's header
    shiftDisagrees,   // mapped: its table address is at a shift the input's other mapped headers do not show
};
struct Refusal {
    RefusedBy rule;
    std::uint32_t object;
    std::uint32_t packet;
    const char* block;  // "vertex", "normal" or "packet"
    std::uint64_t value;
    std::uint64_t limit;
    LengthPacket packetAt;
};
Refusal model_refusal(DataView& view, std::uint64_t at);

// tim_rule.cpp
// A TIM image found in the data: from its header to the end of its image
// block, by the rule in tim/tim.h, every block inside the data.
struct Tim {
    bool found;
    std::uint64_t start;  // position in the data
    std::uint64_t end;
    std::uint32_t flags;
    bool hasClut;
    TimBlock clut;        // when hasClut
    TimBlock image;
    std::uint64_t imageAt;  // position in the data of the image block's pixels
    std::uint64_t clutAt;   // and of the CLUT block's colours
};
// Whether a TIM starts at this position of the data, and the first rule it
// fails when none does (pastEnd: a block runs past the data's end).
Tim check_tim(DataView& view, std::uint64_t at, TimFault* fault = nullptr);
// The next TIM that starts at or after position from and before until;
// found false when there is none. TIMs are looked for apart from models:
// a TIM may lie among a model's bytes and a model among a TIM's.
Tim find_tim(DataView& view, std::uint64_t from, std::uint64_t until);

// verdict.cpp
// count bytes of the model from position at of the data, as it is carved: a
// mapped model relocated (flags 0, its block fields as offsets from the
// object table). Fewer when the data ends first.
std::size_t copy_model_bytes(DataView& view, const Model& model, std::uint64_t at, std::uint8_t* out,
                             std::size_t count);
// Copies the model as it is carved into a stream; false if a write failed.
bool copy_model(DataView& view, const Model& model, std::FILE* to);
// kesparo's verdict on the model as it is carved, from the converter's own
// walk, without writing the model anywhere where the C library can make a
// stream over its bytes (glibc); elsewhere through a scratch copy (status 8
// with a message when none can be written).
Verdict model_verdict(DataView& view, const Model& model, const char* name);
// The same on the model's convertible copy, made in memory where it is at
// most 64 MB and the C library can read a stream from memory (glibc), and
// otherwise in a scratch file.
Verdict convertible_verdict(DataView& view, const Model& model, const char* name);

// convertible.cpp
// A geometry-only copy of a model that kesparo converts whole: each object's
// vertex block and scale, its normal block (one normal pointing up where it
// has none), and its polygons and lines rewritten in the three layouts the
// converter's fixed widths read exactly as real files lay them out.
// Sprites are left out; a quadrilateral whose loop names three distinct
// points becomes that triangle. False if a write failed, or if the copy
// would pass the 4 GiB its 32-bit offsets reach (objects sharing one block
// each get a copy of it), when nothing is written.
bool write_convertible(DataView& view, const Model& model, std::FILE* out);
// Whether the copy's offsets fit in 32 bits, and the copy's size.
bool convertible_fits(DataView& view, const Model& model);
std::uint64_t convertible_bytes(DataView& view, const Model& model);
}  // namespace kesparo

#endif
