#!/usr/bin/env python3
"""Models on screen: rtest on a private Xvfb display (the level pixel tests' settings) draws a
box model of the model writer (frame f is the box (-8,-8,0)-(8,8,16) grown by 1 + f/4) under a
constant-colour shader, and its screenshots are checked against the rectangle python projects
its near face's corners to: at each frame, and between two frames at the blended size. Of a
box with two less detailed levels under other colours, the level drawn changes at the distances
python finds from the projected radius and r_lodbias. The
skeletal writer's box, bound to one rising bone, draws pixel for pixel as that box raised by as
much. With cg_shadows 2 the floor inside the shadow python casts along the light is 0.6 of its
colour."""
import math
import os
import subprocess
import unittest

import test_render_level as level

W, H = level.W, level.H
MDLGEN = os.path.join(os.environ.get("TAZU_BINARY_DIR", "build/asan"), "mdlgen")

# One room of one cluster whose only face, a floor, lies far below everything the box test
# looks at. Without a light grid models are lit from the level's default sun direction.
ROOM = """\
entity classname=worldspawn
shader textures/test/lit contents=1
draw
box -1024 -1024 -416  1024 1024 -400  shader=textures/test/lit light=40,40,40
lightgrid none
leaf r0 cluster=0 area=0
vis clusters=1
"""
BOX_SHADER = "models/box/skin\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.5 0.25 0.75 )\n\t}\n}\n"
BOX_COLOUR = (127, 63, 191)  # 255 times the constant, truncated
# The box's less detailed levels, each under its own colour.
LOD_SHADERS = "".join("models/box/lod%d\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % lc
                      for lc in ((1, "0.25 0.75 0.5"), (2, "0.75 0.5 0.25")))
LOD1_COLOUR, LOD2_COLOUR = (63, 191, 127), (191, 127, 63)
# Frame 0's near face at x = 59, 91 units from the eye; no edge of any size drawn below
# passes within 0.26 of a pixel centre.
ORIGIN = (67.0, 0.0, -4.0)


def near_face(scale):
    """The window rectangle (left, top, right, bottom, as pixel edges) of the box's near face
    at a size."""
    x = ORIGIN[0] - 8 * scale
    left, top = level.project((x, 8 * scale, ORIGIN[2] + 16 * scale))
    right, bottom = level.project((x, -8 * scale, ORIGIN[2]))
    return left, top, right, bottom


def first_covered(edge):
    """The first pixel whose centre lies at or past an edge."""
    return math.ceil(edge - 0.5)


