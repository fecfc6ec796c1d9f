// The header candidates of an image's data, noted as its sectors are first
// read: the positions where a TMD header could start, and the bytes that
// follow each, so that the scan mostly need not read the image again.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "extract/source/source.h"
#include "tim/tim.h"
#include "tmd/tmd.h"

namespace kesparo {

namespace {

// Whether 32 positions from p hold a candidate's id, 41 00 00 00 (0x41
// alone is common in x86 code). Byte lanes compared 16 at a time, where the
// compiler has vectors; the result is a mask, never a value from the file.
#if defined(__GNUC__)
using Lanes = std::uint8_t __attribute__((vector_size(16)));

Lanes lanes_at(const std::uint8_t* p) {
    Lanes lanes;
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
}

bool any_id(const std::uint8_t* p) {
    Lanes found{};
    for (int k = 0; k < 32; k += 16) {
        Lanes id = lanes_at(p + k) == 0x41;
        Lanes zeros = (lanes_at(p + k + 1) | lanes_at(p + k + 2) | lanes_at(p + k + 3)) == 0;
        found |= id & zeros;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Whether the id 41 00 00 00 stands anywhere wholly inside 2048 bytes of
// user data: most sectors hold none, and are passed without looking for
// where. Every lane is folded into one mask, so that no position costs a
// branch; the last 32 positions are looked at on their own, overlapping
// the runs before them, rather than read past the data.
constexpr std::size_t idEnds = userDataSize - 3;  // positions where an id ends inside
constexpr std::size_t idRuns = idEnds / 32 * 32;  // those the loop looks at, 32 at a time

Lanes ids_in_16(const std::uint8_t* p) {
    const Lanes zeros = (lanes_at(p + 1) | lanes_at(p + 2) | lanes_at(p + 3)) == 0;
    return (lanes_at(p) == 0x41) & zeros;
}

#if defined(__x86_64__) || defined(__i386__)
// The same 32 lanes at a time, where the processor has AVX2: twice the
// positions for each instruction.
using WideLanes = std::uint8_t __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void fold_ids_32(const std::uint8_t* p, WideLanes& found) {
    WideLanes id, next, second, third;
    std::memcpy(&id, p, sizeof id);
    std::memcpy(&next, p + 1, sizeof next);
    std::memcpy(&second, p + 2, sizeof second);
    std::memcpy(&third, p + 3, sizeof third);
    found |= (id == 0x41) & ((next | second | third) == 0);
}

__attribute__((target("avx2"))) bool sector_has_id_avx2(const std::uint8_t* data) {
    WideLanes found{};
    fold_ids_32(data + idEnds - 32, found);
    for (std::size_t i = 0; i < idRuns; i += 32) {
        fold_ids_32(data + i, found);
    }
    std::uint64_t quarters[4];
    std::memcpy(quarters, &found, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}
#endif

bool sector_has_id(const std::uint8_t* data) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return sector_has_id_avx2(data);
    }
#endif
    Lanes found = ids_in_16(data + idEnds - 32) | ids_in_16(data + idEnds - 16);
    Lanes more{};  // a second mask, so that two runs are looked at together
    for (std::size_t i = 0; i < idRuns; i += 32) {
        found |= ids_in_16(data + i);
        more |= ids_in_16(data + i + 16);
    }
    found |= more;
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#else
bool any_id(const std::uint8_t* p) {
    bool found = false;
    for (int k = 0; k < 32; ++k) {
        found = found || (p[k] == 0x41 && (p[k + 1] | p[k + 2] | p[k + 3]) == 0);
    }
    return found;
}

bool sector_has_id(const std::uint8_t* data) {
    for (std::size_t i = 0; i + 4 <= userDataSize; ++i) {
        if (data[i] == 0x41 && (data[i + 1] | data[i + 2] | data[i + 3]) == 0) {
            return true;
        }
    }
    return false;
}
#endif

#if defined(__SSE2__)
// One bit per position of the 64 from p, set where the id 41 00 00 00
// stands; reads 80 bytes. The bits are masks of comparisons, never values
// from the file.
std::uint64_t id_mask(const std::uint8_t* p) {
    std::uint64_t ids = 0;
    std::uint64_t zeros = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        ids |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x41)))))
               << k;
        zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))))
                 << k;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64));
    const std::uint64_t after = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, _mm_setzero_si128())));
    return ids & (zeros >> 1 | after << 63) & (zeros >> 2 | after << 62) & (zeros >> 3 | after << 61);
}
#endif

