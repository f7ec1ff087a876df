"""A client run of the demo game for command-line tests: a window on a private Xvfb display
(Mesa's llvmpipe), no sound, a scratch home folder, and quit at the end of the command line."""
import os
import subprocess

from xdisplay import VirtualDisplay

TAZU = os.environ["TAZU"]
GAMEDATA = os.path.join(os.environ["TAZU_BINARY_DIR"], "gamedata")


def run(home, *extra):
    with VirtualDisplay() as display:
        env = display.env(dict(os.environ, XDG_DATA_HOME=home))
        return subprocess.run(
            [TAZU, "+set", "com_standalone", "1", "+set", "fs_basepath", GAMEDATA, "+set", "fs_homepath", home,
             "+set", "fs_game", "kvdemo", "+set", "s_initsound", "0", "+set", "r_fullscreen", "0"] + list(extra) +
            ["+quit"],
            env=env, capture_output=True, text=True, timeout=240)
