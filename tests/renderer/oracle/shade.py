#!/usr/bin/env python3
"""The shader calculations evaluated from their written formulas, in single precision (every
operation rounded to float32), for the renderer's calculation tests.

Input (standard input), one record a line:
  v x y z nx ny nz s t ls lt r g b a      a vertex of the batch (4 of them)
  entity r g b a ldx ldy ldz ar ag ab abr abg abb aba dr dg db
  view ex ey ez                           the eye, in the batch's space
  orient ox oy oz m0 .. m15               the batch's origin and model matrix (all axes identity)
  fog packed depthScale visible nx ny nz dist
  scale s level                           identity light scale and level
  <id> <case> ...                         a case; its answer is printed as "<id> numbers..."
Cases: tables, noisetables, noise x y z t, wave func base amp phase freq time,
  colors rgb alpha cw(5) aw(5) fixed(4) time fogadj portalrange,
  fogcoords, tc gen v(6) time scenetime n [type w(5) m(4) tr(2) sc(2) sr(2) deg]*n
"""
import math
import struct
import sys


def f(x):
    """x rounded to the nearest float32 (ties to even), as C float arithmetic stores it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<i", struct.pack("<f", x))[0]


def from_bits(i):
    return struct.unpack("<f", struct.pack("<I", i & 0xFFFFFFFF))[0]


def add(*xs):
    total = xs[0]
    for x in xs[1:]:
        total = f(total + x)
    return total


def mul(*xs):
    total = xs[0]
    for x in xs[1:]:
        total = f(total * x)
    return total


def sub(a, b):
    return f(a - b)


def div(a, b):
    if b == 0:
        return math.copysign(math.inf, a) if a != 0 else math.nan
    return f(a / b)


def dot(a, b):
    return add(mul(a[0], b[0]), mul(a[1], b[1]), mul(a[2], b[2]))


def inv_sqrt(x):
    i = bits(x)
    y = from_bits(0x5F3759DF - (i >> 1))
    half = mul(0.5, x)
    return mul(y, sub(1.5, mul(half, y, y)))


def nearest(x):
    return int(round(x))  # Python rounds half to even


def trunc(x):
    return int(x)


# Tables.
SIN = [f(math.sin(div(mul(div(mul(float(i), 360.0), 1023.0), f(3.1415927)), 180.0))) for i in range(1024)]
SQUARE = [1.0 if i < 512 else -1.0 for i in range(1024)]
SAW = [div(float(i), 1024.0) for i in range(1024)]
INVSAW = [sub(1.0, SAW[i]) for i in range(1024)]
TRI = [0.0] * 1024
for i in range(1024):
    if i < 256:
        TRI[i] = div(float(i), 256.0)
    elif i < 512:
        TRI[i] = sub(1.0, TRI[i - 256])
    else:
        TRI[i] = -TRI[i - 512]
TABLES = {1: SIN, 2: SQUARE, 3: TRI, 4: SAW, 5: INVSAW}

# Value noise from the private generator.
state = 1001
NOISE, PERM = [], []


def rand15():
    global state
    state = (state * 214013 + 2531011) & 0xFFFFFFFF
    return (state >> 16) & 0x7FFF


for i in range(256):
    NOISE.append(sub(mul(div(float(rand15()), 32767.0), 2.0), 1.0))
    PERM.append(trunc(mul(div(float(rand15()), 32767.0), 255.0)) & 255)


def lattice(x, y, z, t):
    return NOISE[PERM[(x + PERM[(y + PERM[(z + PERM[t & 255]) & 255]) & 255]) & 255]]


def lerp(a, b, w):
    return add(mul(a, sub(1.0, w)), mul(b, w))


def noise4(x, y, z, t):
    ix, iy, iz, it = (int(math.floor(v)) for v in (x, y, z, t))
    fx, fy, fz, ft = sub(x, ix), sub(y, iy), sub(z, iz), sub(t, it)
    at = []
    for k in range(2):
        time = it + k
        x00 = lerp(lattice(ix, iy, iz, time), lattice(ix + 1, iy, iz, time), fx)
        x10 = lerp(lattice(ix, iy + 1, iz, time), lattice(ix + 1, iy + 1, iz, time), fx)
        x01 = lerp(lattice(ix, iy, iz + 1, time), lattice(ix + 1, iy, iz + 1, time), fx)
        x11 = lerp(lattice(ix, iy + 1, iz + 1, time), lattice(ix + 1, iy + 1, iz + 1, time), fx)
        at.append(lerp(lerp(x00, x10, fy), lerp(x01, x11, fy), fz))
    return lerp(at[0], at[1], ft)


def table_at(func, phase):
    return TABLES[func][nearest(mul(phase, 1024.0)) & 1023]


def eval_wave(w, time):
    func, base, amp, phase, freq = w
    return add(mul(table_at(func, add(phase, mul(time, freq))), amp), base)


def clamp01(x):
    return 0.0 if x < 0 else 1.0 if x > 1 else x


class Batch:
    def __init__(self):
        self.verts = []
        self.entity = None
        self.view = None
        self.origin = None
        self.matrix = None
        self.fog = None
        self.scale = 1.0
        self.level = 255


def byte_of(x):
    if not (x > 0):
        return 0
    if x >= 255:
        return 255
    return int(x)


def fog_coords(b):
    packed, depth_scale, visible, nx, ny, nz, dist = b.fog
    local = [sub(b.origin[c], b.view[c]) for c in range(3)]  # the view's origin is the eye
    distance = [-b.matrix[2], -b.matrix[6], -b.matrix[10], dot(local, (1.0, 0.0, 0.0))]
    distance = [mul(d, depth_scale) for d in distance]
    depth = [0.0, 0.0, 0.0, 0.0]
    eye_t = 1.0
    if visible:
        n = (nx, ny, nz)
        depth = [dot(n, (1.0, 0.0, 0.0)), dot(n, (0.0, 1.0, 0.0)), dot(n, (0.0, 0.0, 1.0)), sub(dot(b.origin, n), dist)]
        eye_t = add(dot(b.view, depth[:3]), depth[3])
    outside = eye_t < 0
    distance[3] = add(distance[3], f(1.0 / 512))
    out = []
    for v in b.verts:
        xyz = v[0:3]
        s = add(dot(xyz, distance[:3]), distance[3])
        t = add(dot(xyz, depth[:3]), depth[3])
        if outside:
            t = f(1.0 / 32) if t < 1 else add(f(1.0 / 32), div(mul(f(30.0 / 32), t), sub(t, eye_t)))
        else:
            t = f(1.0 / 32) if t < 0 else f(31.0 / 32)
        out.append((s, t))
    return out


FOG_TABLE = [f(math.pow(f(i / 255.0), 0.5)) for i in range(256)]


def fog_density(s, t):
    s = sub(s, f(1.0 / 512))
    if s < 0 or t < f(1.0 / 32):
        return 0.0
    if t < f(31.0 / 32):
        s = mul(s, div(sub(t, f(1.0 / 32)), f(30.0 / 32)))
    s = mul(s, 8.0)
    if s > 1:
        s = 1.0
    return FOG_TABLE[int(mul(s, 255.0))]


def colors(b, rgb, alpha, cw, aw, fixed, time, fogadj, portal_range):
    n = len(b.verts)
    e = b.entity
    out = [[0, 0, 0, 0] for _ in range(n)]
    scale = b.scale
    for i, v in enumerate(b.verts):
        vc = v[10:14]
        if rgb == 2:
            out[i] = [255, 255, 255, 255]
        elif rgb == 9:
            incoming = dot(v[3:6], e["dir"])
            if not (incoming > 0):
                out[i] = list(e["ambytes"])
            else:
                out[i] = [min(255, max(0, nearest(add(e["amb"][c], mul(incoming, e["directed"][c]))))) for c in range(3)] + [255]
        elif rgb == 5:
            out[i] = list(vc)
        elif rgb == 11:
            out[i] = list(fixed)
        elif rgb == 6:
            out[i] = list(vc) if scale == 1 else [byte_of(mul(float(vc[c]), scale)) for c in range(3)] + [vc[3]]
        elif rgb == 7:
            inv = [255 - vc[c] for c in range(3)]
            out[i] = (inv if scale == 1 else [byte_of(mul(float(x), scale)) for x in inv]) + [0]
        elif rgb == 8:
            if cw[0] == 6:
                glow = add(cw[1], mul(noise4(0.0, 0.0, 0.0, mul(add(time, cw[3]), cw[4])), cw[2]))
            else:
                glow = mul(eval_wave(cw, time), scale)
            glow = 0.0 if not (glow > 0) else 1.0 if glow > 1 else glow
            g = nearest(mul(255.0, glow))
            out[i] = [g, g, g, 255]
        elif rgb == 3:
            out[i] = list(e["rgba"])
        elif rgb == 4:
            out[i] = [255 - c for c in e["rgba"]]
        else:
            out[i] = [b.level] * 4
        if alpha == 0:
            if rgb != 2 and not (rgb == 6 and scale == 1):
                out[i][3] = 255
        elif alpha == 9:
            if rgb != 11:
                out[i][3] = fixed[3]
        elif alpha == 7:
            out[i][3] = byte_of(mul(255.0, clamp01(eval_wave(aw, time))))
        elif alpha == 6:
            xyz, normal = v[0:3], v[3:6]
            light = [sub(c, x) for c, x in zip((-960.0, 1980.0, 96.0), xyz)]
            k = inv_sqrt(dot(light, light))
            light = [mul(c, k) for c in light]
            d = dot(normal, light)
            reflected = [sub(mul(normal[c], 2.0, d), light[c]) for c in range(3)]
            viewer = [sub(b.view[c], xyz[c]) for c in range(3)]
            l = mul(dot(reflected, viewer), inv_sqrt(dot(viewer, viewer)))
            out[i][3] = 0 if l < 0 else byte_of(mul(mul(mul(l, l), mul(l, l)), 255.0))
        elif alpha == 2:
            out[i][3] = e["rgba"][3]
        elif alpha == 3:
            out[i][3] = 255 - e["rgba"][3]
        elif alpha == 4:
            if rgb != 6:
                out[i][3] = vc[3]
        elif alpha == 5:
            out[i][3] = 255 - vc[3]
        elif alpha == 8:
            delta = [sub(v[c], b.view[c]) for c in range(3)]
            d = div(f(math.sqrt(dot(delta, delta))), portal_range)
            out[i][3] = 0 if d < 0 else 255 if d > 1 else byte_of(mul(d, 255.0))
    if fogadj:
        first, last = {1: (0, 2), 3: (3, 3), 2: (0, 3)}[fogadj]
        for i, (s, t) in enumerate(fog_coords(b)):
            k = sub(1.0, fog_density(s, t))
            for c in range(first, last + 1):
                out[i][c] = byte_of(mul(float(out[i][c]), k))
    return [x for c in out for x in c]


def transform(st, m00, m01, m10, m11, t0, t1):
    return [(add(mul(s, m00), mul(t, m10), t0), add(mul(s, m01), mul(t, m11), t1)) for s, t in st]


def texcoords(b, gen, vectors, time, mods):
    if gen == 1:
        st = [(0.0, 0.0)] * len(b.verts)
    elif gen == 2:
        st = [(v[8], v[9]) for v in b.verts]
    elif gen == 3:
        st = [(v[6], v[7]) for v in b.verts]
    elif gen == 4:
        st = []
        for v in b.verts:
            xyz, normal = v[0:3], v[3:6]
            viewer = [sub(b.view[c], xyz[c]) for c in range(3)]
            k = inv_sqrt(dot(viewer, viewer))
            viewer = [mul(c, k) for c in viewer]
            d = dot(normal, viewer)
            ry = sub(mul(normal[1], 2.0, d), viewer[1])
            rz = sub(mul(normal[2], 2.0, d), viewer[2])
            st.append((add(0.5, mul(ry, 0.5)), sub(0.5, mul(rz, 0.5))))
    elif gen == 5:
        st = fog_coords(b)
    elif gen == 6:
        st = [(dot(v[0:3], vectors[0:3]), dot(v[0:3], vectors[3:6])) for v in b.verts]
    for m in mods:
        kind, w, mat, tr, sc, sr, deg = m
        if kind == 0:
            break
        if kind == 1:
            st = transform(st, mat[0], mat[1], mat[2], mat[3], tr[0], tr[1])
        elif kind == 2:
            now = add(w[3], mul(time, w[4]))
            new = []
            for (s, t), v in zip(st, b.verts):
                si = trunc(mul(add(mul(add(v[0], v[2]), f(1.0 / 128), 0.125), now), 1024.0)) & 1023
                ti = trunc(mul(add(mul(v[1], f(1.0 / 128), 0.125), now), 1024.0)) & 1023
                new.append((add(s, mul(SIN[si], w[2])), add(t, mul(SIN[ti], w[2]))))
            st = new
        elif kind in (3, 7):
            speed = sr if kind == 3 else b.entity["texoffset"]
            a = [mul(speed[c], time) for c in range(2)]
            a = [sub(x, math.floor(x)) for x in a]
            st = [(add(s, a[0]), add(t, a[1])) for s, t in st]
        elif kind == 4:
            st = [(mul(s, sc[0]), mul(t, sc[1])) for s, t in st]
        elif kind == 5:
            p = div(1.0, eval_wave(w, time))
            h = sub(0.5, mul(0.5, p))
            st = transform(st, p, 0.0, 0.0, p, h, h)
        elif kind == 6:
            index = trunc(mul(-deg, time, f(2.8444445)))
            sn, cs = SIN[index & 1023], SIN[(index + 256) & 1023]
            st = transform(st, cs, sn, -sn, cs, add(sub(0.5, mul(0.5, cs)), mul(0.5, sn)),
                           sub(sub(0.5, mul(0.5, sn)), mul(0.5, cs)))
    return [x for p in st for x in p]


def main():
    b = Batch()
    out = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        key, rest = words[0], words[1:]
        nums = [float(x) for x in rest] if key in ("v", "entity", "view", "orient", "fog", "scale") else None
        if key == "v":
            b.verts.append([f(x) for x in nums[:10]] + [int(x) for x in nums[10:14]])
        elif key == "entity":
            b.entity = {"rgba": [int(x) for x in nums[0:4]], "dir": [f(x) for x in nums[4:7]],
                        "amb": [f(x) for x in nums[7:10]], "ambytes": [int(x) for x in nums[10:14]],
                        "directed": [f(x) for x in nums[14:17]], "texoffset": [f(x) for x in nums[17:19]]}
        elif key == "view":
            b.view = [f(x) for x in nums]
        elif key == "orient":
            b.origin = [f(x) for x in nums[0:3]]
            b.matrix = [f(x) for x in nums[3:19]]
        elif key == "fog":
            b.fog = [int(nums[0]), f(nums[1]), int(nums[2]), f(nums[3]), f(nums[4]), f(nums[5]), f(nums[6])]
        elif key == "scale":
            b.scale, b.level = f(nums[0]), int(nums[1])
        else:
            ident, case, args = key, rest[0], [float(x) for x in rest[1:]]
            if case == "tables":
                result = SIN + SQUARE + TRI + SAW + INVSAW
            elif case == "noisetables":
                result = NOISE + PERM
            elif case == "noise":
                result = [noise4(*[f(x) for x in args])]
            elif case == "wave":
                result = [eval_wave([int(args[0])] + [f(x) for x in args[1:5]], f(args[5]))]
            elif case == "colors":
                rgb, alpha = int(args[0]), int(args[1])
                cw = [int(args[2])] + [f(x) for x in args[3:7]]
                aw = [int(args[7])] + [f(x) for x in args[8:12]]
                fixed = [int(x) for x in args[12:16]]
                result = colors(b, rgb, alpha, cw, aw, fixed, f(args[16]), int(args[17]), f(args[18]))
            elif case == "fogcoords":
                result = [x for p in fog_coords(b) for x in p]
            elif case == "tc":
                gen = int(args[0])
                vectors = [f(x) for x in args[1:7]]
                time = f(args[7])
                count = int(args[9])
                mods, at = [], 10
                for _ in range(count):
                    m = args[at:at + 17]
                    at += 17
                    mods.append((int(m[0]), [int(m[1])] + [f(x) for x in m[2:6]], [f(x) for x in m[6:10]],
                                 [f(x) for x in m[10:12]], [f(x) for x in m[12:14]], [f(x) for x in m[14:16]], f(m[16])))
                result = texcoords(b, gen, vectors, time, mods)
            else:
                raise SystemExit("unknown case " + case)
            out.append(ident + " " + " ".join(repr(float(x)) for x in result))
    print("\n".join(out))


if __name__ == "__main__":
    main()
