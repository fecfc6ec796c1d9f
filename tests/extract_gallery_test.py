#!/usr/bin/env python3
"""Checks kesparo-extract's gallery in a real browser: a pack of models
(the shipped sample, which kesparo stops on, and a small model it
converts, in turn) goes through kesparo-extract --gallery --lwo; every
address of every page names a file in OUTDIR; and headless Chromium draws
index.html with its cards' pictures (the screenshot is not blank, and the
pictures' colours show).

Usage: extract_gallery_test.py KESPARO_EXTRACT EXAMPLES_DIR

Exits 77 (skipped) with a message when no chromium is on the PATH; the
link checks have run by then.
"""
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from inspect_svg_test import Addresses, chromium_flags, read_png  # noqa: E402

MODELS = 260  # two pages


def converting_model():
    """Three points and a lit flat triangle, its length byte as real files have it: 80 bytes."""
    points = b"".join(x.to_bytes(2, "little", signed=True) + y.to_bytes(2, "little", signed=True) +
                      z.to_bytes(2, "little", signed=True) + b"\0\0"
                      for x, y, z in [(0, 0, 0), (4096, 0, 0), (0, -4096, 0)])
    normal = (0).to_bytes(4, "little") + (0).to_bytes(4, "little")
    triangle = bytes([4, 3, 0, 0x20, 0x80, 0x80, 0x80, 0x20, 0, 0, 0, 0, 1, 0, 2, 0])
    table = 28
    fields = [table, 3, table + len(points), 1, table + len(points) + len(normal), 1, 0]
    header = (0x41).to_bytes(4, "little") + (0).to_bytes(4, "little") + (1).to_bytes(4, "little")
    return header + b"".join(f.to_bytes(4, "little") for f in fields) + points + normal + triangle


def check_addresses(out):
    pages = sorted(out.glob("*.html"))
    for page in pages:
        parser = Addresses()
        parser.feed(page.read_text(encoding="utf-8"))
        for address in parser.found:
            parts = urllib.parse.urlsplit(address)
            if parts.scheme or parts.netloc or "/" in parts.path:
                raise AssertionError(f"{page.name}: {address} leaves OUTDIR")
            if not (out / urllib.parse.unquote(parts.path)).is_file():
                raise AssertionError(f"{page.name}: {address} names no file")
    return pages


def face_colour(pixel):
    """The packets' greys (both models' packets are grey), shaded, or the
    blue-grey of a face whose packet holds no colour; the page's own greys
    (borders, backgrounds) are paler, its text darker."""
    r, g, b = pixel
    return (b > r + 25 and b > 120 and r > 40) or (max(r, g, b) - min(r, g, b) <= 6 and 40 <= r <= 190)


def coloured_pixels(png):
    """Pixels of the faces' colours, which only the pictures have: each the
    same as its neighbours to the right and below, as in a filled face and
    never in the edge of a letter."""
    _w, _h, step, rows = png
    count = 0
    for y in range(len(rows) - 1):
        row, below = rows[y], rows[y + 1]
        for px in range(0, len(row) // step - 1):
            pixel = tuple(row[px * step:px * step + 3])
            if (face_colour(pixel) and pixel == tuple(row[px * step + step:px * step + step + 3])
                    and pixel == tuple(below[px * step:px * step + 3])):
                count += 1
    return count


def main():
    extract, examples = sys.argv[1], Path(sys.argv[2])
    sample = (examples / "sample.tmd").read_bytes()
    model = converting_model()
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        pack = b"".join((sample if i % 2 == 0 else model) + b"\xee" for i in range(MODELS))
        (work / "pack.bin").write_bytes(pack)
        done = subprocess.run([extract, "--gallery", "--lwo", "pack.bin", "out"], cwd=work, capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise AssertionError(f"kesparo-extract: status {done.returncode}\n{done.stdout}")
        out = work / "out"
        pages = check_addresses(out)
        if [p.name for p in pages] != ["index.html", "page-002.html"]:
            raise AssertionError(f"pages {[p.name for p in pages]}")
        print(f"links: every address of {len(pages)} pages names a file in OUTDIR")
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium is None:
            print("SKIPPED: no chromium on the PATH to render the gallery (Debian package chromium)")
            return 77
        png_path = work / "index.png"
        subprocess.run([chromium] + chromium_flags(work) + ["--window-size=1200,1600", f"--screenshot={png_path}",
                                                            (out / "index.html").as_uri()],
                       capture_output=True, timeout=300)
        if not png_path.exists():
            raise AssertionError("chromium made no screenshot of index.html")
        png = read_png(png_path)
        drawn = coloured_pixels(png)
        if drawn < 5000:
            raise AssertionError(f"index.html: only {drawn} pixels of the pictures drawn")
        print(f"index.html: {drawn} pixels of the pictures drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
