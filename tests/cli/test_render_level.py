#!/usr/bin/env python3
"""Levels on screen: rtest on a private Xvfb display (Mesa's llvmpipe, 320x240 windowed,
GL_NEAREST, picmip 0, no overbright, r_mapOverBrightBits 1) draws a level of the level
writer from fixed viewpoints, and its screenshots are checked against what python works out
from the level's text and the view's projection: a wall of a flat lightmap under a white
texture covers exactly the rectangle its corners project to and shows the lightmap colour
doubled; a room of a cluster the eye's cluster cannot see is not drawn (nor walked) until
r_novis; a masked area is not drawn; a white dynamic light brightens the floor under it; a sky
box of six flat pictures shows each side's colour straight along each axis; a flare in view
brightens the pixels around its point and fades out once a wall hides it."""
import math
import os
import shutil
import subprocess
import tempfile
import unittest

from rtest_script import rtest_args
from xdisplay import OutputReader, VirtualDisplay

W, H = 320, 240
BSPGEN = os.path.join(os.environ.get("TAZU_BINARY_DIR", "build/asan"), "bspgen")

# Rooms 0 (x < 0), 1 (0..256) and 2 (x > 256), each its own cluster and area; cluster 0 sees
# cluster 1 only. The eye stands in room 0 looking along +x at room 1's wall (its near side
# at x = 128); behind it, room 2's much larger wall (near side at x = 400).
LEVEL = """\
entity classname=worldspawn
shader textures/test/lit contents=1
draw
box -64 -256 -80  0 256 -64  shader=textures/test/lit light=40,40,40
box 128 -64 -32  136 64 32  shader=textures/test/lit light=40,20,10
box 400 -256 -256  408 256 256  shader=textures/test/lit light=10,40,20
node root x 0 east r0
node east x 256 r2 r1
leaf r0 cluster=0 area=0
leaf r1 cluster=1 area=1
leaf r2 cluster=2 area=2
vis clusters=3
vis 0 1
"""
SHADERS = """\
textures/test/lit
{
	{
		map $whiteimage
	}
	{
		map $lightmap
		blendfunc GL_DST_COLOR GL_ZERO
	}
}
"""
EYE = (-32.0, 0.0, 0.0)
CLEAR = (255, 0, 127)  # r_clear's colour


def project(point):
    """Window pixel (column from the left, row from the top) of a world point for the eye
    looking along +x with a 90 degree horizontal fov and square pixels."""
    dx, dy, dz = (point[i] - EYE[i] for i in range(3))
    half_w, half_h = W / 2, H / 2
    tan_y = math.tan(math.pi / 4) * H / W
    return half_w - dy / dx * half_w, half_h - dz / dx * half_h / tan_y


def doubled(light):
    return tuple(min(255, 2 * c) for c in light)


# The window and picture settings every pixel test draws with: a fixed size, no picture
# reduction or compression, nearest texels, no gamma, the clear colour and a finished frame.
PIXEL_SETTINGS = ["set r_mode -1", "set r_customwidth %d" % W, "set r_customheight %d" % H, "set r_picmip 0",
                  "set r_overBrightBits 0", "set r_mapOverBrightBits 1", "set r_ignorehwgamma 1", "set r_gamma 1",
                  "set r_textureMode GL_NEAREST", "set r_ext_compressed_textures 0", "set r_clear 1",
                  "set r_finish 1"]


