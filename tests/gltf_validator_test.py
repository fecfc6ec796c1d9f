#!/usr/bin/env python3
"""Runs the Khronos glTF validator over every .glb kesparo-extract --gltf
writes for the shipped examples, for generated models of every packet
layout and for one textured from a TIM beside it (see gltf_models.py), and
requires 0 errors in each and, of the
triangles the validator counts, the TMD's triangles plus twice its
quadrilaterals.

Usage: gltf_validator_test.py KESPARO_EXTRACT EXAMPLES_DIR

The validator is the npm package gltf-validator, looked for on NODE_PATH
and in `npm root -g`. Exits 77 (skipped) with a message when node or the
package is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gltf_models  # noqa: E402


def validator_root():
    """The folder holding gltf-validator, or None."""
    roots = [p for p in os.environ.get("NODE_PATH", "").split(os.pathsep) if p]
    if shutil.which("npm"):
        done = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True)
        if done.returncode == 0 and done.stdout.strip():
            roots.append(done.stdout.strip())
    for root in roots:
        if (Path(root) / "gltf-validator" / "package.json").is_file():
            return root
    return None


def main():
    extract, examples = os.path.abspath(sys.argv[1]), Path(sys.argv[2]).resolve()
    node = shutil.which("node") or shutil.which("nodejs")
    root = validator_root() if node else None
    if root is None:
        print("SKIPPED: the Khronos glTF validator is not installed (node and `npm install -g gltf-validator`);"
              " the .glb files were not checked")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        try:
            found = gltf_models.cases(extract, examples, Path(scratch))
            found += gltf_models.textured_cases(extract, Path(scratch))
        except AssertionError as error:
            print(f"FAIL: {error}")
            return 1
        env = dict(os.environ, NODE_PATH=root)
        # Each file with the triangles its TMD's faces make: triangles + 2 x quadrilaterals.
        files = [f"{glb}={sum(t + 2 * q for t, q, _lines in want)}" for glb, want in found]
        done = subprocess.run([node, str(HERE / "gltf_validate.js")] + files, env=env)
        return 1 if done.returncode else 0


if __name__ == "__main__":
    sys.exit(main())
