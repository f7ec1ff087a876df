#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_patch_build into corpus/patch_build/: a flat square, a
lifted row, a bumpy sheet, a cylinder in raw floats, a wave and a few bad sizes, in the
target's input form (sizes 3 and 5, coordinates within its reach of 24 units)."""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "patch_build")
REACH = 24.0


def size_byte(n):
    """The size byte for size 3 or 5."""
    return {3: 0, 5: 1}[n]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def int16_units(points):
    return b"".join(struct.pack("<h", int(round(c * 32768 / REACH))) for p in points for c in p)


os.makedirs(HERE, exist_ok=True)
flat = [(-20 + 20 * i, -20 + 20 * j, 0) for j in range(3) for i in range(3)]
write("flat", bytes([size_byte(3), size_byte(3), 0]) + int16_units(flat))
lifted = [(-20 + 20 * i, -20 + 20 * j, 15 if j == 1 else 0) for j in range(3) for i in range(3)]
write("lifted_row", bytes([size_byte(3), size_byte(3), 0]) + int16_units(lifted))
write("bumpy", bytes([size_byte(5), size_byte(5), 2]) + bytes((i * 37) & 0xFF for i in range(5 * 5 * 3)))
ring = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0)]
half_cylinder = [(x * 20.0, y * 20.0, -20.0 + 20.0 * j) for j in range(3) for (x, y) in ring]
write("cylinder", bytes([size_byte(5), size_byte(3), 1]) +
      b"".join(struct.pack("<f", c) for p in half_cylinder for c in p))
wave = [(-20 + 10.0 * i, -20 + 20.0 * j, (0 if i % 2 == 0 else (20 if i % 4 == 1 else -20)))
        for j in range(3) for i in range(5)]
write("wave", bytes([size_byte(5), size_byte(3), 0]) + int16_units(wave))
write("even_size", bytes([160 + 5, size_byte(3), 0]))  # width 4
write("too_large", bytes([224, size_byte(3), 0]))  # width 131
write("negative", bytes([160, 160, 0]))  # -4 x -4