class ShotReading:
    def run_rtest(self, lines):
        """Runs the renderer harness on the display with a script; returns what it printed."""
        proc = subprocess.Popen(rtest_args(self.root, lines), env=self.display.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        reader = OutputReader(proc.stderr)
        self.assertEqual(proc.wait(timeout=240), 0, reader.text())
        out = reader.finish()
        proc.stderr.close()
        return out

    def make_game(self):
        """A scratch game folder with maps and scripts folders, and a display; returns the
        game folder."""
        self.root = tempfile.mkdtemp(prefix="tazu-level-")
        self.addCleanup(shutil.rmtree, self.root, True)
        game = os.path.join(self.root, "base", "basekv")
        os.makedirs(os.path.join(game, "maps"))
        os.makedirs(os.path.join(game, "scripts"))
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)
        return game

    def write_level(self, name, text):
        """Writes the game folder's maps/<name>.bsp with the level writer from its text form;
        returns the file's path."""
        description = os.path.join(self.root, name + ".txt")
        with open(description, "w") as f:
            f.write(text)
        path = os.path.join(self.root, "base", "basekv", "maps", name + ".bsp")
        subprocess.run([BSPGEN, description, path], check=True, capture_output=True)
        return path

    def shot(self, name):
        with open(os.path.join(self.root, "home", "basekv", "screenshots", name + ".tga"), "rb") as f:
            tga = f.read()
        self.assertEqual(len(tga), 18 + W * H * 3)
        return tga[18:]

    def pixel(self, tga, x, y):
        """RGB of column x, row y from the top (the file holds rows bottom first, BGR)."""
        at = ((H - 1 - y) * W + x) * 3
        return tga[at + 2], tga[at + 1], tga[at]

    def assertNear(self, got, want, where, tolerance=2):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), "%s: %r, not %r" % (where, got, want))