// Whether the header at h passes header_fits().
bool header_candidate(const std::uint8_t* h) {
    return header_fits(decode_tmd_header(h));
}

// Whether the first object's counts (vertexCount, normalCount,
// primitiveCount), where its entry lies in these bytes, are within the
// limits every object's must be.
bool first_counts_fit(const std::uint8_t* h, std::size_t available) {
    if (available < static_cast<std::size_t>(tmdHeaderSize + objectEntrySize)) {
        return true;
    }
    const ObjectEntry e = decode_object_entry(h + tmdHeaderSize);
    return e.vertexCount <= maxVertices && e.normalCount <= maxNormals && e.primitiveCount <= maxPackets;
}

}  // namespace

namespace {

// The next position from `from` on, before `room`, where 0x41 stands
// followed by three zeros, or where a header may start too near the end
// of `readable` bytes to look ahead; `room` when there is none.
std::size_t next_id(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = from;
#if defined(__SSE2__)
    // 64 positions at a time, each one's id tested exactly.
    for (; i + 80 <= readable && i + 64 <= room; i += 64) {
        if (const std::uint64_t ids = id_mask(bytes + i); ids != 0) {
            return i + static_cast<std::size_t>(__builtin_ctzll(ids));
        }
    }
#endif
    while (i < room) {
        // Whole runs of 32 positions at a time while their id bytes can be
        // read; one at a time near the end.
        if (i + 35 <= readable && i + 32 <= room && !any_id(bytes + i)) {
            i += 32;
            continue;
        }
        for (const std::size_t end = std::min(room, i + 32); i < end; ++i) {
            if (bytes[i] == 0x41) {
                return i;
            }
        }
    }
    return room;
}

}  // namespace

// The same, passing first whole runs of positions where no id stands with
// one folded test of the 2048 bytes from each: data read as it is holds
// few ids too.
std::size_t next_id_far(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = from;
    while (i + userDataSize <= readable && i + idEnds <= room && !sector_has_id(bytes + i)) {
        i += idEnds;
    }
    return next_id(bytes, i, room, readable);
}

namespace {

// TIMs are looked for at positions that are a multiple of 4 in the data:
// the console reads a TIM's header and blocks a 32-bit word at a time, so
// files and packed files keep them aligned. There the header is two
// words, 0x10 and the flags, which one test finds 8 positions at a time.
//
// Whether the words at p + 4k and p + 4k + 4 may open a TIM for any k of
// 8: the id, and flags of no bit but 0, 1 and 3. Reads 36 bytes; the
// result is a mask, never a value from the file.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
using WideWords = std::uint32_t __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void fold_tim_ids(const std::uint8_t* p, WideWords& found) {
    WideWords id, flags;
    std::memcpy(&id, p, sizeof id);
    std::memcpy(&flags, p + 4, sizeof flags);
    // One comparison: the id's bits off 0x10 and the flags' bits past
    // the mode and CLUT flag; flags that name no mode the rule takes (0 and
    // 1: a 4- or 8-bit image without a CLUT) are told apart afterwards.
    found |= ((id ^ timId) | (flags & ~std::uint32_t{0xB})) == 0;
}

// The word positions of 2048 bytes whose two words lie inside them: runs
// of 8, and the last 8 (overlapping) on their own.
__attribute__((target("avx2"))) bool sector_has_tim_id_avx2(const std::uint8_t* data) {
    WideWords found{};
    fold_tim_ids(data + userDataSize - 36, found);
    for (std::size_t i = 0; i + 36 <= userDataSize; i += 32) {
        fold_tim_ids(data + i, found);
    }
    std::uint64_t quarters[4];
    std::memcpy(quarters, &found, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}
#endif

// The same test at one word position.
bool tim_words_fit(const std::uint8_t* p) {
    return p[0] == timId && (p[1] | p[2] | p[3]) == 0 && (p[4] & ~0xB) == 0 && (p[4] & 0xA) != 0 &&
           (p[5] | p[6] | p[7]) == 0;
}

bool sector_has_tim_id(const std::uint8_t* data) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return sector_has_tim_id_avx2(data);
    }
#endif
    bool found = false;
    for (std::size_t i = 0; i + timHeaderSize <= userDataSize; i += 4) {
        found = found || tim_words_fit(data + i);
    }
    return found;
}

