#!/usr/bin/env python3
"""HTTP download speed on loopback: a pak of 100 MB named by the dedicated server's download
address and served by Python's http.server, fetched by the client (libcurl driven from the
client frame, written to the home folder, renamed into place), beside the baseline `curl -o`
of the same address. Both are timed from the request reaching the web server to the file
being complete (the client: the pak renamed into place, polled every 2 ms; curl: its exit).
Rounds alternate between the two; the medians are printed. Run by hand on a release build:
    bench/client_http.py [build/release] [rounds]"""
import hashlib
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SIZE = 100 * 1000 * 1000
os.environ["TAZU"] = os.path.join(BUILD, "tazu")
os.environ["TAZU_BINARY_DIR"] = BUILD
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))

from fake_server import GAME, ClientRun, gamedata_with_level_pak  # noqa: E402
from live_server import LiveServer  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    pak = b""
    requested = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.requested.append(time.monotonic())
        self.send_response(200)
        self.send_header("Content-Length", str(len(Handler.pak)))
        self.end_headers()
        view = memoryview(Handler.pak)
        for at in range(0, len(view), 1 << 20):
            self.wfile.write(view[at:at + (1 << 20)])


def by_client(url, server_base, digest):
    server = LiveServer("+set", "sv_pure", "0", "+set", "sv_allowDownload", "1", "+set", "sv_dlURL", '"%s"' % url,
                        gamedata=server_base)
    client = ClientRun()
    try:
        Handler.requested = []
        pak = client.path(GAME, "zlevel.pk3")
        client.start("+set", "cl_allowDownload", "1", "+set", "activeAction", "quit",
                     "+connect", "127.0.0.1:%d" % server.port)
        deadline = time.monotonic() + 300
        while not os.path.exists(pak) and time.monotonic() < deadline and client.proc.poll() is None:
            time.sleep(0.002)
        done = time.monotonic()
        assert os.path.exists(pak) and Handler.requested, "the client fetched nothing"
        client.wait(timeout=120)
        with open(pak, "rb") as f:
            assert hashlib.sha256(f.read()).digest() == digest, "the client's copy differs"
        return done - Handler.requested[0]
    finally:
        client.close()
        server.close()


def by_curl(url, digest):
    folder = tempfile.mkdtemp(prefix="tazu-curl-")
    try:
        Handler.requested = []
        target = os.path.join(folder, "zlevel.pk3")
        subprocess.run(["curl", "-s", "-o", target, url], check=True)
        done = time.monotonic()
        with open(target, "rb") as f:
            assert hashlib.sha256(f.read()).digest() == digest, "curl's copy differs"
        return done - Handler.requested[0]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    folder = tempfile.mkdtemp(prefix="tazu-httpbench-")
    http_server = None
    try:
        server_base, pak = gamedata_with_level_pak(folder, SIZE)
        with open(pak, "rb") as f:
            Handler.pak = f.read()
        digest = hashlib.sha256(Handler.pak).digest()
        http_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=http_server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/pub" % http_server.server_address[1]
        ours, baseline = [], []
        for _ in range(ROUNDS):
            baseline.append(by_curl("%s/%s/zlevel.pk3" % (url, GAME), digest))
            ours.append(by_client(url, server_base, digest))
        megabytes = len(Handler.pak) / 1e6
        for label, times in (("client (libcurl, frame)", ours), ("baseline curl -o", baseline)):
            median = statistics.median(times)
            print("%-24s median %.3f s  %7.1f MB/s  runs %s" % (label, median, megabytes / median,
                                                                 " ".join("%.3f" % t for t in times)))
        print("client / curl: %.2fx (goal: within 2x)" % (statistics.median(ours) / statistics.median(baseline)))
    finally:
        if http_server:
            http_server.shutdown()
            http_server.server_close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
