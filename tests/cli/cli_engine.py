"""Runs the real engine for command-line tests: a dedicated process on the demo game folder
(the build's gamedata) with a fresh home folder, so that every file it writes lands in a
temporary directory that the test can look into."""

import os
import shutil
import subprocess
import tempfile

TAZU = os.environ["TAZU"]
GAMEDATA = os.path.join(os.environ["TAZU_BINARY_DIR"], "gamedata")
GAME = "kvdemo"


class Home:
    """A temporary home path; files of the game folder are read and written under it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tazu-cli-")
        os.makedirs(os.path.join(self.root, GAME))

    def path(self, name):
        return os.path.join(self.root, GAME, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode) as out:
            out.write(data)

    def read(self, name, binary=False):
        with open(self.path(name), "rb" if binary else "r") as src:
            return src.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def command(self, *args):
        return [TAZU, "+set", "dedicated", "1", "+set", "com_standalone", "1",
                "+set", "fs_basepath", GAMEDATA, "+set", "fs_homepath", self.root,
                "+set", "fs_game", GAME, *args]

    def run(self, *args, timeout=60):
        """Runs the engine with the extra command-line arguments; returns (status, stderr)."""
        done = subprocess.run(self.command(*args), capture_output=True, text=True,
                              errors="replace", timeout=timeout)
        return done.returncode, done.stderr

    def start(self, *args):
        return subprocess.Popen(self.command(*args), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def no_sanitizer_report(stderr):
    expect("Sanitizer" not in stderr and "runtime error" not in stderr, "sanitizer report:\n" + stderr)
