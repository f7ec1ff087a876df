#!/usr/bin/env python3
"""Writes the seed inputs of the server's fuzz targets into fuzz/corpus/<target>: ban files,
system-call sequences of a game module, and link sequences of entities."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

ENTITY = 516  # bytes of the entity head
CONTENT = 4096


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ban_files():
    write("ban_file", "mixed", b"0 10.0.0.0 8\n1 10.1.2.3 32\n0 ::1 128\n1 fe80::1 10\n")
    write("ban_file", "clamped", b"0 192.168.1.5 40\n0 10.0.0.1 -1\n0 1.2.3.4 0\n")
    write("ban_file", "unparsed", b"0 999.1.1.1 8\n0 not-an-address 3\n1 10.0.0.1 16\n")
    write("ban_file", "no_final_newline", b"0 10.0.0.0 8\n1 10.9.9.9 32")
    write("ban_file", "short", b"0 \n")


def word_scratch(offset):
    return (offset << 2) | 1  # an aligned address offset bytes into the scratch area


def word_small(n):
    return ((n + 8) << 2) | 0


def record(number, *args):
    words = list(args) + [0] * (9 - len(args))
    return struct.pack("<H", number + 20) + struct.pack("<9I", *words)


def entity(number, position, half, contents):
    head = bytearray(ENTITY)
    struct.pack_into("<i", head, 0, number)
    struct.pack_into("<3f", head, 436, -half, -half, -half)
    struct.pack_into("<3f", head, 448, half, half, half)
    struct.pack_into("<i", head, 460, contents)
    struct.pack_into("<3f", head, 488, *position)
    return bytes(head)


def game_syscalls():
    content = bytearray(CONTENT)
    content[0:ENTITY] = entity(0, (0, 0, 40), 8, 1)
    content[ENTITY:2 * ENTITY] = entity(1, (10, 0, 40), 4, 0x2000000)
    vectors = 3 * ENTITY
    struct.pack_into("<6f", content, vectors, 0, -60, 40, 0, 60, 40)
    text = 3 * ENTITY + 64
    content[text:text + 12] = b"*1\0name\0\0\0\0"
    calls = (record(30, word_scratch(0)) + record(30, word_scratch(ENTITY)) +
             record(24, word_scratch(3000), word_scratch(vectors), 0, 0, word_scratch(vectors + 12), word_small(0),
                    word_small(-1)) +
             record(32, word_scratch(vectors), word_scratch(vectors + 12), word_scratch(3200), word_small(8)) +
             record(23, word_scratch(ENTITY), word_scratch(text)) +
             record(31, word_scratch(0)) + record(18, word_small(5), word_scratch(text)) +
             record(17, word_small(-1), word_scratch(text)) + record(16, word_small(1), word_scratch(text)) +
             record(102, word_scratch(3300), word_scratch(text), word_small(8)))
    write("game_syscalls", "links_and_traces", bytes(content) + calls)
    write("game_syscalls", "short", bytes(content[:64]))


def sv_link():
    def box(half, x, y, z):
        out = b""
        for k, pos in enumerate((x, y, z)):
            out += struct.pack("<I", (-half * 4 + 1024) % 2048) + struct.pack("<I", (half * 4 + 1024) % 2048)
            out += struct.pack("<I", (pos * 4 + 1024) % 2048) + b"\0"
        return out + b"\1\1\0"
    ops = b""
    for i in range(8):
        ops += bytes([i]) + box(8, 16 * i - 100, 0, 20)
    ops += bytes([0xC0]) + struct.pack("<6I", 0, 0, 0, 2047, 2047, 2047)
    ops += bytes([0x83, 0x85]) + bytes([0xC1]) + struct.pack("<6I", 600, 900, 1000, 1500, 1100, 1200)
    write("sv_link", "links", ops)


if __name__ == "__main__":
    ban_files()
    game_syscalls()
    sv_link()
