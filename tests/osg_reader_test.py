#!/usr/bin/env python3
"""Loads every LWOB file the converter writes with an independent LightWave
reader, OpenSceneGraph's (osgconv), and checks what the reader got against
what the TMD holds.

Usage: osg_reader_test.py KESPARO EXAMPLES_DIR

What the reader does with our files, found by experiment (OpenSceneGraph 3.6.5):
- With its optimizer off (OSG_OPTIMIZER=OFF), each polygon becomes one
  DrawArrays of mode QUADS or TRIANGLES over vertices of its own, in file
  order of the polygons, so points are not shared between polygons.
- A polygon's corners come out in reverse order (LightWave is left-handed),
  and each point (x, y, z) as (x, z, y): LightWave's y is up, OSG's z.
- 2-corner polygons (lines) are dropped without complaint, and points that
  no remaining polygon uses are not kept.
- An object with no polygon of 3 or more corners loads as an empty scene
  (a Geode without drawables), and osgconv still succeeds.
So the points checked are those the reader keeps: for every polygon, the
positions of its corners, in order, must be the TMD vertices it names.

Exits 77 (skipped) with a message when osgconv is not installed.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def expected_objects(objects):
    """Per object: the decoded points and the polygons of 3 or 4 corners in
    output order, and the number of lines."""
    result = []
    for vertices, primitives, exponent in objects:
        scale = 2.0 ** exponent
        points = [(x / 32768 * scale, y / -32768 * scale, z / 32768 * scale) for x, y, z in vertices]
        polygons = []
        lines = 0
        for _flag, _mode, indices in primitives:
            if len(indices) == 4:
                a, b, c, d = indices
                polygons.append([a, b, d, c])
            elif len(indices) == 3:
                polygons.append(list(indices))
            elif len(indices) == 2:
                lines += 1
        result.append((points, polygons, lines))
    return result


def read_with_osg(lwo, work):
    """The reader's primitive sets (mode, first, count) and vertex array."""
    out = work / (lwo.name + ".osgt")
    env = dict(os.environ, OSG_OPTIMIZER="OFF")
    run = subprocess.run(["osgconv", str(lwo), str(out)], env=env, capture_output=True, text=True)
    if run.returncode != 0 or not out.exists():
        raise AssertionError(f"osgconv could not read {lwo.name}: {run.stdout}{run.stderr}")
    text = out.read_text()
    sets = []
    for block in re.findall(r"osg::DrawArrays \{(.*?)\}", text, re.S):
        mode = re.search(r"Mode (\w+)", block).group(1)
        first = re.search(r"First (\d+)", block)
        count = int(re.search(r"Count (\d+)", block).group(1))
        sets.append((mode, int(first.group(1)) if first else 0, count))
    vertices = []
    array = re.search(r"VertexArray TRUE \{.*?vector \d+ \{(.*?)\}", text, re.S)
    if array:
        for row in array.group(1).strip().splitlines():
            vertices.append(tuple(float(v) for v in row.split()))
    return sets, vertices


def close(a, b):
    return all(math.isclose(p, q, rel_tol=1e-5, abs_tol=1e-6) for p, q in zip(a, b))


def check_file(lwo, expected, work):
    points, polygons, lines = expected
    sets, vertices = read_with_osg(lwo, work)
    modes = {3: "TRIANGLES", 4: "QUADS"}
    got = [(mode, count) for mode, _first, count in sets]
    want = [(modes[len(p)], len(p)) for p in polygons]
    if got != want:
        raise AssertionError(f"{lwo.name}: reader has polygons {got}, the TMD {want} (and {lines} lines)")
    if len(vertices) != sum(len(p) for p in polygons):
        raise AssertionError(f"{lwo.name}: reader has {len(vertices)} corners")
    for (mode, first, count), polygon in zip(sets, polygons):
        for slot, index in zip(range(first, first + count), reversed(polygon)):
            x, y, z = points[index]
            if not close(vertices[slot], (x, z, y)):
                raise AssertionError(f"{lwo.name}: corner {slot} is {vertices[slot]}, point {index} is {(x, y, z)}")
    return len(polygons), lines, len({points[i] for p in polygons for i in p})


def convert(kesparo, tmd_path, work, prefix):
    run = subprocess.run([kesparo, str(tmd_path), prefix], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"kesparo failed on {tmd_path.name}: {run.stdout}")
    return sorted(work.glob(prefix + "[0-9]*.lwo"))


def main():
    kesparo, examples = os.path.abspath(sys.argv[1]), Path(sys.argv[2]).resolve()
    if shutil.which("osgconv") is None:
        print("SKIPPED: osgconv is not installed (Debian package openscenegraph); the LWOB files were not checked")
        return 77
    sys.path.insert(0, str(examples))
    import make_examples as mk

    cases = {name: (None, objects) for name, objects in mk.EXAMPLES.items()}
    square = [(0, 0, 0), (8192, 0, 0), (0, 8192, 0), (8192, 8192, 0), (4096, -4096, 8192)]
    cases["quads.tmd"] = ([], [(square, [mk.quad(0, 1, 2, 3), mk.quad(3, 2, 1, 0, 0x01, 0x10)], 2)])
    cases["triangles.tmd"] = ([], [(square, [mk.triangle(0, 1, 4), mk.triangle(1, 3, 4, 0x05, 0x14)], -1)])
    cases["lines.tmd"] = ([], [(square, [mk.line(0, 1), mk.line(2, 3, 0x00, 0x10)], 0)])
    cases["several.tmd"] = ([(2, 0), (3, 1)], [
        (square, [mk.quad(0, 1, 2, 3), mk.line(0, 4), mk.triangle(2, 3, 4)], 0),
        (square[:3], [mk.triangle(0, 1, 2), mk.sprite()], 4),
        (square, [mk.quad(0, 1, 2, 3), mk.line(0, 4), mk.triangle(2, 3, 4)], 0),  # object 1's blocks again
        (square[:3], [mk.triangle(0, 1, 2), mk.sprite()], 4),
        ([], [], 0),  # empty
    ])
    cases["empty.tmd"] = ([], [([], [], 0)])

    failures = 0
    files = 0
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        for name, (shared, objects) in cases.items():
            tmd_path = examples / name if shared is None else work / name
            if shared is not None:
                tmd_path.write_bytes(mk.tmd(objects, shared))
            elif tmd_path.read_bytes() != mk.tmd(objects):
                print(f"FAIL: {name} differs from what make_examples.py writes")
                failures += 1
            prefix = name.split(".")[0] + "_"
            lwos = convert(kesparo, tmd_path, work, prefix)
            if len(lwos) != len(objects):
                print(f"FAIL: {name}: {len(lwos)} files for {len(objects)} objects")
                failures += 1
                continue
            for lwo, expected in zip(lwos, expected_objects(objects)):
                files += 1
                try:
                    polygons, lines, points = check_file(lwo, expected, work)
                    print(f"ok: {lwo.name}: {polygons} polygons and {points} points as the TMD holds"
                          f" ({lines} lines dropped by the reader)")
                except AssertionError as error:
                    print(f"FAIL: {error}")
                    failures += 1
    print(f"{files - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
