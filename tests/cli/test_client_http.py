#!/usr/bin/env python3
"""Downloads over HTTP end to end: the dedicated server names a download address served by
Python's http.server; the client fetches the pak it lacks with libcurl (the referer and user
agent logged), reloads and joins again. A 404, a redirect chain longer than allowed and a
redirect to file:, a disk that fills up and a body past the size cap (announced or not) end
the download with the error text and leave no pak in place; a slow body arrives whole while
the client's frames go on. A body that arrives whole but is no readable pak is deleted and
asked for once: the client stops instead of reconnecting for it again."""
import hashlib
import http.server
import os
import shutil
import tempfile
import threading
import time
import unittest

from fake_server import GAME, ClientRun, gamedata_with_level_pak
from live_server import LiveServer
import tazu_cli

CAP = 1 << 30  # the client's largest download
HUGE = 2 * CAP


class Handler(http.server.BaseHTTPRequestHandler):
    pak = b""
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.seen.append((self.path, self.headers.get("Referer"), self.headers.get("User-Agent")))
        kind, _, rest = self.path.lstrip("/").partition("/")
        if kind == "hop":
            hops = int(rest.split("/")[0])
            target = "/ok/%s" % rest.partition("/")[2] if hops == 0 else "/hop/%d/%s" % (hops - 1, rest.partition("/")[2])
            self.send_response(302)
            self.send_header("Location", target)
            self.end_headers()
            return
        if kind == "tofile":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.end_headers()
            return
        if kind == "huge":
            # Announced past the cap: refused before the body.
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE))
            self.end_headers()
            self.wfile.write(b"z" * 65536)
            return
        if kind == "endless":
            # No length, ended by closing: the cap is met while the body streams.
            self.send_response(200)
            self.end_headers()
            block = b"z" * (1 << 20)
            try:
                for _ in range(CAP // len(block) + 8):
                    self.wfile.write(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if kind not in ("ok", "slow", "cut") or not rest.endswith("zlevel.pk3"):
            self.send_error(404)
            return
        if kind == "cut":
            # Half of the pak, announced as such: a whole download of a file that does not open.
            body = Handler.pak[:len(Handler.pak) // 2]
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(Handler.pak)))
        self.end_headers()
        if kind == "ok":
            self.wfile.write(Handler.pak)
            return
        for at in range(0, len(Handler.pak), 16384):
            self.wfile.write(Handler.pak[at:at + 16384])
            self.wfile.flush()
            time.sleep(0.02)


class HttpDownloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tazu-http-")
        cls.server_base, pak = gamedata_with_level_pak(cls.folder, 300000)
        with open(pak, "rb") as f:
            Handler.pak = f.read()
        cls.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.thread = threading.Thread(target=cls.http.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.http.shutdown()
        cls.http.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def fetch(self, prefix, until, temp_target=None, linger=0):
        """Joins a server whose download address is the prefix on the web server, until the
        client's log shows `until` and `linger` seconds more; the client quits once active,
        else it is stopped."""
        Handler.seen = []
        # Quoted on the command line, where "//" would start a comment.
        url = "http://127.0.0.1:%d/%s" % (self.http.server_address[1], prefix)
        server = LiveServer("+set", "sv_pure", "0", "+set", "sv_allowDownload", "1", "+set", "sv_dlURL", '"%s"' % url,
                            gamedata=self.server_base)
        self.addCleanup(server.close)
        client = ClientRun()
        self.addCleanup(client.close)
        client.write("active.cfg", "wait 10\ndisconnect\nwait 5\nquit\n")
        if temp_target:
            os.symlink(temp_target, client.path(GAME, "zlevel.pk3.tmp"))
        client.start("+set", "cl_allowDownload", "1", "+set", "activeAction", "exec active.cfg",
                     "+connect", "127.0.0.1:%d" % server.port)
        deadline = time.time() + 90
        while time.time() < deadline and client.proc.poll() is None:
            if os.path.exists(client.path(GAME, "yconsole.log")) and until in client.log():
                break
            time.sleep(0.1)
        time.sleep(linger)
        if client.proc.poll() is None and "execing active.cfg" not in client.log():
            client.proc.kill()
        client.wait(timeout=60)
        self.assertIn(until, client.log())
        return url, client

    def test_fetched(self):
        for prefix in ("ok", "slow", "hop/3"):
            with self.subTest(prefix=prefix):
                url, client = self.fetch(prefix, "execing active.cfg")
                got = client.path(GAME, "zlevel.pk3")
                with open(got, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(Handler.pak).digest())
                log = client.log()
                self.assertIn("URL: %s/%s/zlevel.pk3\n" % (url, GAME), log)
                path, referer, agent = Handler.seen[0]
                self.assertEqual(referer, "taZu://127.0.0.1")
                self.assertTrue(agent.startswith("tazu 1.3 libcurl/"), agent)

    def test_refused(self):
        # The streamed body goes to /dev/null: a gigabyte is not kept on the disk.
        cases = (("missing", "HTTP response code said error Code: 404", None),
                 ("hop/6", "Number of redirects hit maximum amount Code: 302", None),
                 ("tofile", "Code: 302", None),
                 ("ok", "Failed writing received data to disk/application Code: 200", "/dev/full"),
                 ("huge", "Maximum file size exceeded Code: 200", None),
                 ("endless", "Maximum file size exceeded Code: 200", "/dev/null"))
        for prefix, expected, temp_target in cases:
            with self.subTest(prefix=prefix, temp_target=temp_target):
                url, client = self.fetch(prefix, "Download Error", temp_target)
                log = client.log()
                self.assertRegex(log, r"Download Error: [^\n]*%s URL: %s/%s/zlevel\.pk3" % (expected, url, GAME))
                self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3")))
                self.assertTrue(all(not p.startswith("file") for p, _, _ in Handler.seen))

    def test_unreadable_pak_is_fetched_once(self):
        # Long enough for several more rounds if the client reconnected and asked again.
        _, client = self.fetch("cut", "not a readable pak", linger=4)
        log = client.log()
        self.assertIn("Download of %s/zlevel.pk3 failed: the server's file is not a readable pak; it is deleted and "
                      "not fetched again" % GAME, log)
        self.assertEqual([p for p, _, _ in Handler.seen], ["/cut/%s/zlevel.pk3" % GAME])
        self.assertNotIn("execing active.cfg", log)
        self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3")))
        self.assertFalse(os.path.exists(client.path(GAME, "zlevel.pk3.tmp")))


if __name__ == "__main__":
    tazu_cli.main()
