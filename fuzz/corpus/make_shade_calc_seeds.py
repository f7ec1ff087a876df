#!/usr/bin/env python3
"""Seeds of fuzz_shade_calc: tesselator contents, stage fields and passes in the order the
target reads them (bytes, and little-endian float32 words)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shade_calc")


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def wave(func, base, amplitude, phase, frequency):
    return bytes([func]) + f32(base, amplitude, phase, frequency)


def seed(rgb, alpha, tcgen, mods, deform, fog, primitives):
    corners = [(0, 0), (64, 0), (64, 64), (0, 64)]
    out = bytes([1, 1, 0])  # 4 vertexes, 6 indexes
    for x, y in corners:
        # xyz and normal interleaved per component, then both coordinate sets, then colour
        for c, n in zip((x, y, 16.0), (0.0, 0.0, 1.0)):
            out += f32(c, n)
        out += f32(x / 64, y / 64, 0.5, 0.5) + bytes([255, 128, 64, 200])
    out += bytes([0, 1, 2, 2, 1, 3])
    out += bytes([1])  # one deform
    out += bytes([deform]) + f32(0, 0, 1) + wave(1, 0, 4, 0, 1) + f32(0.01, 2, 3, 4)
    out += f32(256) + bytes([fog, 3])
    out += bytes([rgb, alpha]) + wave(1, 0.5, 0.5, 0, 1) + wave(3, 0, 1, 0.25, 2) + bytes([10, 20, 30, 40, 1])
    for bundle in range(2):
        out += bytes([2]) + f32(2) + bytes([tcgen if bundle == 0 else 0]) + f32(0.1, 0, 0, 0, 0.1, 0)
        out += bytes([len(mods)])
        for i in range(4):
            kind = mods[i] if i < len(mods) else 0
            out += bytes([kind]) + wave(1, 1, 0.2, 0, 1) + f32(1, 0, 0, 1, 0.5, 0.5, 2, 2, 0.25, -0.5, 45)
    out += f32(1.25) + bytes([1, 0xff])
    out += f32(0.01) + bytes([1]) + f32(0, 0, 1, -8)
    for light in range(4):
        out += f32(32, 1, 32, 0.5, 8, 0.25) + f32(100) + bytes([light & 1])
    out += bytes([2, 255, 255, 255, 128]) + f32(0, 0, 1, 64, 64, 64, 128, 128, 128) + bytes([0, 1])
    out += b"HELLO WORLD".ljust(32, b"\0") * 8
    out += bytes([primitives, 0, 0])
    return out


SEEDS = {
    "wave_colour_scroll": seed(rgb=8, alpha=7, tcgen=3, mods=[3, 6], deform=1, fog=1, primitives=2),
    "vertex_lightmap_strips": seed(rgb=6, alpha=4, tcgen=2, mods=[4, 2, 5], deform=4, fog=0, primitives=1),
    "specular_environment": seed(rgb=9, alpha=6, tcgen=4, mods=[1, 7], deform=6, fog=1, primitives=3),
    "text_portal": seed(rgb=11, alpha=8, tcgen=6, mods=[], deform=11, fog=1, primitives=0),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
