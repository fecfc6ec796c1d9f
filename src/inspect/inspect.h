// kesparo-inspect: what a TMD file holds, where and why kesparo would stop
// on it, whose fault that is, and a picture of every object it converts.
//
// The file is read with the converter's own object walk, so the verdict is
// the converter's: the same status and the same message for everything the
// file's bytes decide. Where an object goes out of step or stops the
// converter, its packets are walked by their own lengths too, and the
// report says which walk is right. Nothing is written but the picture, when
// one is asked for, and that the way kesparo writes its object files: under
// a temporary name beside it, renamed into place once whole, never through
// a link and never onto the TMD file. A report that cannot be written is a
// failed run. Memory stays bounded whatever the file's size: one
// object's counts, and for the picture at most 65,536 points (the most a
// 16-bit index can name) and maxDrawnFaces faces of the object at hand; the
// picture's cells wait in a scratch file until its height is known.
#ifndef KESPARO_INSPECT_H
#define KESPARO_INSPECT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "inspect/messages.h"
#include "lwob/lwob.h"
#include "picture/picture.h"
#include "tmd/tmd.h"
#include "walk/walk.h"

namespace kesparo {

// The TMD file being inspected: the open stream, its name and length, and
// whether the out-of-step check applies (not when every packet's length
// bytes are zero).
struct InspectedFile {
    std::FILE* tmd;
    const char* tmdName;
    std::int64_t length;
    bool checkSteps;
};

// report.cpp
// The whole program after its arguments: the report on standard output
// and, with svgName (else nullptr), the picture; gives the exit status.
int inspect_tmd(const char* tmdName, const char* svgName, PictureOptions options);
// The report's words, which the diagnosis shares.
const char* kind_name(PacketKind kind);
// A byte as the report shows it: "0x0F".
std::string hex_byte(std::uint32_t value);
// A packet's kind and layout in words: "unlit Gouraud triangle".
std::string packet_words(std::uint32_t flag, std::uint32_t mode);
// Prints text in lines of at most 80 columns, the first after `lead`, the
// rest indented by `indent`.
void print_wrapped(const std::string& lead, const std::string& text, std::size_t indent);

// diagnosis.cpp
// For an object kesparo goes out of step in or stops in: its packets walked
// by their own lengths, and which walk is right. Where the run stops in the
// object, stopPicture (when given) receives the faces the packets' own
// lengths give.
void print_diagnosis(const InspectedFile& input, const ObjectSummary& s, const Verdict& verdict,
                     ObjectPicture* stopPicture);

// picture_file.cpp
// SVGFILE, written under a temporary name beside it and renamed onto it
// when complete. begin_picture() refuses a name that is the TMD file
// (through any link) or is neither a plain file nor a link, printing why
// (messages.h); status is then the exit status.
struct PictureFile {
    int status;
    Folder folder;
    SafeFile file;
};
// Checks SVGFILE and opens its temporary file (see above).
PictureFile begin_picture(const char* svgName, FileIdentity tmdFile);
// Renames the picture onto SVGFILE, or removes it when it was not written
// whole, printing why (messages.h); gives statusDone or the row's status.
int end_picture(PictureFile& picture, const char* svgName, bool written);


}  // namespace kesparo

#endif
