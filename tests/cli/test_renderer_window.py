#!/usr/bin/env python3
"""The engine's window on a private Xvfb display with Mesa's llvmpipe: a client run of the
demo game opens a custom-size window, an invalid r_mode falls back to mode 3, the start-up
names the driver, stereo without a stereo visual ends fatal, SDL's dummy video driver (no GL)
cannot start the renderer, and a dedicated server needs no display at all."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from xdisplay import OutputReader, VirtualDisplay

TAZU = os.environ["TAZU"]
GAMEDATA = os.path.join(os.environ["TAZU_BINARY_DIR"], "gamedata")


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tazu-window-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.display = VirtualDisplay()
        self.addCleanup(self.display.close)

    def args(self, *extra):
        return [TAZU, "+set", "com_standalone", "1", "+set", "fs_basepath", GAMEDATA, "+set", "fs_homepath",
                self.home, "+set", "fs_game", "kvdemo", "+set", "s_initsound", "0", "+set", "r_fullscreen",
                "0"] + list(extra)

    def env(self):
        return self.display.env(dict(os.environ, XDG_DATA_HOME=self.home))

    def start(self, *extra):
        proc = subprocess.Popen(self.args(*extra), env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self._kill, proc)
        return proc, OutputReader(proc.stderr)

    def _kill(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=60)
        proc.stderr.close()

    def stop(self, proc, reader):
        """Ends a running engine as a terminal would; returns its whole output. The engine
        takes SIGTERM once its start-up is over: its sockets open just before."""
        reader.wait_for("Opening IP socket", timeout=240)
        time.sleep(1)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=240), 0, reader.text())
        return reader.finish()

    def test_custom_mode_opens_a_window_of_that_size(self):
        proc, reader = self.start("+set", "r_mode", "-1", "+set", "r_customwidth", "322", "+set",
                                  "r_customheight", "242", "+set", "r_clear", "1")
        out = reader.wait_for("------- ui: demo menus -------", timeout=240)
        self.assertIn("...setting mode -1: 322 242\n", out)
        box = self.display.window()
        self.assertIsNotNone(box, out)
        self.assertEqual(box[2:], (322, 242))
        out = self.stop(proc, reader)
        self.assertIn("RE_Shutdown( 1 )\n", out)

    def test_invalid_mode_falls_back_to_mode_three(self):
        proc, reader = self.start("+set", "r_mode", "12")
        out = reader.wait_for("----- finished R_Init -----", timeout=240)
        self.assertIn("...setting mode 12: invalid mode\n", out)
        self.assertIn("Setting r_mode 12 failed, falling back on r_mode 3\n", out)
        self.assertIn("...setting mode 3: 640 480\n", out)
        self.assertIn("GL_RENDERER: llvmpipe", out)
        self.assertIn("...using GL_ARB_multitexture\n", out)
        self.assertEqual(self.display.window()[2:], (640, 480))
        self.stop(proc, reader)

    def test_stereo_without_a_stereo_visual_is_fatal(self):
        run = subprocess.run(self.args("+set", "r_stereoEnabled", "1", "+quit"), env=self.env(),
                             capture_output=True, text=True, timeout=240)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("GLimp_Init() - could not load OpenGL subsystem", run.stderr)

    def test_dummy_video_driver_has_no_gl(self):
        env = dict(self.env(), SDL_VIDEODRIVER="dummy")
        run = subprocess.run(self.args("+quit"), env=env, capture_output=True, text=True, timeout=240)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("GLimp_Init() - could not load OpenGL subsystem", run.stderr)

    def test_dedicated_server_needs_no_display(self):
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        env.pop("DISPLAY", None)
        run = subprocess.run([TAZU, "+set", "dedicated", "1"] + self.args("+quit")[1:], env=env,
                             capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("R_Init", run.stderr)
        self.assertNotIn("SDL_Init", run.stderr)


if __name__ == "__main__":
    unittest.main()
