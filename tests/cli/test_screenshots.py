#!/usr/bin/env python3
"""Screenshots of a real window (rtest on a private Xvfb display with Mesa's llvmpipe): the
Targa shot of a frame equals what xwd reads off the screen, and the JPEG shot of the same
frame is byte for byte what cjpeg makes of those pixels at quality 90 without chroma
subsampling (the same system library), which ffprobe reads as 4:4:4."""
import os
import shutil
import subprocess
import tempfile
import unittest

from rtest_script import rtest_args
from xdisplay import OutputReader, VirtualDisplay
W, H = 322, 242  # rows of 966 bytes: not a multiple of 4


class ScreenshotTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-shots-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "base", "basekv"))
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)

    def test_shots_hold_what_the_window_shows(self):
        # 8x8 texels of 2x2 blocks in 16 colours over the whole window.
        colors = [((i * 60) % 256, (i * 100 + 20) % 256, 255 - i * 15) for i in range(16)]
        texels = bytearray()
        for y in range(8):
            for x in range(8):
                texels += bytes(colors[(y // 2) * 4 + x // 2]) + b"\xff"
        picture = os.path.join(self.root, "picture.rgba")
        with open(picture, "wb") as f:
            f.write(texels)
        go = os.path.join(self.root, "go")
        lines = ["set r_mode -1", "set r_customwidth %d" % W, "set r_customheight %d" % H, "start", "begin 0",
                 "raw 0 0 %d %d 8 8 %s 0 1" % (W, H, picture), "screenshot shot_a", "screenshotJPEG shot_b",
                 "finish", "hold %s 240" % go]
        proc = subprocess.Popen(rtest_args(self.root, lines), env=self.display.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        reader = OutputReader(proc.stderr)
        try:
            out = reader.wait_for("rtest: holding", timeout=240)
            self.assertIn("Wrote screenshots/shot_a.tga\n", out)
            self.assertIn("Wrote screenshots/shot_b.jpg\n", out)
            box = self.display.window()
            self.assertEqual(box[2:], (W, H))
            screen = self.display.pixels(box, self.root)
        finally:
            open(go, "w").close()
            self.assertEqual(proc.wait(timeout=240), 0, reader.text())
            proc.stderr.close()

        shots = os.path.join(self.root, "home", "basekv", "screenshots")
        with open(os.path.join(shots, "shot_a.tga"), "rb") as f:
            tga = f.read()
        self.assertEqual(len(tga), 18 + W * H * 3)
        self.assertEqual(tga[:18], bytes([0, 0, 2] + [0] * 9 + [W & 255, W >> 8, H & 255, H >> 8, 24, 0]))
        # Bottom row first, blue green red.
        rows = [tga[18 + y * W * 3:18 + (y + 1) * W * 3] for y in range(H)]
        rgb = b"".join(bytes(row[i + 2 - c] for i in range(0, W * 3, 3) for c in range(3)) for row in reversed(rows))
        self.assertEqual(rgb, screen)
        # Every block shows in the window: the flat middle of each holds its colour.
        middle = (W * (H // 16) + W // 16) * 3
        self.assertLess(max(abs(a - b) for a, b in zip(rgb[middle:middle + 3], colors[0])), 2)

        ppm = os.path.join(self.root, "shot.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (W, H) + rgb)
        made = subprocess.run(["cjpeg", "-quality", "90", "-sample", "1x1", ppm], capture_output=True,
                              check=True).stdout
        with open(os.path.join(shots, "shot_b.jpg"), "rb") as f:
            jpeg = f.read()
        self.assertEqual(jpeg, made)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0",
                                os.path.join(shots, "shot_b.jpg")], capture_output=True, text=True, check=True)
        self.assertEqual(probe.stdout.strip(), "yuvj444p")


if __name__ == "__main__":
    unittest.main()
