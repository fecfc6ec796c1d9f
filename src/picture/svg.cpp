// The pictures: the inspector's SVG file, a grid of cells, one object per
// cell, and the gallery's, one drawing of the whole model; both seen in a
// fixed orthographic three-quarter view with LightWave's y up. Faces are
// drawn far to near and shaded by how squarely they face the light, from
// either side, so that a shape reads at a glance without a renderer.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "picture/picture.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr int minimumCellWidth = 240;
constexpr int labelHeight = 40;   // two label lines; a third takes room from the drawing
constexpr int titleLineHeight = 20;
constexpr int cellHeight = 280;
constexpr double margin = 8.0;
constexpr double textInset = 8.0;  // from a cell's or the picture's left edge

// The view: turned 30 degrees about the vertical axis, then tilted 25
// degrees to look down on the model.
constexpr double cosTurn = 0.8660254037844387, sinTurn = 0.5;
constexpr double cosTilt = 0.9063077870366499, sinTilt = 0.42261826174069944;

struct Viewed {
    double across;  // to the right on screen
    double up;      // up on screen
    double depth;   // away from the viewer
};

// The picture's vertical axis: LightWave's y (the TMD's own, flipped), or x
// or z for models made with another axis up, turned a quarter about the
// remaining one.
Point upright(Point p, char up) {
    switch (up) {
    case 'z': return Point{p.x, p.z, -p.y};
    case 'x': return Point{-p.y, p.x, p.z};
    default: return p;
    }
}

Viewed view(Point point, char up) {
    Point p = upright(point, up);
    double x = static_cast<double>(p.x), y = static_cast<double>(p.y), z = static_cast<double>(p.z);
    double turnedX = x * cosTurn - z * sinTurn;
    double turnedZ = x * sinTurn + z * cosTurn;
    // Looking down: what lies farther away (larger z) shows higher up, and
    // what stands higher (larger y) is nearer.
    return Viewed{turnedX, y * cosTilt + turnedZ * sinTilt, turnedZ * cosTilt - y * sinTilt};
}

bool finite(Viewed v) {
    return std::isfinite(v.across) && std::isfinite(v.up) && std::isfinite(v.depth);
}

// Screen placement of the object's points within its cell.
struct Fit {
    double scale;
    double offsetX, offsetY;  // cell coordinates of view origin
};

// Bounds on screen, grown a point at a time; a point that is not finite
// is passed over.
struct ScreenBounds {
    bool any;
    double lowX, highX, lowY, highY;
};

void widen(ScreenBounds& b, const Viewed& v) {
    if (!finite(v)) {
        return;
    }
    b.lowX = b.any ? std::min(b.lowX, v.across) : v.across;
    b.highX = b.any ? std::max(b.highX, v.across) : v.across;
    b.lowY = b.any ? std::min(b.lowY, v.up) : v.up;
    b.highY = b.any ? std::max(b.highY, v.up) : v.up;
    b.any = true;
}

// The points' bounds on screen; false when none is finite.
bool screen_bounds(const std::vector<Viewed>& points, double& lowX, double& highX, double& lowY, double& highY) {
    ScreenBounds b{.any = false, .lowX = lowX, .highX = highX, .lowY = lowY, .highY = highY};
    for (const Viewed& v : points) {
        widen(b, v);
    }
    lowX = b.lowX;
    highX = b.highX;
    lowY = b.lowY;
    highY = b.highY;
    return b.any;
}

// The part of a cell below its text, where the faces go.
struct Area {
    double x, y, width, height;
};

// With one scale for every cell, each cell's drawing is fitted to the
// square of a cell whose label takes two lines; a cell with less room (a
// longer label) draws its object no larger than the room it has.
constexpr double sameScaleSide = cellHeight - labelHeight - 2 * margin;

