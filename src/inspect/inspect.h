// kesparo-inspect: what a TMD file holds, where and why kesparo would stop
// on it, and a picture of every object it converts.
//
// The file is read with the converter's own reader, in the converter's own
// order and with its own checks (entries and vertex blocks inside the file,
// the packet walk, LWOB's size limit), so the verdict is the converter's:
// the same status and the same message for everything the file's bytes
// decide. Nothing is written but the picture, when one is asked for.
// Memory stays bounded whatever the file's size: one object's counts, and
// for the picture at most 65,536 points (the most a 16-bit index can name)
// and maxDrawnFaces faces of the object at hand.
#ifndef KESPARO_INSPECT_H
#define KESPARO_INSPECT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tmd/tmd.h"
#include "walk/walk.h"

namespace kesparo {

inline constexpr int statusInspectUsage = 64;       // wrong arguments (EX_USAGE)
inline constexpr int statusPictureFailed = 73;      // the picture cannot be written (EX_CANTCREAT)
inline constexpr std::size_t maxDrawnFaces = 20000;
inline constexpr std::size_t maxIndexedPoints = 65536;

struct Box {
    bool any;
    float low[3];
    float high[3];
};

// What one object holds, as far as the converter gets with it.
struct ObjectSummary {
    std::uint32_t number;
    ObjectEntry entry;
    bool entryRead;
    Box box;
    std::uint64_t quadrilaterals, triangles, lines, sprites;
    std::uint64_t pastBlock;  // polygons naming a point past the vertex block
    std::map<std::uint32_t, std::uint64_t> packetGroups;  // mode << 8 | flag: packets
    OutOfStep outOfStep;
};

// One object's faces for the picture.
struct ObjectPicture {
    std::vector<Point> points;        // the first maxIndexedPoints points
    std::vector<CornerList> faces;    // the first maxDrawnFaces polygons that can be drawn
    std::uint64_t drawableFaces;      // all of them
};

// report.cpp
int inspect_tmd(const char* tmdName, const char* svgName);

// svg.cpp
struct SvgFile {
    std::FILE* stream;
    std::int64_t heightAt;  // where the height digits stand, to be filled in at the end
    std::uint32_t columns;
    std::uint32_t cells;
};
SvgFile begin_svg(std::FILE* stream, std::uint32_t columns);
void draw_object(SvgFile& svg, const ObjectSummary& summary, const ObjectPicture& picture);
bool end_svg(SvgFile& svg);

}  // namespace kesparo

#endif
