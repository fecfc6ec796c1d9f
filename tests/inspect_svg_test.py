#!/usr/bin/env python3
"""Checks kesparo-inspect's picture of the shipped examples: the SVG is
well-formed XML with one <polygon> per face and one <line> per 2-corner
polygon in each object's group, its size and title are given, and a real
browser (headless Chromium) draws the title and something in every object's
cell. sample.tmd stops kesparo: its one cell is the stop cell, drawn from
the packets' own lengths.

Usage: inspect_svg_test.py KESPARO_INSPECT EXAMPLES_DIR

Exits 77 (skipped) with a message when no chromium is on the PATH; the XML
checks have run by then.
"""
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

SVG = "{http://www.w3.org/2000/svg}"
CELL_BACKGROUND = (0xF5, 0xF7, 0xFA)


def expected_shapes(examples):
    """Per example file, per object: (faces of 3 or 4 corners, lines)."""
    sys.path.insert(0, str(examples))
    import make_examples
    result = {}
    for name, objects in make_examples.EXAMPLES.items():
        result[name] = [(sum(len(p[2]) >= 3 for p in prims), sum(len(p[2]) == 2 for p in prims))
                        for _v, prims, _e in objects]
    return result


def check_xml(svg_path, expected):
    root = ET.parse(svg_path).getroot()  # raises on malformed XML
    if root.get("height") != root.get("viewBox").split()[3] or root.find(SVG + "text").get("class") != "title":
        raise AssertionError(f"{svg_path.name}: no height attribute or no title")
    cells_at = int(re.match(r"translate\(0,(\d+)\)", root.find(SVG + "g").get("transform")).group(1))
    groups = [g for g in root.iter(SVG + "g") if g.get("id", "").startswith("object-")]
    got = [(len(g.findall(SVG + "polygon")), len(g.findall(SVG + "line"))) for g in groups]
    if got != expected:
        raise AssertionError(f"{svg_path.name}: shapes per object {got}, expected {expected}")
    width = int(root.get("width"))
    height = int(root.get("viewBox").split()[3])
    cells = []
    for g in groups:
        x, y = map(int, re.match(r"translate\((\d+),(\d+)\)", g.get("transform")).groups())
        rect = g.find(SVG + "rect")
        cells.append((g.get("id"), x, y + cells_at, int(rect.get("width")), int(rect.get("height"))))
    return width, height, cells


def read_png(path):
    """Width, height and rows of RGB(A) pixels of an 8-bit, non-interlaced PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, chunks = 8, {}
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        at += 12 + length
    width, height, depth, colour, _c, _f, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(row)
        previous = row
    return width, height, step, rows


def drawn_pixels(png, cell):
    """Pixels in the cell's drawing area (below its label) that differ from the cell's background."""
    _w, _h, step, rows = png
    _name, x, y, w, h = cell
    count = 0
    for py in range(y + 44, y + h - 4):
        row = rows[py]
        for px in range(x + 6, x + w - 4):
            pixel = tuple(row[px * step:px * step + 3])
            if max(abs(a - b) for a, b in zip(pixel, CELL_BACKGROUND)) > 24:
                count += 1
    return count


def title_pixels(png):
    """Dark pixels in the title band above the cells."""
    _w, _h, step, rows = png
    return sum(1 for row in rows[2:28] for px in range(0, len(row) // step)
               if max(row[px * step:px * step + 3]) < 160)


def render(chromium, svg_path, width, height, work):
    png = work / (svg_path.stem + ".png")
    flags = chromium_flags(work) + [f"--window-size={width},{height}", f"--screenshot={png}"]
    subprocess.run([chromium] + flags + [svg_path.as_uri()], capture_output=True, timeout=120)
    if not png.exists():
        raise AssertionError(f"chromium made no screenshot of {svg_path.name}")
    return read_png(png)


MEASURE = """
<script>
const problems = [];
const svg = document.querySelector("svg");
const whole = svg.getBoundingClientRect();
const slack = 0.5;
const inside = (a, b) => a.left >= b.left - slack && a.right <= b.right + slack &&
                         a.top >= b.top - slack && a.bottom <= b.bottom + slack;
const meet = (a, b) => a.left < b.right - slack && b.left < a.right - slack &&
                       a.top < b.bottom - slack && b.top < a.bottom - slack;
