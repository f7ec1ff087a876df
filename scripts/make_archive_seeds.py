#!/usr/bin/env python3
"""Writes the seed corpora of the archive fuzz targets: fuzz/corpus/zip (small archives
made with python's zipfile, stored, deflated, with a comment, with a prefix, streamed with
sizes after the data) and fuzz/corpus/inflate (raw DEFLATE streams of every block type).
Run from anywhere; it overwrites the seeds it owns."""
import io
import os
import zipfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
TEXT = b"".join(b"the pak member number %d reads " % (i % 37) for i in range(60))


def write(folder, name, data):
    path = os.path.join(ROOT, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def entry(name, compression):
    """A member record with a fixed date, so that the seeds do not change between runs."""
    info = zipfile.ZipInfo(name, date_time=(2008, 7, 22, 0, 0, 0))
    info.compress_type = compression
    return info


def archive(members, compression, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data in members:
            z.writestr(entry(name, compression), data)
        z.comment = comment
    return buffer.getvalue()


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek in, so it writes sizes after the data (flag bit 3)."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed(members):
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            with z.open(entry(name, zipfile.ZIP_DEFLATED), "w") as f:
                f.write(data)
    return bytes(sink.data)


def main():
    members = [("maps/Arena.bsp", TEXT), ("empty.txt", b""), ("scripts/a.shader", TEXT[:300])]
    write("zip", "stored", archive(members, zipfile.ZIP_STORED))
    write("zip", "deflated", archive(members, zipfile.ZIP_DEFLATED))
    write("zip", "comment", archive(members[:1], zipfile.ZIP_DEFLATED, b"c" * 200))
    write("zip", "prefix", b"#!/bin/sh\nexit 0\n" + archive(members[1:], zipfile.ZIP_DEFLATED))
    write("zip", "streamed", streamed(members[:2]))
    for level, strategy, name in [(0, zlib.Z_DEFAULT_STRATEGY, "stored"), (6, zlib.Z_FIXED, "fixed"),
                                  (9, zlib.Z_DEFAULT_STRATEGY, "dynamic"), (6, zlib.Z_RLE, "rle"),
                                  (1, zlib.Z_HUFFMAN_ONLY, "huffman")]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        write("inflate", name, c.compress(TEXT) + c.flush())


if __name__ == "__main__":
    main()
