"""A running dedicated server on the demo game for network tests: started with a scratch home
folder and ports the system picks, its standard error read as it comes, and stopped with a
hard timeout."""
import os
import queue
import re
import shutil
import subprocess
import threading
import time

from demo_server import GAME, GAMEDATA, TAZU, DemoServer


class LiveServer:
    def __init__(self, *extra, dedicated=1, level="arena1", gamedata=None, env=None, start=True):
        self.demo = DemoServer()
        self.home = self.demo.home
        self.gamedata = gamedata or GAMEDATA
        self.extra = list(extra)
        self.dedicated = dedicated
        self.level = level
        self.lines = []
        self.queue = queue.Queue()
        self.proc = None
        self.env = env
        if start:
            self.start()

    def args(self):
        return ["+set", "dedicated", str(self.dedicated), "+set", "com_standalone", "1",
                "+set", "fs_basepath", self.gamedata, "+set", "fs_homepath", self.home, "+set", "fs_game", GAME,
                "+set", "logfile", "2", "+set", "net_port", "-1", "+set", "net_port6", "-1"] + self.extra + \
               ["+map", self.level, "+net_port", "+net_port6"]

    def start(self):
        env = self.demo.env()
        if self.env:
            env.update(self.env)
        self.proc = subprocess.Popen([TAZU] + self.args(), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                     errors="replace")
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.port = int(self.wait_for(r'"net_port" is:"(\d+)')[1])
        self.port6 = int(self.wait_for(r'"net_port6" is:"(\d+)')[1])

    def _pump(self):
        for line in self.proc.stderr:
            self.lines.append(line)
            self.queue.put(line)

    def output(self):
        return "".join(self.lines)

    def wait_for(self, pattern, timeout=60, since=0):
        """The first match of a regular expression in a line printed from line `since` on."""
        deadline = time.time() + timeout
        seen = since
        while time.time() < deadline:
            while seen < len(self.lines):
                match = re.search(pattern, self.lines[seen])
                seen += 1
                if match:
                    return match
            time.sleep(0.01)
            if self.proc.poll() is not None and seen >= len(self.lines):
                time.sleep(0.2)
                if seen >= len(self.lines):
                    break
        raise AssertionError("never printed %r; output:\n%s" % (pattern, self.output()[-6000:]))

    def wait_for_text(self, text, timeout=60):
        """The whole output once it holds text (which may span lines). What the server printed
        just before a reply the test already has can still be on its way through the reading
        thread, so a test that needs a printed text waits for it here."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            output = self.output()
            if text in output:
                return output
            if self.proc.poll() is not None and not self.pump.is_alive() and text not in self.output():
                break
            time.sleep(0.01)
        raise AssertionError("never printed %r; output:\n%s" % (text, self.output()[-6000:]))

    def mark(self):
        return len(self.lines)

    def address(self, family="v4"):
        return ("127.0.0.1", self.port) if family == "v4" else ("::1", self.port6)

    def stop(self, timeout=60):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.pump.join(timeout=5)
            self.proc.stderr.close()
        return self.proc.returncode if self.proc else None

    def close(self):
        self.stop()
        self.demo.close()

    def path(self, *parts):
        return os.path.join(self.home, GAME, *parts)


def copy_gamedata(target):
    """A copy of the demo game folder that a test may add paks to; returns its base path."""
    shutil.copytree(GAMEDATA, target, symlinks=True)
    return target


LEVEL_SOURCE = os.path.join(os.environ.get("TAZU_SOURCE_DIR", "."), "tools", "bspgen", "levels", "arena1.txt")
BSPGEN = os.path.join(os.environ.get("TAZU_BINARY_DIR", "."), "bspgen")


def gamedata_with_level_changed(folder, old, new):
    """A copy of the demo game folder under `folder` whose arena1 is built by the level writer
    from the demo level's source with the text `old` (which must be there once) replaced by
    `new`. Returns the copy's base path."""
    base = copy_gamedata(os.path.join(folder, "gamedata"))
    with open(LEVEL_SOURCE) as f:
        text = f.read()
    if text.count(old) != 1:
        raise AssertionError("%s: no longer holds %r once" % (LEVEL_SOURCE, old))
    description = os.path.join(folder, "arena1.txt")
    with open(description, "w") as f:
        f.write(text.replace(old, new))
    subprocess.run([BSPGEN, description, os.path.join(base, GAME, "maps", "arena1.bsp")], check=True,
                   capture_output=True)
    return base
