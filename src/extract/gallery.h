// kesparo-extract's gallery: OUTDIR/index.html, one static page that works
// offline (no address outside OUTDIR, no script needed to see it), with a
// card per model in disc order: its picture, drawn by the inspector's own
// code into NAME.svg beside the model file, its name linked to the file
// and to its LightWave files, its place, counts, size and verdicts. A
// model that stops is marked in red.
//
// Cards come in pages of cardsPerPage: index.html holds the header (the
// input, its framing, the volume, the counts by verdict), the first page's
// cards and a link to every other page (page-002.html and on), so that a
// browser, which loads every picture of a page at once, never loads more
// than a page's worth. Memory stays flat whatever the count: the cards of
// the page at hand wait in a scratch file, and each page file is written
// once it is full. Every file is written under a temporary name and
// renamed, as the model files are.
#ifndef KESPARO_EXTRACT_GALLERY_H
#define KESPARO_EXTRACT_GALLERY_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "extract/listing.h"

namespace kesparo {

inline constexpr std::uint64_t cardsPerPage = 200;

struct Gallery {
    Folder folder;            // OUTDIR, opened by the run
    std::string outDir;
    FileIdentity protect;     // the input, never written over
    std::FILE* cards;         // the page at hand's cards
    std::FILE* firstCards;    // index.html's cards, kept until the end
    std::uint64_t cardsOnPage;
    std::uint32_t pages;      // pages begun
    std::string failedName;   // the file that could not be written
};

Gallery begin_gallery(const Folder& folder, const std::string& outDir, FileIdentity protect);
// Draws OUTDIR/NAME.svg from the model file as written (`written`, at any
// position) and adds the model's card. False when a file could not be
// written; failedName says which.
bool add_card(Gallery& gallery, const ModelRecord& record, std::FILE* written);

struct GalleryHeader {
    std::string input;
    std::string framing;
    std::string volume;       // empty without a file system
    ListingTotals totals;
};
// Writes the last page and index.html; false as add_card.
bool end_gallery(Gallery& gallery, const GalleryHeader& header);

}  // namespace kesparo

#endif
