#!/usr/bin/env python3
"""Seeds of fuzz_render_calls: call sequences in its byte encoding (an operation byte, then
its arguments as little-endian int32 and float32 words and single bytes)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "render_calls")


def i32(v):
    return struct.pack("<i", v)


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


BEGIN, FINISH, COLOR, PIC, RAW, UPLOAD, CAPTURE, SHADER, CVAR, CVAR2, STEREO, GLERROR, RESTART = range(13)

seeds = {
    # begin, a colour, a white picture, a full-screen picture, finish with both timings
    "frame": bytes([BEGIN]) + i32(0) + bytes([COLOR]) + f32(1, 0.5, 0, 1) + bytes([1]) +
             bytes([SHADER, 5]) + b"white" + bytes([1]) +
             bytes([PIC]) + f32(10, 20, 30, 40, 0, 0, 1, 1) + i32(1) +
             bytes([PIC]) + f32(0, 0, 640, 480, 0, 0, 1, 1) + i32(1) + bytes([FINISH, 1, 1]),
    # anaglyph mode 5: both eyes, a raw picture and a cinematic upload
    "anaglyph": bytes([CVAR, 0, 5, BEGIN]) + i32(1) + bytes([RAW]) + f32(0, 0, 100, 100) +
                bytes([63, 63, 0, 3, 1, 1]) + bytes([BEGIN]) + i32(2) + bytes([UPLOAD]) + f32(0, 0, 1, 1) +
                bytes([127, 127, 0, 31, 0, 0]) + i32(0) + i32(0) + bytes([FINISH, 0, 0]),
    # quad-buffer stereo, a capture, a restart, overdraw counting on
    "stereo": bytes([STEREO, 1, BEGIN]) + i32(1) + bytes([CAPTURE]) + i32(64) + i32(64) + bytes([1]) +
              bytes([RESTART, 1, CVAR2, 2, 1, BEGIN]) + i32(0) + bytes([FINISH, 0, 0]),
}

os.makedirs(HERE, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