// Which of the two searches a sector of 2048 bytes needs: whether a
// header's id (41 00 00 00) stands wholly inside it, and whether a TIM's
// two words may open at one of its word positions, each as
// sector_has_id() and sector_has_tim_id() tell it.
struct SectorIds {
    bool tmd;
    bool tim;
};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Both folded in one pass over the bytes, from the same loads: a position
// is an id where the id's bytes, each made 0 by an exclusive or with what
// it must be, or together to 0, so one minimum a lane keeps whether any
// did; and the TIM's words alike. Every lane is a mask of the bytes,
// never a value from the file.
__attribute__((target("avx2"))) void fold_both_ids(const std::uint8_t* p, __m256i& tmd, __m256i& tim) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i rest = _mm256_or_si256(
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3)));
    const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    tmd = _mm256_min_epu8(tmd, _mm256_or_si256(_mm256_xor_si256(first, _mm256_set1_epi8(0x41)), rest));
    tim = _mm256_min_epu32(tim, _mm256_or_si256(_mm256_xor_si256(first, _mm256_set1_epi32(static_cast<int>(timId))),
                                                _mm256_andnot_si256(_mm256_set1_epi32(0xB), flags)));
}

// Runs of 32 positions from 0 to 2015 for both; then the last word
// positions (2012 to 2040) with the ids from 2012 to 2043, and the id at
// 2044 on its own, so that nothing is read past the sector.
__attribute__((target("avx2"))) SectorIds sector_ids_avx2(const std::uint8_t* data) {
    __m256i tmd = _mm256_set1_epi8(-1);
    __m256i tim = _mm256_set1_epi8(-1);
    for (std::size_t i = 0; i + 32 <= idRuns; i += 32) {
        fold_both_ids(data + i, tmd, tim);
    }
    fold_both_ids(data + userDataSize - 36, tmd, tim);
    const bool lastId = data[idEnds - 1] == 0x41 && (data[idEnds] | data[idEnds + 1] | data[idEnds + 2]) == 0;
    const __m256i zero = _mm256_setzero_si256();
    return SectorIds{.tmd = lastId || _mm256_movemask_epi8(_mm256_cmpeq_epi8(tmd, zero)) != 0,
                     .tim = _mm256_movemask_epi8(_mm256_cmpeq_epi32(tim, zero)) != 0};
}
#endif

SectorIds sector_ids(const std::uint8_t* data) {
#if defined(KESPARO_NO_TIM_SCAN)
    return SectorIds{.tmd = sector_has_id(data), .tim = false};  // the header's id alone, as before TIMs
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        return sector_ids_avx2(data);
    }
#endif
    return SectorIds{.tmd = sector_has_id(data), .tim = sector_has_tim_id(data)};
}

}  // namespace

std::size_t next_tim_id(const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable) {
    std::size_t i = (from + 3) / 4 * 4;
    // Whole runs of 2048 bytes that hold none are passed with one test.
    while (i + userDataSize <= readable && i + userDataSize - timHeaderSize < room && !sector_has_tim_id(bytes + i)) {
        i += userDataSize - timHeaderSize + 4;
    }
    for (; i < room; i += 4) {
        if (i + timHeaderSize > readable || tim_words_fit(bytes + i)) {
            return i;
        }
    }
    return room;
}

