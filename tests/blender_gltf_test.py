#!/usr/bin/env python3
"""Imports every .glb kesparo-extract --gltf writes for the shipped examples
and for generated models of every packet layout (see gltf_models.py) with
Blender's bundled glTF importer, headless, and checks one mesh object per
TMD object with polygons or lines, with the TMD's face counts, and for the
model textured from a TIM beside it, a material drawing an image (see
blender_gltf_import.py, which runs inside Blender).

Usage: blender_gltf_test.py KESPARO_EXTRACT EXAMPLES_DIR

Blender runs with the system Python first on PATH (its importer uses the
system's numpy). Exits 77 (skipped) with a message when Blender is not
installed, or its Python has no numpy (Debian package python3-numpy),
without which its glTF importer loads nothing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gltf_models  # noqa: E402


def blender_command(env):
    blender = shutil.which("blender", path=env["PATH"])
    return None if blender is None else [blender, "-b", "--factory-startup", "--python-exit-code", "1"]


def main():
    extract, examples = os.path.abspath(sys.argv[1]), Path(sys.argv[2]).resolve()
    env = dict(os.environ, PATH=os.pathsep.join(["/usr/bin", "/bin", os.environ.get("PATH", "")]))
    env.pop("PYTHONPATH", None)
    env.pop("PYTHONHOME", None)
    blender = blender_command(env)
    if blender is None:
        print("SKIPPED: Blender is not installed (Debian package blender); the .glb files were not imported")
        return 77
    probe = subprocess.run(blender + ["--python-expr", "import numpy"], env=env, capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIPPED: Blender's Python has no numpy (Debian package python3-numpy), which its glTF importer"
              " needs; the .glb files were not imported")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        try:
            found = [(glb, want, False) for glb, want in gltf_models.cases(extract, examples, work)]
            found += [(glb, want, True) for glb, want in gltf_models.textured_cases(extract, work)]
        except AssertionError as error:
            print(f"FAIL: {error}")
            return 1
        listing = work / "cases.json"
        listing.write_text(json.dumps([{"glb": str(glb), "objects": want, "textured": textured}
                                       for glb, want, textured in found]))
        results = work / "results.txt"
        done = subprocess.run(blender + ["-P", str(HERE / "blender_gltf_import.py"), "--", str(listing), str(results)],
                              env=env, capture_output=True, text=True, timeout=600)
        report = results.read_text() if results.exists() else ""
        if done.returncode != 0:
            print(f"Blender stopped with status {done.returncode}; the end of what it said:")
            print(done.stdout[-6000:], done.stderr[-2000:])
        print(report, end="")
        return 1 if done.returncode != 0 or " passed, 0 failed" not in report else 0


if __name__ == "__main__":
    sys.exit(main())