// The scale and placement that fit the bounds to the area, centred,
// proportions kept; with fixedScale no larger than one scale for every cell.
Fit fit_bounds(double lowX, double highX, double lowY, double highY, double fixedScale, Area area) {
    double scale = 1.0;
    if (highX > lowX || highY > lowY) {
        scale = std::min(highX > lowX ? area.width / (highX - lowX) : area.height / (highY - lowY),
                         highY > lowY ? area.height / (highY - lowY) : area.width / (highX - lowX));
    }
    if (fixedScale > 0) {
        scale = std::min(scale, sameScaleSide * fixedScale);  // one scale for every cell
    }
    return Fit{scale, area.x + area.width / 2 - scale * (lowX + highX) / 2,
               area.y + area.height / 2 + scale * (lowY + highY) / 2};
}

Fit fit_points(const std::vector<Viewed>& points, double fixedScale, Area area) {
    double lowX = 0, highX = 0, lowY = 0, highY = 0;
    screen_bounds(points, lowX, highX, lowY, highY);
    return fit_bounds(lowX, highX, lowY, highY, fixedScale, area);
}

struct Face {
    double depth;
    double shade;  // 0 to 1
    std::uint32_t corners;
    double x[4], y[4];
    FaceColour colour;
};

// How squarely a face meets the light, from either side.
double shade_of(const Viewed* c) {
    double ax = c[1].across - c[0].across, ay = c[1].up - c[0].up, az = c[1].depth - c[0].depth;
    double bx = c[2].across - c[0].across, by = c[2].up - c[0].up, bz = c[2].depth - c[0].depth;
    double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0)) {
        return 0.6;
    }
    const double lx = -0.40, ly = 0.70, lz = -0.59;  // from the upper left, towards the viewer
    return std::fabs((nx * lx + ny * ly + nz * lz) / length);
}

// A face of cornerCount corners, viewed as c[]: fitted on screen, its
// depth the corners' mean, and its shade; false when a corner or the shade
// is not finite.
bool fit_face(const Viewed* c, std::uint32_t cornerCount, Fit fit, Face& face) {
    face.corners = cornerCount;
    face.depth = 0;
    for (std::uint32_t j = 0; j < cornerCount; ++j) {
        if (!finite(c[j])) {
            return false;
        }
        face.x[j] = fit.offsetX + fit.scale * c[j].across;
        face.y[j] = fit.offsetY - fit.scale * c[j].up;
        face.depth += c[j].depth / cornerCount;
    }
    face.shade = cornerCount >= 3 ? shade_of(c) : 0.0;
    return std::isfinite(face.shade);
}

bool make_face(const CornerList& corners, const std::vector<Viewed>& viewed, Fit fit, Face& face) {
    Viewed c[4];
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        c[j] = viewed[corners.corners[j]];
    }
    return fit_face(c, corners.cornerCount, fit, face);
}

// The fill of a face: the packet's colour, shaded where the packet is lit
// (the console draws an unlit one in its colour as stored), or the
// picture's own blue-grey where the colour is not known.
void face_fill(const Face& face, int rgb[3]) {
    const double light = 0.30 + 0.70 * face.shade;
    if (!face.colour.known) {
        rgb[0] = static_cast<int>(70 + 150 * light);
        rgb[1] = static_cast<int>(95 + 140 * light);
        rgb[2] = static_cast<int>(130 + 120 * light);
        return;
    }
    const double factor = face.colour.lit ? 0.5 + 0.6 * face.shade : 1.0;
    const std::uint8_t stored[3] = {face.colour.red, face.colour.green, face.colour.blue};
    for (int i = 0; i < 3; ++i) {
        rgb[i] = static_cast<int>(std::min(255.0, stored[i] * factor));
    }
}

void write_face(std::FILE* out, const Face& face) {
    if (face.corners == 2) {
        char stroke[24] = "#1d2a38";
        if (face.colour.known) {
            std::snprintf(stroke, sizeof stroke, "rgb(%d,%d,%d)", face.colour.red, face.colour.green, face.colour.blue);
        }
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-width=\"1\"/>\n",
                     face.x[0], face.y[0], face.x[1], face.y[1], stroke);
        return;
    }
    int rgb[3];
    face_fill(face, rgb);
    std::fprintf(out, "<polygon points=\"");
    for (std::uint32_t j = 0; j < face.corners; ++j) {
        std::fprintf(out, "%s%.2f,%.2f", j == 0 ? "" : " ", face.x[j], face.y[j]);
    }
    std::fprintf(out, "\" fill=\"rgb(%d,%d,%d)\" stroke=\"rgb(%d,%d,%d)\" stroke-width=\"0.6\"/>\n", rgb[0], rgb[1],
                 rgb[2], rgb[0] * 3 / 4, rgb[1] * 3 / 4, rgb[2] * 3 / 4);
}

