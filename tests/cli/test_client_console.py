#!/usr/bin/env python3
"""A client run of the demo game with the stand-in renderer: key bindings set on the command
line are written into the config file and bound again at the next start, and the console's
text is dumped to a file only after the dump succeeded."""
import os
import tempfile

from client_run import run


def main():
    with tempfile.TemporaryDirectory() as home:
        game = os.path.join(home, "kvdemo")
        # The config file is saved at the start of a frame: two waits give the bindings one.
        result = run(home, "+bind", "x", "say hello", "+bind", "0x41", "weapnext", "+echo", "^2marker line",
                     "+condump", "dump.txt", "+wait", "+wait")
        assert result.returncode == 0, result.stderr
        assert "Dumped console text to dump.txt.\n" in result.stderr, result.stderr
        with open(os.path.join(game, "dump.txt")) as f:
            dump = f.read()
        assert "marker line\n" in dump and "^2" not in dump, dump
        assert not dump.startswith("\n"), dump  # the blank lines above the first print are left out
        with open(os.path.join(game, "kvconfig.cfg")) as f:
            config = f.read()
        assert 'unbindall\nbind A "weapnext"\nbind x "say hello"\n' in config, config

        # The next start binds them again from the config file.
        result = run(home, "+bind", "x", "+bindlist")
        assert result.returncode == 0, result.stderr
        assert '"x" = "say hello"\n' in result.stderr, result.stderr
        assert 'A "weapnext"\nx "say hello"\n' in result.stderr, result.stderr

        # A dump that cannot be written says so and not that it was dumped.
        os.symlink("/dev/full", os.path.join(game, "full.txt"))
        result = run(home, "+condump", "full.txt")
        assert "ERROR: couldn't write full.txt" in result.stderr, result.stderr
        assert "Dumped console text to full.txt" not in result.stderr, result.stderr
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
