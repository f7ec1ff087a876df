"""Helpers for tests that open windows: a private Xvfb display (its number chosen by the
server itself, so parallel tests never collide), the environment for GL under it (Mesa's
llvmpipe, SDL audio off), looking at the screen with xwd and ImageMagick."""
import os
import re
import select
import subprocess
import threading
import time

CLI_DIR = os.path.dirname(os.path.abspath(__file__))


def imagemagick(tool):
    """ImageMagick's own program by the package's path: another `convert` may come first on
    PATH and change what it reads."""
    for path in ("/usr/bin/%s-im6.q16" % tool, "/usr/bin/%s-im6" % tool):
        if os.path.exists(path):
            return path
    return tool


class VirtualDisplay:
    def __init__(self, width=1024, height=768, timeout=60):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + timeout
        while not number.endswith(b"\n"):
            left = deadline - time.time()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                self.close()
                raise AssertionError("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                self.close()
                raise AssertionError("Xvfb ended at start")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def env(self, base=None):
        """The environment of a program that draws on this display."""
        env = dict(os.environ if base is None else base)
        # The software rasterizer draws on the program's own thread and the shader disk cache
        # is off, so the driver starts no threads: the leak check at exit stops every thread,
        # and driver threads winding down then crashed its tracer now and then under load.
        # The pictures are the same either way. The leak check leaves thread-local storage
        # out: after the renderer's shutdown has unloaded the GL driver, the check met the
        # driver's dynamic thread-local block (freed with it) and crashed reading it. The
        # engine keeps no allocation reachable only from thread-local storage.
        env.update(DISPLAY=self.name, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe", LP_NUM_THREADS="0",
                   MESA_SHADER_CACHE_DISABLE="true", MESA_GLSL_CACHE_DISABLE="true",
                   SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                   LSAN_OPTIONS="use_tls=0:suppressions=" + os.path.join(CLI_DIR, "lsan_x11.supp"))
        env.pop("XAUTHORITY", None)
        return env

    def window(self, title="tazuforge"):
        """(x, y, width, height) of the window with that title, or None."""
        run = subprocess.run(["xwininfo", "-display", self.name, "-name", title],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            return None
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            m = re.search(r"%s:\s+(-?\d+)" % re.escape(key), run.stdout)
            values[key] = int(m.group(1))
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def pixels(self, box, scratch):
        """The RGB bytes of a box (x, y, width, height) of the screen, from xwd -root."""
        shot = os.path.join(scratch, "root.xwd")
        subprocess.run(["xwd", "-display", self.name, "-root", "-silent", "-out", shot], check=True, timeout=60)
        x, y, w, h = box
        run = subprocess.run([imagemagick("convert"), "xwd:" + shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                              "+repage", "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=60)
        assert len(run.stdout) == w * h * 3, (len(run.stdout), box)
        return run.stdout


def pixel(rgb, width, x, y):
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


class OutputReader:
    """Collects a process's output lines on a thread; wait_for returns once a line holds text."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.done = False
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def text(self):
        with self.cond:
            return "".join(self.lines)

    def wait_for(self, text, timeout=120, count=1):
        """Waits until `count` lines hold text; returns everything read."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                if sum(text in line for line in self.lines) >= count:
                    return "".join(self.lines)
                left = deadline - time.time()
                if self.done or left <= 0:
                    raise AssertionError("never saw %r in:\n%s" % (text, "".join(self.lines)))
                self.cond.wait(left)

    def finish(self, timeout=120):
        self.thread.join(timeout)
        return self.text()
