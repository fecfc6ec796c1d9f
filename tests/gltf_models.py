#!/usr/bin/env python3
"""TMD models of every packet layout, laid out as real files are, for the
tests that load kesparo-extract's glTF files with independent readers (the
Khronos validator, Blender's importer). The counts those readers must find
come from here, from what the packets were made of, not from the program.

A model is (file name, objects); an object is (vertices, normals, packets,
scale exponent); a packet is (flag, mode, vertex indices, normal indices).
expected() gives per object (triangles, quadrilaterals, lines).

The layouts follow the table of every polygon layout (flag bit 0 unlit,
bit 2 gradation; mode bit 4 Gouraud, bit 2 textured, bit 3 quadrilateral):
texture words, then colour words, then the indices, padded to a word.
Bit 1 of flag (double-sided) and bits 0 and 1 of mode (texture without
shading, semi-transparent) never change the layout; models use them too.

Usage as a program: gltf_models.py OUTDIR writes the models' TMD files.
"""
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
import make_examples as mk  # noqa: E402

# Polygon body lengths in words by (unlit, gradation, Gouraud, textured):
# (quadrilateral, triangle), as the layout table gives them. The encoder is
# checked against it, so a fault here is told from a fault in the program.
BODY_WORDS = {
    (0, 0, 0, 0): (4, 3), (0, 0, 0, 1): (7, 5), (0, 0, 1, 0): (5, 4), (0, 0, 1, 1): (8, 6),
    (0, 1, 0, 0): (7, 5), (0, 1, 0, 1): (7, 5), (0, 1, 1, 0): (8, 6), (0, 1, 1, 1): (8, 6),
    (1, 0, 0, 0): (3, 3), (1, 0, 0, 1): (7, 6), (1, 0, 1, 0): (6, 5), (1, 0, 1, 1): (10, 8),
    (1, 1, 0, 0): (6, 5), (1, 1, 0, 1): (10, 8), (1, 1, 1, 0): (6, 5), (1, 1, 1, 1): (10, 8),
}

POLYGON, LINE, SPRITE = 1, 2, 3


def texture_words(n):
    # u, v, then the CLUT (first word) or texture page (second word).
    words = b""
    for j in range(n):
        value = 0x7FC0 if j == 0 else (0x001D if j == 1 else 0)
        words += bytes([16 + 32 * (j & 1), 16 + 32 * (j >> 1)]) + struct.pack("<H", value)
    return words


def colour_words(n, mode, seed):
    # r, g, b, then the GPU code byte in the first word as real files have it.
    return b"".join(bytes([(40 + 53 * (seed + j)) % 256, (90 + 71 * (seed + j)) % 256,
                           (200 + 29 * (seed + j)) % 256, mode if j == 0 else 0]) for j in range(n))


def polygon_body(flag, mode, vertices, normals, seed):
    n = len(vertices)
    unlit, gradation = flag & 0x01, (flag >> 2) & 1
    gouraud, textured = (mode >> 4) & 1, (mode >> 2) & 1
    body = texture_words(n) if textured else b""
    if unlit or not textured:
        body += colour_words(n if gradation or (unlit and gouraud) else 1, mode, seed)
    for j, index in enumerate(vertices):
        if unlit:
            body += struct.pack("<H", index)
        elif gouraud:
            body += struct.pack("<HH", normals[j], index)
        else:
            body += (struct.pack("<H", normals[0]) if j == 0 else b"") + struct.pack("<H", index)
    body += bytes(-len(body) % 4)
    words = BODY_WORDS[(unlit, gradation, gouraud, textured)][0 if n == 4 else 1]
    assert len(body) == 4 * words, (flag, mode, len(body))
    return body


