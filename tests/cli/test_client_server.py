#!/usr/bin/env python3
"""The real client against the real server: joining a dedicated server over UDP (IPv4 and
IPv6, pure and not), a listen server started by the client's own "map", reconnecting, and the
time-out when the server stops answering (SIGSTOP)."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from fake_server import ClientRun
from live_server import LiveServer, copy_gamedata
import tazu_cli


def wait_for_log(client, pattern, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if re.search(pattern, client.log()):
                return
        except FileNotFoundError:
            pass
        if client.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise AssertionError("the client never logged %r:\n%s" % (pattern, client.log()[-4000:]))


def pure_gamedata(folder):
    """A copy of the demo game whose modules and levels are in a pak, as a pure server needs:
    it loads no loose code or levels."""
    base = copy_gamedata(os.path.join(folder, "gamedata"))
    game = os.path.join(base, "kvdemo")
    subprocess.run(["zip", "-q", "-r", "pak1.pk3", "vm", "maps"], cwd=game, check=True)
    shutil.rmtree(os.path.join(game, "vm"))
    shutil.rmtree(os.path.join(game, "maps"))
    return base


class ClientAndServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tazu-pure-")
        cls.pure = pure_gamedata(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.fresh_client()

    def fresh_client(self, gamedata=None):
        self.client = ClientRun(gamedata) if gamedata else ClientRun()
        self.addCleanup(self.client.close)

    def server(self, *extra, gamedata=None):
        server = LiveServer(*extra, gamedata=gamedata)
        self.addCleanup(server.close)
        return server

    def play(self, script, *args, timeout=90):
        """Runs the client with a script exec'd once it is active; returns its console log."""
        self.client.write("active.cfg", script)
        status, err = self.client.run("+set", "activeAction", "exec active.cfg", *args, timeout=timeout)
        self.assertEqual(status, 0, err[-3000:])
        return self.client.log()

    def test_dedicated_server(self):
        for family, pure in (("v4", "0"), ("v6", "0"), ("v4", "1"), ("v6", "1")):
            with self.subTest(family=family, pure=pure):
                self.fresh_client(self.pure if pure == "1" else None)
                server = self.server("+set", "sv_pure", pure, gamedata=self.client.gamedata)
                host, port = server.address(family)
                target = "%s:%d" % (host, port) if family == "v4" else "[%s]:%d" % (host, port)
                log = self.play("wait 30\ndisconnect\nwait 5\nquit\n", "+connect", target)
                for state in (3, 4, 5, 7):
                    self.assertIn("ui: connection state %d\n" % state, log)
                self.assertIn("execing active.cfg", log)
                self.assertIn("level maps/arena1.bsp, player 0\n", log)
                server.wait_for(r"UnnamedPlayer entered the game")
                server.wait_for(r"^UnnamedPlayer disconnected")
                if pure == "1":
                    self.assertIn("Connected to a pure server.", log)
                server.stop()

    def test_listen_server(self):
        for pure, gamedata in (("0", None), ("1", self.pure)):
            with self.subTest(pure=pure):
                self.fresh_client(gamedata)
                log = self.play("wait 30\nquit\n", "+set", "sv_pure", pure, "+map", "arena1")
                self.assertIn("------- yagame: demo rules -------", log)
                self.assertIn("execing active.cfg", log)
                self.assertIn("UnnamedPlayer entered the game", log)

    def test_reconnect(self):
        server = self.server("+set", "sv_pure", "0")
        self.client.write("again.cfg", "wait 10\ndisconnect\nwait 5\nquit\n")
        log = self.play("set activeAction exec again.cfg\nreconnect\n", "+connect", "127.0.0.1:%d" % server.port)
        self.assertEqual(log.count("challengeResponse: "), 2, log[-3000:])
        self.assertIn("execing again.cfg", log)
        self.assertEqual(len(re.findall(r"^UnnamedPlayer entered the game", server.output(), re.M)), 2)

    def test_remote_console(self):
        server = self.server("+set", "sv_pure", "0", "+set", "rconPassword", "hunter2")
        self.client.write("rcon.cfg", "rcon status\nwait 100\nquit\n")
        status, err = self.client.run("+set", "rconAddress", "127.0.0.1:%d" % server.port, "+set", "rconPassword",
                                      "hunter2", "+set", "showpackets", "1", "+exec", "rcon.cfg")
        self.assertEqual(status, 0, err[-3000:])
        log = self.client.log()
        self.assertIn("map: arena1", log)
        self.assertNotIn("hunter2", log + err)
        server.stop()
        with open(server.path("yconsole.log"), errors="replace") as f:
            self.assertNotIn("hunter2", f.read())

    def test_time_out(self):
        server = self.server("+set", "sv_pure", "0")
        self.client.write("active.cfg", "echo now active\n")
        self.client.start("+set", "cl_timeout", "2", "+set", "activeAction", "exec active.cfg",
                          "+connect", "127.0.0.1:%d" % server.port)
        wait_for_log(self.client, "now active")
        os.kill(server.proc.pid, signal.SIGSTOP)
        try:
            started = time.time()
            wait_for_log(self.client, "\nServer connection timed out.\n", timeout=30)
            self.assertGreater(time.time() - started, 1.5)
        finally:
            os.kill(server.proc.pid, signal.SIGCONT)
        # The goodbye the client sent on timing out waits in the stopped server's socket.
        server.wait_for(r"^UnnamedPlayer disconnected")


if __name__ == "__main__":
    tazu_cli.main()
