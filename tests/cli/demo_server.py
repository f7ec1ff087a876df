"""Helpers for command-line tests of the server: a dedicated server on the demo game folder
(as built into <build>/gamedata), with a scratch home folder, the console log on and sockets on
ports the system picks."""
import os
import shutil
import subprocess
import tempfile

TAZU = os.environ.get("TAZU", "tazu")
GAMEDATA = os.path.join(os.environ.get("TAZU_BINARY_DIR", "."), "gamedata")
GAME = "kvdemo"


class DemoServer:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tazu-server-")

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def args(self, *extra):
        return ["+set", "dedicated", "1", "+set", "com_standalone", "1", "+set", "fs_basepath", GAMEDATA,
                "+set", "fs_homepath", self.home, "+set", "fs_game", GAME, "+set", "logfile", "2",
                "+set", "net_port", "-1", "+set", "net_port6", "-1"] + list(extra)

    def env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env.pop("XDG_DATA_HOME", None)
        env.pop("DISPLAY", None)
        return env

    def run(self, *extra, timeout=120):
        """Runs the engine to its end; returns (exit status, standard error)."""
        proc = subprocess.run([TAZU] + self.args(*extra), env=self.env(), capture_output=True, text=True,
                              timeout=timeout)
        return proc.returncode, proc.stderr

    def start(self, *extra):
        return subprocess.Popen([TAZU] + self.args(*extra), env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def path(self, *parts):
        return os.path.join(self.home, GAME, *parts)

    def log(self):
        with open(self.path("yconsole.log")) as f:
            return f.read()