def encode(flag, mode, vertices, normals, seed=0):
    code = mode >> 5
    if code == POLYGON:
        body = polygon_body(flag, mode, vertices, normals, seed)
    elif code == LINE:
        body = colour_words(2 if mode & 0x10 else 1, mode, seed) + struct.pack("<HH", *vertices)
    else:  # a sprite: vertex, page, texture word, and the size when it is free
        body = struct.pack("<HH", vertices[0], 0x001D) + texture_words(1)
        if (mode >> 3) & 3 == 0:
            body += struct.pack("<HH", 32, 24)
    return bytes([len(vertices) + 1, len(body) // 4, flag, mode]) + body


def tmd(objects):
    """The TMD file: header, object table, then each object's vertex,
    normal and packet blocks, offsets counted from the table's start."""
    table, blocks = b"", b""
    base = 28 * len(objects)
    for vertices, normals, packets, exponent in objects:
        vertex_offset = base + len(blocks)
        for x, y, z in vertices:
            blocks += struct.pack("<hhhh", x, y, z, 0)
        normal_offset = base + len(blocks)
        for x, y, z in normals:
            blocks += struct.pack("<hhhh", x, y, z, 0)
        packet_offset = base + len(blocks)
        for seed, (flag, mode, indices, normal_indices) in enumerate(packets):
            blocks += encode(flag, mode, indices, normal_indices, seed)
        table += struct.pack("<IIIIIIi", vertex_offset, len(vertices), normal_offset, len(normals),
                             packet_offset, len(packets), exponent)
    return struct.pack("<III", 0x41, 0, len(objects)) + table + blocks


def expected(objects):
    """Per object: (triangles, quadrilaterals, lines) its packets hold."""
    counts = []
    for _vertices, _normals, packets, _exponent in objects:
        kinds = [(mode >> 5, len(indices)) for _flag, mode, indices, _n in packets]
        counts.append((kinds.count((POLYGON, 3)), kinds.count((POLYGON, 4)), kinds.count((LINE, 2))))
    return counts


UNIT = 4096  # a normal's 1.0
NORMALS = [(0, 0, -UNIT), (UNIT, 0, 0), (0, -UNIT, 0), (2896, 2896, 0), (0, 2365, -3344)]


def grid(columns, rows, step=1024):
    return [(x * step, y * -step, (x * y) % 3 * 256) for y in range(rows) for x in range(columns)]


def every_layout():
    """One object: a quadrilateral and a triangle in each of the 16 polygon
    layouts, the same again double-sided, semi-transparent and with texture
    without shading, flat and Gouraud lines and sprites of all four sizes."""
    vertices = grid(8, 8)
    packets = []
    k = 0
    for flag in (0x00, 0x01, 0x04, 0x05):
        for extra in (0x00, 0x04, 0x10, 0x14):
            for more_flag, more_mode in ((0x00, 0x00), (0x02, 0x03 if extra & 0x04 else 0x02)):
                at = (k % 7) + 8 * (k // 7 % 7)
                packets.append((flag | more_flag, 0x28 | extra | more_mode, [at, at + 1, at + 8, at + 9],
                                [k % 5, (k + 1) % 5, (k + 2) % 5, (k + 3) % 5]))
                packets.append((flag | more_flag, 0x20 | extra | more_mode, [at, at + 9, at + 1],
                                [(k + 2) % 5, k % 5, (k + 4) % 5]))
                k += 1
    packets += [(0x01, 0x40, [0, 63], []), (0x01, 0x50, [7, 56], []), (0x00, 0x42, [3, 60], [])]
    packets += [(0x00, 0x64 | size << 3, [9 + size], []) for size in range(4)]
    return [(vertices, NORMALS, packets, 1)]


def cube_and_pyramid():
    """The shipped cube.tmd's objects, in the layout real files follow, with
    the normals the faces point along (outward)."""
    objects = []
    for vertices, primitives, exponent in mk.EXAMPLES["cube.tmd"]:
        normals, packets = [], []
        for flag, mode, indices in primitives:
            if mode >> 5 == POLYGON:
                normals.append(face_normal([vertices[i] for i in indices]))
                packets.append((flag, mode, indices, [len(normals) - 1] * len(indices)))
            else:
                packets.append((flag, mode, indices or [0], []))
        objects.append((vertices, normals, packets, exponent))
    return objects


def face_normal(corners):
    """The unit normal (in 4096ths) the face's corners 0, 1, 2 wind to, as
    the console's front side: outward on the shipped cube (the shipped
    pyramid's faces wind the other way, and their normals follow them)."""
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = corners[:3]
    ux, uy, uz, vx, vy, vz = bx - ax, by - ay, bz - az, cx - ax, cy - ay, cz - az
    n = (uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx)
    length = sum(c * c for c in n) ** 0.5
    return tuple(round(-c / length * UNIT) for c in n)


def odd_objects():
    """Objects of the cases readers trip on, one model of several objects:
    lines only; sprites only (no polygon or line); no packets at all; faces
    lit by a zero normal or by normals past the object's normal block; faces
    naming a point twice; and scales from 2^-2 to 2^4."""
    vertices = grid(4, 4)
    lines = [(0x01, 0x40, [0, 5], []), (0x01, 0x50, [5, 10], []), (0x00, 0x40, [10, 15], [])]
    sprites = [(0x00, 0x64, [3], []), (0x00, 0x7C, [12], [])]
    zero = [(0x00, 0x20, [0, 1, 4], [2]), (0x00, 0x38, [1, 2, 5, 6], [2, 0, 2, 0]),
            (0x00, 0x28, [4, 5, 8, 9], [2]), (0x00, 0x30, [8, 9, 12], [1, 2, 2]),
            (0x00, 0x20, [12, 13, 9], [3]), (0x00, 0x30, [13, 14, 10], [0, 9, 65535])]  # past the normal block
    twice = [(0x00, 0x20, [0, 0, 1], [0]), (0x01, 0x28, [4, 5, 5, 6], []), (0x01, 0x38, [8, 9, 8, 10], []),
             (0x05, 0x34, [1, 2, 1], []), (0x00, 0x28, [12, 13, 14, 14], [0])]
    normals_with_zero = [(0, 0, -UNIT), (0, 0, 0), (0, 0, 0)]
    return [
        (vertices, NORMALS, [(0x00, 0x28, [0, 1, 4, 5], [0])] + sprites, 0),
        (vertices, [], lines, -2),
        (vertices, [], sprites, 3),
        ([], [], [], 0),
        (vertices, normals_with_zero, zero, 4),
        (vertices, NORMALS, twice, -1),
    ]


MODELS = {
    "every-layout.tmd": every_layout(),
    "cube-own.tmd": cube_and_pyramid(),
    "odd-objects.tmd": odd_objects(),
}


def shipped_examples(examples):
    """The shipped examples and the objects they hold, as make_examples.py
    builds them; in triangles, quadrilaterals and lines per object."""
    def counts(objects):
        result = []
        for _vertices, primitives, _exponent in objects:
            sizes = [len(indices) for _flag, mode, indices in primitives if mode >> 5 != SPRITE]
            result.append((sizes.count(3), sizes.count(4), sizes.count(2)))
        return result
    shipped = {name: counts(objects) for name, objects in mk.EXAMPLES.items()}
    shipped["sample.tmd"] = counts([mk.house()])
    return {examples / name: want for name, want in shipped.items()}


def convert(extract, tmd_path, out, extra=()):
    """kesparo-extract --gltf on one file: the .glb files it left in OUT.
    Status 0: models found and written; 1: none found."""
    out.mkdir(parents=True, exist_ok=True)
    run = subprocess.run([extract, "--gltf", *extra, str(tmd_path), str(out)], capture_output=True, text=True)
    if run.returncode not in (0, 1):
        raise AssertionError(f"kesparo-extract --gltf {tmd_path.name} stopped with status {run.returncode}:\n"
                             f"{run.stdout}{run.stderr}")
    return sorted(out.glob("*.glb"))


def mapped(objects, at):
    """The model as the console's memory holds it at byte AT of a RAM dump:
    flags 1, every block offset an address from 0x80000000 on."""
    model = bytearray(tmd(objects))
    struct.pack_into("<I", model, 4, 1)
    for k in range(len(objects)):
        for field in (0, 8, 16):  # the vertex, normal and packet block offsets
            offset = 12 + 28 * k + field
            struct.pack_into("<I", model, offset, struct.unpack_from("<I", model, offset)[0] + 0x80000000 + at + 12)
    return bytes(model)


def carrying_files():
    """Files that carry several models, as kesparo-extract finds them in
    images: a packed file of models one after another, between bytes no
    model starts at, and a 64 KB memory dump with models at addresses.
    Gives {file name: (bytes, the models' objects in file order)}."""
    packed, models = b"", []
    for name in ("every-layout.tmd", "odd-objects.tmd", "cube-own.tmd"):
        packed += bytes(range(0xE0, 0xE0 + 9 + len(models)))  # models at odd alignments too
        packed += tmd(MODELS[name])
        models.append(MODELS[name])
    ram = bytearray(1 << 16)
    for at, name in ((0x1000, "odd-objects.tmd"), (0x8002, "every-layout.tmd")):
        model = mapped(MODELS[name], at)
        ram[at:at + len(model)] = model
    return {"packed.bin": (packed, models),
            "ram.bin": (bytes(ram), [MODELS["odd-objects.tmd"], MODELS["every-layout.tmd"]])}


def texture_tim():
    """A 4-bit TIM where every_layout()'s textured faces read: its image at
    (832, 256), 16 words x 64 lines (the page 0x001D, texels u and v 0 to
    63), each texel's index (u + v) % 16; its CLUT at (0, 511) (the CLUT
    0x7FC0), 16 colours none of which is 0x0000 (transparent)."""
    colours = b"".join(struct.pack("<H", (k * 2 + 1) | (31 - 2 * k) << 5 | (k + 8) << 10) for k in range(16))
    pixels = b""
    for v in range(64):
        for word in range(16):
            pixels += struct.pack("<H", sum(((4 * word + n + v) % 16) << (4 * n) for n in range(4)))
    return (struct.pack("<II", 0x10, 0x08) + struct.pack("<IHHHH", 12 + len(colours), 0, 511, 16, 1) + colours +
            struct.pack("<IHHHH", 12 + len(pixels), 832, 256, 16, 64) + pixels)


def textured_cases(extract, work):
    """The .glb of a model textured from a TIM in the same packed file:
    every_layout() followed by texture_tim(), which holds the page and CLUT
    its textured faces name. [(glb, [(triangles, quads, lines), ...])]."""
    path = work / "textured.bin"
    path.write_bytes(tmd(MODELS["every-layout.tmd"]) + texture_tim())
    glbs = convert(extract, path, work / "textured")
    if len(glbs) != 1:
        raise AssertionError(f"textured.bin: {len(glbs)} .glb files written, not 1")
    return [(glbs[0], expected(MODELS["every-layout.tmd"]))]


def cases(extract, examples, work):
    """Every .glb to check, with the counts per object its model holds:
    [(glb, [(triangles, quads, lines), ...])]. The generated models must each
    give one file (and each model in the files that carry several); of the
    shipped examples, kesparo-extract's rule finds a
    model only in sample.tmd (cube.tmd and layouts.tmd take the converter's
    fixed packet widths, which their length bytes do not give), and every
    file it writes is checked."""
    found = []
    for tmd_path, want in shipped_examples(examples).items():
        glbs = convert(extract, tmd_path, work / f"shipped-{tmd_path.stem}")
        if tmd_path.name == "sample.tmd" and len(glbs) != 1:
            raise AssertionError(f"{tmd_path.name}: {len(glbs)} .glb files written, not 1")
        found += [(glb, want) for glb in glbs]
    for name, objects in MODELS.items():
        tmd_path = work / name
        tmd_path.write_bytes(tmd(objects))
        for extra in ((), ("--scale", "1000")):
            glbs = convert(extract, tmd_path, work / "-".join([tmd_path.stem] + [a.lstrip("-") for a in extra]), extra)
            if len(glbs) != 1:
                raise AssertionError(f"{name} {' '.join(extra)}: {len(glbs)} .glb files written, not 1")
            found.append((glbs[0], expected(objects)))
    for name, (data, models) in carrying_files().items():
        path = work / name
        path.write_bytes(data)
        glbs = convert(extract, path, work / path.stem)  # named by offset: in file order
        if len(glbs) != len(models):
            raise AssertionError(f"{name}: {len(glbs)} .glb files written for {len(models)} models")
        found += [(glb, expected(objects)) for glb, objects in zip(glbs, models)]
    return found


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, objects in MODELS.items():
        (out / name).write_bytes(tmd(objects))


if __name__ == "__main__":
    main()
