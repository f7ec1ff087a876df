#!/usr/bin/env python3
"""What the renderer really draws, through the rtest harness on a private Xvfb display with
Mesa's llvmpipe: the clear colour of r_clear in a custom-size window, a raw picture stretched
over a rectangle, and a restart that reopens the window at its new size. The screen is read
back with xwd and ImageMagick."""
import os
import shutil
import subprocess
import tempfile
import unittest

from rtest_script import rtest_args
from xdisplay import OutputReader, VirtualDisplay, pixel


class RtestCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-rtest-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "base", "basekv"))
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)

    def start(self, *lines):
        proc = subprocess.Popen(rtest_args(self.root, lines), env=self.display.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(self._stop, proc)
        return proc, OutputReader(proc.stderr)

    def _stop(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=60)
        proc.stderr.close()

    def release(self, name):
        open(os.path.join(self.root, name), "w").close()

    def hold(self, name):
        return "hold %s 240" % os.path.join(self.root, name)

    def finish(self, proc, reader):
        self.assertEqual(proc.wait(timeout=240), 0, reader.text())
        return reader.finish()

    def assertColor(self, rgb, width, x, y, expected, tolerance=1):
        got = pixel(rgb, width, x, y)
        for c in range(3):
            self.assertLessEqual(abs(got[c] - expected[c]), tolerance, "(%d, %d): %r, not %r" % (x, y, got, expected))

    def test_clear_colour_fills_a_custom_window(self):
        # 322 wide: rows of the window are not a multiple of 4 bytes.
        proc, reader = self.start("set r_mode -1", "set r_customwidth 322", "set r_customheight 201",
                                  "set r_clear 1", "start", "frame", "frame", self.hold("go"))
        reader.wait_for("rtest: holding", timeout=240)
        box = self.display.window()
        self.assertIsNotNone(box)
        self.assertEqual(box[2:], (322, 201))
        rgb = self.display.pixels(box, self.root)
        for x, y in ((0, 0), (321, 0), (0, 200), (321, 200), (161, 100)):
            self.assertColor(rgb, 322, x, y, (255, 0, 128))
        self.release("go")
        out = self.finish(proc, reader)
        self.assertIn("...setting mode -1: 322 201\n", out)
        self.assertIn("MODE: -1, 322 x 201 windowed hz:N/A\n", out)
        self.assertIn("GL_RENDERER: llvmpipe", out)

    def test_raw_picture_is_stretched_over_its_rectangle(self):
        # An 8x8 picture of 2x2-texel blocks in 16 colours over 128x128 pixels. The picture's
        # texel centres reach the rectangle's edges, so a texel centre lands every 128/7
        # pixels; between the two centres of one block the filtered colour is the block's.
        colors = [((i * 60) % 256, (i * 100 + 20) % 256, 255 - i * 15) for i in range(16)]
        texels = []
        for y in range(8):
            for x in range(8):
                c = colors[(y // 2) * 4 + x // 2]
                texels += [c[0], c[1], c[2], 255]
        picture = os.path.join(self.root, "picture.rgba")
        with open(picture, "wb") as f:
            f.write(bytes(texels))
        proc, reader = self.start("set r_mode 0", "start", "begin 0",
                                  "raw 64 32 128 128 8 8 %s 5 1" % picture, "finish", self.hold("go"))
        reader.wait_for("rtest: holding", timeout=240)
        box = self.display.window()
        self.assertEqual(box[2:], (320, 240))
        rgb = self.display.pixels(box, self.root)

        def inside(block):
            return round((2 * block + 0.5) * 128 / 7 - 0.5)
        for row in range(4):
            for column in range(4):
                self.assertColor(rgb, 320, 64 + inside(column), 32 + inside(row), colors[row * 4 + column])
        # Outside the rectangle the frame was never drawn to.
        self.assertEqual(pixel(rgb, 320, 10, 200), (0, 0, 0))
        self.release("go")
        self.finish(proc, reader)

    def test_restart_reopens_the_window_at_its_new_size(self):
        proc, reader = self.start("set r_mode -1", "set r_customwidth 200", "set r_customheight 150", "start",
                                  "frame", self.hold("first"), "set r_customwidth 300", "restart", "frame",
                                  self.hold("second"))
        reader.wait_for("rtest: holding", timeout=240)
        self.assertEqual(self.display.window()[2:], (200, 150))
        self.release("first")
        out = reader.wait_for("rtest: holding", timeout=240, count=2)
        self.assertIn("RE_Shutdown( 1 )\n", out)
        self.assertIn("...setting mode -1: 300 150\n", out)
        self.assertIn("rtest: window 300x150\n", out)
        self.assertEqual(self.display.window()[2:], (300, 150))
        self.release("second")
        self.finish(proc, reader)

    def test_stereo_without_a_stereo_visual_ends_fatal(self):
        proc, reader = self.start("set r_stereoEnabled 1", "start")
        self.assertNotEqual(proc.wait(timeout=240), 0)
        out = reader.finish()
        self.assertIn("GLimp_Init() - could not load OpenGL subsystem", out)
        # Mode 3 is the fall-back itself: no second try.
        self.assertEqual(out.count("Couldn't get a visual\n"), 1, out)
        self.assertNotIn("falling back", out)


if __name__ == "__main__":
    unittest.main()