namespace {

// Notes one candidate of a stretch; false once there are too many.
bool note_in_stretch(std::vector<std::uint64_t>& positions, std::uint64_t at) {
    if (positions.size() >= maxStretchCandidates) {
        return false;
    }
    if (positions.capacity() == 0) {
        positions.reserve(maxStretchCandidates);  // whole, so that growing never copies them
    }
    positions.push_back(at);
    return true;
}

// The header candidates next_id() gives from `from` on, before `room`, in
// bytes that begin at position at of the data.
bool note_ids(StretchLog& log, const std::uint8_t* bytes, std::size_t from, std::size_t room, std::size_t readable,
              std::uint64_t at) {
    for (std::size_t i = next_id(bytes, from, room, readable); i < room; i = next_id(bytes, i + 1, room, readable)) {
        if (!note_in_stretch(log.headers, at + i)) {
            return false;
        }
    }
    return true;
}

// The TIM candidates next_tim_id() gives alike, the bytes starting at a
// word position of the data.
bool note_tim_ids(StretchLog& log, const std::uint8_t* bytes, std::size_t from, std::size_t room,
                  std::size_t readable, std::uint64_t at) {
#if defined(KESPARO_NO_TIM_SCAN)
    return true;  // a build that measures what the TIM search costs
#endif
    for (std::size_t i = next_tim_id(bytes, from, room, readable); i < room;
         i = next_tim_id(bytes, i + 1, room, readable)) {
        if (!note_in_stretch(log.tims, at + i)) {
            return false;
        }
    }
    return true;
}

// The candidates of both kinds that start in the `room` bytes from bytes,
// of which `readable` can be read, beginning at position at (a word
// position): runs of 2040 bytes, within the reach of both of
// sector_ids()'s tests and a whole number of words, are passed with that
// one test while 2048 bytes can be read from them; the rest is looked at
// position by position.
bool note_block(StretchLog& log, const std::uint8_t* bytes, std::size_t room, std::size_t readable,
                std::uint64_t at) {
    constexpr std::size_t run = userDataSize - 8;
    std::size_t i = 0;
    for (; i < room && i + userDataSize <= readable; i += run) {
        const SectorIds ids = sector_ids(bytes + i);
        const std::size_t end = std::min(room, i + run);
        if ((ids.tmd && !note_ids(log, bytes, i, end, readable, at)) ||
            (ids.tim && !note_tim_ids(log, bytes, i, end, readable, at))) {
            return false;
        }
    }
    return i >= room ||
           (note_ids(log, bytes, i, room, readable, at) && note_tim_ids(log, bytes, i, room, readable, at));
}

}  // namespace

void note_stretch(DataView& view, std::uint64_t from, std::uint64_t until) {
    StretchLog& log = view.stretch;
    log.noted = false;
    log.from = from;
    log.until = until;
    log.headers.clear();
    log.tims.clear();
    const std::uint64_t length = view.image->dataLength;
    for (std::uint64_t at = from; at < until && at < length;) {
        std::size_t available = 0;
        const std::uint8_t* bytes = data_at(view, at, available);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(available, until - at));
        // TIMs are looked for at word positions of the data; data that
        // would put a block elsewhere is left to the searches.
        if (at % 4 != 0 || !note_block(log, bytes, room, available, at)) {
            return;
        }
        const bool zeros = bytes[0] == 0 && bytes[available - 1] == 0;
        at += room;
        // A hole of a sparse file holds no candidate of either kind.
        if (view.image->framing == Framing::plain && zeros) {
            const std::int64_t start = view.image->fileStart;
            const std::int64_t next = data_after_hole(view.image->file, start + static_cast<std::int64_t>(at)) - start;
            at = std::max(at, static_cast<std::uint64_t>(next));
        }
    }
    log.noted = true;
}

bool stretch_noted(const DataView& view, std::uint64_t from, std::uint64_t until) {
    return view.stretch.noted && from >= view.stretch.from && until <= view.stretch.until;
}

