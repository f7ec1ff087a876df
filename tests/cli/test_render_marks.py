#!/usr/bin/env python3
"""Decal marks on a level of the level writer: rtest asks the renderer for the fragments of
mark polygons (its `marks` command) and python works out the same fragments from the level
file itself: the box of the projected polygon walked down the level's tree, the faces it may
touch (no-marks shaders, faces it does not cross and faces turned away from the projection
left out), each face triangle clipped by the polygon's edge planes and its near and far planes
with the 0.5 epsilon, and the point and fragment capacities. Fragments, their order and their
points (within 1e-3) must agree."""
import math
import os
import struct
import unittest

import test_render_level as level

# A floor whose top is z = 0; on it a wall facing +x at x = -60 and a block with a side slanting
# toward +x and up; beside them a floor of a no-marks shader.
LEVEL = """\
entity classname=worldspawn
shader textures/floor contents=1
shader textures/clean contents=1
draw
box -64 -64 -16  64 64 0  shader=textures/floor
box -64 -64 0  -60 64 64  shader=textures/floor
box 16 16 0  48 48 32  side 1 0 1 40  shader=textures/floor
box 100 -64 -16  164 64 0  shader=textures/clean
tree auto leafsize=1
"""
SHADERS = "textures/clean\n{\nsurfaceparm nomarks\n{\nmap $whiteimage\n}\n}\n"
NO_MARKS = {"textures/clean"}


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def inv_sqrt(x):
    """The renderer's fast inverse square root: the bit trick and one Newton step."""
    i = 0x5F3759DF - (struct.unpack("<i", struct.pack("<f", x))[0] >> 1)
    y = struct.unpack("<f", struct.pack("<i", i))[0]
    return single(y * (1.5 - 0.5 * x * y * y))


