#!/usr/bin/env python3
"""Font files for the font tests, packed with struct from the file's layout:
`fontmaker.py OUT [EXTRA]` writes 256 glyph records (glyph g: metrics g*10+0..6, texture
values g+0.25, g+0.5, g+0.75, g+1, handle word 7000+g, shader name "fonts/glyph_g"; glyph 7's
name fills its 32 bytes without an end), scale 0.5 and the name "wrong name", then EXTRA
zero bytes (to make a file of the wrong size)."""
import struct
import sys

out = bytearray()
for g in range(256):
    name = b"x" * 32 if g == 7 else ("fonts/glyph_%d" % g).encode()
    out += struct.pack("<7i4fi32s", *[g * 10 + m for m in range(7)], g + 0.25, g + 0.5, g + 0.75, g + 1.0,
                       7000 + g, name)
out += struct.pack("<f64s", 0.5, b"wrong name")
assert len(out) == 20548
out += bytes(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
open(sys.argv[1], "wb").write(out)
