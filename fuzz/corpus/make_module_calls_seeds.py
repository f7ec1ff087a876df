#!/usr/bin/env python3
"""Writes the seed inputs of the module-call fuzz target into fuzz/corpus/module_calls: a
scratch area with a text and a vector, then calls of both modules that point into it (the
word 0xA000xxxx is scratch address xxxx), some well formed and some not."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "module_calls")


def scratch(offset):
    return 0xA0000000 | offset


def call(module, number, *args):
    words = list(args) + [0] * (9 - len(args))
    return bytes([module, number]) + b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)


def area():
    text = b"hello\n\0"
    vector = struct.pack("<3f", 1.0, 2.0, 3.0)
    data = text.ljust(64, b"\0") + vector
    return data.ljust(256, b"\0")


CGAME, UI = 0, 1
SEEDS = {
    "cgame_draw": [call(CGAME, 0, scratch(0)), call(CGAME, 40), call(CGAME, 41, scratch(0x100)),
                   call(CGAME, 44, scratch(0x200)), call(CGAME, 46, 0, 0, 0x43200000, 0x42f00000, 0, 0, 0, 0, 1)],
    "cgame_state": [call(CGAME, 51, scratch(0x10), scratch(0x14)), call(CGAME, 52, 0, scratch(0x1000)),
                    call(CGAME, 53, 0), call(CGAME, 55, 0, scratch(0x300)), call(CGAME, 50, scratch(0x4000))],
    "cgame_memory": [call(CGAME, 100, scratch(0x400), 0x41, 16), call(CGAME, 101, scratch(0x500), scratch(0), 8),
                     call(CGAME, 102, scratch(0x600), scratch(0), 100), call(CGAME, 106, 0x40000000)],
    "cgame_faults": [call(CGAME, 52, 0, 0xFFFFFFF0), call(CGAME, 0, 0xFFFFFFFC), call(CGAME, 87, 1, 3, scratch(1), 7),
                     call(CGAME, 60, 0xFFFFFFFF), call(CGAME, 27, 4, scratch(0x40), scratch(0x40), 10, 0, 5, 0)],
    "ui_menus": [call(UI, 44, scratch(0x800)), call(UI, 45, 3, scratch(0x100), 64), call(UI, 33, 65, scratch(0x10), 16),
                 call(UI, 35, 65, scratch(0)), call(UI, 34, 65, scratch(0x20), 32), call(UI, 41, 0)],
    "ui_faults": [call(UI, 45, 0xFFFFFFFF, scratch(0), 8), call(UI, 43, 0xFFFFFFF0), call(UI, 30), call(UI, 87),
                  call(UI, 23, 1, 0x7FFFFFFF, scratch(0)), call(UI, 102, scratch(0x40), scratch(0), 0xFFFFFFFF)],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, calls in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(area() + b"".join(calls))


if __name__ == "__main__":
    main()
