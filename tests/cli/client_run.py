"""A client run of the demo game for command-line tests: the stand-in renderer, no window and
no sound, a scratch home folder, and quit at the end of the command line."""
import os
import subprocess

TAZU = os.environ["TAZU"]
GAMEDATA = os.path.join(os.environ["TAZU_BINARY_DIR"], "gamedata")


def run(home, *extra):
    env = dict(os.environ, XDG_DATA_HOME=home, SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    env.pop("DISPLAY", None)
    return subprocess.run(
        [TAZU, "+set", "com_standalone", "1", "+set", "fs_basepath", GAMEDATA, "+set", "fs_homepath", home,
         "+set", "fs_game", "kvdemo", "+set", "s_initsound", "0"] + list(extra) + ["+quit"],
        env=env, capture_output=True, text=True, timeout=120)
