#!/usr/bin/env python3
"""The renderer's image decoders against independent ones: pictures written by ImageMagick
(read back by ImageMagick), JPEG files read by djpeg (the same system library), and files
written here byte by byte (PNG of every colour type, depth, filter and interlace; 16- and
32-bit and top-down BMP; Targa runs across rows; PCX runs past the end). Broken and hostile
files are refused with their decoder's message. One rtest run decodes every file."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import image_fixtures as fx

RTEST = os.environ.get("RTEST", "rtest")
W, H = 37, 23  # rows of 111 bytes at 24 bits: padded in BMP, not a multiple of 4 anywhere


class Case:
    def __init__(self, name, expected=None, size=None, refusal=None, printed=None):
        self.name, self.expected, self.size, self.refusal, self.printed = name, expected, size, refusal, printed


class ImageDecoderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tazu-images-")
        cls.folder = os.path.join(cls.root, "base", "basekv", "img")
        cls.out = os.path.join(cls.root, "out")
        os.makedirs(cls.folder)
        os.makedirs(cls.out)
        cls.cases = []
        cls.make_targa()
        cls.make_bmp()
        cls.make_pcx()
        cls.make_jpeg()
        cls.make_png()
        args = [RTEST, "+set", "fs_basepath", os.path.join(cls.root, "base"), "+set", "fs_homepath",
                os.path.join(cls.root, "home"), "+set", "developer", "1"]
        for case in cls.cases:
            args += ["+decode", "img/" + case.name, os.path.join(cls.out, case.name + ".out")]
        run = subprocess.run(args + ["+quit"], capture_output=True, text=True, timeout=600,
                             env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        cls.returncode = run.returncode
        cls.log = run.stdout + run.stderr
        # The messages of each decode, from its "rtest: decode" line to the next.
        cls.sections = {}
        current = None
        for line in cls.log.splitlines():
            start = re.match(r"rtest: decode img/(\S+)$", line)
            if start:
                current = start.group(1)
                cls.sections[current] = []
            if current:
                cls.sections[current].append(line)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    @classmethod
    def add_file(cls, name, data, expected=None, size=None, refusal=None, printed=None):
        with open(os.path.join(cls.folder, name), "wb") as f:
            f.write(data)
        cls.cases.append(Case(name, expected, size, refusal, printed))

    @classmethod
    def add_imagemagick(cls, name, source, width, height, *options, oracle="convert", expected=None, refusal=None):
        path = os.path.join(cls.folder, name)
        fx.imagemagick_file(path, source, width, height, *options)
        os.remove(path + ".rgba")
        if refusal is None and expected is None:
            if oracle == "convert":
                expected = fx.convert_rgba(path)
            else:
                width, height, expected = fx.djpeg_rgba(path)
        cls.cases.append(Case(name, expected, (width, height), refusal))

    # Targa: ImageMagick's files lie top-down unless flipped and marked bottom-up.
    @classmethod
    def make_targa(cls):
        src = fx.source_pixels(W, H, 1)
        bottom_up = ("-flip", "-orient", "BottomLeft")
        cls.add_imagemagick("rgb.tga", src, W, H, "-alpha", "off", "-type", "TrueColor", *bottom_up)
        cls.add_imagemagick("rgba.tga", src, W, H, "-type", "TrueColorAlpha", *bottom_up)
        cls.add_imagemagick("grey.tga", src, W, H, "-type", "Grayscale", *bottom_up)
        cls.add_imagemagick("rle.tga", src, W, H, "-alpha", "off", "-type", "TrueColor", "-compress", "RLE",
                            *bottom_up)
        cls.add_imagemagick("rlea.tga", src, W, H, "-type", "TrueColorAlpha", "-compress", "RLE", *bottom_up)
        # Rows stored bottom-up but marked top-down: read bottom-up all the same, with a warning.
        cls.add_file("topdown.tga", fx.tga(W, H, src, bits=32, attributes=0x20), src, (W, H),
                     printed="WARNING: 'img/topdown.tga' TGA file header declares top-down image, ignoring")
        # Few colours and no type: ImageMagick writes a colour-mapped file.
        cls.add_imagemagick("colormapped.tga", src, W, H, "-colors", "16",
                            refusal="Only type 2 (RGB), 3 (gray), and 10 (RGB)")
        # Packets that run across rows, and a run that overfills the picture.
        w, h = 5, 3
        px = fx.source_pixels(w, h, 2)
        bottom = fx.flip_rows(px, w, h)
        same = bytes(bottom[0:4]) * (w * h)
        cls.add_file("across.tga", fx.tga(w, h, px, bits=32, image_type=10,
                                          runs=[("raw", 7, 0), ("raw", 6, 7), ("raw", 2, 13)]),
                     expected=px, size=(w, h))
        flat = fx.flip_rows(same, w, h)
        cls.add_file("overfull.tga", fx.tga(w, h, flat, bits=24, image_type=10, runs=[("run", 128, 0)]),
                     expected=bytes(b"".join(flat[i * 4:i * 4 + 3] + b"\xff" for i in range(w * h))), size=(w, h))
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 65535, 65535, 32, 0)
        cls.add_file("hugetga.tga", header, refusal="LoadTGA: img/hugetga.tga has an invalid image size")
        cls.add_file("cuttga.tga", fx.tga(w, h, px)[:-1], refusal="LoadTGA: file truncated (img/cuttga.tga)")
        cls.add_file("rletrunc.tga", fx.tga(w, h, px, bits=32, image_type=10, runs=[("raw", 7, 0)]),
                     refusal="LoadTGA: file truncated (img/rletrunc.tga)")
        cls.add_file("shorttga.tga", header[:17], refusal="LoadTGA: header too short (img/shorttga.tga)")

    @classmethod
    def make_bmp(cls):
        src = fx.source_pixels(W, H, 3)
        for name, opts in (("rgb.bmp", ("-alpha", "off", "-type", "TrueColor")),
                           ("palette.bmp", ("-alpha", "off", "-colors", "200", "-type", "Palette", "-compress", "None"))):
            p = os.path.join(cls.folder, name)
            with open(p + ".rgba", "wb") as f:
                f.write(src)
            fx.convert("-size", "%dx%d" % (W, H), "-depth", "8", "rgba:" + p + ".rgba", *opts, "BMP3:" + p)
            os.remove(p + ".rgba")
            cls.cases.append(Case(name, fx.convert_rgba(p), (W, H)))
        for bits in (16, 24, 32):
            cls.add_file("b%d.bmp" % bits, fx.bmp(W, H, src, bits), fx.bmp_expected(W, H, src, bits), (W, H))
        cls.add_file("topdown.bmp", fx.bmp(W, H, src, 24, top_down=True), fx.bmp_expected(W, H, src, 24), (W, H))
        white = bytes([255, 255, 255, 255])
        cls.add_file("7fff.bmp", fx.bmp(1, 1, white, 16), bytes([248, 248, 248, 255]), (1, 1))
        cls.add_file("bx.bmp", fx.bmp(W, H, src, 24, magic=b"BX"),
                     refusal="LoadBMP: only Windows-style BMP files supported (img/bx.bmp)")
        cls.add_file("fields.bmp", fx.bmp(W, H, src, 16, compression=3),
                     refusal="LoadBMP: only uncompressed BMP files supported (img/fields.bmp)")
        data = bytearray(fx.bmp(W, H, src, 24))
        cut = bytes(data[:-200])
        cut = cut[:2] + struct.pack("<I", len(cut)) + cut[6:]
        cls.add_file("cutbmp.bmp", cut, refusal="LoadBMP: file truncated (img/cutbmp.bmp)")
        wrong = data[:2] + struct.pack("<I", len(data) + 1) + data[6:]
        cls.add_file("size.bmp", bytes(wrong), refusal="LoadBMP: header size does not match file size (%u vs. %u)"
                     % (len(data) + 1, len(data)))
        huge = bytearray(fx.bmp(1, 1, white, 24))
        struct.pack_into("<ii", huge, 18, 65536, 65536)
        cls.add_file("hugebmp.bmp", bytes(huge), refusal="LoadBMP: img/hugebmp.bmp has an invalid image size")

    @classmethod
    def make_pcx(cls):
        w, h = 38, 23  # ImageMagick pads odd rows of PCX files to an even length
        src = fx.source_pixels(w, h, 4, alpha=False)
        p = os.path.join(cls.folder, "palette.pcx")
        fx.imagemagick_file(p, src, w, h, "-colors", "200", "-type", "Palette")
        os.remove(p + ".rgba")
        cls.cases.append(Case("palette.pcx", fx.convert_rgba(p), (w, h)))
        cls.add_imagemagick("truecolor.pcx", src, w, h, "-type", "TrueColor", refusal="Bad or unsupported pcx file")
        palette = bytes(range(256)) * 3
        entry = lambda i: bytes(palette[i * 3:i * 3 + 3]) + b"\xff"
        # A run past the picture's end fills the picture and stops there.
        indexes = [7] * 10
        encoded = bytes([192 | 63, 7])
        cls.add_file("overrun.pcx", fx.pcx(5, 2, indexes, palette, encoded=encoded), entry(7) * 10, (5, 2))
        cls.add_file("w1023.pcx", fx.pcx(1023, 1, [3] * 1023, palette), entry(3) * 1023, (1023, 1))
        cls.add_file("w1024.pcx", fx.pcx(1024, 1, [3] * 1024, palette), refusal="Bad or unsupported pcx file",
                     printed="Bad or unsupported pcx file img/w1024.pcx (1024x1@8)")
        cls.add_file("nopalette.pcx", fx.pcx(5, 2, indexes, palette, marker=11), refusal="PCX missing palette",
                     printed="PCX missing palette: img/nopalette.pcx")
        cls.add_file("cutpcx.pcx", fx.pcx(5, 2, [1, 2] * 5, palette)[:131], refusal="PCX file truncated",
                     printed="PCX file truncated: img/cutpcx.pcx")

    @classmethod
    def make_jpeg(cls):
        src = fx.source_pixels(W, H, 5, alpha=False)
        cls.add_imagemagick("base.jpg", src, W, H, "-quality", "85", oracle="djpeg")
        cls.add_imagemagick("progressive.jpg", src, W, H, "-interlace", "JPEG", oracle="djpeg")
        cls.add_imagemagick("grey.jpeg", src, W, H, "-colorspace", "Gray", oracle="djpeg")
        cls.add_imagemagick("cmyk.jpg", src, W, H, "-colorspace", "CMYK", refusal="ERROR:")
        with open(os.path.join(cls.folder, "base.jpg"), "rb") as f:
            whole = f.read()
        cut = os.path.join(cls.folder, "cut.jpg")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) * 2 // 3])
        _, _, cut_pixels = fx.djpeg_rgba(cut)
        cls.cases.append(Case("cut.jpg", cut_pixels, (W, H), printed="Premature end of JPEG file"))
        cls.add_file("notjpeg.jpg", b"hello, this is no picture", refusal="Not a JPEG file")

    @classmethod
    def make_png(cls):
        src = fx.source_pixels(W, H, 6)
        for kind in ("PNG24", "PNG32", "PNG8"):
            opts = ("-alpha", "off") if kind == "PNG24" else ()
            p = os.path.join(cls.folder, kind.lower() + ".png")
            with open(p + ".rgba", "wb") as f:
                f.write(src)
            fx.convert("-size", "%dx%d" % (W, H), "-depth", "8", "rgba:" + p + ".rgba", *opts, kind + ":" + p)
            os.remove(p + ".rgba")
            cls.cases.append(Case(kind.lower() + ".png", fx.convert_rgba(p), (W, H)))
        seed = 10
        for color_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
            for depth in depths:
                for interlace in (0, 1):
                    seed += 1
                    channels = fx.CHANNELS[color_type]
                    palette = None
                    if color_type == 3:
                        palette = [((i * 37) & 255, (i * 91) & 255, (i * 13) & 255) for i in range(1 << depth)]
                    samples = fx.random_samples(W, H, channels, depth, seed)
                    name = "t%d_d%d_i%d.png" % (color_type, depth, interlace)
                    cls.add_file(name, fx.png(W, H, samples, color_type, depth, filters=(0, 1, 2, 3, 4),
                                              interlace=interlace, palette=palette),
                                 fx.png_expected(samples, color_type, depth, palette), (W, H))
        # Transparency: a grey, a colour and a short palette table.
        grey = [[(v,) for v in row] for row in [[(x * y) % 4 for x in range(8)] for y in range(6)]]
        trns = struct.pack(">H", 2)
        cls.add_file("trns_grey.png", fx.png(8, 6, grey, 0, 2, trns=trns), fx.png_expected(grey, 0, 2, trns=trns),
                     (8, 6))
        rgb = fx.random_samples(8, 6, 3, 8, 40, limit=2)
        trns = struct.pack(">HHH", 1, 0, 1)
        cls.add_file("trns_rgb.png", fx.png(8, 6, rgb, 2, 8, trns=trns), fx.png_expected(rgb, 2, 8, trns=trns), (8, 6))
        rgb16 = fx.random_samples(8, 6, 3, 16, 41, limit=2)
        trns16 = struct.pack(">HHH", 1, 0, 1)
        cls.add_file("trns_rgb16.png", fx.png(8, 6, rgb16, 2, 16, trns=trns16),
                     fx.png_expected(rgb16, 2, 16, trns=trns16), (8, 6))
        pal = [(i, 255 - i, 3 * i & 255) for i in range(16)]
        idx = fx.random_samples(8, 6, 1, 4, 42)
        trns = bytes([0, 50, 100])
        cls.add_file("trns_palette.png", fx.png(8, 6, idx, 3, 4, palette=pal, trns=trns),
                     fx.png_expected(idx, 3, 4, palette=pal, trns=trns), (8, 6))
        samples = fx.random_samples(W, H, 4, 8, 50)
        expected = fx.png_expected(samples, 6, 8)
        cls.add_file("split.png", fx.png(W, H, samples, 6, 8, idat_pieces=5), expected, (W, H))
        cls.add_file("badcrc.png", fx.png(W, H, samples, 6, 8, good_crc=False), expected, (W, H))
        cls.add_file("interrupted.png", fx.png(W, H, samples, 6, 8, idat_pieces=3, interrupt=True), refusal="")
        # 10 MB of zeros behind a header for 16x16: refused without inflating it all.
        cls.add_file("bomb.png", fx.png(16, 16, None, 6, 8, raw=bytes(10 << 20)), refusal="")
        cls.add_file("shortpng.png", fx.png(16, 16, None, 6, 8, raw=bytes(16 * 65 - 1)), refusal="")
        cls.add_file("badfilter.png", fx.png(2, 2, None, 0, 8, raw=bytes([5, 0, 0, 0, 0, 0])), refusal="")
        cls.add_file("hugepng.png", fx.png(1, 1, [[(0,)]], 0, 8)[:16] + struct.pack(">IIBBBBB", 0, 1, 8, 0, 0, 0, 0) +
                     b"\0" * 4, refusal="", printed="^3img/hugepng.png: invalid image size")

    def test_every_file_decodes_as_the_independent_decoder_does(self):
        self.assertEqual(self.returncode, 0, self.log[-3000:])
        for case in self.cases:
            with self.subTest(case.name):
                section = "\n".join(self.sections.get(case.name, []))
                if case.printed:
                    self.assertIn(case.printed, section)
                if case.refusal is not None:
                    self.assertIn("rtest: decode img/%s: no picture" % case.name, section)
                    self.assertIn(case.refusal, section)
                    continue
                w, h = case.size
                self.assertIn("rtest: decode img/%s: %dx%d" % (case.name, w, h), section)
                with open(os.path.join(self.out, case.name + ".out"), "rb") as f:
                    got = f.read()
                self.assertEqual(len(got), len(case.expected))
                if got != case.expected:
                    first = next(i for i in range(len(got)) if got[i] != case.expected[i])
                    self.fail("%s: first difference at texel %d: %r, not %r" % (
                        case.name, first // 4, got[first // 4 * 4:first // 4 * 4 + 4],
                        case.expected[first // 4 * 4:first // 4 * 4 + 4]))


if __name__ == "__main__":
    unittest.main()
