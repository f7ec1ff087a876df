#!/usr/bin/env python3
"""What the texture manager really uploads (rtest on a private Xvfb display with Mesa's
llvmpipe): each level read back from the driver equals the computation made here from the
source pixels (rounding to powers of two by resampling, picmip, box halving to 1x1), with its
size and internal format, and imagelist reports the same."""
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest

from rtest_script import rtest_args
from xdisplay import VirtualDisplay


def noise(width, height, seed):
    rng = random.Random(seed)
    return [[(rng.randrange(256), rng.randrange(256), rng.randrange(256), 255) for _ in range(width)]
            for _ in range(height)]


def targa(picture):
    height, width = len(picture), len(picture[0])
    out = bytearray(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0))
    for row in reversed(picture):
        for r, g, b, a in row:
            out += bytes([b, g, r, a])
    return bytes(out)


def resample(picture, out_width, out_height):
    """Two source rows and two column tables per output texel, each byte the sum of four >> 2."""
    in_height, in_width = len(picture), len(picture[0])
    step = in_width * 0x10000 // out_width
    columns1 = [(step // 4 + i * step) >> 16 for i in range(out_width)]
    columns2 = [(3 * (step // 4) + i * step) >> 16 for i in range(out_width)]
    out = []
    for i in range(out_height):
        row1 = picture[int((i + 0.25) * in_height / out_height)]
        row2 = picture[int((i + 0.75) * in_height / out_height)]
        out.append([tuple((row1[c1][k] + row1[c2][k] + row2[c1][k] + row2[c2][k]) >> 2 for k in range(4))
                    for c1, c2 in zip(columns1, columns2)])
    return out


def halve(picture):
    height, width = len(picture), len(picture[0])
    if width == 1 or height == 1:
        line = [px for row in picture for px in row]
        half = [tuple((a[k] + b[k]) >> 1 for k in range(4)) for a, b in zip(line[0::2], line[1::2])]
        return [half] if height == 1 else [[px] for px in half]
    return [[tuple((picture[2 * y][2 * x][k] + picture[2 * y][2 * x + 1][k] + picture[2 * y + 1][2 * x][k] +
                    picture[2 * y + 1][2 * x + 1][k]) >> 2 for k in range(4)) for x in range(width // 2)]
            for y in range(height // 2)]


def levels(picture, mipmap):
    out = [picture]
    while mipmap and (len(out[-1]) > 1 or len(out[-1][0]) > 1):
        out.append(halve(out[-1]))
    return out


def flat(picture):
    return b"".join(bytes(px) for row in picture for px in row)


class TextureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-textures-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.folder = os.path.join(self.root, "base", "basekv", "textures")
        os.makedirs(self.folder)
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)

    def test_uploaded_levels_are_the_source_pixels_reduced(self):
        sources = {"square": noise(64, 32, 1), "odd": noise(300, 200, 2), "tall": noise(4, 16, 3)}
        for name, picture in sources.items():
            with open(os.path.join(self.folder, name + ".tga"), "wb") as f:
                f.write(targa(picture))
        # name, mipmap, allowPicmip, the expected levels
        cases = [
            ("square", 1, 0, levels(sources["square"], True)),
            ("odd", 0, 0, [resample(sources["odd"], 256, 128)]),
            ("tall", 1, 1, levels(halve(sources["tall"]), True)),
        ]
        lines = ["set r_picmip 1", "set r_roundImagesDown 1", "set r_texturebits 0", "set r_mode -1",
                 "set r_customwidth 64", "set r_customheight 64", "start"]
        for name, mipmap, picmip, _ in cases:
            lines.append("texture textures/%s %d %d %s" % (name, mipmap, picmip, os.path.join(self.root, name)))
        lines.append("imagelist")
        run = subprocess.run(rtest_args(self.root, lines), env=self.display.env(), capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = run.stderr + run.stdout
        for name, mipmap, picmip, expected in cases:
            with self.subTest(name):
                for level, picture in enumerate(expected):
                    h, w = len(picture), len(picture[0])
                    self.assertIn("rtest: texture textures/%s level %d %dx%d format 0x1907\n" % (name, level, w, h),
                                  out)
                    with open(os.path.join(self.root, "%s.%d" % (name, level)), "rb") as f:
                        got = f.read()
                    self.assertEqual(got, flat(picture), "%s level %d" % (name, level))
                self.assertNotIn("rtest: texture textures/%s level %d " % (name, len(expected)), out)
        # The list: uploaded size, mipmap, unit, format label (none for the unsized GL_RGB), wrap
        # mode and name.
        self.assertIn("  64   32  yes   0   ???? rept  textures/square\n", out)
        self.assertIn(" 256  128  no    0   ???? rept  textures/odd\n", out)
        self.assertIn("   2    8  yes   0   ???? rept  textures/tall\n", out)

    def test_built_in_images_match_their_formulas(self):
        lines = ["set r_mode -1", "set r_customwidth 64", "set r_customheight 64", "start",
                 "texture *dlight 0 0 %s" % os.path.join(self.root, "dlight"),
                 "texture *fog 0 0 %s" % os.path.join(self.root, "fog")]
        run = subprocess.run(rtest_args(self.root, lines), env=self.display.env(), capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("rtest: texture *dlight level 0 16x16 format 0x1907\n", run.stderr)
        self.assertIn("rtest: texture *fog level 0 256x32 format 0x1908\n", run.stderr)
        with open(os.path.join(self.root, "dlight.0"), "rb") as f:
            dlight = f.read()
        for y in range(16):
            for x in range(16):
                b = int(f32(4000.0 / ((7.5 - x) ** 2 + (7.5 - y) ** 2)))
                b = 255 if b > 255 else 0 if b < 75 else b
                self.assertEqual(dlight[(y * 16 + x) * 4:(y * 16 + x) * 4 + 4], bytes([b, b, b, 255]), (x, y))
        with open(os.path.join(self.root, "fog.0"), "rb") as f:
            fog = f.read()
        table = [f32(f32(i / 255.0) ** 0.5) for i in range(256)]
        for y in range(32):
            for x in range(256):
                alpha = int(f32(255 * fog_density(table, f32((x + 0.5) / 256), f32((y + 0.5) / 32))))
                got = fog[(y * 256 + x) * 4:(y * 256 + x) * 4 + 4]
                self.assertEqual(got[:3], b"\xff\xff\xff")
                self.assertLessEqual(abs(got[3] - alpha), 1, (x, y, got[3], alpha))


class GammaRampTest(unittest.TestCase):
    def test_the_display_gets_the_gamma_table_times_257(self):
        root = tempfile.mkdtemp(prefix="tazu-gamma-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "base", "basekv"))
        display = VirtualDisplay()
        self.addCleanup(display.close)
        lines = ["set r_gamma 1.6", "set r_mode -1", "set r_customwidth 64", "set r_customheight 64", "start",
                 "gammaramp"]
        run = subprocess.run(rtest_args(root, lines), env=display.env(), capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        for i in (0, 1, 64, 128, 200, 255):
            v = i if i in (0, 255) else int(255 * f32(f32(i / 255.0) ** f32(1 / 1.6)) + 0.5)
            self.assertIn("rtest: gamma ramp %d %d %d %d\n" % (i, v * 257, v * 257, v * 257), run.stderr)


def f32(v):
    """v rounded to a 32-bit float, as the renderer computes."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def fog_density(table, s, t):
    """Fog thickens with depth s and rises with height t over the first and last 32nds."""
    s = f32(s - f32(1.0 / 512))
    if s < 0 or t < f32(1.0 / 32):
        return 0.0
    if t < f32(31.0 / 32):
        s = f32(s * f32(f32(t - f32(1.0 / 32)) / f32(30.0 / 32)))
    s = min(f32(s * 8), 1.0)
    return table[int(f32(s * 255))]


if __name__ == "__main__":
    unittest.main()
