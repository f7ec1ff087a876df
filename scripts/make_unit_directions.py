#!/usr/bin/env python3
"""Prints the table of 162 unit directions (code/common/mathlib_directions.inc).

The directions are the vertices of a geodesic sphere: the regular icosahedron whose 12
vertices are the cyclic permutations of (+-1, 0, +-phi), each face cut into 16 triangles
(points (i*A + j*B + k*C) / 4 with i + j + k = 4), every point pushed out to unit length,
shared points merged. The order is fixed: a few entries whose places other code and tests
know come first and last; the rest follow from the top of the sphere down.
"""
import itertools
import math

PHI = (1 + math.sqrt(5)) / 2


def normalised(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def icosahedron():
    vertices = []
    for a, b in itertools.product((-1, 1), (-PHI, PHI)):
        vertices += [(a, 0, b), (0, b, a), (b, a, 0)]
    # Faces are the triples of mutually adjacent vertices (edge length 2).
    def adjacent(p, q):
        return abs(sum((x - y) ** 2 for x, y in zip(p, q)) - 4) < 1e-9
    faces = [f for f in itertools.combinations(vertices, 3)
             if adjacent(f[0], f[1]) and adjacent(f[1], f[2]) and adjacent(f[0], f[2])]
    assert len(vertices) == 12 and len(faces) == 20
    return faces


def directions():
    points = {}
    for a, b, c in icosahedron():
        for i in range(5):
            for j in range(5 - i):
                k = 4 - i - j
                p = normalised(tuple((i * x + j * y + k * z) / 4 for x, y, z in zip(a, b, c)))
                points[tuple(round(x, 6) + 0.0 for x in p)] = p
    assert len(points) == 162
    return list(points.keys())


FIRST = [(-0.525731, 0.0, 0.850651), (-0.442863, 0.238856, 0.864188), (-0.295242, 0.0, 0.955423),
         (-0.309017, 0.5, 0.809017), (-0.162460, 0.262866, 0.951056), (0.0, 0.0, 1.0),
         (0.0, 0.850651, 0.525731)]
LAST = (-0.688191, -0.587785, -0.425325)


def near(p, q):
    return max(abs(a - b) for a, b in zip(p, q)) < 2e-6


def ordered():
    # The known entries keep their published digits (one of which is cut, not rounded).
    rest = [d for d in directions() if not any(near(d, f) for f in FIRST + [LAST])]
    assert len(rest) == 162 - len(FIRST) - 1
    rest.sort(key=lambda d: (-d[2], math.atan2(d[1], d[0])))
    return FIRST + rest + [LAST]


def literal(x):
    return "%.6ff" % x if x != 0 else "0.0f"


if __name__ == "__main__":
    print("// Made by scripts/make_unit_directions.py; do not edit.")
    for d in ordered():
        print("    {%s, %s, %s}," % tuple(literal(x) for x in d))
