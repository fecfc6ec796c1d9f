"""Runs inside Blender: imports each .glb with Blender's bundled glTF
importer and checks what it made against the TMD's objects.

Usage: blender -b --factory-startup --python-exit-code 1 -P blender_gltf_import.py -- CASES.json RESULTS
CASES.json: [{"glb": PATH, "objects": [[triangles, quads, lines], ...], "textured": BOOL}, ...]
RESULTS: a line per file, "ok: ..." or "FAIL: ...", then the count; a file
of its own, because Blender's reports share standard output without
ending their lines.

Per file: one mesh object per TMD object that has polygons or lines, named
"object K" after the TMD object it comes from, all children of one root;
each with triangles + 2 x quads faces and as many loose edges as lines;
where the case is textured, a material of its meshes whose node tree holds
an image node (ShaderNodeTexImage) with an image of the TIM's page loaded.
An exception (a failed check) makes Blender exit with status 1.
"""
import json
import re
import sys

import numpy

# Debian's Blender 3.4.1 importer still says numpy.bool, which numpy 1.24
# no longer has: without this, every mesh with normals fails to import.
numpy.bool = bool

import bpy  # noqa: E402


def clear_scene():
    for thing in list(bpy.data.objects):
        bpy.data.objects.remove(thing, do_unlink=True)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)


def loose_edges(mesh):
    in_faces = {key for polygon in mesh.polygons for key in polygon.edge_keys}
    return sum(1 for edge in mesh.edges if edge.key not in in_faces)


def image_nodes(meshes):
    """The image nodes with an image that holds pixels, in the meshes'
    materials."""
    found = []
    for thing in meshes.values():
        for slot in thing.material_slots:
            tree = slot.material.node_tree if slot.material and slot.material.use_nodes else None
            for node in tree.nodes if tree else []:
                if node.bl_idname == "ShaderNodeTexImage" and node.image and node.image.size[0] > 0:
                    found.append(node)
    return found


def check(case):
    clear_scene()
    try:
        result = bpy.ops.import_scene.gltf(filepath=case["glb"])
    except RuntimeError as error:  # the importer's own failure, as Blender reports it
        # Blender's whole traceback, then where the operator was called from:
        # the last line before that says what failed.
        lines = [line for line in str(error).strip().splitlines() if line.strip() and not line.startswith("Location:")]
        return [f"the importer failed: {lines[-1] if lines else error}"]
    if result != {"FINISHED"}:
        return [f"the importer gave {result}"]
    meshes = {}
    for thing in bpy.data.objects:
        if thing.type == "MESH":
            name = re.sub(r"\.\d{3}$", "", thing.name)
            meshes[name] = thing
    want = {f"object {k + 1}": counts for k, counts in enumerate(case["objects"]) if sum(counts)}
    faults = []
    if sorted(meshes) != sorted(want):
        faults.append(f"mesh objects {sorted(meshes)}, the TMD's objects with polygons or lines {sorted(want)}")
    parents = {thing.parent.name if thing.parent else None for thing in meshes.values()}
    if len(parents) != 1 or None in parents:
        faults.append(f"the mesh objects' parents are {sorted(map(str, parents))}, not one root")
    for name in sorted(set(meshes) & set(want)):
        triangles, quads, lines = want[name]
        mesh = meshes[name].data
        faces, edges = len(mesh.polygons), loose_edges(mesh)
        if faces != triangles + 2 * quads or edges != lines:
            faults.append(f"{name}: {faces} faces and {edges} loose edges; the TMD has {triangles} triangles,"
                          f" {quads} quadrilaterals ({triangles + 2 * quads} faces) and {lines} lines")
    if case.get("textured") and not image_nodes(meshes):
        faults.append("no material draws an image: the texture is not there")
    if not case.get("textured") and image_nodes(meshes):
        faults.append("a material draws an image, where no TIM textures the model")
    return faults


def main():
    arguments = sys.argv[sys.argv.index("--") + 1:]
    cases = json.load(open(arguments[0]))
    failed = 0
    with open(arguments[1], "w") as results:
        for case in cases:
            faults = check(case)
            name = "/".join(case["glb"].rsplit("/", 2)[-2:])
            if faults:
                failed += 1
                for fault in faults:
                    results.write(f"FAIL: {name}: {fault}\n")
            else:
                meshes = sum(1 for counts in case["objects"] if sum(counts))
                results.write(f"ok: {name}: {meshes} mesh objects with the TMD's face counts\n")
        results.write(f"{len(cases) - failed} passed, {failed} failed\n")
    if failed:
        raise SystemExit(1)


main()
