"""The bot library in a real dedicated server with the demo game, in every module form, on
the demo level botarena (written with its navigation file by the navigation-file writer and
bspgen): library variables from the game's cvars, set-up and map load with their banners,
frames and entity updates, a script read through the precompiler's source handles with a
define from the game, the navigation's answers about the level (checked against answers
worked out here from the level's description), the shutdown, and the library's log in the
home folder."""
import os
import re
import shlex
import subprocess
import sys
import unittest

from demo_server import DemoServer

SOURCE = os.environ.get("TAZU_SOURCE_DIR", ".")
DESCRIPTION = os.path.join(SOURCE, "tools", "aasgen", "levels", "botarena.txt")
REFERENCE = os.path.join(SOURCE, "tests", "botlib", "predict_reference.py")


def read_areas():
    areas = []
    for line in open(DESCRIPTION):
        words = shlex.split(line.split("#", 1)[0])
        if words and words[0] == "area":
            nums = [float(x) for x in words[2:8]]
            areas.append((nums[:3], nums[3:6]))
    return areas


def area_at(areas, p):
    """The area of a point; a point on a boundary belongs to the lower side."""
    for n, (lo, hi) in enumerate(areas, 1):
        if all(lo[i] < p[i] <= hi[i] for i in range(3)):
            return n
    return 0


def areas_along(areas, start, end, steps=4096):
    found = []
    for k in range(steps + 1):
        t = k / steps
        a = area_at(areas, [start[i] + (end[i] - start[i]) * t for i in range(3)])
        if a and a not in found:
            found.append(a)
    return found


def areas_in_box(areas, mins, maxs):
    return sorted(n for n, (lo, hi) in enumerate(areas, 1)
                  if all(lo[i] <= maxs[i] and hi[i] >= mins[i] for i in range(3)))


def vector(text):
    return [float(x) for x in text.split()]


class BotLibraryInTheGame(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)
        self.areas = read_areas()

    def run_level(self, mode):
        return self.server.run("+set", "vm_game", str(mode), "+map", "botarena", "+wait", "20", "+quit")

    def test_set_up_map_load_script_answers_and_shutdown(self):
        first = None
        for mode in (0, 1, 2):
            with self.subTest(vm_game=mode):
                rc, err = self.run_level(mode)
                self.assertEqual(rc, 0, err)
                log = self.server.path("botlib.log")
                for text in ("Opened log %s\n" % log,
                             "------- BotLib Initialization -------\n",
                             "------------ Map Loading ------------\n"
                             "trying to load maps/botarena.aas\n"
                             "loaded maps/botarena.aas\n"
                             "-------------------------------------\n",
                             "AAS initialized.\n",
                             "AAS shutdown.\n",
                             "Closed log %s\n" % log):
                    self.assertIn(text, err)
                self.assertTrue(os.path.exists(log))
                # The script through the source handles, with the game's define; the host
                # prefixes the library's warnings and errors by their level.
                self.assertIn("^3Warning: file scripts/bots.txt, line 12: #pragma directive not supported\n", err)
                self.assertIn("^1Error: file scripts/bots.txt, line 13: #error directive: end\n", err)
                self.assertIn("bot script: [level] [2] [hello from the bot script] [speed] [320]\n", err)
                self.assertIn("bot script: scripts/bots.txt stopped at line 13\n", err)
                self.assertNotIn("still open in precompiler", err)
                answers = [line for line in err.splitlines() if line.startswith("bot: ")]
                self.check_answers(answers)
                if first is None:
                    first = answers
                else:
                    self.assertEqual(answers, first, "the module forms answer alike")

    def check_answers(self, lines):
        text = "\n".join(lines)
        m = re.search(r"bot: spawn point (\S+ \S+ \S+) is in area (\d+)", text)
        self.assertTrue(m, text)
        spawn = vector(m.group(1))
        self.assertEqual(int(m.group(2)), area_at(self.areas, spawn))
        m = re.search(r"bot: areas to spawn point (\S+ \S+ \S+):((?: \d+)*)", text)
        self.assertTrue(m, text)
        other = vector(m.group(1))
        self.assertEqual([int(x) for x in m.group(2).split()], areas_along(self.areas, spawn, other))
        m = re.search(r"bot: entity (\d+): valid 1 type 4 solid 3 model 1 at (\S+ \S+ \S+) box (\S+ \S+ \S+) to "
                      r"(\S+ \S+ \S+)", text)
        self.assertTrue(m, text)
        # The platform's box is its inline model's bounds (the level's model 1, widened by
        # a unit on every side as the collision model's bounds are).
        self.assertEqual(vector(m.group(3)), [383, 95, -1])
        self.assertEqual(vector(m.group(4)), [449, 161, 17])
        m = re.search(r"bot: the box (\S+ \S+ \S+) to (\S+ \S+ \S+) touches areas((?: \d+)*)", text)
        self.assertTrue(m, text)
        self.assertEqual([int(x) for x in m.group(3).split()],
                         areas_in_box(self.areas, vector(m.group(1)), vector(m.group(2))))
        m = re.search(r"bot: a fall from (\S+ \S+ \S+) ends at (\S+ \S+ \S+) in area (\d+) after (\d+) frames "
                      r"\(result 1, event 1\)", text)
        self.assertTrue(m, text)
        start = vector(m.group(1))
        ref = subprocess.run([sys.executable, REFERENCE, DESCRIPTION] + [str(x) for x in start] +
                             ["2", "0", "0", "0", "0", "0", "0", "0", "0", "40", "0.1", "1", "0"],
                             capture_output=True, text=True, check=True).stdout
        end = vector(re.search(r"end (.*)", ref).group(1))
        for got, want in zip(vector(m.group(2)), end):
            self.assertAlmostEqual(got, want, delta=0.02)
        self.assertEqual(int(m.group(4)), int(re.search(r"frames (\d+)", ref).group(1)))
        self.assertEqual(int(m.group(3)), area_at(self.areas, end))

    def test_a_restart_keeps_the_library(self):
        rc, err = self.server.run("+map", "botarena", "+wait", "10", "+map_restart", "0", "+wait", "10", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.count("------- BotLib Initialization -------\n"), 1, err)
        self.assertEqual(err.count("AAS shutdown.\n"), 1)
        restart = err.index("level time")
        self.assertIn("bot: spawn point", err[err.index("restarted"):])
        self.assertNotIn("Server crashed", err[restart:])

    def test_a_level_without_navigation_still_plays(self):
        rc, err = self.server.run("+map", "arena1", "+wait", "10", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("^1Fatal: can't open maps/arena1.aas\n", err)
        self.assertIn("bot: no navigation for arena1 (4)\n", err)
        self.assertNotIn("AAS initialized.", err)


if __name__ == "__main__":
    unittest.main()
