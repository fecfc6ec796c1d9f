#!/usr/bin/env python3
"""Writes the example models shipped in this folder.

cube.tmd holds two objects:
  1. a cube of side 2 (eight vertices, six quadrilaterals), scale exponent 3;
  2. a small pyramid of four triangles, a line for its axis and a sprite,
     scale exponent 0.

layouts.tmd holds a strip of quadrilaterals, triangles and lines in every
packet layout: flat or Gouraud, with or without normals, with a colour per
corner, textured; its second object is the same again.

sample.tmd is laid out as real files are: every packet's length byte
gives its size, and an object has a normal block. Its one object is a
house: four unlit Gouraud quadrilateral walls, two lit flat triangles for
the gables and a lit flat quadrilateral pair for the roof, and a flat line
for a chimney. kesparo's fixed packet widths misread the unlit Gouraud
quadrilaterals, so kesparo stops on it while kesparo-extract finds it.

An object is (vertices, primitives, scale exponent); a primitive is
(flag, mode, vertex indices in stored order), a sprite has no indices.
The tests import this module to build further models the same way.

TMD numbers are little-endian. Block offsets count from the start of the
object table, which begins 12 bytes into the file.
"""
import struct
import sys
from pathlib import Path

QUAD, TRIANGLE, LINE, SPRITE = 0x28, 0x20, 0x40, 0x64


def quad(a, b, c, d, flag=0x00, extra=0x00):
    # Corners are stored in strip order; the converter writes a loop.
    return (flag, QUAD | extra, [a, b, c, d])


def triangle(a, b, c, flag=0x00, extra=0x00):
    return (flag, TRIANGLE | extra, [a, b, c])


def line(a, b, flag=0x01, extra=0x00):
    return (flag, LINE | extra, [a, b])


def sprite():
    return (0x00, SPRITE, [])