class LevelPixelsTest(ShotReading, unittest.TestCase):
    def setUp(self):
        game = self.make_game()
        with open(os.path.join(game, "scripts", "test.shader"), "w") as f:
            f.write(SHADERS)
        self.write_level("rooms", LEVEL)

    def build_level(self, text):
        """Rewrites the level as rooms.bsp from its text; returns the game folder."""
        self.write_level("rooms", text)
        return os.path.join(self.root, "base", "basekv")

    def run_script(self, frames):
        lines = PIXEL_SETTINGS + ["set r_flares 1", "start", "map maps/rooms.bsp"]
        for frame in frames:
            lines += frame
        return self.run_rtest(lines)

    def frame(self, name, x=EYE[0], mask=0, extra=()):
        return list(extra) + ["begin 0", "view %g 0 0 0 0 90 %d" % (x, mask), "screenshot " + name, "finish"]

    def test_walls_clusters_and_areas(self):
        out = self.run_script([
            self.frame("seen"),
            self.frame("masked", mask=2),
            # r_novis counts from the next rebuild: a view from room 1 first, then room 0 again.
            ["set r_novis 1", "begin 0", "view 64 0 0 0 0", "finish"],
            self.frame("novis"),
        ])
        self.assertIn("Wrote screenshots/novis.tga", out)
        seen, masked, novis = self.shot("seen"), self.shot("masked"), self.shot("novis")

        # Room 1's wall: the rectangle its near side's corners project to.
        left, top = project((128, 64, 32))
        right, bottom = project((128, -64, -32))
        self.assertEqual((left, top, right, bottom), (96, 88, 224, 152))
        wall = doubled((40, 20, 10))
        far = doubled((10, 40, 20))
        for x, y in ((97, 89), (223, 151), (160, 120), (97, 151), (223, 89)):
            self.assertNear(self.pixel(seen, x, y), wall, "wall inside (%d, %d)" % (x, y))
            self.assertNear(self.pixel(novis, x, y), wall, "wall with r_novis (%d, %d)" % (x, y))
            self.assertNear(self.pixel(masked, x, y), CLEAR, "masked area (%d, %d)" % (x, y))
        # Just outside it room 2's wall would show, but cluster 0 cannot see cluster 2.
        for x, y in ((94, 120), (226, 120), (160, 86), (160, 154)):
            self.assertNear(self.pixel(seen, x, y), CLEAR, "beside the wall (%d, %d)" % (x, y))
            self.assertNear(self.pixel(novis, x, y), far, "room 2 with r_novis (%d, %d)" % (x, y))
        # Room 2's wall ends where its corners project, with r_novis too.
        far_left, far_top = project((400, 256, 256))
        self.assertNear(self.pixel(novis, int(far_left) - 2, 120), CLEAR, "left of room 2's wall")
        self.assertNear(self.pixel(novis, int(far_left) + 2, 120), far, "room 2's wall's left edge")
        self.assertNear(self.pixel(novis, 160, int(far_top) - 2), CLEAR, "above room 2's wall")
        self.assertNear(self.pixel(novis, 160, int(far_top) + 2), far, "room 2's wall's top edge")


    def test_dynamic_light_on_the_floor(self):
        # Looking straight down from 64 units over room 0's floor (lightmap 40 doubled: 80);
        # a white light of intensity 100 hangs 8 units over the floor under the eye.
        self.run_script([
            ["begin 0", "view -32 0 0 0 90", "screenshot plain", "finish"],
            ["begin 0", "light -32 0 -56 100 1 1 1", "view -32 0 0 0 90", "screenshot lit", "finish"],
        ])
        plain, lit = self.shot("plain"), self.shot("lit")
        floor = doubled((40, 40, 40))
        # The view's left is +y: 64 units of floor across half the window at that distance.
        for x in (10, 310):  # 60 units from the light, more than half its radius
            self.assertNear(self.pixel(plain, x, 120), floor, "plain floor at column %d" % x)
            self.assertNear(self.pixel(lit, x, 120), floor, "lit floor far from the light at column %d" % x)
        self.assertNear(self.pixel(plain, 160, 120), floor, "plain floor under the light")
        self.assertNear(self.pixel(lit, 160, 120), doubled(floor), "floor under the light", tolerance=4)

    def test_fog_hides_far_walls(self):
        # The same wall inside a fog of opaque depth 64: from 160 units away (2.5 opaque depths)
        # it shows the fog's colour; from 16 units away a blend of the two.
        level = LEVEL.replace("node root", "fog -100 -300 -300  300 300 300  shader=textures/test/fog side=-1\nnode root")
        level = level.replace("vis 0 1\n", "vis 0 1\nvis 1 2\nvis 0 2\n")
        game = self.build_level(level)
        with open(os.path.join(game, "scripts", "fog.shader"), "w") as f:
            f.write("textures/test/fog\n{\n\tfogparms ( 0.5 0.25 0.125 ) 64\n}\n")
        self.run_script([self.frame("far"), self.frame("near", x=112)])
        fog = (127, 63, 31)
        wall = doubled((40, 20, 10))
        self.assertNear(self.pixel(self.shot("far"), 160, 120), fog, "the wall 2.5 opaque depths away", tolerance=3)
        near = self.pixel(self.shot("near"), 160, 120)
        for c in range(3):
            self.assertGreater(near[c], wall[c] + 2, "near wall channel %d: %r" % (c, near))
            self.assertLess(near[c], fog[c] - 2, "near wall channel %d: %r" % (c, near))

    def test_mirror_shows_the_box_behind_the_eye(self):
        # Room 1's wall becomes a mirror; a box stands in room 0 behind the eye, its mirror-side
        # face at x = -80. Seen in the mirror (the plane x = 128) it lies at x = 336.
        level = LEVEL.replace("box 128 -64 -32  136 64 32  shader=textures/test/lit light=40,20,10",
                              "box 128 -64 -32  136 64 32  shader=textures/test/mirror\n"
                              "box -112 -48 -48  -80 48 48  shader=textures/test/lit light=10,40,20")
        game = self.build_level(level)
        with open(os.path.join(game, "scripts", "mirror.shader"), "w") as f:
            f.write("textures/test/mirror\n{\n\tportal\n\t{\n\t\tmap $whiteimage\n"
                    "\t\tblendfunc GL_ZERO GL_ONE\n\t}\n}\n")
        self.run_script([["begin 0", "portal 128 0 0", "view %g 0 0 0 0" % EYE[0], "screenshot mirror", "finish"]])
        shot = self.shot("mirror")
        left, top = project((336, 48, 48))
        right, bottom = project((336, -48, -48))
        box = doubled((10, 40, 20))
        for x, y in ((math.ceil(left) + 1, math.ceil(top) + 1), (int(right) - 1, int(bottom) - 1), (160, 120)):
            self.assertNear(self.pixel(shot, x, y), box, "the box in the mirror at (%d, %d)" % (x, y))
        for x, y in ((int(left) - 2, 120), (int(right) + 2, 120), (160, int(top) - 2), (160, int(bottom) + 2)):
            self.assertNear(self.pixel(shot, x, y), CLEAR, "the mirror beside the box at (%d, %d)" % (x, y))

    def test_sky_box_sides_along_each_axis(self):
        # A closed room of sky walls around the eye at the origin; the far box's six pictures
        # are each one flat colour (rt +x, lf -x, bk +y, ft -y, up +z, dn -z).
        walls = ["box -200 -200 -200  200 200 -192", "box -200 -200 192  200 200 200",
                 "box -200 -200 -192  -192 200 192", "box 192 -200 -192  200 200 192",
                 "box -192 -200 -192  192 -192 192", "box -192 192 -192  192 200 192"]
        game = self.build_level("entity classname=worldspawn\nshader textures/test/sky contents=0\ndraw\n" +
                                "".join(w + "  shader=textures/test/sky\n" for w in walls) +
                                "node root x 1000 r1 r0\nleaf r0 cluster=0 area=0\nleaf r1 cluster=1 area=1\n"
                                "vis clusters=2\n")
        with open(os.path.join(game, "scripts", "sky.shader"), "w") as f:
            f.write("textures/test/sky\n{\n\tsurfaceparm sky\n\tskyparms env/test - -\n}\n")
        sides = {"rt": (200, 40, 40), "lf": (40, 200, 40), "bk": (40, 40, 200), "ft": (200, 200, 40),
                 "up": (40, 200, 200), "dn": (200, 40, 200)}
        os.makedirs(os.path.join(game, "env"))
        for side, rgb in sides.items():
            with open(os.path.join(game, "env", "test_%s.tga" % side), "wb") as f:
                f.write(bytes([0, 0, 2] + [0] * 9 + [8, 0, 8, 0, 24, 0]) + bytes(rgb[::-1]) * 64)
        looks = (("rt", 0, 0), ("bk", 90, 0), ("lf", 180, 0), ("ft", 270, 0), ("up", 0, -90), ("dn", 0, 90))
        self.run_script([["begin 0", "view 0 0 0 %d %d" % (yaw, pitch), "screenshot sky_" + side, "finish"]
                         for side, yaw, pitch in looks])
        for side, _, _ in looks:
            self.assertNear(self.pixel(self.shot("sky_" + side), W // 2, H // 2), sides[side], "looking at " + side)

    def test_flare_shows_and_fades_behind_a_wall(self):
        # A flare at (128, 0, 0) facing -x before a far wall at x = 256. From the origin it is
        # in plain view at the window's centre; from (0, 64, 0) a wall (x 64..72, y 16..100)
        # stands between, and the flare's point lies at column 160 + 64 / 128 * 160 = 240.
        game = self.build_level("entity classname=worldspawn\nshader textures/test/lit contents=1\n"
                                "shader flares/test contents=0\ndraw\n"
                                "box 256 -400 -300  264 400 300  shader=textures/test/lit light=10,40,20\n"
                                "box 64 16 -32  72 100 32  shader=textures/test/lit light=40,20,10\n"
                                "flare 128 0 0 shader=flares/test color=1,1,1 normal=-1,0,0\n"
                                "node root x 1000 r1 r0\nleaf r0 cluster=0 area=0\nleaf r1 cluster=1 area=1\n"
                                "vis clusters=2\n")
        with open(os.path.join(game, "scripts", "flare.shader"), "w") as f:
            f.write("flareShader\n{\n\t{\n\t\tmap $whiteimage\n\t\tblendfunc GL_ONE GL_ONE\n"
                    "\t\trgbGen vertex\n\t}\n}\n")
        # r_flareFade 7: a flare fades in over 1000 / 7 ms from the frame that first sees it and
        # out over as long from the frame that first finds it hidden.
        frames = [["time %d" % t, "begin 0", "view %s 0 0" % eye, "screenshot flare%d" % t, "finish"]
                  for t, eye in ((1000, "0 0 0"), (1100, "0 0 0"), (1200, "0 0 0"), (1300, "0 64 0"),
                                 (1350, "0 64 0"), (1450, "0 64 0"))]
        self.run_script(frames)

        def added(facing, fade):
            """What the flare adds to a pixel of its square 128 units ahead: r_flareSize 40 and
            coefficient 150 give a square of half-size 320 x (40 / 640 + 8 / 128) = 40 pixels."""
            size = 40.0
            return int(255 * facing * fade * 150 * size * size / (128 + size * math.sqrt(150)) ** 2)

        def plus(rgb, amount):
            return tuple(min(255, c + amount) for c in rgb)

        far, wall = doubled((10, 40, 20)), doubled((40, 20, 10))
        for t, fade in ((1100, 0.707), (1200, 1.0)):
            shot = self.shot("flare%d" % t)
            for x, y in ((160, 120), (125, 85), (195, 155)):
                self.assertNear(self.pixel(shot, x, y), plus(far, added(1.0, fade)), "flare at %d ms (%d, %d)" % (t, x, y),
                                tolerance=3)
            self.assertNear(self.pixel(shot, 160, 20), far, "far wall above the flare's square at %d ms" % t)
        # From (0, 64, 0) the flare faces the eye at cos 26.57 degrees = 0.894; drawn over the
        # wall the frame that finds it hidden, 50 ms later dimmer, then gone.
        facing = 128 / math.hypot(128, 64)
        for t, fade in ((1300, 0.993), (1350, 0.643), (1450, 0.0)):
            self.assertNear(self.pixel(self.shot("flare%d" % t), 240, 120), plus(wall, added(facing, fade)),
                            "behind the wall at %d ms" % t, tolerance=3)


class DemoLevelShotTest(ShotReading, unittest.TestCase):
    """The demo level from a spawn point: drawn, and its level shot the 12-sample mean of the
    window's pixels."""

    def setUp(self):
        game = self.make_game()
        shutil.copy(os.path.join(os.environ.get("TAZU_BINARY_DIR", "build/asan"), "gamedata", "kvdemo", "maps",
                                 "arena1.bsp"), os.path.join(game, "maps"))
        # Every wall white under its lightmap.
        with open(os.path.join(game, "scripts", "arena.shader"), "w") as f:
            for name in ("floor", "wall", "trim", "water", "door", "arch", "pennant"):
                f.write(SHADERS.replace("textures/test/lit", "textures/arena/" + name))

    def test_level_shot_of_the_demo_level(self):
        lines = ["set r_mode -1", "set r_customwidth %d" % W, "set r_customheight %d" % H, "set r_picmip 0",
                 "set r_overBrightBits 0", "set r_ignorehwgamma 1", "set r_gamma 1", "set r_clear 1",
                 "set r_textureMode GL_NEAREST", "start", "map maps/arena1.bsp", "begin 0",
                 # The first spawn point, looking east through the doorway.
                 "view -256 0 66 0 0", "screenshot demo", "finish",
                 # The level shot reads the window as it is, after the frame.
                 "screenshot levelshot"]
        out = self.run_rtest(lines)
        self.assertIn("Wrote levelshots/arena1.tga", out)
        shot = self.shot("demo")
        # The level covers the window: no pixel keeps the clear colour.
        for x, y in ((2, 2), (W - 3, 2), (2, H - 3), (W - 3, H - 3), (W // 2, H // 2)):
            got = self.pixel(shot, x, y)
            self.assertFalse(all(abs(g - c) <= 2 for g, c in zip(got, CLEAR)), "(%d, %d) is clear: %r" % (x, y, got))
        with open(os.path.join(self.root, "home", "basekv", "levelshots", "arena1.tga"), "rb") as f:
            level_shot = f.read()
        self.assertEqual(len(level_shot), 18 + 128 * 128 * 3)
        self.assertEqual(level_shot[:18], bytes([0, 0, 2] + [0] * 9 + [128, 0, 128, 0, 24, 0]))
        # Each texel: the mean of 12 window pixels, 4 across and 3 down on a 512 x 384 grid,
        # rows counted from the bottom as both files hold them.
        expected = bytearray()
        for y in range(128):
            for x in range(128):
                sums = [0, 0, 0]
                for yy in range(3):
                    for xx in range(4):
                        row = int((3 * y + yy) * (H / 384.0))
                        column = int((4 * x + xx) * (W / 512.0))
                        at = (row * W + column) * 3
                        for c in range(3):
                            sums[c] += shot[at + c]
                expected += bytes(s // 12 for s in sums)
        self.assertEqual(level_shot[18:], bytes(expected))


if __name__ == "__main__":
    unittest.main()
