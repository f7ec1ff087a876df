#!/usr/bin/env python3
"""Script shaders as they really draw (rtest on a private Xvfb display with Mesa's llvmpipe):
2D pictures at known rectangles of a 256x256 window, over a background of one colour a cell,
with pictures made by ImageMagick, nearest filtering, no picmip and no overbright bits, at a
fixed harness time. The colours expected are worked out here from the source pictures and
the formulas of each stage (blend add, filter and blend, alpha test, rgbGen const and wave,
alphaGen const, tcMod scale, scroll and rotate, animMap, a two-stage filter shader collapsed
onto two texture units and, without multitexture, drawn in two passes); every pixel away
from texel edges must be within 1 of its value in each channel."""
import math
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest

from rtest_script import rtest_args
from xdisplay import VirtualDisplay, imagemagick

SIZE = 256       # the window
CELL = 64        # the background picture's texels, one a cell
INSET = 8        # each case's picture inside its cell
PIC = 48         # and its size: 6 pixels a texel of an 8x8 picture
TIME_MS = 1250   # the harness clock for the frame
TIME = 1.25

SHADERS = """
pix/bg
{
\tnopicmip
\t{
\t\tmap pix/bg.png
\t}
}
pix/add
{
\t{
\t\tmap pix/tex.png
\t\tblendfunc add
\t}
}
pix/filter
{
\t{
\t\tmap pix/tex.png
\t\tblendfunc filter
\t}
}
pix/blend
{
\t{
\t\tmap pix/alpha.png
\t\tblendfunc blend
\t}
}
pix/alphatest
{
\t{
\t\tmap pix/alpha.png
\t\talphaFunc GE128
\t}
}
pix/const
{
\t{
\t\tmap pix/tex.png
\t\trgbGen const ( 0.5 0.25 1 )
\t}
}
pix/wave
{
\t{
\t\tmap pix/tex.png
\t\trgbGen wave sin 0.5 0.5 0.75 1
\t}
}
pix/square
{
\t{
\t\tmap pix/tex.png
\t\trgbGen wave square 0.25 0.5 0 1
\t}
}
pix/alphaconst
{
\t{
\t\tmap pix/tex.png
\t\tblendfunc blend
\t\talphaGen const 0.5
\t}
}
pix/scale
{
\t{
\t\tmap pix/tex.png
\t\ttcMod scale 2 0.5
\t}
}
pix/scroll
{
\t{
\t\tmap pix/tex.png
\t\ttcMod scroll 0.25 -0.5
\t}
}
pix/rotate
{
\t{
\t\tmap pix/tex.png
\t\ttcMod rotate 72
\t}
}
pix/anim
{
\t{
\t\tanimMap 2 pix/frame0.png pix/frame1.png pix/frame2.png
\t}
}
pix/twostage
{
\t{
\t\tmap pix/tex.png
\t}
\t{
\t\tmap pix/tex2.png
\t\tblendfunc filter
\t}
}
"""

# The cell of each case, left to right, top to bottom.
CASES = ["add", "filter", "blend", "alphatest", "const", "wave", "square", "alphaconst", "scale", "scroll",
         "rotate", "anim", "twostage"]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def picture(width, height, seed, alpha=None):
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            a = 255 if alpha is None else alpha[x]
            row.append((rng.randrange(256), rng.randrange(256), rng.randrange(256), a))
        rows.append(row)
    return rows


def write_png(path, rows, with_alpha):
    """The picture as ImageMagick writes it from raw RGBA bytes; read back the same way."""
    raw = path + ".rgba"
    with open(raw, "wb") as f:
        f.write(b"".join(bytes(px) for row in rows for px in row))
    kind = "PNG32:" if with_alpha else "PNG24:"
    subprocess.run([imagemagick("convert"), "-size", "%dx%d" % (len(rows[0]), len(rows)), "-depth", "8",
                    "rgba:" + raw, kind + path], check=True, timeout=60)
    back = subprocess.run([imagemagick("convert"), path, "-depth", "8", "rgba:-"], capture_output=True, check=True,
                          timeout=60).stdout
    os.remove(raw)
    assert back == b"".join(bytes(px) for row in rows for px in row), path


