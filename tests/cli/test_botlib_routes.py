"""Routing in a real dedicated server with the demo game, on the demo level botdoor (two
halls and a crouch-only doorway between their clusters, written by the navigation-file
writer and bspgen): the route times between the spawn points held against the plain
Dijkstra of tests/botlib/route_reference.py over the built navigation file, the route walks
(to the goal, and stopped at the doorway), the detour goals, the route with the doorway
taken out of routing and put back, and the route cache file written on request and read by
the next run, whose same queries flood nothing."""
import os
import re
import sys
import unittest

from demo_server import DemoServer, GAME, GAMEDATA

SOURCE = os.environ.get("TAZU_SOURCE_DIR", ".")
sys.path.insert(0, os.path.join(SOURCE, "tests", "botlib"))
import route_reference  # noqa: E402

NAV_FILE = os.path.join(GAMEDATA, GAME, "maps", "botdoor.aas")
TRAVEL = 0x11C0FBE  # the demo game's bots


def answers(err):
    return [line for line in err.splitlines() if line.startswith("bot: ")]


class RoutesInTheGame(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)
        self.router = route_reference.Router(NAV_FILE, TRAVEL)

    def run_level(self, mode=0):
        rc, err = self.server.run("+set", "vm_game", str(mode), "+set", "bot_developer", "1",
                                  "+set", "bot_saveroutingcache", "1", "+map", "botdoor", "+wait", "20", "+quit")
        self.assertEqual(rc, 0, err)
        return err

    def test_routes_walks_detours_and_the_doorway(self):
        err = self.run_level()
        text = "\n".join(answers(err))
        m = re.search(r"bot: route time from area (\d+) to area (\d+): (\d+), back: (\d+)", text)
        self.assertTrue(m, text)
        start, goal, there, back = (int(x) for x in m.groups())
        self.assertEqual((start, goal), (1, 3))
        # One doorway with one way through it: the two floods' starting 1s above the shortest.
        cache = {}
        self.assertEqual(there, self.router.time(start, goal, cache) + 2)
        self.assertEqual(back, self.router.time(goal, start, cache) + 2)
        spawn = (64.0, 64.0, 40.0)
        settings = self.router.settings
        door_start, door_end = (256.0, 128.0, 24.0), (288.0, 128.0, 24.0)
        into_doorway = route_reference.in_area_time(settings[1], spawn, door_start) + 20
        through = route_reference.in_area_time(settings[2], door_start, door_end)
        self.assertEqual(through, 41)
        self.assertIn("bot: route walk to area 3: result 1, stop event 0, end area 3, time %d"
                      % (into_doorway + through + 20), text)
        self.assertIn("bot: route walk to the first doorway: result 1, stop event 4, end area 2, time %d"
                      % into_doorway, text)
        # Detours: from the west hall's spawn point every area qualifies (the way to the
        # first doorway's start makes the direct route long beside the rest of it), and the
        # three share faces: one goal, the area nearest their middle, the doorway.
        m = re.search(r"bot: (\d+) detour goals beside a direct route of (\d+)", text)
        self.assertTrue(m, text)
        self.assertEqual(int(m.group(1)), 1)
        direct = int(m.group(2))
        self.assertEqual(direct, there + route_reference.in_area_time(settings[1], spawn, door_start))
        self.assertLessEqual(there, 0.8 * direct, "the west hall itself qualifies")
        m = re.search(r"bot: detour goal in area (\d+) at (\S+ \S+ \S+): start time (\d+), goal time (\d+), "
                      r"extra time (\d+)", text)
        self.assertTrue(m, text)
        area, s, g, extra = int(m.group(1)), int(m.group(3)), int(m.group(4)), int(m.group(5))
        centres = {n: self.router.areas[n][9:12] for n in (1, 2, 3)}
        middle = [sum(c[i] for c in centres.values()) / 3 for i in range(3)]
        nearest = min(centres, key=lambda n: sum((centres[n][i] - middle[i]) ** 2 for i in range(3)))
        self.assertEqual(area, nearest)
        self.assertEqual(area, 2)
        self.assertEqual([float(x) for x in m.group(2).split()], list(centres[area]))
        self.assertLessEqual(s, 1.1 * direct)
        self.assertLessEqual(g, 0.8 * direct)
        # The legs leave out the time through the doorway itself: the difference is below 0
        # here, and given as 0.
        self.assertLess(s + g, direct)
        self.assertEqual(extra, 0)
        self.assertIn("bot: doorway area 2: route time %d; disabled (enabled before 1): 0; enabled again "
                      "(enabled before 0): %d" % (there, there), text)

    def test_the_route_cache_file_serves_the_next_run(self):
        first = self.run_level()
        self.assertIn("route cache written to maps/botdoor.rcd\n", first)
        self.assertTrue(os.path.exists(self.server.path("maps", "botdoor.rcd")))
        floods = re.search(r"(\d+) area cache updates\n(\d+) portal cache updates\n", first)
        self.assertTrue(floods, first)
        self.assertGreater(int(floods.group(1)), 0)
        for mode in (0, 2):
            with self.subTest(vm_game=mode):
                again = self.run_level(mode)
                self.assertIn("0 area cache updates\n0 portal cache updates\n", again)
                self.assertEqual(answers(again), answers(first))


if __name__ == "__main__":
    unittest.main()