// How wide a browser draws a text in a sans-serif face, in ems per
// character, taken generously (from the widest common faces), so that a
// text measured to fit does fit. A character of several UTF-8 bytes counts
// once, as a wide one.
double character_width(unsigned char c) {
    if ((c & 0xC0) == 0x80) {
        return 0;  // continues a character already counted
    }
    if (c >= 0x80) {
        return 1.0;
    }
    if (std::strchr("il.,:;'|!` ", c) != nullptr) {
        return 0.36;
    }
    if (std::strchr("fjrt()[]{}/\\-", c) != nullptr) {
        return 0.46;
    }
    if (std::strchr("mwMW#%@&", c) != nullptr) {
        return 1.02;
    }
    if (c >= 'A' && c <= 'Z') {
        return 0.80;
    }
    if (c >= '0' && c <= '9') {
        return 0.66;
    }
    return 0.66;
}

double text_width(const std::string& text, double fontSize) {
    double ems = 0;
    for (char c : text) {
        ems += character_width(static_cast<unsigned char>(c));
    }
    return ems * fontSize;
}

// The text in lines no wider than `width`, broken between words only; a
// word wider than a line gets a line of its own.
std::vector<std::string> fitted_lines(const std::string& text, double width, double fontSize) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t space = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, space - at);
        at = space + 1;
        if (word.empty()) {
            continue;
        }
        if (!line.empty() && text_width(line + " " + word, fontSize) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty() || lines.empty()) {
        lines.push_back(line);
    }
    return lines;
}

struct TextStyle {
    const char* className;  // nullptr for none
    int fontSize;
    const char* fill;
};

// One line of text at (x, y); a line measured wider than `width` (a word
// too long to break) is drawn narrower to fit, never cut.
void write_text(std::FILE* out, TextStyle style, double x, double y, double width, const std::string& text) {
    std::fprintf(out, "<text");
    if (style.className != nullptr) {
        std::fprintf(out, " class=\"%s\"", style.className);
    }
    std::fprintf(out, " x=\"%.0f\" y=\"%.0f\" font-family=\"sans-serif\" font-size=\"%d\" fill=\"%s\"", x, y,
                 style.fontSize, style.fill);
    if (text_width(text, style.fontSize) > width) {
        std::fprintf(out, " textLength=\"%.0f\" lengthAdjust=\"spacingAndGlyphs\"", width);
    }
    std::fprintf(out, ">%s</text>\n", markup_text(text).c_str());
}

// Lines of text from y on, one every `step`; gives where the next would go.
double write_lines(std::FILE* out, TextStyle style, double y, double step, double width,
                   const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        write_text(out, style, textInset, y, width, line);
        y += step;
    }
    return y;
}

constexpr TextStyle nameStyle{nullptr, 13, "#1d2a38"};
constexpr TextStyle countStyle{nullptr, 11, "#4a5866"};
constexpr TextStyle markStyle{"mark", 11, "#b3261e"};
constexpr TextStyle stopStyle{nullptr, 11, "#7a1c16"};

void write_cell_frame(std::FILE* out, int width, const char* className, const char* fill, const char* stroke) {
    std::fprintf(out, "<rect class=\"%s\" x=\"1\" y=\"1\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>\n",
                 className, width - 2, cellHeight - 2, fill, stroke);
}

