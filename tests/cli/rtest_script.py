"""The command line of an rtest run: a scratch game folder under root (base/basekv, a home
folder beside it), a window rather than full screen, the script's lines, and quit."""
import os

RTEST = os.environ.get("RTEST", "rtest")


def rtest_args(root, lines):
    args = [RTEST, "+set", "fs_basepath", os.path.join(root, "base"), "+set", "fs_homepath",
            os.path.join(root, "home"), "+set", "r_fullscreen", "0"]
    for line in lines:
        args += ["+" + line.split()[0]] + line.split()[1:]
    return args + ["+quit"]
