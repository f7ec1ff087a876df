"""Helpers for network tests: the nettool harness, UDP peers, network namespaces."""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

from tazu_cli import ONLY_INSIDE, SKIP_STATUS

BINARY_DIR = os.environ.get("TAZU_BINARY_DIR", ".")
NETTOOL = os.path.join(BINARY_DIR, "nettool")
OOB = b"\xff\xff\xff\xff"
GROUP = "ff04::6b65:6c76:6f72:6b76"


class NetTool:
    """One running nettool: commands go to its standard input, its report lines are queued."""

    def __init__(self, *args, env=None):
        self.proc = subprocess.Popen([NETTOOL] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env)
        self.lines = queue.Queue()
        self.errors = []
        self.pumps = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True),
                      threading.Thread(target=self._pump, args=(self.proc.stderr, self.errors.append), daemon=True)]
        for pump in self.pumps:
            pump.start()
        first = self.expect("bound ")
        words = first.split()
        self.v4, self.v6, self.buffer = int(words[2]), int(words[4]), int(words[6])
        self._token = 0

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=10):
        """The next report line starting with prefix (others before it are skipped)."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no %r line; stderr:\n%s" % (prefix, self.stderr()))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line.rstrip("\n")

    def sync(self):
        """Returns every report line up to a round trip through the command buffer."""
        self._token += 1
        self.send("sync %d" % self._token)
        seen = []
        while True:
            line = self.lines.get(timeout=10)
            if line.startswith("sync %d" % self._token):
                return seen
            seen.append(line.rstrip("\n"))

    def received(self, settle=0.2):
        """The datagrams received so far, as (sender text, bytes)."""
        time.sleep(settle)
        got = []
        for line in self.sync():
            if line.startswith("recv "):
                _, sender, _, data = line.split(" ", 3)
                got.append((sender, b"" if data == "-" else bytes.fromhex(data)))
        return got

    def wait_received(self, wanted, timeout=10):
        """The datagrams received until wanted (a (sender text, bytes) pair) is among them: for
        one that a third process, such as a relay, passes on in its own time."""
        got = []
        deadline = time.time() + timeout
        while wanted not in got:
            if time.time() > deadline:
                raise AssertionError("never received %r; received %r; stderr:\n%s" % (wanted, got, self.stderr()))
            got += self.received(settle=0.02)
        return got

    def stderr(self):
        time.sleep(0.05)
        return "".join(self.errors)

    def wait_stderr(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in "".join(self.errors):
                return
            time.sleep(0.02)
        raise AssertionError("never printed %r:\n%s" % (text, self.stderr()))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for pump in self.pumps:
            pump.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass
        return self.proc.returncode


def udp_peer(family=socket.AF_INET, host="127.0.0.1", port=0):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, port))
    s.settimeout(5)
    return s


def ephemeral_ports():
    return ("+set", "net_port", "-1", "+set", "net_port6", "-1")


def namespaces_available():
    """Why private network namespaces cannot be used here, or None when they can."""
    if not shutil.which("unshare") or not shutil.which("ip"):
        return "unshare or ip is not installed"
    probe = subprocess.run(["unshare", "-n", "ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "private network namespaces are not permitted: " + probe.stderr.strip()
    return None


INNER = "TAZU_NET_INNER"


def run_inside_namespace(case, test_file, name):
    """Runs the test method name of test_file in a fresh network namespace (lo up)."""
    why = namespaces_available()
    if why:
        case.skipTest(why)
    env = dict(os.environ)
    env[INNER] = "1"
    proc = subprocess.run(["unshare", "-n", sys.executable, test_file, "-v", name], env=env,
                          capture_output=True, text=True, timeout=240)
    output = proc.stdout + proc.stderr
    skipped = re.search(r"skipped '(.*)'", output)
    if proc.returncode in (0, SKIP_STATUS) and skipped and "OK (skipped=" in output:
        case.skipTest("inside the namespace: " + skipped.group(1))
    case.assertEqual(proc.returncode, 0, output)


def namespace_suite(inner_class, test_file):
    """A test class whose every test runs the same-named test of inner_class (an
    InsideNamespace class) in a namespace of its own."""
    def runner(name):
        return lambda self: run_inside_namespace(self, test_file, "%s.%s" % (inner_class.__name__, name))
    methods = {name: runner(name) for name in dir(inner_class) if name.startswith("test_")}
    return type(inner_class.__name__ + "InNamespace", (unittest.TestCase,), methods)


class InsideNamespace(unittest.TestCase):
    """Tests that only run inside the namespace that run_inside_namespace made."""

    def setUp(self):
        if not os.environ.get(INNER):
            self.skipTest(ONLY_INSIDE + "a private network namespace")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


class OnVethPair(InsideNamespace):
    """Tests on a veth pair inside the namespace: the engine's end tz0 holds ENGINE_ADDRESS,
    the peer's end tz1 PEER_ADDRESS (both /64, without duplicate address detection). A
    subclass sets the two addresses; a machine without veth support skips the test."""
    ENGINE_ADDRESS = None
    PEER_ADDRESS = None

    def setUp(self):
        super().setUp()
        steps = [["ip", "link", "add", "tz0", "type", "veth", "peer", "name", "tz1"],
                 ["ip", "link", "set", "tz0", "up"], ["ip", "link", "set", "tz1", "up"],
                 ["ip", "addr", "add", self.ENGINE_ADDRESS + "/64", "dev", "tz0", "nodad"],
                 ["ip", "addr", "add", self.PEER_ADDRESS + "/64", "dev", "tz1", "nodad"]]
        self.addCleanup(subprocess.run, ["ip", "link", "del", "tz0"], capture_output=True)
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                self.skipTest("no veth pair here (%s): %s" % (" ".join(step), done.stderr.strip()))
        self.engine_if = socket.if_nametoindex("tz0")
        self.peer_if = socket.if_nametoindex("tz1")
