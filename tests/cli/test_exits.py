"""Error levels, signals and the console log, through the real executable."""
import os
import re
import signal
import unittest

from tazu_cli import LayoutTest, stop, wait_for_text
import tazu_cli


class Errors(LayoutTest):
    def test_fatal_error_exits_with_status_1(self):
        rc, _, err = self.layout.run("+set", "developer", "1", "+error")
        self.assertEqual(rc, 1)
        self.assertIn("Testing fatal error", err)

    def test_drop_error_returns_to_the_frame_loop(self):
        rc, _, err = self.layout.run("+set", "developer", "1", "+error", "x", "+echo", "still running",
                                     "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("********************\nERROR: Testing drop error\n********************\n", err)
        self.assertIn("still running", err)

    def test_error_commands_exist_only_for_developers(self):
        rc, _, err = self.layout.run("+error", "+quit")
        self.assertEqual(rc, 0)
        self.assertIn('Unknown command "error^7"', err)

    def test_freeze_usage(self):
        rc, _, err = self.layout.run("+set", "developer", "1", "+freeze", "+freeze", "0.05", "+quit")
        self.assertEqual(rc, 0)
        self.assertIn("freeze <seconds>", err)


class Signals(LayoutTest):
    def running_engine(self):
        # Queued command-line lines run in the first frame, after the handlers are in place.
        proc = self.layout.start("+echo", "first frame")
        wait_for_text(proc, "first frame")
        return proc

    def test_crash_signals_exit_with_128_plus_their_number(self):
        for sig in (signal.SIGSEGV, signal.SIGFPE, signal.SIGILL):
            proc = self.running_engine()
            rc, err = stop(proc, sig)
            self.assertEqual(rc, 128 + sig, err)
            self.assertIn("Received signal %d, exiting...\n" % sig, err)

    def test_termination_exits_0_after_the_orderly_shutdown(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            proc = self.running_engine()
            rc, err = stop(proc, sig)
            self.assertEqual(rc, 0, err)
            self.assertIn("Received signal %d, exiting...\n" % sig, err)

    def test_hangup_is_a_clean_quit(self):
        proc = self.running_engine()
        rc, err = stop(proc, signal.SIGHUP)
        self.assertEqual(rc, 0, err)
        self.assertIn("Received signal %d, exiting...\n" % signal.SIGHUP, err)

    def test_signals_write_out_the_buffered_log(self):
        for sig in (signal.SIGSEGV, signal.SIGTERM, signal.SIGINT):
            # The second line only shows that the first went all the way through the print.
            proc = self.layout.start("+set", "logfile", "1", "+echo", "logged before the signal", "+echo", "then")
            wait_for_text(proc, "then")
            rc, err = stop(proc, sig)
            self.assertEqual(rc, 128 + sig if sig == signal.SIGSEGV else 0, err)
            with open(os.path.join(self.layout.home_game, "yconsole.log")) as f:
                self.assertIn("logged before the signal \n", f.read(), sig)

    def test_crash_command(self):
        rc, _, err = self.layout.run("+set", "developer", "1", "+crash")
        self.assertEqual(rc, 128 + signal.SIGSEGV)
        self.assertIn("Received signal 11, exiting...", err)


class ConsoleLog(LayoutTest):
    def check_log(self, mode):
        rc, _, err = self.layout.run("+set", "logfile", mode, "+echo", "logged line", "+quit")
        self.assertEqual(rc, 0, err)
        with open(os.path.join(self.layout.home_game, "yconsole.log")) as f:
            text = f.read()
        # asctime() already ends in a newline, so the first line is followed by an empty one.
        self.assertRegex(text, r"^logfile opened on \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\n")
        self.assertIn("logged line \n", text)  # echo puts a blank after each word

    def test_buffered_log(self):
        self.check_log("1")

    def test_unbuffered_log(self):
        self.check_log("2")

    def test_a_log_that_cannot_be_written_is_closed_and_reported_once(self):
        os.makedirs(self.layout.home_game)
        os.symlink("/dev/full", os.path.join(self.layout.home_game, "yconsole.log"))
        for mode in ("1", "2"):
            # Set by a script, not the command line, whose set lines run again in the first frame.
            self.layout.write_base("autoexec.cfg", "set logfile %s\necho not logged\n" % mode)
            rc, _, err = self.layout.run("+echo", "still running", "+quit")
            self.assertEqual(rc, 0, err)
            message = "Com_Print: writing yconsole.log failed (No space left on device); the log is closed\n"
            self.assertEqual(err.count(message), 1, err)
            self.assertNotIn("FS_Write", err)
            self.assertIn("not logged", err)
            self.assertIn("still running", err)

    def test_no_log_by_default(self):
        self.layout.run("+echo", "x", "+quit")
        self.assertFalse(os.path.exists(os.path.join(self.layout.home_game, "yconsole.log")))


class AnsiColours(LayoutTest):
    def test_colour_escapes_become_ansi_sequences(self):
        rc, _, err = self.layout.run("+set", "com_ansiColor", "1", "+echo", "^3abc", "+quit")
        self.assertEqual(rc, 0)
        self.assertIn("\x1b[33mabc \x1b[0m\n", err)


if __name__ == "__main__":
    tazu_cli.main()