// The cell's frame and its label: the object and its file, its counts, and
// where it goes out of step, each on a line of its own where the cell is
// too narrow for two on one. Gives where the label ends.
double write_label(const SvgFile& svg, const ObjectSummary& s, const ObjectPicture& picture) {
    std::FILE* out = svg.body;
    const double room = svg.cellWidth - 2 * textInset;
    const std::uint64_t polygons = s.quadrilaterals + s.triangles + s.lines;
    const std::string file = output_name(svg.prefix, s.number);
    std::string counts = plural(s.entry.vertexCount, "point", "points") + ", " + plural(polygons, "polygon", "polygons");
    std::fprintf(out, "<title>object %u, %s: %s</title>\n", s.number, markup_text(file).c_str(), counts.c_str());
    write_cell_frame(out, svg.cellWidth, "cell", "#f5f7fa", "#c5ccd4");
    double y = write_lines(out, nameStyle, 18, 15, room,
                           fitted_lines("object " + std::to_string(s.number) + " \xC2\xB7 " + file, room, nameStyle.fontSize));
    if (picture.drawableFaces > picture.faces.size()) {
        const std::string drawn = std::to_string(picture.faces.size()) + " of " + std::to_string(picture.drawableFaces) + " drawn";
        const bool oneLine = text_width(counts + ", " + drawn, countStyle.fontSize) <= room;
        counts = oneLine ? counts + ", " + drawn : counts;
        if (!oneLine) {
            y = write_lines(out, countStyle, y, 14, room, fitted_lines(counts, room, countStyle.fontSize));
            counts = drawn;
        }
    }
    y = write_lines(out, countStyle, y, 14, room, fitted_lines(counts, room, countStyle.fontSize));
    if (s.outOfStep.found) {
        const std::string mark = "out of step at packet " + std::to_string(s.outOfStep.packet);
        y = write_lines(out, markStyle, y, 14, room, fitted_lines(mark, room, markStyle.fontSize));
    }
    return y - 7;
}

// The faces of one cell, fitted to the area below its text, drawn far to near.
void write_faces(SvgFile& svg, const ObjectPicture& picture, double textEnd) {
    std::vector<Viewed> viewed;
    viewed.reserve(picture.points.size());
    for (Point p : picture.points) {
        viewed.push_back(view(p, svg.options.up));
    }
    const double top = std::max<double>(labelHeight, textEnd) + margin;
    const Area area{margin, top, svg.cellWidth - 2 * margin, std::max(1.0, cellHeight - margin - top)};
    Fit fit = fit_points(viewed, svg.fixedScale, area);
    std::vector<Face> faces;
    faces.reserve(picture.faces.size());
    for (const CornerList& corners : picture.faces) {
        Face face{};
        bool inside = true;
        for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
            inside = inside && corners.corners[j] < viewed.size();
        }
        if (inside && make_face(corners, viewed, fit, face)) {
            faces.push_back(face);
        }
    }
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth > b.depth; });
    for (const Face& face : faces) {
        write_face(svg.body, face);
    }
}

// A cell's place in the grid; the title band above the grid is added when
// the picture is written, once the title's height is known.
void open_cell(SvgFile& svg, std::uint32_t number) {
    std::uint32_t cell = svg.cells++;
    std::fprintf(svg.body, "<g id=\"object-%u\" transform=\"translate(%u,%u)\">\n", number,
                 cell % svg.columns * static_cast<std::uint32_t>(svg.cellWidth), cell / svg.columns * cellHeight);
}

// The title: the file's name and the verdict on one line where the picture
// is wide enough, else the name on a line of its own (the picture widened
// to it) and the verdict broken between words below.
struct Title {
    std::vector<std::string> lines;
    double width;  // the widest line
};

Title title_lines(const std::string& title, double room) {
    constexpr double size = 14;
    if (text_width(title, size) <= room) {
        return Title{{title}, text_width(title, size)};
    }
    std::size_t split = title.find(": kesparo ");
    std::string name = title.substr(0, split);
    name = name.substr(base_name_at(name.c_str()));
    Title result{{name}, text_width(name, size)};
    if (split != std::string::npos) {
        for (const std::string& line : fitted_lines(title.substr(split + 2), std::max(room, result.width), size)) {
            result.lines.push_back(line);
            result.width = std::max(result.width, text_width(line, size));
        }
    }
    return result;
}

bool copy_body(std::FILE* body, std::FILE* out) {
    // rewind() clears the error indicator: a cell that failed to reach the
    // scratch file (a full disk) is caught before it.
    bool written = std::fflush(body) == 0 && std::ferror(body) == 0;
    std::rewind(body);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, body)) > 0;) {
        written = std::fwrite(buffer, 1, got, out) == got && written;
    }
    return std::ferror(body) == 0 && written;
}

