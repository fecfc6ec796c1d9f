#!/usr/bin/env python3
"""Checks the gallery's 3D view in a real browser: a model of two objects
(a red unlit triangle and a lit grey quadrilateral beside it) goes through
kesparo-extract --gltf --gallery; its card links to NAME.html, which names
only files in OUTDIR (three.js's scripts copied there); and headless
Chromium, with the network shut off, opens the page from file://, where
the loader's callback marks the page drawn, and the screenshot shows the
triangle's red; then a model textured from a TIM in the same file, whose
view shows the texture's green.

Usage: gallery_view_test.py KESPARO_EXTRACT

Exits 77 (skipped) with a message when no chromium is on the PATH or
three.js is not installed; the page checks have run by then where they
can.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from inspect_svg_test import Addresses, chromium_flags, read_png  # noqa: E402

RED = (200, 40, 10)


def two_object_model():
    """Object 1: an unlit flat triangle, coloured RED. Object 2: a lit flat
    quadrilateral, grey, beside it. Both with their length bytes as real
    files have them."""
    def points(corners):
        return b"".join(x.to_bytes(2, "little", signed=True) + y.to_bytes(2, "little", signed=True) +
                        z.to_bytes(2, "little", signed=True) + b"\0\0" for x, y, z in corners)
    triangle = bytes([3, 3, 0x01, 0x21, *RED, 0x21, 0, 0, 1, 0, 2, 0, 0, 0])
    quad = bytes([5, 4, 0x00, 0x28, 0x90, 0x90, 0x90, 0x28, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0])
    normal = (0).to_bytes(2, "little", signed=True) * 2 + (-4096).to_bytes(2, "little", signed=True) + b"\0\0"
    objects = [(points([(0, 0, 0), (2000, 0, 0), (0, -2000, 0)]), b"", triangle),
               (points([(2500, 0, 0), (4500, 0, 0), (2500, -2000, 0), (4500, -2000, 0)]), normal, quad)]
    table = 28 * len(objects)
    entries, blocks = b"", b""
    for vertices, normals, packet in objects:
        at = table + len(blocks)
        fields = [at, len(vertices) // 8, at + len(vertices), len(normals) // 8, at + len(vertices) + len(normals), 1, 0]
        entries += b"".join(f.to_bytes(4, "little") for f in fields)
        blocks += vertices + normals + packet
    header = (0x41).to_bytes(4, "little") + (0).to_bytes(4, "little") + len(objects).to_bytes(4, "little")
    return header + entries + blocks


GREEN = (0, 255, 0)


def textured_model_and_tim():
    """An unlit flat textured quadrilateral (flag 0x01, mode 0x2C) over the
    texels (0, 0) to (63, 63) of the 4-bit page at (320, 0) through the
    CLUT at (0, 480), its colour 128 (the texture as it is), then a TIM
    there: every texel index 1, and colour 1 of its CLUT pure green."""
    points = b"".join(x.to_bytes(2, "little", signed=True) + y.to_bytes(2, "little", signed=True) + b"\0\0\0\0"
                      for x, y in ((0, 0), (2000, 0), (0, -2000), (2000, -2000)))
    cba, tsb = (480 << 6) | 0, 0x05
    quad = bytes([9, 7, 0x01, 0x2C, 0, 0, cba & 0xFF, cba >> 8, 63, 0, tsb, 0, 0, 63, 0, 0, 63, 63, 0, 0,
                  128, 128, 128, 0x2C, 0, 0, 1, 0, 2, 0, 3, 0])
    fields = [28, 4, 28 + len(points), 0, 28 + len(points), 1, 0]
    model = ((0x41).to_bytes(4, "little") + (0).to_bytes(4, "little") + (1).to_bytes(4, "little") +
             b"".join(f.to_bytes(4, "little") for f in fields) + points + quad)
    clut = bytes(2) + (0x03E0).to_bytes(2, "little") + bytes(28)
    pixels = bytes([0x11]) * (16 * 64 * 2)
    tim = ((0x10).to_bytes(4, "little") + (0x08).to_bytes(4, "little") +
           (12 + len(clut)).to_bytes(4, "little") + b"".join(v.to_bytes(2, "little") for v in (0, 480, 16, 1)) + clut +
           (12 + len(pixels)).to_bytes(4, "little") + b"".join(v.to_bytes(2, "little") for v in (320, 0, 16, 64)) +
           pixels)
    return model + tim


def check_page(out, page):
    parser = Addresses()
    parser.feed((out / page).read_text(encoding="utf-8"))
    for address in parser.found:
        parts = urllib.parse.urlsplit(address)
        if parts.scheme or parts.netloc or "/" in parts.path:
            raise AssertionError(f"{page}: {address} leaves OUTDIR")
        if not (out / urllib.parse.unquote(parts.path)).is_file():
            raise AssertionError(f"{page}: {address} names no file")
    return parser.found


def offline_flags(work):
    """Chromium with no way out: every host name unresolvable, every request
    through a proxy that is not there, and WebGL drawn in software."""
    return chromium_flags(work) + ["--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=http://127.0.0.1:9",
                                   "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                                   "--virtual-time-budget=15000"]


def red_pixels(png):
    _w, _h, step, rows = png
    return sum(1 for row in rows[40:] for px in range(0, len(row) // step)
               if all(abs(a - b) <= 12 for a, b in zip(row[px * step:px * step + 3], RED)))


def green_pixels(png):
    """Pixels of the texture's green, whatever light or colour scales it."""
    _w, _h, step, rows = png
    return sum(1 for row in rows[40:] for px in range(0, len(row) // step)
               if row[px * step + 1] >= 100 and max(row[px * step], row[px * step + 2]) <= 40)


def screenshot(chromium, work, page, name):
    png_path = work / name
    subprocess.run([chromium] + offline_flags(work) + ["--window-size=800,600", f"--screenshot={png_path}", page],
                   capture_output=True, timeout=300)
    if not png_path.exists():
        raise AssertionError("chromium made no screenshot of the view page")
    return read_png(png_path)


def check_textured(extract, chromium, work):
    """A model and its TIM in one file: the view page draws the model with
    the TIM's green, which only the texture holds."""
    (work / "t.bin").write_bytes(textured_model_and_tim())
    done = subprocess.run([extract, "--gltf", "--gallery", "t.bin", "textured"], cwd=work, capture_output=True,
                          text=True)
    if done.returncode != 0 or "textured from t-00000068.tim" not in done.stdout:
        raise AssertionError(f"kesparo-extract on t.bin: status {done.returncode}\n{done.stdout}{done.stderr}")
    drawn = green_pixels(screenshot(chromium, work, (work / "textured" / "t-00000000.html").as_uri(), "textured.png"))
    if drawn < 2000:
        raise AssertionError(f"the textured model's view: only {drawn} pixels of its texture's green drawn")
    print(f"the textured model's view: drawn, {drawn} pixels of its texture's green")


def main():
    extract = sys.argv[1]
    three = Path(os.environ.get("KESPARO_THREE_DIR", "/usr/share/javascript/three"))
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        (work / "m.tmd").write_bytes(two_object_model())
        done = subprocess.run([extract, "--gltf", "--gallery", "m.tmd", "out"], cwd=work, capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise AssertionError(f"kesparo-extract: status {done.returncode}\n{done.stdout}{done.stderr}")
        out = work / "out"
        if not (three / "build" / "three.min.js").is_file():
            if "libjs-three" not in (out / "index.html").read_text(encoding="utf-8"):
                raise AssertionError("without three.js the gallery does not say which package gives the 3D view")
            print(f"SKIPPED: three.js is not in {three} (Debian package libjs-three)")
            return 77
        if "m-00000000.html" not in check_page(out, "index.html"):
            raise AssertionError("the card links no 3D view")
        scripts = [a for a in check_page(out, "m-00000000.html") if a.endswith(".js")]
        if len(scripts) != 3:
            raise AssertionError(f"the view page names {scripts}")
        print("links: the card links its 3D view, whose every address names a file in OUTDIR")
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium is None:
            print("SKIPPED: no chromium on the PATH to draw the 3D view (Debian package chromium)")
            return 77
        page = (out / "m-00000000.html").as_uri()
        dom = subprocess.run([chromium] + offline_flags(work) + ["--dump-dom", page], capture_output=True, text=True,
                             timeout=300).stdout
        if 'data-drawn="yes"' not in dom or "<title>drawn: m-00000000</title>" not in dom:
            problem = re.search(r'<p id="problem">(.*?)</p>', dom, re.S)
            raise AssertionError(f"the view page is not drawn: {problem.group(1) if problem else dom[-2000:]}")
        drawn = red_pixels(screenshot(chromium, work, page, "view.png"))
        if drawn < 2000:
            raise AssertionError(f"the view page: only {drawn} pixels of the red triangle drawn")
        print(f"the view page: drawn, {drawn} pixels of the red triangle")
        check_textured(extract, chromium, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
