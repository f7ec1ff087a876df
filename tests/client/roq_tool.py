#!/usr/bin/env python3
"""RoQ test fixtures. `oracle YUV W H OUT`: converts ffmpeg's raw yuvj444p frames to the RGBA
the player must show, with the colour tables built as the decoder documents them (single
precision constants, double products, truncation). `edit KIND IN OUT`: writes a damaged copy
of a film for the decoder's hostile-input tests."""
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def tables():
    vr, vg, ug, ub, yt = [], [], [], [], []
    for i in range(256):
        x = float(2 * i - 255)
        vr.append(int(f32(45.364) * x + 32))
        vg.append(int(f32(-23.35248) * x + 32))
        ug.append(int(f32(-11.51248) * x))
        ub.append(int(f32(57.204) * x + 32))
        yt.append((i << 6) | (i >> 2))
    return vr, vg, ug, ub, yt


def oracle(yuv_path, w, h, out_path):
    vr, vg, ug, ub, yt = tables()
    clamp = lambda v: 0 if v < 0 else 255 if v > 255 else v
    data = open(yuv_path, "rb").read()
    plane = w * h
    out = bytearray()
    for f in range(len(data) // (3 * plane)):
        base = f * 3 * plane
        ys, us, vs = data[base:base + plane], data[base + plane:base + 2 * plane], data[base + 2 * plane:base + 3 * plane]
        for y, u, v in zip(ys, us, vs):
            out += bytes((clamp((yt[y] + vr[v]) >> 6), clamp((yt[y] + ug[u] + vg[v]) >> 6), clamp((yt[y] + ub[u]) >> 6),
                          255))
    open(out_path, "wb").write(out)


def chunks(data):
    """(offset, id, size, arg) of each chunk after the 8-byte file header."""
    at = 8
    while at + 8 <= len(data):
        cid, lo, hi, arg = struct.unpack_from("<HHBxH", data, at)
        size = lo | hi << 16
        yield at, cid, size, arg
        at += 8 + size


def edit(kind, src, dst):
    data = bytearray(open(src, "rb").read())
    listed = list(chunks(data))
    if kind == "first_oversized":  # the first header announces 70000 bytes
        struct.pack_into("<HB", data, 10, 70000 & 0xffff, 70000 >> 16)
    elif kind == "later_oversized":
        at = listed[3][0]
        struct.pack_into("<HB", data, at + 2, 70000 & 0xffff, 70000 >> 16)
    elif kind == "huge_info":
        at = next(c[0] for c in listed if c[1] == 0x1001)
        struct.pack_into("<HH", data, at + 8, 1024, 1024)
    elif kind == "zero_info":
        at = next(c[0] for c in listed if c[1] == 0x1001)
        struct.pack_into("<HH", data, at + 8, 0, 64)
    elif kind == "unknown_id":
        at = listed[4][0]
        struct.pack_into("<H", data, at, 0x1999)
    elif kind == "truncated":
        data = data[:listed[5][0] + 20]
    elif kind == "short_video":  # a video chunk whose codes ask for more bytes than it has
        at = next(c[0] for c in listed if c[1] == 0x1011)
        size = next(c[2] for c in listed if c[1] == 0x1011)
        data[at + 8:at + 8 + size] = b"\xff" * 4 + b"\x00" * (size - 4)
        struct.pack_into("<HB", data, at + 2, 4, 0)
        data = data[:at + 8 + 4] + data[at + 8 + size:]
    elif kind == "wild_motion":  # every motion byte and mean motion at the extremes
        for at, cid, size, arg in listed:
            if cid == 0x1011:
                struct.pack_into("<H", data, at + 6, 0x7f80)
                for i in range(at + 8, at + 8 + size):
                    if i % 3 == 0:
                        data[i] = 0x55
    elif kind == "in_memory":  # the first codebook and video chunk inside a 0x1030 chunk
        cb = next(i for i, c in enumerate(listed) if c[1] == 0x1002)
        vid = next(i for i, c in enumerate(listed) if c[1] == 0x1011 and i > cb)
        first, last = listed[cb][0], listed[vid][0] + 8 + listed[vid][2]
        inner = data[first:last]
        wrapper = struct.pack("<HHBxH", 0x1030, len(inner) & 0xffff, len(inner) >> 16, vid - cb + 1)
        data = data[:first] + wrapper + inner + data[last:]
    elif kind == "audio_first":  # the first sound chunk moved before the info chunk
        at, cid, size, arg = next(c for c in listed if c[1] in (0x1020, 0x1021))
        sound = data[at:at + 8 + size]
        data = data[:8] + sound + data[8:at] + data[at + 8 + size:]
    else:
        raise SystemExit("unknown edit " + kind)
    open(dst, "wb").write(data)


if __name__ == "__main__":
    if sys.argv[1] == "oracle":
        oracle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        edit(sys.argv[2], sys.argv[3], sys.argv[4])