def sine(i):
    degrees = f32(f32(i * 360.0) / f32(1023.0))
    radians = f32(f32(degrees * f32(3.1415927)) / f32(180.0))
    return f32(math.sin(radians))


def nearest(v):
    return int(round(v))  # ties to even, as the renderer's rounding


def modulate(texel, color):
    return tuple(texel[c] * color[c] / 255.0 for c in range(3))


class ShaderPixelTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-shader-pixels-")
        self.addCleanup(shutil.rmtree, self.root, True)
        game = os.path.join(self.root, "base", "basekv")
        os.makedirs(os.path.join(game, "pix"))
        os.makedirs(os.path.join(game, "scripts"))
        with open(os.path.join(game, "scripts", "pix.shader"), "w") as f:
            f.write(SHADERS)
        # Opaque cell colours, not too bright so that add and filter both show.
        rng = random.Random(7)
        self.bg = [[(rng.randrange(30, 140), rng.randrange(30, 140), rng.randrange(30, 140), 255) for _ in range(4)]
                   for _ in range(4)]
        self.pictures = {
            "tex": picture(8, 8, 1),
            "tex2": picture(8, 8, 2),
            # The alpha row crosses the test's threshold: 127 fails, 128 passes.
            "alpha": picture(8, 8, 3, alpha=[0, 40, 90, 127, 128, 170, 220, 255]),
            "frame0": picture(8, 8, 10), "frame1": picture(8, 8, 11), "frame2": picture(8, 8, 12),
        }
        write_png(os.path.join(game, "pix", "bg.png"), self.bg, False)
        for name, rows in self.pictures.items():
            write_png(os.path.join(game, "pix", name + ".png"), rows, name == "alpha")
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)

    def shoot(self, multitexture):
        lines = ["set r_mode -1", "set r_customwidth %d" % SIZE, "set r_customheight %d" % SIZE, "set r_picmip 0",
                 "set r_textureMode GL_NEAREST", "set r_overBrightBits 0", "set r_ignorehwgamma 1", "set r_gamma 1",
                 "set r_intensity 1", "set r_ext_multitexture %d" % multitexture, "set r_ext_compressed_textures 0",
                 "start", "time %d" % TIME_MS, "begin 0", "pic 0 0 %d %d 0 0 1 1 pix/bg" % (SIZE, SIZE)]
        for i, case in enumerate(CASES):
            x, y = self.origin(i)
            lines.append("pic %d %d %d %d 0 0 1 1 pix/%s" % (x, y, PIC, PIC, case))
        # A picture of another shader ends the last case's batch before the shot reads the window.
        lines += ["pic 0 0 0 0 0 0 1 1 pix/bg", "screenshot shot", "finish"]
        run = subprocess.run(rtest_args(self.root, lines), env=self.display.env(), capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Wrote screenshots/shot.tga\n", run.stderr + run.stdout)
        self.assertNotIn("WARNING", run.stderr + run.stdout)
        with open(os.path.join(self.root, "home", "basekv", "screenshots", "shot.tga"), "rb") as f:
            tga = f.read()
        self.assertEqual(len(tga), 18 + SIZE * SIZE * 3)
        rows = [tga[18 + y * SIZE * 3:18 + (y + 1) * SIZE * 3] for y in range(SIZE)]
        rows.reverse()  # bottom row first in the file
        return lambda x, y: (rows[y][x * 3 + 2], rows[y][x * 3 + 1], rows[y][x * 3])

    @staticmethod
    def origin(i):
        return (i % 4) * CELL + INSET, (i // 4) * CELL + INSET

    def coords(self, case, u, v):
        """The texture coordinates of a point (u, v) of the picture's rectangle (0..1 each)."""
        s, t = u, v
        if case == "scale":
            s, t = f32(s * 2), f32(t * 0.5)
        elif case == "scroll":
            a = f32(0.25 * TIME)
            b = f32(-0.5 * TIME)
            s, t = s + (a - math.floor(a)), t + (b - math.floor(b))
        elif case == "rotate":
            index = int(f32(f32(-72 * TIME) * f32(2.8444445)))
            sn = sine(index & 1023)
            cs = sine((index + 256) & 1023)
            s, t = (s * cs + t * -sn + f32(0.5 - 0.5 * cs + 0.5 * sn),
                    s * sn + t * cs + f32(0.5 - 0.5 * sn - 0.5 * cs))
        return s, t

    def expected(self, case, dst, s, t):
        """The pixel's colour from the destination's and the picture's texel at (s, t)."""
        def texel(name):
            rows = self.pictures[name]
            return rows[int(math.floor(t * 8)) % 8][int(math.floor(s * 8)) % 8]

        if case == "add":
            return tuple(min(255, dst[c] + texel("tex")[c]) for c in range(3))
        if case == "filter":
            return tuple(dst[c] * texel("tex")[c] / 255.0 for c in range(3))
        if case == "blend":
            px = texel("alpha")
            return tuple((px[c] * px[3] + dst[c] * (255 - px[3])) / 255.0 for c in range(3))
        if case == "alphatest":
            px = texel("alpha")
            return px[:3] if px[3] >= 128 else dst
        if case == "const":
            return modulate(texel("tex"), (int(255 * 0.5), int(255 * 0.25), 255))
        if case in ("wave", "square"):
            # sin: phase 0.75 + 1.25 s gives entry 2048 & 1023 = 0, so 0.5: 127.5 to even, 128;
            # square: entry 1280 & 1023 = 256 of the first half, so 0.25 + 0.5.
            glow = 0.5 + 0.5 * sine(0) if case == "wave" else 0.75
            v = nearest(255 * f32(glow))
            return modulate(texel("tex"), (v, v, v))
        if case == "alphaconst":
            a = int(255 * 0.5)
            px = texel("tex")
            return tuple((px[c] * a + dst[c] * (255 - a)) / 255.0 for c in range(3))
        if case in ("scale", "scroll", "rotate"):
            return texel("tex")[:3]
        if case == "anim":
            frame = (nearest(f32(TIME * 2 * 1024)) >> 10) % 3
            return texel("frame%d" % frame)[:3]
        if case == "twostage":
            return modulate(texel("tex"), texel("tex2"))
        raise AssertionError(case)

    def check(self, read):
        for i, case in enumerate(CASES):
            x0, y0 = self.origin(i)
            cx, cy = (i % 4), (i // 4)
            dst = self.bg[cy][cx][:3]
            checked = 0
            worst = 0
            for y in range(y0, y0 + PIC):
                for x in range(x0, x0 + PIC):
                    s, t = self.coords(case, (x + 0.5 - x0) / PIC, (y + 0.5 - y0) / PIC)
                    fs, ft = s * 8 - math.floor(s * 8), t * 8 - math.floor(t * 8)
                    if min(fs, 1 - fs, ft, 1 - ft) < 0.2:
                        continue  # near a texel edge
                    want = self.expected(case, dst, s, t)
                    got = read(x, y)
                    diff = max(abs(got[c] - want[c]) for c in range(3))
                    worst = max(worst, diff)
                    self.assertLessEqual(diff, 1, "%s at (%d, %d): %s, want %s" % (case, x, y, got,
                                                                                   tuple(round(w, 1) for w in want)))
                    checked += 1
            self.assertGreater(checked, 300, case)
            # Outside the picture the cell keeps its background.
            self.assertEqual(read(x0 - 4, y0 - 4), dst, case)

    def test_stages_draw_as_their_formulas_say(self):
        self.check(self.shoot(multitexture=1))

    def test_two_passes_without_multitexture_give_the_same(self):
        self.check(self.shoot(multitexture=0))


if __name__ == "__main__":
    unittest.main()