namespace {

// Whether the `available` bytes from h may start a TIM: its id and flags,
// and its first block's header where it lies in them.
bool tim_candidate(const std::uint8_t* h, std::size_t available) {
    if (available < timHeaderSize || !tim_id_and_flags_fit(h)) {
        return false;
    }
    if (available < timHeaderSize + timBlockHeaderSize) {
        return true;
    }
    const std::uint32_t flags = decode_tim_header(h).flags;
    const TimBlock first = decode_tim_block(h + timHeaderSize);
    return (tim_has_clut(flags) ? check_clut_block(tim_mode(flags), first)
                                : check_image_block(tim_mode(flags), first)) == TimFault::none;
}

// Forgets every candidate: the scan reads the data itself.
void give_up_candidates(CandidateLog& log) {
    log.complete = false;
    std::vector<std::uint64_t>().swap(log.positions);
    std::vector<std::uint64_t>().swap(log.timPositions);
    std::vector<HeldSpan>().swap(log.held);
    std::vector<std::uint8_t>().swap(log.heldBytes);
}

// Notes one TIM candidate; false once there are too many to note.
bool note_tim_candidate(CandidateLog& log, std::uint64_t at) {
    if (log.timPositions.size() >= maxTimCandidates) {
        give_up_candidates(log);
        return false;
    }
    if (log.timPositions.empty()) {
        log.timPositions.reserve(maxTimCandidates);
    }
    log.timPositions.push_back(at);
    return true;
}

// Notes one candidate; false once there are too many to note, when the
// scan reads the data itself instead.
bool note_candidate(CandidateLog& log, std::uint64_t at) {
    if (log.positions.size() >= maxCandidates) {
        give_up_candidates(log);
        return false;
    }
    if (log.positions.empty()) {
        // Reserved whole, so that growing never holds an old and a new
        // array at once; only what is filled is touched.
        log.positions.reserve(maxCandidates);
    }
    log.positions.push_back(at);
    return true;
}

}  // namespace

namespace {

// How many bytes from a candidate to hold: its header and table, which
// checking it reads. Its packets are walked as the sectors pass
// (early_walks.cpp), and its other blocks are read only to convert it, so
// holding them would spend the 4 MB on a few hundred models where the
// tables of thousands fit. A model saved from memory stores addresses,
// which say nothing of its blocks here: 4 KB of it are held.
std::size_t held_length(const std::uint8_t* h) {
    const TmdHeader header = decode_tmd_header(h);
    const std::uint64_t reach = header.flags == 0
                                    ? tmdHeaderSize + objectEntrySize * static_cast<std::uint64_t>(header.objectCount)
                                    : maxHeldLength;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(reach, minHeldLength, maxHeldLength));
}

// The last held span filled with what of it lies in the tail and in the
// 2048 bytes of data at position at.
void fill_held(CandidateLog& log, const std::uint8_t* data, std::uint64_t at) {
    if (log.held.empty()) {
        return;
    }
    const HeldSpan& span = log.held.back();
    std::uint64_t filled = span.start + (log.heldBytes.size() - span.offset);
    const std::uint64_t until = std::min<std::uint64_t>(span.end, at + userDataSize);
    if (filled < at && filled < until) {
        const std::uint64_t tailStart = at - log.tailLength;
        const std::uint64_t tailEnd = std::min(at, until);
        log.heldBytes.insert(log.heldBytes.end(), log.tail + (filled - tailStart), log.tail + (tailEnd - tailStart));
        filled = tailEnd;
    }
    if (filled < until) {
        log.heldBytes.insert(log.heldBytes.end(), data + (filled - at), data + (until - at));
    }
}

