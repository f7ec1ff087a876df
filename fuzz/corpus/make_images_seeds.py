#!/usr/bin/env python3
"""Seeds of fuzz_images and fuzz_skin: small pictures written by ImageMagick (a Targa, a
run-length Targa, a baseline and a progressive JPEG, a palette and an interlaced PNG, a PCX, an
8-bit BMP), each behind the byte that picks its decoder, and two skin files."""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TGA, JPG, PNG, PCX, BMP = range(5)


def imagemagick():
    for path in ("/usr/bin/convert-im6.q16", "/usr/bin/convert-im6"):
        if os.path.exists(path):
            return path
    return "convert"


pictures = {
    "rgb.tga": (TGA, ["-size", "7x5", "gradient:red-blue", "-type", "TrueColor"]),
    "rle.tga": (TGA, ["-size", "9x4", "xc:green", "-type", "TrueColorAlpha", "-compress", "RLE"]),
    "base.jpg": (JPG, ["-size", "16x9", "gradient:white-black", "-quality", "80"]),
    "progressive.jpg": (JPG, ["-size", "9x9", "plasma:fractal", "-seed", "1", "-interlace", "JPEG"]),
    "palette.png": (PNG, ["-size", "6x6", "gradient:red-yellow", "PNG8:"]),
    "interlaced.png": (PNG, ["-size", "11x7", "gradient:blue-white", "-interlace", "PNG", "PNG32:"]),
    "palette.pcx": (PCX, ["-size", "8x4", "gradient:red-green", "-type", "Palette"]),
    "palette.bmp": (BMP, ["-size", "8x8", "gradient:red-green", "-colors", "20", "-type", "Palette", "BMP3:"]),
}

skins = {
    "heads.skin": b"tag_head,\nHead,models/h/head.tga\n// note\nupper_body , \"models/h/upper body\"\n",
    "open.skin": b"/* never closed\nlegs,x\n",
}

os.makedirs(os.path.join(HERE, "images"), exist_ok=True)
os.makedirs(os.path.join(HERE, "skin"), exist_ok=True)
with tempfile.TemporaryDirectory() as tmp:
    for name, (decoder, args) in pictures.items():
        out = os.path.join(tmp, name)
        target = args[-1] + out if args[-1].endswith(":") else out
        command = [imagemagick()] + (args[:-1] if args[-1].endswith(":") else args) + [target]
        subprocess.run(command, check=True)
        with open(out, "rb") as f:
            data = f.read()
        with open(os.path.join(HERE, "images", name), "wb") as f:
            f.write(bytes([decoder]) + data)
for name, text in skins.items():
    with open(os.path.join(HERE, "skin", name), "wb") as f:
        f.write(text)