// The gallery's picture: one drawing of the whole model, as wide as the
// title needs and no narrower than modelWidth, its faces in a square-ish
// area below the label.
constexpr int modelWidth = 480;
constexpr double modelDrawingHeight = 360;

// A model face on screen: its corners viewed and fitted; false when a
// corner is not finite.
bool place_model_face(const ModelFace& source, char up, Fit fit, Face& face) {
    Viewed c[4];
    for (std::uint32_t j = 0; j < source.cornerCount; ++j) {
        c[j] = view(source.corners[j], up);
    }
    face.colour = source.colour;
    return fit_face(c, source.cornerCount, fit, face);
}

// The faces' bounds on screen, every corner of every face counted.
Fit fit_model(const ModelPicture& model, char up, Area area) {
    ScreenBounds b{.any = false, .lowX = 0, .highX = 0, .lowY = 0, .highY = 0};
    for (const ModelFace& face : model.faces) {
        for (std::uint32_t j = 0; j < face.cornerCount; ++j) {
            widen(b, view(face.corners[j], up));
        }
    }
    return fit_bounds(b.lowX, b.highX, b.lowY, b.highY, 0, area);
}

// Every face of the model fitted to the area, drawn far to near.
void write_model_faces(std::FILE* out, const ModelPicture& model, char up, Area area) {
    const Fit fit = fit_model(model, up, area);
    std::vector<Face> faces;
    faces.reserve(model.faces.size());
    for (const ModelFace& source : model.faces) {
        Face face{};
        if (place_model_face(source, up, fit, face)) {
            faces.push_back(face);
        }
    }
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth > b.depth; });
    for (const Face& face : faces) {
        write_face(out, face);
    }
}

}  // namespace

// Text for an SVG or HTML document: the markup characters escaped, control
// characters dropped.


SvgFile begin_svg(std::FILE* stream, std::uint32_t columns, const std::string& prefix, PictureOptions options) {
    // Every cell is as wide as the longest label this prefix gives: object
    // and file numbers of five digits.
    const double label = text_width("object 00000 \xC2\xB7 " + output_name(prefix, 10000), nameStyle.fontSize);
    const int cellWidth = std::max(minimumCellWidth, static_cast<int>(std::ceil(label + 2 * textInset)));
    // The cells go to a scratch file first: the picture's height, which
    // the header gives, is known only once every cell is drawn.
    return SvgFile{.stream = stream,
                   .body = scratch_stream(),
                   .columns = columns,
                   .cells = 0,
                   .cellWidth = cellWidth,
                   .prefix = prefix,
                   .title = "",
                   .options = options,
                   .fixedScale = 0.0};
}

double view_extent(const std::vector<Point>& points, PictureOptions options) {
    std::vector<Viewed> viewed;
    viewed.reserve(points.size());
    for (Point p : points) {
        viewed.push_back(view(p, options.up));
    }
    double lowX = 0, highX = 0, lowY = 0, highY = 0;
    if (!screen_bounds(viewed, lowX, highX, lowY, highY)) {
        return 0;
    }
    return std::max(highX - lowX, highY - lowY);
}

void draw_object(SvgFile& svg, const ObjectSummary& summary, const ObjectPicture& picture) {
    if (svg.body == nullptr) {
        return;
    }
    open_cell(svg, summary.number);
    double textEnd = write_label(svg, summary, picture);
    write_faces(svg, picture, textEnd);
    std::fprintf(svg.body, "</g>\n");
}

void draw_stop(SvgFile& svg, std::uint32_t number, const std::vector<std::string>& lines, const ObjectPicture& picture) {
    if (svg.body == nullptr) {
        return;
    }
    open_cell(svg, number);
    write_cell_frame(svg.body, svg.cellWidth, "stop", "#fbeeee", "#b3261e");
    const double room = svg.cellWidth - 2 * textInset;
    double y = 18;
    for (const std::string& line : lines) {
        y = write_lines(svg.body, stopStyle, y, 14, room, fitted_lines(line, room, stopStyle.fontSize));
    }
    write_faces(svg, picture, y - 7);
    std::fprintf(svg.body, "</g>\n");
}

