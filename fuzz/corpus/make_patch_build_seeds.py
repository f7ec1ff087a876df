#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_patch_build into corpus/patch_build/: a flat square, a
lifted row, a bumpy sheet, a cylinder in raw floats and a few bad sizes."""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "patch_build")


def size_byte(n):
    """The size byte for an odd size 3..17."""
    return (n - 3) // 2


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def quarter_units(points):
    return b"".join(struct.pack("<h", int(round(c * 4))) for p in points for c in p)


os.makedirs(HERE, exist_ok=True)
flat = [(128 * i, 128 * j, 0) for j in range(3) for i in range(3)]
write("flat", bytes([size_byte(3), size_byte(3), 0]) + quarter_units(flat))
lifted = [(128 * i, 128 * j, 40 if j == 1 else 0) for j in range(3) for i in range(3)]
write("lifted_row", bytes([size_byte(3), size_byte(3), 0]) + quarter_units(lifted))
write("bumpy", bytes([size_byte(7), size_byte(5), 2]) + bytes((i * 37) & 0xFF for i in range(7 * 5 * 3)))
ring = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0)]
cylinder = [(x * 96.0, y * 96.0, 64.0 * j) for j in range(3) for (x, y) in ring]
write("cylinder", bytes([size_byte(9), size_byte(3), 1]) +
      b"".join(struct.pack("<f", c) for p in cylinder for c in p))
write("even_size", bytes([128 + 4 + 4, size_byte(3), 0]))  # width 4
write("too_large", bytes([192 + 32, size_byte(3), 0]))  # width 131
write("negative", bytes([128, 128, 0]))  # -4 x -4
# The widest grid there is, a wave that wants more columns than the grid holds.
wave = [(8.0 * i, 64.0 * j, (0 if i % 2 == 0 else (100 if i % 4 == 1 else -100))) for j in range(3) for i in range(129)]
write("widest_wave", bytes([192 + 31, size_byte(3), 0]) + quarter_units(wave))
