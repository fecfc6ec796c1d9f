// Packed images built by hand for kesparo-extract's tests, each from the
// format's own description and from the tests' raw images: ECM images
// (with the raw sectors' EDC and ECC reckoned here, apart from the
// program's own code, so that an ECM record can stand for them), PBP
// files of one or several discs, RetroArch RZIP save states and zstd data.
#ifndef KESPARO_TESTS_PACKED_FIXTURE_H
#define KESPARO_TESTS_PACKED_FIXTURE_H

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace fixture {

// The raw image with each Mode 1 and Mode 2 sector's EDC and ECC (Form 1)
// or EDC (Form 2) filled in, as a disc has them.
Bytes with_edc_and_ecc(Bytes raw);

// The image as ECM: each Mode 1 sector whose EDC and ECC are as a disc has
// them in a record of type 1; a Mode 2 sector's sync and header as bytes,
// then the rest in a record of type 2 (Form 1) or 3 (Form 2); everything
// else as bytes. Records of one type that follow each other are joined.
Bytes ecm_of(const Bytes& raw);
// An ECM record's type and count (count - 1 in the fields).
Bytes ecm_record(unsigned type, std::uint64_t count);

// One disc of a PBP: its raw image, and how its blocks are kept.
struct PbpDisc {
    Bytes raw;
    bool stored = false;   // every block as it is, not deflated
    bool leadOut = true;   // the table of contents gives the disc's size
};
// A PBP file: the header, a PARAM.SFO of a few bytes, DATA.PSAR holding
// one PSISOIMG (one disc) or a PSTITLEIMG and one PSISOIMG a disc.
Bytes pbp_of(const std::vector<PbpDisc>& discs);
// Where the PSISOIMG of a single disc starts in pbp_of's file, and where
// its index and blocks start.
inline constexpr std::size_t pbpPsar = 0x10000;
inline constexpr std::size_t pbpIndex = pbpPsar + 0x4000;
inline constexpr std::size_t pbpBlocks = pbpPsar + 0x100000;

// A RetroArch RZIP file of the data, in chunks of chunkSize.
Bytes rzip_of(const Bytes& data, std::uint32_t chunkSize = 128 * 1024);

#if defined(KESPARO_HAVE_ZSTD)
// One zstd frame of the data; windowLog 0 leaves the window to the level.
Bytes zstd_of(const Bytes& data, int windowLog = 0);
#endif

}  // namespace fixture

#endif
