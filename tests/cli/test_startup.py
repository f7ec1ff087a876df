"""Start-up, the command line and quitting, through the real executable."""
import os
import time
import unittest

from tazu_cli import TAZU, Layout, LayoutTest, GAME, stop, wait_for_text
import subprocess
import tazu_cli


class VersionArgument(unittest.TestCase):
    def test_version_line_on_stdout(self):
        for arg in ("--version", "-v"):
            proc = subprocess.run([TAZU, arg], capture_output=True, text=True, timeout=30)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(proc.stdout, "tazu 1.3 client (Jul 22 2008)\n")
            self.assertEqual(proc.stderr, "")

    def test_version_with_more_arguments_starts_the_engine(self):
        layout = Layout()
        self.addCleanup(layout.close)
        proc = subprocess.run([TAZU, "--version"] + layout.args("+quit"), env=layout.env(),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, "")
        self.assertIn("--- Common Initialization Complete ---", proc.stderr)


class StartUp(LayoutTest):
    def test_dedicated_start_in_order_and_quit(self):
        self.layout.write_base("default.cfg", "echo default ran\n")
        self.layout.write_base("autoexec.cfg", "echo autoexec ran\n")
        rc, out, err = self.layout.run("+echo", "command line ran", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "")
        order = ["tazu 1.3 linux-x86_64 Jul 22 2008\n", "----- FS_Startup -----", "default ran",
                 "autoexec ran", "--- Common Initialization Complete ---", "command line ran"]
        positions = [err.find(text) for text in order]
        self.assertTrue(all(p >= 0 for p in positions), err)
        self.assertEqual(positions, sorted(positions), err)
        self.assertTrue(err.startswith(order[0]), err)

    def test_missing_default_cfg_is_fatal(self):
        os.remove(os.path.join(self.layout.base, GAME, "default.cfg"))
        rc, _, err = self.layout.run("+quit")
        self.assertEqual(rc, 1)
        self.assertIn("Couldn't load default.cfg", err)

    def test_base_game_without_data_is_fatal(self):
        rc, _, err = self.layout.run("+set", "com_standalone", "0", "+quit")
        self.assertEqual(rc, 1)
        self.assertIn("You need to install Kelvor in order to play", err)

    def test_safe_skips_only_the_user_config(self):
        self.layout.write_base("default.cfg", "echo default ran\n")
        self.layout.write_base("autoexec.cfg", "echo autoexec ran\n")
        os.makedirs(self.layout.home_game)
        with open(os.path.join(self.layout.home_game, "kvconfig.cfg"), "w") as f:
            f.write("echo user config ran\n")
        _, _, err = self.layout.run("+quit")
        self.assertIn("user config ran", err)
        rc, _, err = self.layout.run("+safe", "+quit")
        self.assertEqual(rc, 0)
        self.assertNotIn("user config ran", err)
        self.assertIn("default ran", err)
        self.assertIn("autoexec ran", err)

    def test_set_lines_win_over_scripts(self):
        self.layout.write_base("default.cfg", "set test_value from_script\n")
        rc, _, err = self.layout.run("+set", "test_value", "from_line", "+test_value", "+quit")
        self.assertEqual(rc, 0)
        self.assertIn('"test_value" is:"from_line^7"', err)

    def test_long_command_line_is_cut_at_1023(self):
        proc = self.layout.start("+echo", "x" * 3000, "+quit")
        try:
            seen = wait_for_text(proc, "xxxxxxxx")
            if "Sys_JoinArguments" in seen.splitlines()[-1]:  # the warning that names the cut text
                seen = wait_for_text(proc, "xxxxxxxx")
        finally:
            stop(proc)
        # Everything before the word, joined with one blank after each argument.
        prefix = " ".join(self.layout.args("+echo")) + " "
        echoed = seen.splitlines()[-1]
        self.assertEqual(echoed, "x" * (1023 - len(prefix)) + " ")  # echo's blank after the word
        self.assertEqual(proc.returncode, 0)

    def test_dedicated_without_sockets_idles(self):
        proc = self.layout.start("+set", "net_enabled", "0", "+echo", "first frame")
        try:
            wait_for_text(proc, "first frame")
            ticks = os.sysconf("SC_CLK_TCK")

            def cpu_seconds():
                with open("/proc/%d/stat" % proc.pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / ticks  # utime and stime

            before, start = cpu_seconds(), time.time()
            time.sleep(2)
            used = (cpu_seconds() - before) / (time.time() - start)
        finally:
            stop(proc)
        # The frame loop waits on the clock: far below one busy core.
        self.assertLess(used, 0.3)

    def test_a_cut_command_line_is_warned_about(self):
        # What comes after the cut is lost (a "+quit" there would leave the engine running):
        # the warning names it. This run quits before it gets to the cut part.
        rc, _, err = self.layout.run("+quit", "+echo", "y" * 1000, "+echo", "lost")
        self.assertEqual(rc, 0, err)
        self.assertIn("WARNING: Sys_JoinArguments: the command line is longer than 1023 characters; cut from: "
                      + "y" * 1000 + " +echo lost\n", err)

    def test_writeconfig(self):
        rc, _, err = self.layout.run("+writeconfig", "my", "+writeconfig", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("Writing my.cfg.", err)
        self.assertIn("Usage: writeconfig <filename>", err)
        with open(os.path.join(self.layout.home_game, "my.cfg")) as f:
            self.assertTrue(f.read().startswith("// generated by kelvor, do not modify\n"))


if __name__ == "__main__":
    tazu_cli.main()