class ModelPixelsTest(level.ShotReading, unittest.TestCase):
    def setUp(self):
        self.game = game = self.make_game()
        os.makedirs(os.path.join(game, "models", "box"))
        with open(os.path.join(game, "scripts", "test.shader"), "w") as f:
            f.write(level.SHADERS + BOX_SHADER + LOD_SHADERS)
        description = os.path.join(self.root, "room.txt")
        with open(description, "w") as f:
            f.write(ROOM)
        subprocess.run([level.BSPGEN, description, os.path.join(game, "maps", "room.bsp")], check=True,
                       capture_output=True)
        subprocess.run([MDLGEN, "box", "2", os.path.join(game, "models", "box", "box.md3")], check=True,
                       capture_output=True)

    def run_script(self, lines):
        return self.run_rtest(level.PIXEL_SETTINGS + ["start", "map maps/room.bsp"] + lines)

    def test_the_box_covers_its_projected_rectangle_at_and_between_frames(self):
        # (frame, previous frame, weight of the previous frame) -> the size drawn.
        cases = [((0, 0, 0.0), 1.0), ((1, 1, 0.0), 1.25), ((1, 0, 0.5), 1.125), ((1, 0, 0.25), 1.1875),
                 ((0, 1, 1.0), 1.25)]
        lines = []
        for i, ((frame, prev, weight), _) in enumerate(cases):
            lines += ["begin 0", "model models/box/box.md3 %g %g %g %d %d %g" % (ORIGIN + (frame, prev, weight)),
                      "view %g 0 0 0 0" % level.EYE[0], "screenshot box%d" % i, "finish"]
        out = self.run_script(lines)
        self.assertIn("Wrote screenshots/box%d.tga" % (len(cases) - 1), out)
        for i, ((frame, prev, weight), scale) in enumerate(cases):
            shot = self.shot("box%d" % i)
            where = "frame %d from %d at %g" % (frame, prev, weight)
            left, top, right, bottom = near_face(scale)
            # No pixel centre sits on an edge, so each edge pixel is one way or the other.
            for edge in (left, top, right, bottom):
                self.assertGreater(abs(edge - 0.5 - round(edge - 0.5)), 0.05, where)
            x0, y0 = first_covered(left), first_covered(top)
            x1, y1 = first_covered(right) - 1, first_covered(bottom) - 1
            for x, y in ((x0, y0), (x1, y1), (x0, y1), (x1, y0), (160, 120)):
                self.assertNear(self.pixel(shot, x, y), BOX_COLOUR, "%s: inside (%d, %d)" % (where, x, y), 1)
            for x, y in ((x0 - 1, 120), (x1 + 1, 120), (160, y0 - 1), (160, y1 + 1)):
                self.assertNear(self.pixel(shot, x, y), level.CLEAR, "%s: outside (%d, %d)" % (where, x, y), 1)
        # The sizes differ enough that each rectangle's edges are told apart from the others'.
        edges = [tuple(first_covered(e) for e in near_face(scale)) for _, scale in cases[:4]]
        self.assertEqual(len(set(edges)), 4, edges)

    def test_the_level_of_detail_changes_where_the_projected_radius_says(self):
        # Levels 0, 1 and 2 of one box, each under its own colour. The level follows the radius
        # of frame 0's bounds projected at the box's distance along the view axis: flod =
        # 1 - projected x r_lodscale (5), times the level count rounded, then r_lodbias added,
        # each clamped to the levels there are. Each switch is checked 1% to either side.
        folder = os.path.join(self.game, "models", "lod")
        os.makedirs(folder)
        for suffix, shader in (("", b"models/box/skin"), ("_1", b"models/box/lod1"), ("_2", b"models/box/lod2")):
            path = os.path.join(folder, "box%s.md3" % suffix)
            subprocess.run([MDLGEN, "box", "2", path], check=True, capture_output=True)
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(data.count(b"models/box/skin\0"), 1)
            with open(path, "wb") as f:
                f.write(data.replace(b"models/box/skin\0", shader + b"\0"))
        colours = [BOX_COLOUR, LOD1_COLOUR, LOD2_COLOUR]
        radius = math.sqrt(8 * 8 + 8 * 8 + 16 * 16)
        tan_half_fov_y = math.tan(math.pi / 4) * H / W

        def level_at(distance, bias):
            projected = min(1.0, radius / (distance * tan_half_fov_y))
            lod = min(2, max(0, round(3 * (1 - 5 * projected))))  # python rounds ties to even too
            return min(2, max(0, lod + bias))

        # Level 1 takes over where 3 x flod passes 0.5, level 2 where it passes 1.5.
        switches = [radius / (tan_half_fov_y * (1 - x / 3) / 5) for x in (0.5, 1.5)]
        cases = [(s * k, bias) for s in switches for k in (0.99, 1.01) for bias in (0, 1, -1)]
        cases.append((20.0, 0))  # so near that the projected radius is held at 1
        lines = []
        for i, (distance, bias) in enumerate(cases):
            # The near face's centre lies on the view axis, so it is drawn at the window's centre.
            lines += ["set r_lodbias %d" % bias, "begin 0",
                      "model models/lod/box.md3 %g 0 -8" % (level.EYE[0] + distance),
                      "view %g 0 0 0 0" % level.EYE[0], "screenshot lod%d" % i, "finish"]
        out = self.run_script(lines)
        self.assertIn("Wrote screenshots/lod%d.tga" % (len(cases) - 1), out)
        seen = set()
        for i, (distance, bias) in enumerate(cases):
            lod = level_at(distance, bias)
            seen.add((lod, bias))
            self.assertNear(self.pixel(self.shot("lod%d" % i), 160, 120), colours[lod],
                            "level %d at distance %g with r_lodbias %d" % (lod, distance, bias), 1)
        # Every level is seen without a bias, and the bias moves each of them.
        self.assertEqual(len(seen), 3 + 2 + 2, sorted(seen))

    def test_a_skeletal_box_draws_as_the_vertex_animated_box(self):
        # The skeletal writer's box has the same corners, texture coordinates and shader, bound
        # whole to one bone that is the identity at frame 0 and rises 4 units a frame; so the
        # skeletal box at a frame (or between two) draws exactly as the other box at frame 0
        # raised by as much. (frame, previous frame, weight of the previous frame) -> the rise.
        os.makedirs(os.path.join(self.game, "models", "skel"))
        subprocess.run([MDLGEN, "skelbox", "3", os.path.join(self.game, "models", "skel", "skel.md3")], check=True,
                       capture_output=True)
        cases = [((0, 0, 0.0), 0.0), ((1, 1, 0.0), 4.0), ((2, 0, 0.5), 4.0), ((1, 0, 0.25), 3.0)]
        lines = []
        for i, ((frame, prev, weight), rise) in enumerate(cases):
            placed = (ORIGIN[0], ORIGIN[1], ORIGIN[2] - rise)
            lines += ["begin 0", "model models/skel/skel.md3 %g %g %g %d %d %g" % (placed + (frame, prev, weight)),
                      "view %g 0 0 0 0" % level.EYE[0], "screenshot skel%d" % i, "finish",
                      "begin 0", "model models/box/box.md3 %g %g %g 0 0 0" % ORIGIN,
                      "view %g 0 0 0 0" % level.EYE[0], "screenshot mesh%d" % i, "finish"]
        out = self.run_script(lines)
        self.assertIn("Wrote screenshots/mesh%d.tga" % (len(cases) - 1), out)
        for i, ((frame, prev, weight), _) in enumerate(cases):
            skel, mesh = self.shot("skel%d" % i), self.shot("mesh%d" % i)
            where = "skeletal frame %d from %d at %g" % (frame, prev, weight)
            self.assertNear(self.pixel(mesh, 160, 120), BOX_COLOUR, where + ": the box is drawn", 1)
            differing = sum(1 for k in range(0, len(mesh), 3) if mesh[k:k + 3] != skel[k:k + 3])
            self.assertEqual(differing, 0, where + ": pixels that differ")

    def test_stencil_shadow_darkens_the_floor_inside_the_cast_shadow(self):
        # Looking straight down at the box floating over the floor (top at z = -400, lightmap 40
        # doubled): the box's corners cast along the sun direction onto the floor span the
        # shadow. (frame, box origin).
        floor_z, eye_z = -400.0, -252.0
        cases = [(0, (0.0, 0.0, -384.0)), (1, (4.0, -6.0, -390.0))]
        lines = ["set cg_shadows 2"]
        for i, (frame, origin) in enumerate(cases):
            lines += ["begin 0", "model models/box/box.md3 %g %g %g %d %d 0" % (origin + (frame, frame)),
                      "view 0 0 %g 0 90" % eye_z, "screenshot shadow%d" % i, "finish"]
        self.run_script(lines)
        sun = (0.45, 0.3, 0.9)
        length = math.sqrt(sum(c * c for c in sun))
        sun = tuple(c / length for c in sun)
        units = (eye_z - floor_z) / (W / 2)  # floor units a pixel; the view's up is +x, its right -y
        floor = level.doubled((40, 40, 40))
        for i, (frame, origin) in enumerate(cases):
            shot = self.shot("shadow%d" % i)
            half = 8 * (1 + 0.25 * frame)
            top = origin[2] + 2 * half
            cast = []
            for dx in (-half, half):
                for dy in (-half, half):
                    for z in (origin[2], top):
                        t = (z - floor_z) / sun[2]
                        cast.append((origin[0] + dx - t * sun[0], origin[1] + dy - t * sun[1]))
            hull = convex_hull(cast)
            counts = {"box": 0, "shadow": 0, "floor": 0}
            for y in range(H):
                for x in range(W):
                    fx, fy = (H / 2 - y - 0.5) * units, (W / 2 - x - 0.5) * units
                    # The ray to the floor point where it crosses the box's top.
                    k = (eye_z - top) / (eye_z - floor_z)
                    bx, by = fx * k - origin[0], fy * k - origin[1]
                    box_margin = (half - max(abs(bx), abs(by))) / (k * units)
                    inside = inside_distance(hull, (fx, fy)) / units
                    if box_margin > 1:
                        want, kind = BOX_COLOUR, "box"
                    elif box_margin < -1 and inside > 1:
                        want, kind = tuple(int(0.6 * c) for c in floor), "shadow"
                    elif box_margin < -1 and inside < -1:
                        want, kind = floor, "floor"
                    else:
                        continue
                    counts[kind] += 1
                    self.assertNear(self.pixel(shot, x, y), want, "frame %d: %s at (%d, %d)" % (frame, kind, x, y), 1)
            self.assertGreater(counts["shadow"], 150, counts)


def convex_hull(points):
    """The hull's corners counter-clockwise (x, y)."""
    points = sorted(set(points))
    def turn(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and turn(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and turn(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def inside_distance(hull, p):
    """How far a point lies inside a counter-clockwise convex polygon (negative outside; the
    least distance to an edge's line, which is all the margins here need)."""
    least = math.inf
    for a, b in zip(hull, hull[1:] + hull[:1]):
        ex, ey = b[0] - a[0], b[1] - a[1]
        least = min(least, (ex * (p[1] - a[1]) - ey * (p[0] - a[0])) / math.hypot(ex, ey))
    return least


if __name__ == "__main__":
    unittest.main()