const cells = (document.getElementById("cells") || svg.querySelector("g[id^=object-]")).getBoundingClientRect();
for (const t of svg.querySelectorAll("text")) {
  const r = t.getBoundingClientRect();
  if (!inside(r, whole)) problems.push("outside the picture: " + t.textContent);
  if (t.classList.contains("title") && r.bottom > cells.top + slack) problems.push("title over the cells: " + t.textContent);
}
for (const g of svg.querySelectorAll("g[id^=object-]")) {
  const frame = g.querySelector("rect").getBoundingClientRect();
  const texts = [...g.querySelectorAll("text")].map(t => [t.textContent, t.getBoundingClientRect()]);
  for (const [words, r] of texts) {
    if (!inside(r, frame)) problems.push(g.id + ": text outside its cell: " + words);
  }
  for (const shape of g.querySelectorAll("polygon, line")) {
    const s = shape.getBoundingClientRect();
    if (!inside(s, frame)) problems.push(g.id + ": a face outside its cell");
    for (const [words, r] of texts) {
      if (meet(s, r)) { problems.push(g.id + ": a face over the text " + words); break; }
    }
  }
}
const out = document.createElement("pre");
out.id = "problems";
out.textContent = JSON.stringify(problems);
document.body.appendChild(out);
</script>
"""


# The addresses (href and src) a page names, for the tests that follow a
# gallery's links.
class Addresses(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        for key, value in attrs:
            if key in ("href", "src"):
                self.found.append(value)


def chromium_flags(work):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--hide-scrollbars", f"--user-data-dir={work / 'profile'}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium will not start as root otherwise
    return flags


def layout_problems(chromium, svg_path, work):
    """What the browser measures out of place in the picture, drawn inline in a page."""
    body = svg_path.read_text(encoding="utf-8").split("?>", 1)[1]
    page = work / (svg_path.stem + "-layout.html")
    page.write_text("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0}</style></head><body>"
                    + body + MEASURE + "</body></html>", encoding="utf-8")
    done = subprocess.run([chromium] + chromium_flags(work) + ["--dump-dom", page.as_uri()],
                          capture_output=True, text=True, timeout=120)
    found = re.search(r'<pre id="problems">(.*?)</pre>', done.stdout, re.S)
    if found is None:
        raise AssertionError(f"{svg_path.name}: the browser measured nothing\n{done.stderr[-2000:]}")
    return json.loads(found.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">"))


def hard_cases(examples, work):
    """TMD files whose pictures and reports test the layout: long names, a
    stop, a file cut short, and one whose offsets are memory addresses."""
    long_stem = "disc-image-DATA_CHARACTERS_PLAYERS.BIN-0001f2c0"
    cases = {}
    cube = (examples / "cube.tmd").read_bytes()
    sample = (examples / "sample.tmd").read_bytes()
    for name, data in [(long_stem + ".tmd", cube), (long_stem + "-house.tmd", sample),
                       ("cut-" + long_stem + ".tmd", cube[:len(cube) - 30]), ("short.tmd", sample)]:
        (work / name).write_bytes(data)
        cases[name] = work / name
    loaded = bytearray(cube)
    loaded[4] = 1  # flags: the offsets are memory addresses
    for at in (12, 20, 28):
        loaded[at + 3] = 0x80
    (work / "loaded.tmd").write_bytes(bytes(loaded))
    return cases, work / "loaded.tmd"


def check_report_width(inspect, tmd, work):
    done = subprocess.run([inspect, tmd.name], capture_output=True, text=True, cwd=work)
    for line in done.stdout.splitlines():
        if len(line) > 80 and " out of step (the converter takes " not in line:
            raise AssertionError(f"kesparo-inspect {tmd.name}: a line of {len(line)} columns\n{line}")


def check_hard_cases(inspect, examples, chromium, work):
    cases, loaded = hard_cases(examples, work)
    for tmd in list(cases.values()) + [loaded]:
        check_report_width(inspect, tmd, work)
    print(f"report: every line of {len(cases) + 1} reports within 80 columns")
    if chromium is None:
        return
    for name, tmd in cases.items():
        svg_path = work / (tmd.stem + ".svg")
        subprocess.run([inspect, tmd.name, svg_path.name], capture_output=True, cwd=work)
        problems = layout_problems(chromium, svg_path, work)
        if problems:
            raise AssertionError(f"{svg_path.name}: " + "; ".join(problems))
        print(f"{svg_path.name}: every text inside its cell and clear of the faces")


def main():
    inspect, examples = sys.argv[1], Path(sys.argv[2])
    expected = expected_shapes(examples)
    # The house: 6 quadrilaterals and 2 triangles, and a line, by the packets' own lengths.
    expected["sample.tmd"] = [(8, 1)]
    statuses = {"sample.tmd": 6}
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        pictures = []
        for name in expected:
            svg_path = work / (Path(name).stem + ".svg")
            done = subprocess.run([inspect, str(examples / name), str(svg_path)], capture_output=True, text=True)
            if done.returncode != statuses.get(name, 0):
                raise AssertionError(f"kesparo-inspect {name}: status {done.returncode}\n{done.stdout}")
            pictures.append((svg_path, check_xml(svg_path, expected[name])))
        print(f"XML: {len(pictures)} pictures well-formed, with one shape per polygon")
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        check_hard_cases(inspect, examples, chromium, work)
        if chromium is None:
            print("SKIPPED: no chromium on the PATH to render the pictures (Debian package chromium)")
            return 77
        for svg_path, (width, height, cells) in pictures:
            png = render(chromium, svg_path, width, height, work)
            if title_pixels(png) < 50:
                raise AssertionError(f"{svg_path.name}: no title drawn")
            for cell in cells:
                drawn = drawn_pixels(png, cell)
                if drawn < 200:
                    raise AssertionError(f"{svg_path.name}, {cell[0]}: only {drawn} pixels drawn")
                print(f"{svg_path.name}, {cell[0]}: {drawn} pixels drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