def encode_packet(flag, mode, indices):
    """The packet's bytes: header, stepped-over bytes, indices and padding,
    laid out as the flag and mode bits ask."""
    n = len(indices)
    lead = 4
    if flag & 0x04:
        lead = 4 * n  # a colour per corner
    if mode & 0x04:
        lead = 4 * n + (4 * n if flag & 0x01 else 0)  # texture coordinates
    first_gap = 0 if flag & 0x01 else 2  # a normal index
    later_gap = 2 if mode & 0x10 else 0  # a normal per corner
    trailing = 0
    if n == 4 and later_gap == 0:
        trailing = 2
    if n == 3 and first_gap == 0 and later_gap == 0:
        trailing = 2
    body = bytes(range(0xA0, 0xA0 + lead))
    for j, index in enumerate(indices):
        body += bytes(first_gap if j == 0 else later_gap) + struct.pack("<H", index)
    body += bytes(trailing)
    # inLength: the packet's size past its header in 32-bit words, as a
    # writer that pads to words would give it (the 14-, 18- and 46-byte
    # layouts are not whole words, so their length says more than the walk
    # takes). outLength is what the GPU packet would take; nothing reads it.
    return bytes([n + 1, (len(body) + 3) // 4, flag, mode]) + body


def encode_own_packet(flag, mode, indices):
    """A packet in the layout real files follow (see the layout table the
    tests carry): texture words, colour words, then the indices, padded to
    a word, with inLength its size past the header in words."""
    code = mode >> 5
    n = len(indices)
    unlit, gradation = flag & 0x01, flag & 0x04
    gouraud, textured = mode & 0x10, mode & 0x04
    if code == 2:  # a line: one colour, two with Gouraud
        body = bytes(range(0x60, 0x60 + (8 if gouraud else 4))) + struct.pack("<HH", *indices)
    else:
        body = bytes(range(0x40, 0x40 + 4 * n)) if textured else b""
        if unlit or not textured:
            body += bytes(range(0x80, 0x80 + 4 * (n if gradation or (unlit and gouraud) else 1)))
        for j, index in enumerate(indices):
            if unlit:
                body += struct.pack("<H", index)
            elif gouraud:
                body += struct.pack("<HH", 0, index)
            else:
                body += (struct.pack("<H", 0) if j == 0 else b"") + struct.pack("<H", index)
        body += bytes(-len(body) % 4)
    return bytes([n + 1, len(body) // 4, flag, mode]) + body


def own_tmd(objects):
    """A TMD file laid out as real files are: each object's vertices, one
    normal pointing up, then its packets in their own layout."""
    table = b""
    blocks = b""
    base = 28 * len(objects)
    for vertices, primitives, exponent in objects:
        vertex_offset = base + len(blocks)
        for x, y, z in vertices:
            blocks += struct.pack("<hhhh", x, y, z, 0)
        normal_offset = base + len(blocks)
        blocks += struct.pack("<hhhh", 0, -4096, 0, 0)
        primitive_offset = base + len(blocks)
        for p in primitives:
            blocks += encode_own_packet(*p)
        table += struct.pack("<IIIIIIi", vertex_offset, len(vertices), normal_offset, 1,
                             primitive_offset, len(primitives), exponent)
    return struct.pack("<III", 0x41, 0, len(objects)) + table + blocks


def house():
    s = 4096
    # Walls' corners 0-7 (bit 0: x, bit 1: y down, bit 2: z), gable tops 8, 9, chimney 10, 11.
    vertices = [(x, y, z) for z in (-s, s) for y in (0, -s) for x in (-s, s)]
    vertices += [(0, -2 * s, -s), (0, -2 * s, s), (s // 2, -2 * s, 0), (s // 2, -3 * s, 0)]
    walls = [(0, 1, 2, 3), (5, 4, 7, 6), (4, 0, 6, 2), (1, 5, 3, 7)]
    primitives = [(0x01, 0x38, list(w)) for w in walls]  # unlit Gouraud quadrilaterals
    primitives += [(0x00, 0x20, [2, 3, 8]), (0x00, 0x20, [7, 6, 9])]  # lit flat gables
    primitives += [(0x00, 0x28, [2, 8, 6, 9]), (0x00, 0x28, [3, 7, 8, 9])]  # the roof
    primitives += [(0x01, 0x40, [10, 11])]  # the chimney, a line
    return vertices, primitives, 2


def tmd(objects, shared=()):
    """A TMD file of the objects. `shared` lists (k, j) pairs: object k
    (from 0) uses object j's blocks instead of its own."""
    shared = dict(shared)
    table = b""
    blocks = b""
    base = 28 * len(objects)
    placed = []
    for k, (vertices, primitives, exponent) in enumerate(objects):
        if k in shared:
            vertex_offset, primitive_offset = placed[shared[k]]
        else:
            vertex_offset = base + len(blocks)
            for x, y, z in vertices:
                blocks += struct.pack("<hhhh", x, y, z, 0)
            primitive_offset = base + len(blocks)
            for p in primitives:
                blocks += encode_packet(*p)
        placed.append((vertex_offset, primitive_offset))
        table += struct.pack("<IIIIIIi", vertex_offset, len(vertices), 0, 0,
                             primitive_offset, len(primitives), exponent)
    return struct.pack("<III", 0x41, 0, len(objects)) + table + blocks


def cube():
    s = 4096  # 4096 / 32768 * 2^3 = 1.0
    vertices = [(x, y, z) for z in (-s, s) for y in (-s, s) for x in (-s, s)]
    # Vertex i has x from bit 0, y from bit 1, z from bit 2.
    faces = [(0, 1, 2, 3), (5, 4, 7, 6), (4, 0, 6, 2), (1, 5, 3, 7), (2, 3, 6, 7), (4, 5, 0, 1)]
    return vertices, [quad(*f) for f in faces], 3


def pyramid():
    vertices = [(-8000, 0, -8000), (8000, 0, -8000), (0, 0, 8000), (0, -12000, 0), (0, -16000, 0)]
    primitives = [triangle(0, 1, 3), triangle(1, 2, 3), triangle(2, 0, 3), triangle(0, 2, 1),
                  line(3, 4), sprite()]
    return vertices, primitives, 0


def layouts():
    vertices = [(x * 2048, (x % 2) * 2048, 0) for x in range(12)]
    primitives = []
    for flag in (0x00, 0x01, 0x04, 0x05):
        for extra in (0x00, 0x04, 0x10, 0x14):
            primitives.append(quad(0, 1, 2, 3, flag, extra))
            primitives.append(triangle(4, 5, 6, flag, extra))
            primitives.append(line(10, 11, flag, extra))
    return vertices, primitives, 1


EXAMPLES = {
    "cube.tmd": [cube(), pyramid()],
    "layouts.tmd": [layouts(), layouts()],
}


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for name, objects in EXAMPLES.items():
        (folder / name).write_bytes(tmd(objects))
    (folder / "sample.tmd").write_bytes(own_tmd([house()]))


if __name__ == "__main__":
    main()
