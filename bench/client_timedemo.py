#!/usr/bin/env python3
"""Timed demo playback: a demo of about ten seconds (2000 client frames) recorded against the
dedicated server, then played with "timedemo 1" twice, on the real renderer under a private
Xvfb display (llvmpipe) and with "com_maxfps 0"; prints the summary lines and the frames per
second, beside the baseline of the same playback at the normal clock (timedemo 0, which runs
at the recording's own pace). Run by hand on a release build:
    bench/client_timedemo.py [build/release]"""
import os
import re
import sys
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
os.environ["TAZU"] = os.path.join(BUILD, "tazu")
os.environ["TAZU_BINARY_DIR"] = BUILD
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))

from fake_server import GAME, ClientRun  # noqa: E402
from live_server import LiveServer  # noqa: E402

SUMMARY = re.compile(r"^(\d+) frames (\d+\.\d) seconds (\d+\.\d) fps .*$", re.M)


def main():
    server = LiveServer("+set", "sv_pure", "0")
    recorder = ClientRun()
    try:
        recorder.write("active.cfg", "record bench\nwait 2000\nstoprecord\ndisconnect\nwait 5\nquit\n")
        status, err = recorder.run("+set", "activeAction", "exec active.cfg", "+connect",
                                   "127.0.0.1:%d" % server.port, timeout=300)
        assert status == 0, err[-2000:]
        with open(recorder.path(GAME, "demos", "bench.dm_68"), "rb") as f:
            demo = f.read()
    finally:
        recorder.close()
        server.close()
    for timed in ("1", "1", "0"):
        player = ClientRun()
        try:
            os.makedirs(player.path(GAME, "demos"))
            with open(player.path(GAME, "demos", "bench.dm_68"), "wb") as f:
                f.write(demo)
            started = time.time()
            status, err = player.run("+set", "com_maxfps", "0", "+set", "timedemo", timed, "+set", "nextdemo", "quit",
                                     "+demo", "bench", timeout=300)
            wall = time.time() - started
            assert status == 0, err[-2000:]
            found = SUMMARY.search(player.log())
            label = "timedemo" if timed == "1" else "baseline (normal clock)"
            print("%-24s %s (process %.1f s)" % (label, found.group(0) if found else "no summary", wall))
        finally:
            player.close()


if __name__ == "__main__":
    main()
