#!/usr/bin/env python3
"""A client run of the demo game: the renderer host loads the renderer, which opens its window
on a private Xvfb display, and the UI module starts from the demo folder in each form, and
both stop at quit. Sound is switched off."""
import os
import subprocess
import tempfile

from client_run import TAZU, run
from xdisplay import VirtualDisplay


def main():
    for mode in ("0", "1", "2"):
        with tempfile.TemporaryDirectory() as home:
            result = run(home, "+set", "vm_ui", mode)
            out = result.stderr
            assert result.returncode == 0, out
            # The console starts first; a new home folder has no history to read yet.
            assert ("----- Client Initialization -----\n"
                    "Couldn't read kvhistory.\n"
                    "----- Initializing Renderer ----\n"
                    "-------------------------------\n"
                    "YKEY building random string\n"
                    "YKEY generated\n"
                    "----- Client Initialization Complete -----\n") in out, out
            loaded = "Sys_LoadDll(ui) found vmMain function" if mode == "0" else "Loading vm file vm/ui.yvm..."
            assert loaded in out, out
            assert "------- ui: demo menus -------\n" in out, out
            assert "----- CL_Shutdown -----\nRE_Shutdown( 1 )\nui: shut down\n-----------------------\n" in out, out
    # A game folder without a UI module cannot run a client.
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "base", "empty"))
        with open(os.path.join(home, "base", "empty", "default.cfg"), "w") as f:
            f.write("// nothing else here\n")
        with VirtualDisplay() as display:
            env = display.env(dict(os.environ, XDG_DATA_HOME=home))
            result = subprocess.run(
                [TAZU, "+set", "com_standalone", "1", "+set", "fs_basepath", os.path.join(home, "base"),
                 "+set", "fs_homepath", home,
                 "+set", "fs_game", "empty", "+set", "s_initsound", "0", "+quit"],
                env=env, capture_output=True, text=True, timeout=240)
        assert result.returncode != 0, result.stderr
        assert "VM_Create on UI failed" in result.stderr, result.stderr
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
