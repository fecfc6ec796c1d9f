// Pictures of TMD files as SVG, for kesparo-inspect's SVGFILE and
// kesparo-extract's gallery, their faces drawn from the converter's own
// walk, every label escaped (svg.cpp). The inspector's picture has one cell
// per object; the gallery's draws the model whole: every object in one
// drawing, in the model's one frame, at one scale (model_picture.cpp).
// walk_object() is that walk, one object at a time, for the inspector's
// report and every picture alike (picture.cpp). The file is walked as the
// converter walks it; the object it stops at gets the stop cell (in the
// gallery's picture, the stop lines), drawn from the packets' own lengths
// where they make sense. Memory stays bounded: one object's points at a
// time, and at most maxDrawnFaces faces.
#ifndef KESPARO_PICTURE_H
#define KESPARO_PICTURE_H

#include <cstdio>
#include <string>

#include <cstdint>
#include <map>
#include <vector>

#include "driver/driver.h"
#include "tmd/tmd.h"
#include "walk/walk.h"

namespace kesparo {

inline constexpr std::size_t maxDrawnFaces = 20000;
inline constexpr std::size_t maxIndexedPoints = 65536;

struct Box {
    bool any;
    float low[3];
    float high[3];
};

// The points' range in the file's own 16-bit units.
struct RawBox {
    bool any;
    std::int64_t low[3];
    std::int64_t high[3];
};

// What one object holds, as far as the converter gets with it.
struct ObjectSummary {
    std::uint32_t number;
    ObjectEntry entry;
    bool entryRead;
    Box box;
    RawBox rawBox;
    std::uint64_t quadrilaterals, triangles, lines, sprites;
    std::uint64_t pastBlock;         // polygons naming a point past the vertex block
    std::uint64_t repeatedCorners;   // quadrilaterals naming a point twice
    std::map<std::uint32_t, std::uint64_t> packetGroups;  // mode << 8 | flag: packets
    OutOfStep outOfStep;
    CornerList outOfStepCorners;     // the converter's corners of the out-of-step packet
    PrimitiveHeader outOfStepHeader;
    std::int64_t stopAt;             // where the converter read the packet it stopped at
    std::int64_t vertexBlockAt;
};

// The colour a face is filled with: the packet's, where it is known.
struct FaceColour {
    bool known;   // false: the picture's own blue-grey, shaded
    bool lit;     // shaded by the light, as the console's light calculation does
    std::uint8_t red, green, blue;
};

// One object's faces for the picture.
struct ObjectPicture {
    std::vector<Point> points;        // the first maxIndexedPoints points
    std::vector<CornerList> faces;    // the first maxDrawnFaces polygons that can be drawn
    std::uint64_t drawableFaces;      // all of them
    std::vector<std::int64_t> faceAt; // where each face's packet header stands in the file
    std::vector<FaceColour> colours;  // the faces' colours, one for each where they are known
};

// One face of a whole model, its corners taken out of their object.
struct ModelFace {
    std::uint32_t cornerCount;  // 2 (a line), 3 or 4, in loop order
    Point corners[4];           // as the converter decodes them: each object's points by its own scale
    FaceColour colour;
};

// A whole model's faces for the gallery's picture.
struct ModelPicture {
    std::vector<ModelFace> faces;  // the first maxDrawnFaces faces of every object, in order
    std::uint64_t drawableFaces;   // all of them
    std::uint64_t points;          // the points of the objects walked
    std::uint64_t polygons;
};

// picture.cpp
// One object (summary.number) as the converter takes it, through the
// converter's own walk over the TMD file of `length` bytes: its counts,
// boxes and packet groups in summary, and with `picture` its points and
// drawable faces. The out-of-step packet is kept in summary.outOfStep only
// with checkSteps (not when every packet's length bytes are zero). Gives
// the converter's verdict on the object: statusDone when it finishes it.
Verdict walk_object(std::FILE* tmd, std::int64_t length, const char* tmdName, bool checkSteps, ObjectSummary& summary,
                    ObjectPicture* picture);

struct PictureOptions {
    char up;         // 'x', 'y' (the TMD's own) or 'z': the vertical axis of the picture
    bool sameScale;  // every cell drawn at one scale
};

// svg.cpp
struct SvgFile {
    std::FILE* stream;     // the picture, written once the body is complete
    std::FILE* body;       // the cells, in a scratch file until the size is known
    std::uint32_t columns;
    std::uint32_t cells;
    int cellWidth;         // wide enough for the longest label the prefix gives
    std::string prefix;    // names the object files in the labels: PREFIX001.lwo
    std::string title;
    PictureOptions options;
    double fixedScale;     // with sameScale: screen units per model unit; 0 to fit each cell
};
// Starts a picture of `columns` cells a row, to be written to stream once
// end_svg() knows its height; prefix names the objects' LightWave files in
// the labels. The cells wait in a scratch file (body nullptr when none can
// be made, and end_svg() then fails).
SvgFile begin_svg(std::FILE* stream, std::uint32_t columns, const std::string& prefix, PictureOptions options);
// The widest extent of an object's points in the picture's view, for one
// scale across cells.
double view_extent(const std::vector<Point>& points, PictureOptions options);
void draw_object(SvgFile& svg, const ObjectSummary& summary, const ObjectPicture& picture);
// A cell for the object the run stops at: what stops it, and the faces the
// packets' own lengths give where they make sense.
void draw_stop(SvgFile& svg, std::uint32_t number, const std::vector<std::string>& lines, const ObjectPicture& picture);
// Writes the picture out to svg.stream, which stays open; false if any of
// it could not be written.
bool end_svg(SvgFile& svg);

// The picture's title after the file name: "kesparo converts N objects",
// or where the converter stops, with which status and why.
std::string verdict_words(const Verdict& verdict, std::uint32_t objectCount);
// The lines of the stop cell of the object the converter stops at: the
// status, the packet, kesparo's message, and whether the faces drawn come
// from the packets' own lengths.
std::vector<std::string> stop_lines(const Verdict& verdict, bool lengthFaces);
// As many columns as the file has room for objects, from 1 to 5.
std::uint32_t picture_columns(std::int64_t length, HeaderCheck check, TmdHeader header);
// The picture's last cell and its title, once the objects are drawn: a
// stop cell where the converter stops before the first object, and the
// file's name with the verdict.
void finish_cells(SvgFile& svg, const char* tmdName, const Verdict& verdict, std::uint32_t objectCount);

// The gallery's picture of a whole model: `title` above one drawing whose
// label gives `lines` (counts), then `stop` (where the converter stops, in
// red), and the model's faces below, fitted to the drawing, far to near.
// Writes it to `stream`, which stays open; false if any of it could not be
// written.
bool write_model_svg(std::FILE* stream, const std::string& title, const std::vector<std::string>& lines,
                     const std::vector<std::string>& stop, const ModelPicture& model, char up);

// model_picture.cpp
// Writes the gallery's picture of the TMD file to `svg`, which stays open:
// every object the converter walks, and the one it stops at from the
// packets' own lengths, in one drawing with `up` as its vertical axis;
// false when a write failed. `tmdName` names the file in the title.
bool write_tmd_picture(std::FILE* tmd, const char* tmdName, std::FILE* svg, char up);

}  // namespace kesparo

#endif