// Holds length bytes from a candidate at position c, which lies in the tail
// or in the data at position at: the last span reaches further if it
// reaches c, or a new span starts once the last one is filled.
void hold_from(CandidateLog& log, std::uint64_t c, std::size_t length, const std::uint8_t* data, std::uint64_t at) {
    if (!log.held.empty() && c <= log.held.back().end) {
        HeldSpan& span = log.held.back();
        const std::uint64_t end = std::max<std::uint64_t>(span.end, c + length);
        if (log.heldPromised + (end - span.end) <= maxHeldBytes) {
            log.heldPromised += end - span.end;
            span.end = end;
        }
        return;
    }
    fill_held(log, data, at);
    if (log.heldPromised + length > maxHeldBytes) {
        return;
    }
    if (log.held.empty()) {
        // Reserved whole, so that growing never copies them; only what is
        // filled is touched.
        log.heldBytes.reserve(maxHeldBytes);
        log.held.reserve(maxHeldBytes / minHeldLength);
    }
    log.held.push_back(HeldSpan{c, c + length, log.heldBytes.size()});
    log.heldPromised += length;
}

}  // namespace

namespace {

// Notes the TIM candidates that start in the tail and in the 2048 bytes of
// data at position at, up to where the tail of these bytes starts; false
// once there are too many.
bool log_tim_candidates(CandidateLog& log, const std::uint8_t* data, std::uint64_t at, bool timIds) {
#if defined(KESPARO_NO_TIM_SCAN)
    return true;  // a build that measures what the TIM search costs
#endif
    constexpr std::size_t kept = sizeof log.tail;
    if (log.tailLength == kept) {
        std::uint8_t joined[2 * kept];
        std::memcpy(joined, log.tail, kept);
        std::memcpy(joined + kept, data, kept);
        // Only the word positions among them: at - kept + i a multiple of 4.
        for (std::size_t i = (4 - (at - kept) % 4) % 4; i < kept; i += 4) {
            if (tim_candidate(joined + i, 2 * kept - i) && !note_tim_candidate(log, at - kept + i)) {
                return false;
            }
        }
    }
    const std::size_t room = userDataSize - kept;
    const std::size_t first = timIds ? next_tim_id(data, 0, room, userDataSize) : room;
    for (std::size_t i = first; i < room;
         i = next_tim_id(data, i + 1, room, userDataSize)) {
        if (tim_candidate(data + i, userDataSize - i) && !note_tim_candidate(log, at + i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void log_candidates(CandidateLog& log, const std::uint8_t* data, std::uint64_t at) {
    if (!log.complete) {
        return;
    }
    constexpr std::size_t kept = sizeof log.tail;  // a header is 12 bytes
    // Headers that start in the last bytes before these and end here.
    if (log.tailLength == kept) {
        std::uint8_t joined[2 * kept];
        std::memcpy(joined, log.tail, kept);
        std::memcpy(joined + kept, data, kept);
        for (std::size_t i = 0; i < kept; ++i) {
            // The id's first byte first: a header's decoding is a call.
            if (joined[i] == 0x41 && header_candidate(joined + i)) {
                if (!note_candidate(log, at - kept + i)) {
                    return;
                }
                hold_from(log, at - kept + i, held_length(joined + i), data, at);
            }
        }
    }
    const std::size_t room = userDataSize - kept;  // headers that end within these bytes
    const SectorIds ids = sector_ids(data);
    const std::size_t first = ids.tmd ? next_id(data, 0, room, userDataSize) : room;
    for (std::size_t i = first; i < room; i = next_id(data, i + 1, room, userDataSize)) {
        if (header_candidate(data + i) && first_counts_fit(data + i, userDataSize - i)) {
            if (!note_candidate(log, at + i)) {
                return;
            }
            hold_from(log, at + i, held_length(data + i), data, at);
        }
    }
    if (!log_tim_candidates(log, data, at, ids.tim)) {
        return;
    }
    fill_held(log, data, at);
    std::memcpy(log.tail, data + room, kept);
    log.tailLength = kept;
}

void end_candidates(CandidateLog& log) {
    if (!log.held.empty()) {
        HeldSpan& span = log.held.back();
        span.end = span.start + (log.heldBytes.size() - span.offset);
    }
}

}  // namespace kesparo
