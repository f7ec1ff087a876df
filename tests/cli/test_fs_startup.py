#!/usr/bin/env python3
"""Filesystem start-up from the command line: the search order of the base and home roots
with fs_basegame and fs_game, the base-data check with checksums from an independent
computation, folder settings that must be plain names, and the fatal start-up errors."""
import os
import subprocess
import sys
import tempfile

from pak_checksums import pak_checksums

TAZU = os.environ["TAZU"]


def make_pak(path, members):
    """Writes the members (name -> text) with zip, in the order given."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as src:
        for name, text in members.items():
            full = os.path.join(src, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        subprocess.run(["zip", "-q", "-X", "-9", path, *members], cwd=src, check=True)


def run(root, *lines):
    base = os.path.join(root, "base")
    home = os.path.join(root, "home")
    args = [TAZU, "+set", "dedicated", "1", "+set", "fs_basepath", base, "+set", "fs_homepath", home]
    for line in lines:
        args += ["+" + line.split()[0], *line.split()[1:]]
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "xdg"))
    result = subprocess.run(args + ["+quit"], env=env, capture_output=True, text=True, timeout=60)
    return result.returncode, result.stderr


def search_order_and_base_check():
    with tempfile.TemporaryDirectory() as root:
        base = os.path.join(root, "base")
        home = os.path.join(root, "home")
        paks = {}
        for d in range(9):
            members = {f"data{d}.txt": f"pak {d}\n"}
            if d == 0:
                members["default.cfg"] = "set fromdefault pak0\n"
            paks[d] = os.path.join(base, "basekv", f"pak{d}.pk3")
            make_pak(paks[d], members)
        make_pak(os.path.join(base, "basekv", "ZZ.pk3"), {"zz.txt": "zz"})
        make_pak(os.path.join(base, "extra", "e.pk3"), {"e.txt": "e"})
        make_pak(os.path.join(home, "mod", "m.pk3"), {"m.txt": "m"})
        os.makedirs(os.path.join(base, "mod"))

        code, out = run(root, "set fs_basegame extra", "set fs_game mod", "path")
        assert code == 0, out
        order = [f"{home}/mod/m.pk3 (1 files)", f"{home}/mod", f"{base}/mod",
                 f"{home}/extra", f"{base}/extra/e.pk3 (1 files)", f"{base}/extra",
                 f"{home}/basekv", f"{base}/basekv/ZZ.pk3 (1 files)"]
        order += [f"{base}/basekv/pak{d}.pk3 ({2 if d == 0 else 1} files)" for d in range(8, -1, -1)]
        order += [f"{base}/basekv"]
        assert "Current search path:\n" + "\n".join(order) + "\n" in out, out
        assert "execing default.cfg\n" in out, out

        # None of these paks is the released data: each gets its warning with the checksum
        # that python's zlib and openssl's MD4 give for it.
        for d in range(9):
            checksum = pak_checksums(paks[d])[0] & 0xFFFFFFFF
            if d == 0:
                text = (f"WARNING: pak0.pk3 is present but its checksum ({checksum})\nis not correct. "
                        "Please re-copy pak0.pk3 from your\nlegitimate KV CDROM.\n")
            else:
                text = (f"WARNING: pak{d}.pk3 is present but its checksum ({checksum})\nis not correct. "
                        "Please re-install the point release\n")
            assert text in out, (d, out)


def folder_settings_are_plain_names():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "base", "basekv"))
        with open(os.path.join(root, "base", "basekv", "default.cfg"), "w") as f:
            f.write("// defaults\n")
        os.makedirs(os.path.join(root, "escape"))
        code, out = run(root, "set com_standalone 1", "set fs_game ../../escape", "path")
        assert 'WARNING: fs_game must be a plain folder name, ignoring "../../escape"\n' in out, out
        assert "escape" not in out.split("Current search path:")[-1], out
        # Without a mod folder the base data is required again.
        assert "You need to install Kelvor in order to play" in out, out
        assert code == 1, out


def fatal_start_up_errors():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "base", "basekv"))
        code, out = run(root)
        assert code == 1, out
        assert ("\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate KV CDROM.\n"
                "\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n"
                "\n\nAlso check that your KV executable is in\nthe correct place and that every file\n"
                "in the basekv directory is present and readable.\n") in out, out
        assert "You need to install Kelvor in order to play\n" in out, out

        os.makedirs(os.path.join(root, "base", "mod"))
        code, out = run(root, "set com_standalone 1", "set fs_game mod")
        assert code == 1, out
        assert "Couldn't load default.cfg\n" in out, out


def main():
    search_order_and_base_check()
    folder_settings_are_plain_names()
    fatal_start_up_errors()
    return 0


if __name__ == "__main__":
    sys.exit(main())
