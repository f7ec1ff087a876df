#!/usr/bin/env python3
"""Writes RIFF WAVE files chunk by chunk, including the malformed ones that sox never makes.

    wavmaker.py OUT [--riff-length N] [--truncate N] CHUNK...

CHUNK is one of
    fmt:CHANNELS:RATE:BITS[:EXTRA[:TAG]]   a "fmt " chunk of 16 + EXTRA bytes (format TAG, 1 default)
    data:seq:FRAMES                          PCM counting up in a fixed pattern, in the last fmt's format
    data:tone:FREQ:AMPLITUDE:FRAMES          a sine tone (every channel the same)
    data:hex:BYTES                           the bytes given
    chunk:TAG:BYTES                          any chunk, BYTES filler bytes of 0x55
    length:N                                 the next chunk declares length N (any 32-bit value)
                                             instead of its real one
    nopad                                    the next odd-length chunk gets no pad byte

Prints {"data_offset": ..., "data_length": ...} for the last data chunk, so that tests can
compare what the engine reads with the file's own bytes.
"""
import json
import math
import struct
import sys


def seq_pcm(channels, bits, frames):
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            if bits <= 8:
                out.append((i * 7 + c * 50 + 3) % 256)
            else:
                v = (i * 1237 + c * 9001) % 65536 - 32768
                out += struct.pack("<h", v)
    return bytes(out)


def tone_pcm(channels, rate, bits, freq, amplitude, frames):
    out = bytearray()
    for i in range(frames):
        s = amplitude * math.sin(2 * math.pi * freq * i / rate)
        for _ in range(channels):
            if bits <= 8:
                out.append(max(0, min(255, int(round(128 + s / 256)))))
            else:
                out += struct.pack("<h", max(-32768, min(32767, int(round(s)))))
    return bytes(out)


def main(argv):
    out_path = argv[1]
    riff_length = None
    truncate = None
    body = bytearray()
    fmt = (1, 22050, 16)
    declared = None
    pad = True
    data_offset = data_length = None
    args = argv[2:]
    i = 0
    while i < len(args):
        a = args[i]
        i += 1
        if a == "--riff-length":
            riff_length = int(args[i], 0)
            i += 1
            continue
        if a == "--truncate":
            truncate = int(args[i], 0)
            i += 1
            continue
        parts = a.split(":")
        kind = parts[0]
        if kind == "length":
            declared = int(parts[1], 0)
            continue
        if kind == "nopad":
            pad = False
            continue
        if kind == "fmt":
            channels, rate, bits = int(parts[1]), int(parts[2]), int(parts[3])
            extra = int(parts[4]) if len(parts) > 4 else 0
            tag = int(parts[5], 0) if len(parts) > 5 else 1
            fmt = (channels, rate, bits)
            block = channels * max(1, bits // 8)
            payload = struct.pack("<HHIIHH", tag, channels & 0xFFFF, rate & 0xFFFFFFFF,
                                  (rate * block) & 0xFFFFFFFF, block & 0xFFFF, bits & 0xFFFF)
            payload += bytes(extra)
            name = b"fmt "
        elif kind == "data":
            channels, rate, bits = fmt
            if parts[1] == "seq":
                payload = seq_pcm(channels, bits, int(parts[2]))
            elif parts[1] == "tone":
                payload = tone_pcm(channels, rate, bits, float(parts[2]), float(parts[3]), int(parts[4]))
            elif parts[1] == "hex":
                payload = bytes.fromhex(parts[2])
            else:
                raise SystemExit("unknown data kind " + parts[1])
            name = b"data"
        elif kind == "chunk":
            name = parts[1].encode().ljust(4)[:4]
            payload = b"\x55" * int(parts[2])
        else:
            raise SystemExit("unknown chunk " + a)
        length = len(payload) if declared is None else declared
        body += name + struct.pack("<I", length & 0xFFFFFFFF)
        if name == b"data":
            data_offset = 12 + len(body)
            data_length = len(payload)
        body += payload
        if len(payload) % 2 and pad:
            body += b"\x00"
        declared = None
        pad = True
    whole = b"RIFF" + struct.pack("<I", (riff_length if riff_length is not None else 4 + len(body)) & 0xFFFFFFFF)
    whole += b"WAVE" + bytes(body)
    if truncate is not None:
        whole = whole[:truncate]
    with open(out_path, "wb") as f:
        f.write(whole)
    print(json.dumps({"data_offset": data_offset, "data_length": data_length}))


if __name__ == "__main__":
    main(sys.argv)
