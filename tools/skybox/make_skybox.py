#!/usr/bin/env python3
"""Makes the six pictures of a sky's far box, each one flat colour, drawn with ImageMagick:
OUT_DIR/NAME_rt.tga (seen along +x), _bk (+y), _lf (-x), _ft (-y), _up (+z) and _dn (-z),
8x8 pixels, 24-bit TGA. The sides are shades of a daylight blue, lighter towards the top, so
that a picture drawn on the wrong side shows.

    make_skybox.py OUT_DIR NAME
"""
import os
import subprocess
import sys

FACES = {"rt": (112, 160, 224), "bk": (104, 152, 216), "lf": (96, 144, 208), "ft": (120, 168, 232),
         "up": (144, 192, 248), "dn": (72, 88, 104)}


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    out_dir, name = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for face, rgb in FACES.items():
        out = os.path.join(out_dir, "%s_%s.tga" % (name, face))
        subprocess.run(["convert", "-size", "8x8", "xc:rgb(%d,%d,%d)" % rgb, "-depth", "8", "-type", "TrueColor",
                        "TGA:" + out], check=True)


if __name__ == "__main__":
    main()
