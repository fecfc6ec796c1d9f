#!/usr/bin/env python3
"""Writes the example models shipped in this folder.

cube.tmd holds two objects:
  1. a cube of side 2 (eight vertices, six quadrilaterals), scale exponent 3;
  2. a small pyramid of four triangles, a line for its axis and a sprite,
     scale exponent 0.

layouts.tmd holds one object, a strip of quadrilaterals, triangles and lines
in every packet layout: flat or Gouraud, with or without normals, with a
colour per corner, textured; its second object is the same again.

TMD numbers are little-endian. Block offsets count from the start of the
object table, which begins 12 bytes into the file.
"""
import struct
import sys
from pathlib import Path


def packet(flag, mode, indices, lead, first_gap, later_gap, trailing):
    """outLength, inLength, flag, mode, then `lead` stepped-over bytes and the
    indices with their gaps, then `trailing` stepped-over bytes."""
    body = bytes([len(indices) + 1, len(indices) + 2, flag, mode]) + bytes(range(0xA0, 0xA0 + lead))
    for j, index in enumerate(indices):
        body += bytes(first_gap if j == 0 else later_gap) + struct.pack("<H", index)
    return body + bytes(trailing)


def quad(a, b, c, d):
    # flag 0, mode 0x28: colour word, normal index, four indices, 2-byte pad.
    # The corners are stored in strip order; the converter writes a loop.
    return packet(0x00, 0x28, [a, b, c, d], 4, 2, 0, 2)


def triangle(a, b, c):
    # flag 0, mode 0x20: colour word, normal index, three indices.
    return packet(0x00, 0x20, [a, b, c], 4, 2, 0, 0)


def line(a, b):
    # flag 0x01 (no normal), mode 0x40: colour word, two indices.
    return packet(0x01, 0x40, [a, b], 4, 0, 0, 0)


def sprite():
    # mode 0x64: a 4-byte sprite header with nothing after it.
    return bytes([0, 0, 0x00, 0x64])


def tmd(objects):
    table = b""
    blocks = b""
    base = 28 * len(objects)
    for vertices, packets, exponent in objects:
        vertex_offset = base + len(blocks)
        for x, y, z in vertices:
            blocks += struct.pack("<hhhh", x, y, z, 0)
        primitive_offset = base + len(blocks)
        for p in packets:
            blocks += p
        table += struct.pack("<IIIIIIi", vertex_offset, len(vertices), 0, 0,
                             primitive_offset, len(packets), exponent)
    return struct.pack("<III", 0x41, 0, len(objects)) + table + blocks


def cube():
    s = 4096  # 4096 / 32768 * 2^3 = 1.0
    vertices = [(x, y, z) for z in (-s, s) for y in (-s, s) for x in (-s, s)]
    # Vertex i has x from bit 0, y from bit 1, z from bit 2.
    faces = [(0, 1, 2, 3), (5, 4, 7, 6), (4, 0, 6, 2), (1, 5, 3, 7), (2, 3, 6, 7), (4, 5, 0, 1)]
    return vertices, [quad(*f) for f in faces], 3


def pyramid():
    vertices = [(-8000, 0, -8000), (8000, 0, -8000), (0, 0, 8000), (0, -12000, 0), (0, -16000, 0)]
    packets = [triangle(0, 1, 3), triangle(1, 2, 3), triangle(2, 0, 3), triangle(0, 2, 1),
               line(3, 4), sprite()]
    return vertices, packets, 0


def layout(flag, mode, indices):
    """A packet of any layout, its widths worked out from flag and mode."""
    n = len(indices)
    lead = 4
    if flag & 0x04:
        lead = 4 * n
    if mode & 0x04:
        lead = 4 * n + (4 * n if flag & 0x01 else 0)
    first_gap = 0 if flag & 0x01 else 2
    later_gap = 2 if mode & 0x10 else 0
    trailing = 0
    if n == 4 and later_gap == 0:
        trailing = 2
    if n == 3 and first_gap == 0 and later_gap == 0:
        trailing = 2
    return packet(flag, mode, indices, lead, first_gap, later_gap, trailing)


def layouts():
    vertices = [(x * 2048, (x % 2) * 2048, 0) for x in range(12)]
    packets = []
    for flag in (0x00, 0x01, 0x04, 0x05):
        for extra in (0x00, 0x04, 0x10, 0x14):
            packets.append(layout(flag, 0x28 | extra, [0, 1, 2, 3]))
            packets.append(layout(flag, 0x20 | extra, [4, 5, 6]))
            packets.append(layout(flag, 0x40 | extra, [10, 11]))
    return vertices, packets, 1


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (folder / "cube.tmd").write_bytes(tmd([cube(), pyramid()]))
    (folder / "layouts.tmd").write_bytes(tmd([layouts(), layouts()]))


if __name__ == "__main__":
    main()