namespace {

// A picture's opening: the XML declaration, the svg element of width x
// height, its white ground and the title's lines, each fitted to room.
void write_svg_head(std::FILE* out, std::uint32_t width, std::uint32_t height, const std::vector<std::string>& title,
                    double room) {
    std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%u\" viewBox=\"0 0 %u %u\">\n",
                 width, height, width, height);
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    for (std::size_t i = 0; i < title.size(); ++i) {
        write_text(out, TextStyle{"title", 14, "#1d2a38"}, textInset, 20.0 + titleLineHeight * static_cast<double>(i),
                   room, title[i]);
    }
}

}  // namespace

bool end_svg(SvgFile& svg) {
    const std::uint32_t rows = std::max<std::uint32_t>(1, (svg.cells + svg.columns - 1) / svg.columns);
    const double gridWidth = svg.columns * static_cast<std::uint32_t>(svg.cellWidth);
    const Title title = title_lines(svg.title, gridWidth - 2 * textInset);
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(gridWidth, std::ceil(title.width + 2 * textInset)));
    const std::uint32_t titleHeight = 10 + titleLineHeight * static_cast<std::uint32_t>(title.lines.size());
    const std::uint32_t height = titleHeight + rows * cellHeight;
    std::FILE* out = svg.stream;
    write_svg_head(out, width, height, title.lines, width - 2 * textInset);
    std::fprintf(out, "<g id=\"cells\" transform=\"translate(0,%u)\">\n", titleHeight);
    bool written = svg.body != nullptr;
    if (written) {
        written = copy_body(svg.body, out);
        std::fclose(svg.body);
        svg.body = nullptr;
    }
    std::fprintf(out, "</g>\n</svg>\n");
    // The stream stays open: whoever opened it closes it (a picture file
    // is renamed into place only after that).
    return std::fflush(out) == 0 && std::ferror(out) == 0 && written;
}

bool write_model_svg(std::FILE* stream, const std::string& title, const std::vector<std::string>& lines,
                     const std::vector<std::string>& stop, const ModelPicture& model, char up) {
    const Title heading = title_lines(title, modelWidth - 2 * textInset);
    const int width = std::max(modelWidth, static_cast<int>(std::ceil(heading.width + 2 * textInset)));
    const double room = width - 2 * textInset;
    std::vector<std::string> label, red;
    for (const std::string& line : lines) {
        for (const std::string& part : fitted_lines(line, room, countStyle.fontSize)) {
            label.push_back(part);
        }
    }
    for (const std::string& line : stop) {
        for (const std::string& part : fitted_lines(line, room, stopStyle.fontSize)) {
            red.push_back(part);
        }
    }
    const double textEnd = 18 + 14.0 * static_cast<double>(label.size() + red.size()) - 7;
    const int drawingHeight = static_cast<int>(std::ceil(textEnd + 2 * margin + modelDrawingHeight));
    const int titleHeight = 10 + titleLineHeight * static_cast<int>(heading.lines.size());
    const int height = titleHeight + drawingHeight;
    std::FILE* out = stream;
    write_svg_head(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), heading.lines, room);
    std::fprintf(out, "<g id=\"model\" transform=\"translate(0,%d)\">\n", titleHeight);
    std::fprintf(out, "<rect class=\"%s\" x=\"1\" y=\"1\" width=\"%d\" height=\"%d\" fill=\"%s\" stroke=\"%s\"/>\n",
                 stop.empty() ? "cell" : "stop", width - 2, drawingHeight - 2, stop.empty() ? "#f5f7fa" : "#fbeeee",
                 stop.empty() ? "#c5ccd4" : "#b3261e");
    const double y = write_lines(out, countStyle, 18, 14, room, label);
    write_lines(out, stopStyle, y, 14, room, red);
    const double top = textEnd + margin;
    write_model_faces(out, model, up, Area{margin, top, width - 2 * margin, modelDrawingHeight});
    std::fprintf(out, "</g>\n</svg>\n");
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace kesparo
