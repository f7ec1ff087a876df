#!/usr/bin/env python3
"""Expected results for tests/common/lib/test_mathlib.cpp, computed step by step in float32.

Every single-precision step is rounded through struct (an operation on two float32 values
done in double and rounded once gives the correctly rounded float32 result); sines,
cosines and arc tangents are taken in double and rounded, as the engine does. Prints C++
table rows with the results as float32 bit patterns.
"""
import math
import struct


def f(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def dot(a, b):
    return f(f(f(a[0] * b[0]) + f(a[1] * b[1])) + f(a[2] * b[2]))


def cross(a, b):
    return [f(f(a[1] * b[2]) - f(a[2] * b[1])), f(f(a[2] * b[0]) - f(a[0] * b[2])),
            f(f(a[0] * b[1]) - f(a[1] * b[0]))]


def normalize(v):
    length = f(math.sqrt(dot(v, v)))
    if length == 0:
        return list(v), 0.0
    inv = f(1.0 / length)
    return [f(c * inv) for c in v], length


DEG = f(0.017453292)
PI = f(math.pi)


def angles_to_vectors(angles):
    def sc(a):
        r = f(a * DEG)
        return f(math.sin(r)), f(math.cos(r))
    sy, cy = sc(angles[1])
    sp, cp = sc(angles[0])
    sr, cr = sc(angles[2])
    forward = [f(cp * cy), f(cp * sy), -sp]
    right = [f(f(f(-sr * sp) * cy) + f(cr * sy)), f(f(f(-sr * sp) * sy) - f(cr * cy)), f(-sr * cp)]
    up = [f(f(f(cr * sp) * cy) + f(sr * sy)), f(f(f(cr * sp) * sy) - f(sr * cy)), f(cr * cp)]
    return forward, right, up


def vector_to_angles(v):
    if v[0] == 0 and v[1] == 0:
        yaw, pitch = 0.0, (90.0 if v[2] > 0 else 270.0)
    else:
        if v[0] != 0:
            yaw = f(math.atan2(v[1], v[0]) * 180.0 / PI)
        else:
            yaw = 90.0 if v[1] > 0 else 270.0
        if yaw < 0:
            yaw = f(yaw + 360.0)
        forward = f(math.sqrt(f(f(v[0] * v[0]) + f(v[1] * v[1]))))
        pitch = f(math.atan2(v[2], forward) * 180.0 / PI)
        if pitch < 0:
            pitch = f(pitch + 360.0)
    return [-pitch, yaw, 0.0]


def inv_sqrt(x):
    i = struct.unpack("<i", struct.pack("<f", x))[0]
    y = struct.unpack("<f", struct.pack("<I", (0x5f3759df - (i >> 1)) & 0xffffffff))[0]
    half = f(0.5 * x)
    return f(y * f(1.5 - f(f(half * y) * y)))


def project(p, n):
    inv = f(1.0 / dot(n, n))
    d = f(dot(n, p) * inv)
    return [f(p[i] - f(d * f(n[i] * inv))) for i in range(3)]


def perpendicular(v):
    axis, smallest = 0, 1.0
    for i in range(3):
        if abs(v[i]) < smallest:
            axis, smallest = i, abs(v[i])
    unit = [0.0, 0.0, 0.0]
    unit[axis] = 1.0
    return normalize(project(unit, v))[0]


def matmul(a, b):
    return [[f(f(f(a[i][0] * b[0][j]) + f(a[i][1] * b[1][j])) + f(a[i][2] * b[2][j])) for j in range(3)]
            for i in range(3)]


def rotate(direction, point, degrees):
    vr = perpendicular(direction)
    vup = cross(vr, direction)
    m = [[vr[i], vup[i], direction[i]] for i in range(3)]
    mt = [[m[j][i] for j in range(3)] for i in range(3)]
    t = f(f(degrees * PI) / 180.0)
    c, s = f(math.cos(t)), f(math.sin(t))
    z = [[c, s, 0.0], [-s, c, 0.0], [0.0, 0.0, 1.0]]
    r = matmul(matmul(m, z), mt)
    return [f(f(f(r[i][0] * point[0]) + f(r[i][1] * point[1])) + f(r[i][2] * point[2])) for i in range(3)]


def quantize(a):
    units = int(a * 65536.0 / 360.0)
    return f((360.0 / 65536.0) * (units & 65535))


def row(values):
    return "{" + ", ".join(bits(v) for v in values) + "}"


def vec(v):
    return [f(c) for c in v]


if __name__ == "__main__":
    print("// AnglesToVectors: angles, forward, right, up")
    for angles in ([30, 45, 60], [-12.5, 200, 3], [90, 0, 0], [0.1, -721.3, 179.9]):
        a = vec(angles)
        fw, rt, up = angles_to_vectors(a)
        print("{%s, %s, %s, %s}," % (row(a), row(fw), row(rt), row(up)))
    print("// VectorToAngles: vector, angles")
    for v in ([3, 4, 5], [-1, -2, 0.5], [0.3, -0.1, -0.9], [1e-20, 0, 1]):
        v = vec(v)
        print("{%s, %s}," % (row(v), row(vector_to_angles(v))))
    print("// NormalizeVector: vector, result, length")
    for v in ([3, 4, 12], [1, 2, 3], [1e-20, 3e-20, 0], [-7.25, 0.001, 2]):
        v = vec(v)
        n, length = normalize(v)
        print("{%s, %s, %s}," % (row(v), row(n), bits(length)))
    print("// InvSqrt: x, result")
    for x in (2.0, 0.25, 1e10, 3.0):
        print("{%s, %s}," % (bits(x), bits(inv_sqrt(f(x)))))
    print("// RotatePointAroundDir: dir, point, degrees, result")
    for d, p, deg in (([1, 1, 1], [1, 2, 3], 33.0), ([0, 0, 1], [1, 0, 0], 90.0), ([0.6, -0.8, 0], [5, 5, 5], -170.5)):
        d = normalize(vec(d))[0]
        p = vec(p)
        print("{%s, %s, %s, %s}," % (row(d), row(p), bits(f(deg)), row(rotate(d, p, f(deg)))))
    print("// QuantizeAngle: angle, result")
    for a in (45.3, -90.0, 360.0, 1e6, -1e7, 0.0027):
        print("{%s, %s}," % (bits(f(a)), bits(quantize(f(a)))))
