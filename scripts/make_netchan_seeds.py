#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_netchan: series of received datagrams, each record a
control byte (bit 0: 0 for the server's end, 1 for the client's; bits 1-2: which receive
buffer), a 16-bit little-endian length and the datagram."""
import os
import struct

FRAGMENT = 1300
FRAGMENT_BIT = 0x80000000
HERE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fuzz", "corpus", "netchan")


def record(datagram, client_end=False, buffer=0):
    return bytes([(1 if client_end else 0) | buffer << 1]) + struct.pack("<H", len(datagram)) + datagram


def head(sequence, to_server):
    # Datagrams to the server's end carry the client's yport behind the sequence.
    return struct.pack("<I", sequence) + (struct.pack("<H", 0x1234) if to_server else b"")


def message(length, seed):
    return bytes((i * 7 + seed) & 255 for i in range(length))


def fragments(sequence, data, to_server):
    out, offset = [], 0
    while True:
        piece = data[offset:offset + FRAGMENT]
        out.append(head(sequence | FRAGMENT_BIT, to_server) + struct.pack("<hh", offset, len(piece)) + piece)
        offset += len(piece)
        if len(piece) != FRAGMENT:
            return out


def seeds():
    yield "plain", b"".join(record(head(s, True) + b"payload") for s in (1, 2, 2, 5, 3))
    yield "client_plain", b"".join(record(head(s, False) + b"x" * s, client_end=True) for s in (1, 2, 3))
    yield "fragments_2600", b"".join(record(d) for d in fragments(1, message(2600, 1), True))
    yield "fragments_longest", b"".join(record(d, buffer=0) for d in fragments(1, message(16384, 2), True))
    yield "fragments_small_buffer", b"".join(record(d, buffer=1) for d in fragments(1, message(16384, 3), True))
    pieces = fragments(2, message(3000, 4), False)
    yield "fragments_reordered", b"".join(record(d, client_end=True) for d in [pieces[1], pieces[0], pieces[0]] + pieces)


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
