#!/usr/bin/env python3
"""The demo game folder as users run it: loose files and a pk3 packed at build time, the
search path, the listing commands and a config script read from the pk3."""
import os
import subprocess
import sys
import tempfile

TAZU = os.environ["TAZU"]
GAMEDATA = os.path.join(os.environ["TAZU_BINARY_DIR"], "gamedata")


def main():
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        run = subprocess.run(
            [TAZU, "+set", "dedicated", "1", "+set", "com_standalone", "1", "+set", "fs_basepath", GAMEDATA,
             "+set", "fs_homepath", home, "+set", "fs_game", "kvdemo",
             "+path", "+dir", "scripts", ".txt", "+fdir", "*de*.cfg", "+touchFile", "demo.cfg", "+quit"],
            env=env, capture_output=True, text=True, timeout=60)
        out = run.stderr
        assert run.returncode == 0, out
        pak = os.path.join(GAMEDATA, "kvdemo", "pak0.pk3")
        expected_path = (
            "Current search path:\n"
            f"{home}/kvdemo\n"
            f"{pak} (3 files)\n"
            f"{GAMEDATA}/kvdemo\n"
            f"{home}/basekv\n"
            f"{GAMEDATA}/basekv\n")
        assert expected_path in out, out
        assert "3 files in pk3 files\n" in out, out
        # default.cfg is a loose file; it runs demo.cfg from the pk3.
        assert "execing default.cfg\nexecing demo.cfg\n" in out, out
        assert "Directory of scripts .txt\n---------------\nreadme.txt\n" in out, out
        # Loose files found by a pattern keep the leading separator of their folder walk.
        assert "---------------\n/default.cfg\ndemo.cfg\n2 files listed\n" in out, out
    return 0


if __name__ == "__main__":
    sys.exit(main())