class Level:
    """The lumps of a level file that marks read."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()

        def lump(n, size, layout):
            offset, length = struct.unpack_from("<ii", data, 8 + 8 * n)
            return [struct.unpack_from(layout, data, offset + k) for k in range(0, length, size)]

        self.shaders = [s[0].split(b"\0")[0].decode() for s in lump(1, 72, "<64s")]
        self.planes = lump(2, 16, "<4f")
        self.nodes = lump(3, 36, "<3i")
        self.leaves = lump(4, 48, "<32x2i")
        self.leaf_surfaces = [s[0] for s in lump(5, 4, "<i")]
        self.points = [v[0:3] for v in lump(10, 44, "<3f")]
        self.indexes = [i[0] for i in lump(11, 4, "<i")]
        self.surfaces = lump(13, 104, "<3i4i56x3f")  # shader, fog, kind, vertexes, indexes, ..., the plane normal
        self.margins = []

    def fragments(self, polygon, projection, max_points, max_fragments):
        """The fragments (lists of points) a mark polygon makes."""
        length = math.sqrt(dot(projection, projection))
        direction = tuple(c / length for c in projection)
        corners = []
        for p in polygon:
            corners += [p, tuple(a + b for a, b in zip(p, projection)), tuple(a - 20 * d for a, d in zip(p, direction))]
        mins = [min(c[k] for c in corners) for k in range(3)]
        maxs = [max(c[k] for c in corners) for k in range(3)]
        n = min(len(polygon), 64)
        back = tuple(-c for c in projection)
        planes = []
        for i in range(n):
            normal = cross(sub(polygon[(i + 1) % n], polygon[i]), back)
            scale = inv_sqrt(dot(normal, normal))
            normal = tuple(c * scale for c in normal)
            planes.append((normal, dot(normal, polygon[i])))
        planes.append((direction, dot(direction, polygon[0]) - 32))
        planes.append((tuple(-c for c in direction), -dot(direction, polygon[0]) - 20))

        collected, taken = [], set()
        self.walk(0, mins, maxs, direction, collected, taken)
        out, total = [], 0
        for s in collected:
            first_vertex, first_index, index_count, normal = s[3], s[5], s[6], s[7:10]
            if dot(normal, direction) > -0.5:
                continue
            for k in range(first_index, first_index + index_count, 3):
                piece = [self.points[first_vertex + self.indexes[k + j]] for j in range(3)]
                for normal_, distance in planes:
                    piece = clip(piece, normal_, distance, self.margins)
                    if not piece:
                        break
                if not piece or total + len(piece) > max_points:
                    continue
                out.append(piece)
                total += len(piece)
                if len(out) == max_fragments:
                    return out
        return out

    def walk(self, node, mins, maxs, direction, collected, taken):
        while node >= 0:
            plane, front, back = self.nodes[node]
            side = box_side(mins, maxs, self.planes[plane][0:3], self.planes[plane][3])
            if side == 3:
                self.walk(front, mins, maxs, direction, collected, taken)
                node = back
            else:
                node = front if side == 1 else back
        first, count = self.leaves[-1 - node]
        for number in self.leaf_surfaces[first:first + count]:
            if len(collected) >= 64:
                return
            if number in taken:
                continue
            taken.add(number)
            s = self.surfaces[number]
            if self.shaders[s[0]] in NO_MARKS or s[2] != 1:
                continue
            normal = s[7:10]
            if box_side(mins, maxs, normal, dot(normal, self.points[s[3]])) != 3 or dot(normal, direction) > -0.5:
                continue
            collected.append(s)


def box_side(mins, maxs, normal, distance):
    far = [maxs[i] if normal[i] >= 0 else mins[i] for i in range(3)]
    near = [mins[i] if normal[i] >= 0 else maxs[i] for i in range(3)]
    return (1 if dot(normal, far) >= distance else 0) + (2 if dot(normal, near) < distance else 0)


def clip(points, normal, distance, margins, epsilon=0.5):
    """The part of a polygon on the side the plane's normal points to; notes in margins how
    near a point came to the edge of the epsilon band."""
    if len(points) >= 62:
        return []
    d = [dot(p, normal) - distance for p in points]
    margins.append(min(abs(abs(x) - epsilon) for x in d))
    sides = [1 if x > epsilon else -1 if x < -epsilon else 0 for x in d]
    if 1 not in sides:
        return []
    if -1 not in sides:
        return list(points)
    out = []
    for i, p in enumerate(points):
        j = (i + 1) % len(points)
        if sides[i] == 0:
            out.append(p)
            continue
        if sides[i] == 1:
            out.append(p)
        if sides[j] == 0 or sides[j] == sides[i]:
            continue
        t = d[i] / (d[i] - d[j]) if d[i] != d[j] else 0
        out.append(tuple(a + t * (b - a) for a, b in zip(p, points[j])))
    return out


def square(centre, toward, half):
    """A square mark about a point in the plane across a direction, wound clockwise as seen
    from that direction (the way marks are given)."""
    length = math.sqrt(dot(toward, toward))
    n = tuple(c / length for c in toward)
    helper = (0, 0, 1) if abs(n[2]) < 0.9 else (1, 0, 0)
    u = cross(helper, n)
    u = tuple(c / math.sqrt(dot(u, u)) for c in u)
    v = cross(n, u)
    return [tuple(c + half * (a * uu + b * vv) for c, uu, vv in zip(centre, u, v))
            for a, b in ((-1, -1), (-1, 1), (1, 1), (1, -1))]


class MarkFragmentsTest(level.ShotReading, unittest.TestCase):
    def test_fragments_match_the_mark_clipping_of_the_level_file(self):
        game = self.make_game()
        with open(os.path.join(game, "scripts", "marks.shader"), "w") as f:
            f.write(SHADERS)
        world = Level(self.write_level("marks", LEVEL))
        slant = (1 / math.sqrt(2), 0, 1 / math.sqrt(2))
        # (polygon, projection, point capacity, fragment capacity)
        cases = [
            # Straight down near the wall: the floor only (the wall is edge on).
            (square((-30, 0, 4), (0, 0, 1), 24), (0, 0, -16), 256, 64),
            # Slanting down into the wall and the floor: both.
            (square((-44, -4, 12), (1, 0, 0.8), 20), (-24, 0, -19.2), 256, 64),
            # Slanting down at the wall too little (its normal . the direction is -0.45): the floor
            # alone.
            (square((-44, -4, 12), (0.45, 0, 0.893), 20), (-14.4, 0, -28.576), 256, 64),
            # Onto the slanting side of the block, and the floor around it.
            (square((28 + 8 * slant[0], 32, 12 + 8 * slant[2]), slant, 10), tuple(-40 * c for c in slant), 256, 64),
            # A corner of the floor 0.3 outside two edges: within the epsilon, so kept whole.
            (square((50, 50, 4), (0, 0, 1), 13.7), (0, 0, -16), 256, 64),
            # Straight down from under the floor's top: the near plane cuts off the slanting side
            # where it rises more than 32 units above the polygon.
            (square((30.2, 32.3, -10.4), (0, 0, 1), 14.1), (0, 0, -16), 256, 64),
            # Over the edge between the floor and the no-marks floor.
            (square((80, 0, 4), (0, 0, 1), 32), (0, 0, -16), 256, 64),
            # The capacities: room for one fragment; for 4 points (the first piece is skipped, the
            # second still fits).
            (square((-44, -4, 12), (1, 0, 0.8), 20), (-24, 0, -19.2), 256, 1),
            (square((-44, -4, 12), (1, 0, 0.8), 20), (-24, 0, -19.2), 4, 64),
        ]
        lines = ["start", "map maps/marks.bsp"]
        for polygon, projection, max_points, max_fragments in cases:
            words = [max_points, max_fragments] + list(projection) + [c for p in polygon for c in p]
            lines.append("marks " + " ".join("%.9g" % w for w in words))
        out = self.run_rtest(level.PIXEL_SETTINGS + lines)
        results, told = read_marks(out)
        self.assertEqual(len(results), len(cases), out)
        counts = []
        for i, ((polygon, projection, max_points, max_fragments), got) in enumerate(zip(cases, results)):
            want = world.fragments(polygon, projection, max_points, max_fragments)
            # The fragments lie one after another in the point buffer.
            firsts = [sum(len(f) for f in want[:k]) for k in range(len(want))]
            self.assertEqual(told[i], (len(want), [(first, len(f)) for first, f in zip(firsts, want)]), "case %d" % i)
            self.assertEqual([len(f) for f in got], [len(f) for f in want], "case %d: points a fragment" % i)
            for k, (g, w) in enumerate(zip(got, want)):
                for p, q in zip(g, w):
                    self.assertTrue(all(abs(a - b) <= 1e-3 for a, b in zip(p, q)), "case %d fragment %d: %r, not %r"
                                    % (i, k, g, w))
            counts.append(len(want))
        # No point lies at the edge of the epsilon band, where float error could move it across.
        self.assertGreater(min(world.margins), 1e-3)
        self.assertEqual(counts, [2, 3, 1, 4, 4, 4, 1, 1, 1])


def read_marks(out):
    """The fragments of each marks command, each a list of points, and what the command said of
    them: (the count returned, [(first point, point count)])."""
    results, told = [], []
    for line in out.splitlines():
        words = line.split()
        if line.startswith("rtest: marks "):
            results.append([])
            told.append((int(words[2]), []))
        elif line.startswith("rtest: fragment "):
            results[-1].append([])
            told[-1][1].append((int(words[2]), int(words[3])))
        elif line.startswith("rtest: point "):
            results[-1][-1].append(tuple(float(w) for w in words[2:5]))
    return results, told


if __name__ == "__main__":
    unittest.main()
