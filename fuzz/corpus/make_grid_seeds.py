#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_grid into corpus/grid/: a flat square, two bent neighbours
of one LoD group that stitch, a row of three of different bends, a wave of 9 x 5 and a tall
strip, in the target's input form (subdivision byte, patch count, then per patch its sizes,
per point the x and y moves, z and a colour byte, and its LoD-group byte)."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "grid")


def coordinate(units):
    """A coordinate of the lattice form: eighths of the value byte."""
    return bytes([0, (units // 8) & 0xFF])


def patch(width, height, z, shift_x=0, group=True):
    out = bytes([width - 1, height - 1])
    for j in range(height):
        for i in range(width):
            out += (bytes([0]) + coordinate(shift_x)) if shift_x else bytes([1])
            out += bytes([1])
            out += coordinate(z(i, j)) + bytes([(i * 40 + j * 16) & 0xFF])
    return out + bytes([1 if group else 0])


def seed(name, fine, patches):
    os.makedirs(HERE, exist_ok=True)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes([0 if fine else 1, len(patches) - 1]) + b"".join(patches))


seed("flat", False, [patch(3, 3, lambda i, j: 0)])
seed("neighbours", False, [patch(3, 3, lambda i, j: 16 * (i == 1)),
                           patch(3, 3, lambda i, j: 64 * (i == 1) * (j == 2), shift_x=0)])
seed("row_of_three", True, [patch(3, 3, lambda i, j: 8 * (j == 1)),
                            patch(5, 3, lambda i, j: 40 * (i % 2), shift_x=32),
                            patch(3, 5, lambda i, j: -24 * (j % 2), shift_x=96, group=False)])
seed("wave", True, [patch(9, 5, lambda i, j: [0, 32, 0, -32][i % 4] + 8 * j)])
seed("tall_strip", False, [patch(3, 31, lambda i, j: 24 * (j % 2))])
