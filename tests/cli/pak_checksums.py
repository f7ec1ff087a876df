#!/usr/bin/env python3
"""Independent pak checksums: python's zlib.crc32 of every non-empty member's bytes, in
directory order, as little-endian words, hashed with openssl's MD4 and folded by XOR of the
digest's four little-endian words into a signed 32-bit number.

Usage: pak_checksums.py ARCHIVE [FEED]  ->  prints "checksum pureChecksum"
"""
import struct
import subprocess
import sys
import zipfile
import zlib


def md4_fold(data):
    digest = subprocess.run(
        ["openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default", "-binary"],
        input=data, capture_output=True, check=True).stdout
    a, b, c, d = struct.unpack("<4I", digest)
    value = a ^ b ^ c ^ d
    return value - (1 << 32) if value >= 1 << 31 else value


def pak_checksums(path, feed=0):
    with zipfile.ZipFile(path) as archive:
        words = [zlib.crc32(archive.read(info)) for info in archive.infolist() if info.file_size > 0]
    plain = b"".join(struct.pack("<I", w) for w in words)
    return md4_fold(plain), md4_fold(struct.pack("<i", feed) + plain)


if __name__ == "__main__":
    feed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    print(*pak_checksums(sys.argv[1], feed))
