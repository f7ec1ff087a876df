#!/usr/bin/env python3
"""Makes the console's character set: a 256x256 picture of 16 x 16 cells, the glyph of
character c (32..126) white on transparent in cell (c % 16, c // 16), drawn with ImageMagick
in a monospaced font. Writes a 32-bit TGA.

    make_charset.py OUT.tga [FONT]
"""
import subprocess
import sys

CELL = 16


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    font = sys.argv[2] if len(sys.argv) > 2 else "DejaVu-Sans-Mono"
    command = ["convert", "-size", "256x256", "xc:none", "-font", font, "-pointsize", "14",
               "-fill", "white", "-gravity", "NorthWest"]
    for c in range(33, 127):
        text = chr(c)
        # annotate reads % and \ as escapes
        if text == "%":
            text = "%%"
        elif text == "\\":
            text = "\\\\"
        x = (c % 16) * CELL + 3
        y = (c // 16) * CELL - 1
        command += ["-annotate", "+%d+%d" % (x, y), text]
    command += ["-depth", "8", "-type", "TrueColorAlpha", "TGA:" + out]
    subprocess.run(command, check=True)


if __name__ == "__main__":
    main()
