// The picture: one SVG file, a grid of cells, one object per cell, seen in a
// fixed orthographic three-quarter view with LightWave's y up. Faces are
// drawn far to near and shaded by how squarely they face the light, from
// either side, so that a shape reads at a glance without a renderer.
#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "inspect/inspect.h"
#include "platform.h"

namespace kesparo {

namespace {

constexpr int cellWidth = 240;
constexpr int labelHeight = 40;
constexpr int titleHeight = 30;
constexpr int cellHeight = cellWidth + labelHeight;
constexpr double margin = 8.0;
constexpr double drawable = cellWidth - 2 * margin;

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

// The points' bounds on screen; false when none is finite.
bool screen_bounds(const std::vector<Viewed>& points, double& lowX, double& highX, double& lowY, double& highY) {
    bool any = false;
    for (const Viewed& v : points) {
        if (!finite(v)) {
            continue;
        }
        lowX = any ? std::min(lowX, v.across) : v.across;
        highX = any ? std::max(highX, v.across) : v.across;
        lowY = any ? std::min(lowY, v.up) : v.up;
        highY = any ? std::max(highY, v.up) : v.up;
        any = true;
    }
    return any;
}

Fit fit_points(const std::vector<Viewed>& points, double fixedScale) {
    double lowX = 0, highX = 0, lowY = 0, highY = 0;
    screen_bounds(points, lowX, highX, lowY, highY);
    double extent = std::max(highX - lowX, highY - lowY);
    double scale = extent > 0 ? drawable / extent : 1.0;
    if (fixedScale > 0) {
        scale = drawable * fixedScale;  // one scale for every cell
    }
    // Centred in the drawing area, proportions kept.
    return Fit{scale, margin + drawable / 2 - scale * (lowX + highX) / 2,
               labelHeight + margin + drawable / 2 + scale * (lowY + highY) / 2};
}

struct Face {
    double depth;
    double shade;  // 0 to 1
    std::uint32_t corners;
    double x[4], y[4];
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

bool make_face(const CornerList& corners, const std::vector<Viewed>& viewed, Fit fit, Face& face) {
    Viewed c[4];
    face.corners = corners.cornerCount;
    face.depth = 0;
    for (std::uint32_t j = 0; j < corners.cornerCount; ++j) {
        c[j] = viewed[corners.corners[j]];
        if (!finite(c[j])) {
            return false;
        }
        face.x[j] = fit.offsetX + fit.scale * c[j].across;
        face.y[j] = fit.offsetY - fit.scale * c[j].up;
        face.depth += c[j].depth / corners.cornerCount;
    }
    face.shade = corners.cornerCount >= 3 ? shade_of(c) : 0.0;
    return std::isfinite(face.shade);
}

void write_face(std::FILE* out, const Face& face) {
    if (face.corners == 2) {
        std::fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#1d2a38\" stroke-width=\"1\"/>\n",
                     face.x[0], face.y[0], face.x[1], face.y[1]);
        return;
    }
    double light = 0.30 + 0.70 * face.shade;
    int r = static_cast<int>(70 + 150 * light), g = static_cast<int>(95 + 140 * light),
        b = static_cast<int>(130 + 120 * light);
    std::fprintf(out, "<polygon points=\"");
    for (std::uint32_t j = 0; j < face.corners; ++j) {
        std::fprintf(out, "%s%.2f,%.2f", j == 0 ? "" : " ", face.x[j], face.y[j]);
    }
    std::fprintf(out, "\" fill=\"rgb(%d,%d,%d)\" stroke=\"rgb(%d,%d,%d)\" stroke-width=\"0.6\"/>\n", r, g, b, r * 3 / 4,
                 g * 3 / 4, b * 3 / 4);
}

// Text for an SVG document: the markup characters escaped, control
// characters dropped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20) {
                out += c;
            }
        }
    }
    return out;
}

