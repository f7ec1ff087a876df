#!/usr/bin/env python3
"""Downloads over the game channel end to end: the dedicated server runs its level from a pak
the client lacks; the client fetches it in blocks, takes it under its name byte for byte
(sha256), reloads and joins. With UDP downloads turned off the client drops with the
message, and with downloads off it warns and goes on without the pak. A pak that arrives
whole but does not open is deleted, and the client stops instead of asking for it again."""
import hashlib
import os
import shutil
import tempfile
import time
import unittest

from fake_server import GAME, ClientRun, gamedata_with_level_pak
from live_server import LiveServer
import tazu_cli


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ChannelDownloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """A server game folder whose level (with some padding, to take many blocks) lies in
        zlevel.pk3."""
        cls.folder = tempfile.mkdtemp(prefix="tazu-download-")
        cls.server_base, cls.pak = gamedata_with_level_pak(cls.folder, 100000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def join(self, allow, script="wait 20\ndisconnect\nwait 5\nquit\n", *extra):
        server = LiveServer("+set", "sv_pure", "0", "+set", "sv_allowDownload", "1", gamedata=self.server_base)
        self.addCleanup(server.close)
        client = ClientRun()
        self.addCleanup(client.close)
        client.write("active.cfg", script)
        client.start("+set", "cl_allowDownload", str(allow), "+set", "rate", "90000", "+set", "activeAction", "exec active.cfg",
                     "+connect", "127.0.0.1:%d" % server.port, *extra)
        return server, client

    def test_download_arrives_whole(self):
        server, client = self.join(1)
        status, err = client.wait(timeout=120)
        self.assertEqual(status, 0, err[-3000:])
        got = client.path(GAME, "zlevel.pk3")
        self.assertEqual(sha256(got), sha256(self.pak))
        self.assertFalse(os.path.exists(got + ".tmp"))
        log = client.log()
        self.assertIn("Need paks: ", log)
        self.assertIn("execing active.cfg", log)
        server.wait_for(r'file "kvdemo/zlevel.pk3" completed')

    def test_refusals(self):
        cases = ((7, "UDP Downloads are disabled on your client. (cl_allowDownload is 7)"),
                 (0, "You are missing some files referenced by the server:"))
        for allow, expected in cases:
            with self.subTest(allow=allow):
                _, client = self.join(allow, "quit\n", "+wait", "300", "+quit")
                status, err = client.wait(timeout=120)
                self.assertEqual(status, 0, err[-3000:])
                self.assertIn(expected, client.log())
                self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3")))

    def test_unreadable_pak_is_fetched_once(self):
        """The server's pak is cut short on its disk after the level was loaded from it (the
        running server keeps its open copy), so the file it hands out does not open."""
        folder = tempfile.mkdtemp(prefix="tazu-badpak-")
        self.addCleanup(shutil.rmtree, folder, True)
        base, pak = gamedata_with_level_pak(folder, 100000)
        server = LiveServer("+set", "sv_pure", "0", "+set", "sv_allowDownload", "1", gamedata=base)
        self.addCleanup(server.close)
        with open(pak, "rb") as f:
            whole = f.read()
        with open(pak + ".cut", "wb") as f:
            f.write(whole[:len(whole) // 2])
        os.replace(pak + ".cut", pak)
        client = ClientRun()
        self.addCleanup(client.close)
        client.start("+set", "cl_allowDownload", "1", "+set", "rate", "90000", "+connect", "127.0.0.1:%d" % server.port)
        expected = ("Download of %s/zlevel.pk3 failed: the server's file is not a readable pak; it is deleted and "
                    "not fetched again" % GAME)
        deadline = time.time() + 90
        while time.time() < deadline and client.proc.poll() is None:
            if os.path.exists(client.path(GAME, "yconsole.log")) and expected in client.log():
                break
            time.sleep(0.1)
        # Long enough for several more rounds if the client went on asking.
        time.sleep(4)
        self.assertIsNone(client.proc.poll())
        client.proc.kill()
        client.wait()
        self.assertIn(expected, client.log())
        self.assertEqual(server.output().count('beginning "%s/zlevel.pk3"' % GAME), 1, server.output()[-3000:])
        self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3")))
        self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3.tmp")))


if __name__ == "__main__":
    tazu_cli.main()
