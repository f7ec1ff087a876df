"""Operating a real dedicated server on the demo game: status, map_restart, a map that does
not exist, killserver, bans that outlive the process, and SIGTERM."""
import signal
import time
import unittest

from demo_server import DemoServer
from tazu_cli import wait_for_text
import tazu_cli


class Operating(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)

    def test_status_restart_missing_map_and_killserver(self):
        rc, err = self.server.run("+map", "arena1", "+addbot", "Rusty", "+status", "+wait", "5",
                                  "+map_restart", "0", "+wait", "5", "+map", "nothere", "+status", "+killserver",
                                  "+status", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("map: arena1\n"
                      "num score ping name            lastmsg address               yport rate\n"
                      "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
                      "  0     0    0 Rusty^7                 0 bot                       0 16384\n\n", err)
        restart = err.index("yagame: shut down for a restart\n")
        self.assertIn(", restarted\n", err[restart:])
        # A level that does not exist leaves the running one alone.
        missing = err.index("Can't find map maps/nothere.bsp\n")
        self.assertIn("map: arena1\n", err[missing:])
        self.assertIn("----- Server Shutdown (killserver) -----\n", err[missing:])
        self.assertTrue(err[err.index("(killserver)"):].count("Server is not running.\n") == 1, err)

    def test_bans_outlive_the_process(self):
        rc, err = self.server.run("+banaddr", "10.0.0.0/8", "+exceptaddr", "10.1.2.3", "+banaddr", "fe80::/10",
                                  "+banaddr", "192.168.1.5/40", "+quit")
        self.assertEqual(rc, 0, err)
        for line in ("Added ban: 10.0.0.0/8\n", "Added ban exception: 10.1.2.3/32\n", "Added ban: fe80::/10\n",
                     "Added ban: 192.168.1.5/32\n"):
            self.assertIn(line, err)
        with open(self.server.path("serverbans.dat")) as f:
            self.assertEqual(f.read(), "0 10.0.0.0 8\n1 10.1.2.3 32\n0 fe80:: 10\n0 192.168.1.5 32\n")

        # A new process reads them back at start-up; a deletion rewrites the file.
        rc, err = self.server.run("+listbans", "+bandel", "2", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("Ban #1: 10.0.0.0/8\nBan #2: fe80::/10\nBan #3: 192.168.1.5/32\n"
                      "Except #1: 10.1.2.3/32\n", err)
        rc, err = self.server.run("+listbans", "+flushbans", "+quit")
        self.assertIn("Ban #1: 10.0.0.0/8\nBan #2: 192.168.1.5/32\nExcept #1: 10.1.2.3/32\n", err)
        with open(self.server.path("serverbans.dat")) as f:
            self.assertEqual(f.read(), "")

    def test_sigterm_and_ctrl_c_end_a_serving_process_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                proc = self.server.start("+seta", "sv_hostname", "Tester%d" % sig, "+map", "arena1", "+addbot",
                                         "Rusty")
                try:
                    wait_for_text(proc, "Rusty entered the game")
                    time.sleep(1)
                    proc.send_signal(sig)
                    _, rest = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                self.assertEqual(proc.returncode, 0, rest)
                self.assertIn("----- Server Shutdown (Signal caught) -----\n", rest)
                self.assertIn("yagame: shut down\n", rest)
                with open(self.server.path("kvconfig.cfg")) as f:
                    self.assertIn('seta sv_hostname "Tester%d"\n' % sig, f.read())


if __name__ == "__main__":
    tazu_cli.main()
