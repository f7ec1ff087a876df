#!/usr/bin/env python3
"""Writes the seed corpora of the command-buffer and journal fuzz targets
(fuzz/corpus/cbuf/ and fuzz/corpus/journal/)."""

import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")

CBUF_SEEDS = {
    "script.cfg": b'// settings\nseta name "player one"\nline a;line "b;c" // comment\nbind x "say hi; line"\n',
    "quotes_and_comments": b'line "open quote;line /* in */ x\r\nline a/*b*/c "d"e\n',
    "long_line": b"say " + b"x" * 1100 + b"line tail\nline after\n",
    "many_tokens": b"line " + b"t " * 1100 + b"\n",
    "zero_split": b"line first\0line inserted\0line last\n",
}


def journal_record(time, kind, value=0, value2=0, payload=b""):
    return struct.pack("<6i", time, kind, value, value2, len(payload), 1 if payload else 0) + payload


ADDRESS = struct.pack("<i4s16sH2x", 4, bytes([127, 0, 0, 1]), bytes(16), 0x6d38)

JOURNAL_SEEDS = {
    "all_types": b"".join([
        journal_record(1, 0),
        journal_record(2, 1, 13, 1),
        journal_record(3, 2, ord("a")),
        journal_record(4, 3, -5, 7),
        journal_record(5, 4, 1, -200),
        journal_record(6, 5, payload=b"line typed\0"),
        journal_record(7, 6, payload=ADDRESS + b"\xff\xff\xff\xffgetstatus"),
        journal_record(8, 6, payload=ADDRESS),
        journal_record(9, 0),
    ]),
    "console_without_terminator": journal_record(1, 5, payload=b"no terminator"),
    "big_packet": journal_record(1, 6, payload=ADDRESS + bytes(16384)),
}


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write(os.path.join(ROOT, "cbuf"), CBUF_SEEDS)
write(os.path.join(ROOT, "journal"), JOURNAL_SEEDS)
