"""The reachability computation in a real dedicated server with the demo game, on the demo
level botreach, whose navigation file (written by the navigation-file writer, the level by
bspgen) brings no reachabilities: the library computes them over several server frames with
its progress lines, writes the file into the home folder, and the next run loads it from
there without computing. The written reachability lump is parsed here and held against the
table worked out from the level's description (the plat's and the pad's inline models come
from the level's collision model, whose bounds are one unit wider on every side)."""
import math
import os
import re
import struct
import unittest

from demo_server import DemoServer

SOURCE = os.environ.get("TAZU_SOURCE_DIR", ".")
HEADER = os.path.join(SOURCE, "code", "botlib", "aas_file.h")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def read_navigation(path):
    """The area settings and reachability records of a navigation file."""
    with open(path, "rb") as f:
        data = f.read()
    with open(HEADER) as f:
        multiplier = int(re.search(r"AAS_HEADER_SCRAMBLE\s*=\s*(\d+)", f.read()).group(1))
    header = bytearray(data[:124])
    assert header[:4] == b"EAAS"
    if struct.unpack_from("<i", header, 4)[0] == 5:
        for i in range(116):
            header[8 + i] ^= (i * multiplier) & 0xFF
    lumps = [struct.unpack_from("<ii", header, 12 + 8 * i) for i in range(14)]
    offset, length = lumps[8]
    settings = [struct.unpack_from("<7i", data, offset + 28 * i) for i in range(length // 28)]
    offset, length = lumps[9]
    whole = length % 44 == 0
    reach = [struct.unpack_from("<3i6fIH2x", data, offset + 44 * i) for i in range(length // 44)]
    return settings, reach, whole


def expected_table():
    """(from, to) -> (type, time, face, edge) as the creators make them on botreach."""
    # The pad: trigger centre (32, 64, 16), target (240, 64, 216): 200 up, 1/sqrt(2) s.
    time = f32(math.sqrt(f32(200 / 400)))
    up = int(f32(time * 800))
    dist = math.hypot(208, 200)
    ahead = int(208 / dist * f32(f32(dist / time) * f32(1.1)))
    # The plat: 72 units tall, 74 in the collision model; lip 8 leaves 66 of travel.
    height = 74 - 8
    return {
        (3, 1): (2, 1, 0, None),                      # room to pad, equal floors
        (4, 3): (7, int(70 + 64 * 50 / 800), 0, None),  # off the ledge, 64 down
        (3, 4): (11, 50 + height * 100 // 200, 1, height),
        (1, 4): (18, 250, up, ahead),
    }


class ReachabilityInTheServer(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)

    def run_level(self, *extra):
        rc, err = self.server.run(*extra, "+map", "botreach", "+wait", "40", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("AAS initialized.\n", err)
        self.assertNotIn("Server crashed", err)
        return err

    def test_computed_written_and_loaded_again(self):
        err = self.run_level()
        # Four areas: a call ends at each step of progress (the pad's area ends none), then
        # the storing and the last step take a call each.
        # (The captured text has its carriage returns read as line ends.)
        self.assertIn("calculating reachability...\n\n  60.0%\n  80.0%\n 100.0%\n"
                      "please wait while storing reachability...\n", err)
        self.assertIn("calculating clusters...\n", err)
        self.assertIn("maps/botreach.aas written succesfully\n", err)
        written = self.server.path("maps", "botreach.aas")
        self.assertTrue(os.path.exists(written))

        settings, reach, whole = read_navigation(written)
        self.assertTrue(whole)
        self.assertEqual(reach[0], (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "record 0 is zeros")
        found = {}
        for area, s in enumerate(settings):
            for r in reach[s[6]:s[6] + s[5]]:
                found[(area, r[0])] = r
        table = expected_table()
        self.assertEqual(sorted(found), sorted(table), found)
        for pair, (kind, time, face, edge) in table.items():
            r = found[pair]
            self.assertEqual(r[9], kind, pair)
            self.assertEqual(r[10], time, pair)
            self.assertEqual(r[1], face, pair)
            if edge is not None:
                self.assertEqual(r[2], edge, pair)
        self.assertEqual([round(x, 3) for x in found[(4, 3)][3:9]], [256, 64, 88, 254, 64, 24])

        # The second run finds its reachabilities in the written file.
        err = self.run_level()
        self.assertIn("loaded maps/botreach.aas\n", err)
        self.assertNotIn("calculating reachability", err)
        self.assertNotIn("written succesfully", err)

        # The game hands the server's cvars on: forced again, and written again.
        err = self.run_level("+set", "bot_forcereachability", "1")
        self.assertIn("calculating reachability...\n", err)
        self.assertIn("maps/botreach.aas written succesfully\n", err)


if __name__ == "__main__":
    unittest.main()
