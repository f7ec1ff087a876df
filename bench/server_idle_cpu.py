#!/usr/bin/env python3
"""The CPU an idle dedicated server uses: the demo level served with nobody on it, against
the same process idle without a level, each over 10 seconds of /proc accounting. Run by hand
on a release build:
    bench/server_idle_cpu.py [build/release]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SECONDS = 10


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def measure(build, extra):
    home = tempfile.mkdtemp(prefix="tazu-idle-")
    try:
        args = [os.path.join(build, "tazu"), "+set", "dedicated", "1", "+set", "com_standalone", "1",
                "+set", "fs_basepath", os.path.join(build, "gamedata"), "+set", "fs_homepath", home,
                "+set", "fs_game", "kvdemo", "+set", "net_port", "-1", "+set", "net_port6", "-1"] + extra
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)  # start-up and the spawn are not idling
            start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(SECONDS)
            used, elapsed = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        return 100.0 * used / elapsed
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "release")
    without = measure(build, [])
    serving = measure(build, ["+map", "arena1"])
    print("idle without a level (baseline): %5.2f%% of a core" % without)
    print("idle serving the demo level:     %5.2f%% of a core" % serving)


if __name__ == "__main__":
    main()