void write_label(std::FILE* out, const std::string& prefix, const ObjectSummary& s, const ObjectPicture& picture) {
    std::uint64_t polygons = s.quadrilaterals + s.triangles + s.lines;
    char number[16];
    std::snprintf(number, sizeof number, "%03u", s.number);
    const std::string file = escaped(prefix) + number + ".lwo";  // the name kesparo gives it with this prefix
    std::fprintf(out, "<title>object %u, %s: %u points, %" PRIu64 " polygons</title>\n", s.number, file.c_str(),
                 s.entry.vertexCount, polygons);
    std::fprintf(out,
                 "<rect class=\"cell\" x=\"1\" y=\"1\" width=\"%d\" height=\"%d\" fill=\"#f5f7fa\" stroke=\"#c5ccd4\"/>\n",
                 cellWidth - 2, cellHeight - 2);
    std::fprintf(out, "<text x=\"8\" y=\"18\" font-family=\"sans-serif\" font-size=\"13\" fill=\"#1d2a38\">object %u"
                      " \xC2\xB7 %s</text>\n", s.number, file.c_str());
    std::fprintf(out, "<text x=\"8\" y=\"33\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#4a5866\">%u points,"
                      " %" PRIu64 " polygons", s.entry.vertexCount, polygons);
    if (picture.drawableFaces > picture.faces.size()) {
        std::fprintf(out, ", %zu of %" PRIu64 " drawn", picture.faces.size(), picture.drawableFaces);
    }
    std::fprintf(out, "</text>\n");
    if (s.outOfStep.found) {
        std::fprintf(out, "<text class=\"mark\" x=\"%d\" y=\"18\" text-anchor=\"end\" font-family=\"sans-serif\""
                          " font-size=\"11\" fill=\"#b3261e\">out of step at packet %" PRIu64 "</text>\n",
                     cellWidth - 8, s.outOfStep.packet);
    }
}

// The faces of one cell, fitted, drawn far to near.
void write_faces(SvgFile& svg, const ObjectPicture& picture) {
    std::vector<Viewed> viewed;
    viewed.reserve(picture.points.size());
    for (Point p : picture.points) {
        viewed.push_back(view(p, svg.options.up));
    }
    Fit fit = fit_points(viewed, svg.fixedScale);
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

void open_cell(SvgFile& svg, std::uint32_t number) {
    std::uint32_t cell = svg.cells++;
    std::fprintf(svg.body, "<g id=\"object-%u\" transform=\"translate(%u,%u)\">\n", number,
                 cell % svg.columns * cellWidth, titleHeight + cell / svg.columns * cellHeight);
}

}  // namespace

SvgFile begin_svg(std::FILE* stream, std::uint32_t columns, const std::string& prefix, InspectOptions options) {
    // The cells go to a scratch file first: the picture's height, which
    // the header gives, is known only once every cell is drawn.
    return SvgFile{stream, scratch_stream(), columns, 0, prefix, "", options, 0.0};
}

double view_extent(const std::vector<Point>& points, InspectOptions options) {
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
    write_label(svg.body, svg.prefix, summary, picture);
    write_faces(svg, picture);
    std::fprintf(svg.body, "</g>\n");
}

void draw_stop(SvgFile& svg, std::uint32_t number, const std::vector<std::string>& lines, const ObjectPicture& picture) {
    if (svg.body == nullptr) {
        return;
    }
    open_cell(svg, number);
    std::fprintf(svg.body,
                 "<rect class=\"stop\" x=\"1\" y=\"1\" width=\"%d\" height=\"%d\" fill=\"#fbeeee\" stroke=\"#b3261e\"/>\n",
                 cellWidth - 2, cellHeight - 2);
    int y = 18;
    for (const std::string& line : lines) {
        // Long messages are cut into pieces that fit the cell.
        for (std::size_t at = 0; at < line.size(); at += 38) {
            std::fprintf(svg.body, "<text x=\"8\" y=\"%d\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#7a1c16\">%s</text>\n",
                         y, escaped(line.substr(at, 38)).c_str());
            y += 14;
        }
    }
    write_faces(svg, picture);
    std::fprintf(svg.body, "</g>\n");
}

bool end_svg(SvgFile& svg) {
    const std::uint32_t rows = std::max<std::uint32_t>(1, (svg.cells + svg.columns - 1) / svg.columns);
    const std::uint32_t width = svg.columns * cellWidth;
    const std::uint32_t height = titleHeight + rows * cellHeight;
    std::FILE* out = svg.stream;
    std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%u\" viewBox=\"0 0 %u %u\">\n",
                 width, height, width, height);
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    std::fprintf(out, "<text class=\"title\" x=\"8\" y=\"20\" font-family=\"sans-serif\" font-size=\"14\" fill=\"#1d2a38\">%s</text>\n",
                 escaped(svg.title).c_str());
    // rewind() clears the error indicator: a cell that failed to reach the
    // scratch file (a full disk) is caught before it.
    bool written = svg.body != nullptr && std::fflush(svg.body) == 0 && std::ferror(svg.body) == 0;
    if (svg.body != nullptr) {
        std::rewind(svg.body);
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, svg.body)) > 0;) {
            written = std::fwrite(buffer, 1, got, out) == got && written;
        }
        written = std::ferror(svg.body) == 0 && written;
        std::fclose(svg.body);
        svg.body = nullptr;
    }
    std::fprintf(out, "</svg>\n");
    // The stream stays open: whoever opened it closes it (a picture file
    // is renamed into place only after that).
    return std::fflush(out) == 0 && std::ferror(out) == 0 && written;
}

}  // namespace kesparo
