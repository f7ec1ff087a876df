"""Helpers for command-line tests: a throwaway game layout, runs of the real executable, and
the scripts' main."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TAZU = os.environ.get("TAZU", "tazu")
GAME = "kvtest"

# The exit status that ctest reports as "skipped" (the tests' SKIP_RETURN_CODE).
SKIP_STATUS = 77
# Skips that are no sign of anything missing: a test that runs only in the namespace that
# another test of the same file makes skips itself outside it.
ONLY_INSIDE = "runs only inside "


def main():
    """unittest.main for the test scripts: a run where nothing failed but tests were skipped
    for want of something (root, a tool, a kernel feature) exits with SKIP_STATUS, so that
    ctest shows it as skipped instead of passed, and says why."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    reasons = sorted({reason for _, reason in result.skipped if not reason.startswith(ONLY_INSIDE)})
    if reasons:
        print("SKIPPED: " + "; ".join(reasons))
        sys.exit(SKIP_STATUS)
    sys.exit(0)


class Layout:
    """A base path with one standalone game folder, and a home folder of its own."""

    def __init__(self, default_cfg="// test defaults\n"):
        self.root = tempfile.mkdtemp(prefix="tazu-cli-")
        self.base = os.path.join(self.root, "base")
        self.home = os.path.join(self.root, "home")
        os.makedirs(os.path.join(self.base, GAME))
        os.makedirs(self.home)
        self.write_base("default.cfg", default_cfg)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write_base(self, name, text):
        path = os.path.join(self.base, GAME, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    @property
    def home_game(self):
        return os.path.join(self.home, GAME)

    def args(self, *extra, dedicated=True):
        line = ["+set", "com_standalone", "1", "+set", "fs_basepath", self.base,
                "+set", "fs_homepath", self.home, "+set", "fs_game", GAME]
        if dedicated:
            line = ["+set", "dedicated", "1"] + line
        return line + list(extra)

    def env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env.pop("XDG_DATA_HOME", None)
        env.pop("DISPLAY", None)
        return env

    def run(self, *extra, dedicated=True, timeout=60):
        proc = subprocess.run([TAZU] + self.args(*extra, dedicated=dedicated), env=self.env(),
                              capture_output=True, text=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr

    def start(self, *extra, dedicated=True):
        return subprocess.Popen([TAZU] + self.args(*extra, dedicated=dedicated), env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def stop(proc, sig=None):
    """Ends a started engine (terminate by default) and returns (status, rest of stderr)."""
    if proc.poll() is None:
        if sig is None:
            proc.terminate()
        else:
            proc.send_signal(sig)
    _, err = proc.communicate(timeout=60)
    return proc.returncode, err


def wait_for_text(proc, text, timeout=30):
    """Reads standard error until a line holds text; returns everything read."""
    seen = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stderr.readline()
        if not line:
            break
        seen.append(line)
        if text in line:
            return "".join(seen)
    raise AssertionError("never saw %r in:\n%s" % (text, "".join(seen)))


class LayoutTest(unittest.TestCase):
    def setUp(self):
        self.layout = Layout()
        self.addCleanup(self.layout.close)
