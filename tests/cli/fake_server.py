"""Helpers for command-line tests of the client: a client process on the demo game folder
(a window on a private Xvfb display, no sound, a scratch home, the console log on, sockets
on ports the system picks) and a fake game server on a UDP socket that speaks the protocol through game_wire."""
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

import game_wire
from game_wire import OOB
from xdisplay import VirtualDisplay

TAZU = os.environ.get("TAZU", "tazu")
GAMEDATA = os.path.join(os.environ.get("TAZU_BINARY_DIR", "."), "gamedata")
GAME = "kvdemo"
# Configuration strings of a level of the demo game that the fake server "runs".
LEVEL = {0: "\\mapname\\arena1\\sv_hostname\\fake",
         1: "\\sv_serverid\\1234\\sv_cheats\\0\\sv_pure\\0\\fs_game\\kvdemo"}


def gamedata_with_level_pak(folder, padding):
    """A copy of the demo game folder under `folder` whose levels (with `padding` random bytes
    beside them, to make the pak take a while to send) lie in zlevel.pk3 instead of loose;
    returns the base path and the pak's path."""
    from live_server import copy_gamedata
    base = copy_gamedata(os.path.join(folder, "gamedata"))
    game = os.path.join(base, GAME)
    with open(os.path.join(game, "maps", "padding.dat"), "wb") as f:
        f.write(os.urandom(padding))
    subprocess.run(["zip", "-q", "-0", "-r", "zlevel.pk3", "maps"], cwd=game, check=True)
    shutil.rmtree(os.path.join(game, "maps"))
    return base, os.path.join(game, "zlevel.pk3")


class ClientRun:
    """One client process; run() waits for its end, start() leaves it running."""

    def __init__(self, gamedata=GAMEDATA):
        self.home = tempfile.mkdtemp(prefix="tazu-client-")
        self.gamedata = gamedata
        self.proc = None
        self.display = None

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        if self.display:
            self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def args(self, *extra):
        return [TAZU, "+set", "com_standalone", "1", "+set", "fs_basepath", self.gamedata, "+set", "fs_homepath", self.home,
                "+set", "fs_game", GAME, "+set", "s_initsound", "0", "+set", "cl_motd", "0", "+set", "logfile", "2",
                "+set", "developer", "1", "+set", "net_port", "-1", "+set", "net_port6", "-1",
                "+set", "com_introplayed", "1", "+set", "in_mouse", "0", "+set", "r_fullscreen", "0"] + list(extra)

    def env(self):
        if not self.display:
            self.display = VirtualDisplay()
        return self.display.env(dict(os.environ, XDG_DATA_HOME=os.path.join(self.home, "xdg"), HOME=self.home))

    def start(self, *extra):
        self.proc = subprocess.Popen(self.args(*extra), env=self.env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        return self.proc

    def wait(self, timeout=60):
        """The exit status and standard error of the started process."""
        try:
            _, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
            raise AssertionError("the client did not end:\n" + err[-4000:])
        return self.proc.returncode, err

    def run(self, *extra, timeout=60):
        self.start(*extra)
        return self.wait(timeout)

    def write(self, name, text):
        """A file of the game folder in the home path (a script to exec)."""
        path = self.path(GAME, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def log(self):
        with open(self.path(GAME, "yconsole.log"), errors="replace") as f:
            return f.read()

    def guid_for(self, prefix):
        """cl_guid as md5sum computes it over the prefix and the key file."""
        with open(self.path("ykey"), "rb") as f:
            key = f.read()
        digest = subprocess.run(["md5sum"], input=prefix.encode() + key, capture_output=True, check=True).stdout
        return digest.split()[0].decode().upper()


class FakeServer:
    """A UDP socket that plays a game server for one client."""

    def __init__(self, family=socket.AF_INET, host="127.0.0.1"):
        # Seconds of Python on a busy machine: built before any exchange is timed.
        game_wire._static()
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]
        self.host = host
        self.client = None
        self.end = None

    def close(self):
        self.sock.close()

    @property
    def address(self):
        return ("[%s]:%d" if ":" in self.host else "%s:%d") % (self.host, self.port)

    def recv(self, timeout=20):
        self.sock.settimeout(timeout)
        data, sender = self.sock.recvfrom(65536)
        return data, sender

    def recv_oob(self, timeout=20):
        """The next connectionless datagram (sequenced ones are skipped)."""
        deadline = time.time() + timeout
        while True:
            data, sender = self.recv(max(0.1, deadline - time.time()))
            if data.startswith(OOB):
                return data, sender

    def send(self, data, to=None):
        self.sock.sendto(data, to or self.client)

    def send_oob(self, text, to=None):
        self.send(OOB + text.encode("latin1"), to)

    def handshake(self, challenge=4321):
        """Answers the challenge and connect requests; returns the connect request's info
        string (a dict) and its raw text."""
        data, self.client = self.recv_oob()
        assert data == OOB + b"getchallenge", data
        self.send_oob("challengeResponse %d" % challenge)
        data, sender = self.recv_oob()
        assert sender == self.client
        assert data[:12] == OOB + b"connect ", data[:12]
        request = data[:12] + game_wire.expand(data[12:])
        text = request[4:].decode("latin1")
        assert text.startswith('connect "') and text.endswith('"'), text
        info = text[9:-1]
        pairs = info.split("\\")[1:]
        self.end = game_wire.ServerEnd(challenge)
        self.send_oob("connectResponse")
        return dict(zip(pairs[::2], pairs[1::2])), text

    def next_packet(self, timeout=20):
        """The client's next sequenced packet, read the server's way."""
        deadline = time.time() + timeout
        while True:
            data, sender = self.recv(max(0.1, deadline - time.time()))
            if data.startswith(OOB) or sender != self.client:
                continue
            packet = self.end.read(data)
            if packet:
                return packet

    def packets_until(self, predicate, timeout=30):
        """Client packets up to the first that satisfies predicate."""
        seen = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            packet = self.next_packet(deadline - time.time())
            seen.append(packet)
            if predicate(packet):
                return seen
        raise AssertionError("no such packet among %d" % len(seen))


def md5_upper(data):
    return hashlib.md5(data).hexdigest().upper()
