"""The cloud layer's texture coordinates on the 9 x 9 grid of each sky face, worked out from
the geometry rather than from the engine: the eye sits on a planet of radius 4096 whose
cloud sphere is HEIGHT above the ground; the ray through each grid point of the cube around
the eye meets that sphere at a point whose unit vector from the planet's centre gives the
coordinates (the angles to the x and y axes, in radians).

  sky.py HEIGHT...
      one line a height: face 0 t 0 s 0 (s, t), face 0 t 0 s 1 ... face 5 t 8 s 8
"""

import math
import sys

RADIUS = 4096.0

# The direction through face coordinates (s, t) of each face of the cube (x forward, y left,
# z up): +x, -x, +y, -y, up, down.
def face_direction(face, s, t):
    return [
        (1.0, -s, t),    # +x: s runs to -y, t up
        (-1.0, s, t),    # -x
        (s, 1.0, t),     # +y
        (-s, -1.0, t),   # -y
        (-t, -s, 1.0),   # up
        (t, -s, -1.0),   # down
    ][face]


def cloud_point(direction, height):
    # Solve |c + k d| = R + h for k > 0, with the eye at the origin and the centre c = (0, 0, -R).
    dx, dy, dz = direction
    a = dx * dx + dy * dy + dz * dz
    b = 2.0 * dz * RADIUS
    c = RADIUS * RADIUS - (RADIUS + height) ** 2
    k = (-b + math.sqrt(b * b - 4.0 * a * c)) / (2.0 * a)
    x, y, z = k * dx, k * dy, k * dz + RADIUS
    length = math.sqrt(x * x + y * y + z * z)
    return x / length, y / length


def main():
    for word in sys.argv[1:]:
        height = float(word)
        values = []
        for face in range(6):
            for t in range(9):
                for s in range(9):
                    ux, uy = cloud_point(face_direction(face, (s - 4) / 4.0, (t - 4) / 4.0), height)
                    values += [math.acos(ux), math.acos(uy)]
        print(" ".join("%.9g" % v for v in values))


main()
