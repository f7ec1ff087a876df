#!/usr/bin/env python3
"""Models on screen: rtest on a private Xvfb display (the level pixel tests' settings) draws a
box model of the model writer (frame f is the box (-8,-8,0)-(8,8,16) grown by 1 + f/4) under a
constant-colour shader, and its screenshots are checked against the rectangle python projects
its near face's corners to: at each frame, and between two frames at the blended size. Of a
box with two less detailed levels under other colours, the level drawn changes at the distances
python finds from the projected radius and r_lodbias. The
skeletal writer's box, bound to one rising bone, draws pixel for pixel as that box raised by as
much. A box under rgbGen lightingDiffuse in a level with a light grid shows the colour python
samples from the grid's points for its origin. With cg_shadows 2 the floor inside the shadow
python casts along the light is 0.6 of its colour."""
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
DIFFUSE_SHADER = "models/lit/skin\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen lightingDiffuse\n\t}\n}\n"
# A floor and a column in a corner, giving the world's bounds (-128 -128 -80)-(128 128 24),
# under a light grid of the writer's per-point values 32 units apart.
GRID_ROOM = """\
entity classname=worldspawn gridsize="32 32 32"
shader textures/test/lit contents=1
draw
box -128 -128 -80  128 128 -64  shader=textures/test/lit light=40,40,40
box -128 -128 -64  -120 -120 24  shader=textures/test/lit light=40,40,40
lightgrid points
leaf r0 cluster=0 area=0
vis clusters=1
"""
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
            f.write(level.SHADERS + BOX_SHADER + LOD_SHADERS + DIFFUSE_SHADER)
        self.write_level("room", ROOM)
        subprocess.run([MDLGEN, "box", "2", os.path.join(game, "models", "box", "box.md3")], check=True,
                       capture_output=True)

    def write_box(self, name, frames, shader):
        """The model writer's box with its frames, under another shader of as many characters
        (the name is a fixed field, so the file's layout stays as written)."""
        path = os.path.join(self.game, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([MDLGEN, "box", str(frames), path], check=True, capture_output=True)
        with open(path, "rb") as f:
            data = f.read()
        written = b"models/box/skin\0"
        self.assertEqual((data.count(written), len(shader) + 1), (1, len(written)))
        with open(path, "wb") as f:
            f.write(data.replace(written, shader.encode() + b"\0"))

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
        for suffix, shader in (("", "models/box/skin"), ("_1", "models/box/lod1"), ("_2", "models/box/lod2")):
            self.write_box("models/lod/box%s.md3" % suffix, 2, shader)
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

    def test_a_face_lit_from_the_light_grid_has_the_colour_of_the_grid_samples(self):
        # A room whose light grid gives every point its own values (the level writer's
        # pattern), 32 units apart. Each case puts the box's lit point (its origin) somewhere and
        # looks at its near face (normal -x) under rgbGen lightingDiffuse from in front.
        self.write_level("grid", GRID_ROOM)
        self.write_box("models/lit/box.md3", 1, "models/lit/skin")
        grid = LightGrid((-128, -128, -80), (128, 128, 24), (32, 32, 32))
        self.assertEqual(grid.counts, [9, 9, 3])
        # Two faces the light reaches, one it does not, and a point above the grid's top layer
        # whose upper corners are missing (weights 0.75 in all, so the sums are divided).
        cases = [(55, -65, -10), (-32, 96, -19), (13, -5, -33), (16, -16, 8)]
        lines = ["start", "map maps/grid.bsp"]
        for i, origin in enumerate(cases):
            lines += ["begin 0", "model models/lit/box.md3 %g %g %g" % origin,
                      "view %g %g %g 0 0" % (origin[0] - 40, origin[1], origin[2] + 8), "screenshot lit%d" % i, "finish"]
        self.run_rtest(level.PIXEL_SETTINGS + lines)
        wanted = []
        for i, origin in enumerate(cases):
            colour, margin = grid.face_colour(origin, (-1, 0, 0))
            # No colour lies near a step of its rounding, so float error cannot move it.
            self.assertGreater(margin, 0.1, origin)
            self.assertNear(self.pixel(self.shot("lit%d" % i), 160, 120), colour, "box lit at %r" % (origin,), 1)
            wanted.append(colour)
        self.assertEqual(len(set(wanted)), len(cases), wanted)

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


class LightGrid:
    """The light grid of a level of the level writer's "lightgrid points" as the renderer
    samples it for a model: points spaced over the world's bounds, each point's colours shifted
    up by the map's over-bright bits (1 here, so doubled and scaled back under 255), the eight
    corners around the lit point blended, then the ambient scale (0.6), the ambient bonus (32)
    and the diffuse lighting of a face."""

    def __init__(self, mins, maxs, spacing):
        self.spacing = spacing
        self.origin = [g * math.ceil(low / g) for g, low in zip(spacing, mins)]
        self.counts = [int((g * math.floor(high / g) - o) / g + 1) for g, high, o in zip(spacing, maxs, self.origin)]
        self.sine = [math.sin(i * 2 * math.pi / 1024) for i in range(1024)]

    @staticmethod
    def point(k):
        """The writer's values of point k: ambient, directed, then the two direction bytes."""
        return [(k * times + plus) & 255 for times, plus in ((7, 16), (13, 32), (29, 48), (3, 128), (5, 64),
                                                            (11, 192), (17, 0), (23, 0))]

    @staticmethod
    def shifted(colour):
        colour = [2 * c for c in colour]
        top = max(colour)
        return [c * 255 // top for c in colour] if top > 255 else colour

    def sample(self, at):
        """Ambient and directed colours and the unit light direction at a point."""
        v = [(at[i] - self.origin[i]) / self.spacing[i] for i in range(3)]
        base = [math.floor(x) for x in v]
        frac = [x - b for x, b in zip(v, base)]
        base = [min(max(b, 0), n - 1) for b, n in zip(base, self.counts)]
        ambient, directed, direction, total = [0.0] * 3, [0.0] * 3, [0.0] * 3, 0.0
        for corner in range(8):
            p, weight = list(base), 1.0
            for i in range(3):
                if corner >> i & 1:
                    p[i] += 1
                    weight *= frac[i]
                else:
                    weight *= 1 - frac[i]
            if any(p[i] >= self.counts[i] for i in range(3)):
                continue
            s = self.point(p[0] + p[1] * self.counts[0] + p[2] * self.counts[0] * self.counts[1])
            if sum(s[0:3]) == 0:
                continue
            total += weight
            ambient = [a + weight * c for a, c in zip(ambient, self.shifted(s[0:3]))]
            directed = [d + weight * c for d, c in zip(directed, self.shifted(s[3:6]))]
            lat, lng = 4 * s[6], 4 * s[7]
            toward = (self.sine[(lng + 256) & 1023] * self.sine[lat], self.sine[lng] * self.sine[lat],
                      self.sine[(lat + 256) & 1023])
            direction = [d + weight * t for d, t in zip(direction, toward)]
        if 0 < total < 0.99:
            ambient = [a / total for a in ambient]
            directed = [d / total for d in directed]
        length = math.sqrt(sum(d * d for d in direction))
        return [0.6 * a for a in ambient], directed, [d / length for d in direction] if length else direction

    def face_colour(self, at, normal):
        """The colour of a face of an entity lit at a point, and how far the values behind it
        lie from a step of their rounding (truncation for the ambient alone, else the nearest)."""
        ambient, directed, direction = self.sample(at)
        ambient = [min(255.0, a + 32) for a in ambient]
        incoming = sum(n * d for n, d in zip(normal, direction))
        # (A face the light barely grazes would sit on the step between the two rules.)
        if incoming <= 0:
            return tuple(int(a) for a in ambient), min([-incoming] + [min(a % 1, 1 - a % 1) for a in ambient])
        raw = [a + incoming * d for a, d in zip(ambient, directed)]
        return tuple(min(255, math.floor(r + 0.5)) for r in raw), min([incoming] + [abs(r % 1 - 0.5) for r in raw])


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
