#!/usr/bin/env python3
"""End to end: the real client joins the project's dedicated server on the demo level under
Xvfb, and its screenshot shows the level where the client game's view puts the player: at
the first spawn point in the west hall, looking east at the dividing wall. The hall is
closed, so every sample of the window left and right of the doorway hits a wall or the sky
and none keeps r_clear's colour; through the doorway lies the east hall, another area, which
the closed door's area portal takes out of the server's area mask, so it is not drawn (both
processes load a copy of the level whose door stays shut for the whole run). The halls are
open to the sky: where python's projection of the view puts the sky above the dividing wall,
the window shows the colour of the far box's +x picture, and nowhere else."""
import os
import shutil
import struct
import tempfile
import unittest

from fake_server import GAME, GAMEDATA, ClientRun
from live_server import LiveServer, gamedata_with_level_changed

CLEAR = (255, 0, 127)
W, H = 320, 240
# The first spawn point and the level's walls (tools/bspgen/levels/arena1.txt): the sky is the
# ceiling's underside at z = 224, the dividing wall's faces lie at x = -8 and 8 with the
# doorway (|y| < 64, z < 128) in their middle, the side walls at y = -256 and 256, the east
# hall's far wall at x = 512. The player falls from the spawn point (z 40) to the floor
# (24.25); the eye is 26 units over the origin, so between z = 50.25 and 66 for the shot.
SPAWN = (-256.0, 0.0)
EYE_HEIGHTS = (50.25, 66.0)
SKY_Z, WALL_X, SIDE_Y, EAST_X = 224.0, -8.0, 256.0, 512.0
# The client game's status panel, drawn over the view: (8, 8) to (312, 48) of 640 x 480.
PANEL = (4, 4, 156, 24)
# The level's source and its writer. The demo level's door stays shut for its wait (three
# seconds) from the level's start, then keeps opening and shutting, its area portal open all
# the while it is not shut; and the server starts the level before the client has even begun
# to join, seconds before under load.
DOOR_WAIT, DOOR_HELD_SHUT = " wait=3 ", " wait=3600 "


def gamedata_with_door_held_shut(folder):
    """A copy of the demo game folder under `folder` whose arena1 is the demo level but for
    its door, which waits shut for an hour: the shot shows the door shut however long the
    client takes to start and join. Returns the copy's base path."""
    return gamedata_with_level_changed(folder, DOOR_WAIT, DOOR_HELD_SHUT)


def meets(column, row, eye_z):
    """What the ray through a point of the window (column from the left, row from the top)
    meets first: "sky", "east" (the east hall's far wall, through the doorway) or "wall" (a
    wall or floor of the west hall, or the floor beyond the doorway). The view looks along +x,
    level, with a 90 degree horizontal fov and the vertical one the window's shape gives."""
    left = (W / 2 - column) / (W / 2)
    up = (H / 2 - row) / (H / 2) * (H / W)

    def at(x):
        along = x - SPAWN[0]
        return SPAWN[1] + along * left, eye_z + along * up

    if up > 0 and SPAWN[0] + (SKY_Z - eye_z) / up < WALL_X:
        return "sky" if abs(at(SPAWN[0] + (SKY_Z - eye_z) / up)[0]) < SIDE_Y else "wall"
    for x in (WALL_X, -WALL_X):
        y, z = at(x)
        if not (abs(y) < 64 and 0 < z < 128):
            return "wall"
    y, z = at(EAST_X)
    return "east" if abs(y) < SIDE_Y and 0 < z < SKY_Z else "wall"


def surely(column, row, kind):
    """True when the whole pixel meets that kind at every eye height."""
    return all(meets(column + dx, row + dy, z) == kind for z in EYE_HEIGHTS for dx in (0, 1) for dy in (0, 1))


def picture_colour(path):
    """The colour of a flat 24-bit TGA picture (its first pixel, stored BGR)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[2] != 2 or data[16] != 24:
        raise AssertionError("%s is not an uncompressed 24-bit TGA" % path)
    start = 18 + data[0]
    return data[start + 2], data[start + 1], data[start]


class ClientViewTest(unittest.TestCase):
    def test_joined_client_draws_the_level(self):
        folder = tempfile.mkdtemp(prefix="tazu-view-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        client = ClientRun(gamedata=gamedata_with_door_held_shut(folder))
        self.addCleanup(client.close)
        # Not pure: the built game folder holds its modules as loose files.
        server = LiveServer("+set", "sv_pure", "0", gamedata=client.gamedata)
        self.addCleanup(server.close)
        host, port = server.address("v4")
        client.write("active.cfg", "wait 40\nscreenshot view\nwait 5\ndisconnect\nwait 5\nquit\n")
        status, err = client.run("+set", "activeAction", "exec active.cfg", "+set", "r_clear", "1", "+set", "r_mode",
                                 "-1", "+set", "r_customwidth", "320", "+set", "r_customheight", "240", "+connect",
                                 "%s:%d" % (host, port), timeout=120)
        self.assertEqual(status, 0, err[-3000:])
        log = client.log()
        self.assertIn("level maps/arena1.bsp, player 0\n", log)
        self.assertIn("Wrote screenshots/view.tga\n", log)
        with open(client.path(GAME, "screenshots", "view.tga"), "rb") as f:
            data = f.read()
        width, height = struct.unpack_from("<HH", data, 12)
        self.assertEqual((width, height), (320, 240))
        pixels = data[18:]
        samples = []
        for y in range(8, height, 16):
            for x in range(8, width, 16):
                at = (y * width + x) * 3
                samples.append((x, height - 1 - y, (pixels[at + 2], pixels[at + 1], pixels[at])))
        def is_clear(rgb):
            return all(abs(a - b) <= 2 for a, b in zip(rgb, CLEAR))

        beside = [(x, y) for (x, y, rgb) in samples if (x < 110 or x > 210) and is_clear(rgb)]
        self.assertEqual(beside, [], "samples beside the doorway show the clear colour")
        self.assertGreater(len(set(rgb for (_, _, rgb) in samples)), 3)

        def pixel(x, y):
            at = ((height - 1 - y) * width + x) * 3
            return pixels[at + 2], pixels[at + 1], pixels[at]

        # The sky: a strip over the dividing wall, every pixel of it the far box's +x picture
        # (but under the status panel); and that colour on no sample of a wall or the floor.
        sky = picture_colour(os.path.join(GAMEDATA, GAME, "env", "arena_rt.tga"))
        def is_sky(rgb):
            return all(abs(a - b) <= 2 for a, b in zip(rgb, sky))

        def under_panel(x, y):
            return PANEL[0] <= x < PANEL[2] and PANEL[1] <= y < PANEL[3]

        in_sky = [(x, y, pixel(x, y)) for y in range(40) for x in range(width)
                  if surely(x, y, "sky") and not under_panel(x, y)]
        self.assertGreater(len(in_sky), 1000)
        self.assertEqual([p for p in in_sky if not is_sky(p[2])], [], "sky pixels not %r" % (sky,))
        walls = [(x, y, rgb) for (x, y, rgb) in samples if surely(x, y, "wall")]
        self.assertGreater(len(walls), 250)
        self.assertEqual([s for s in walls if is_sky(s[2])], [], "wall samples in the sky's colour")

        # Through the doorway lies the east hall, another area, not drawn: where its far wall
        # would show, the window keeps the clear colour below the horizon. Above it shows the
        # sky's far box, drawn behind everything in whole cells of its grid (a quarter of a
        # side), whose lowest cell here reaches down to the horizon. The player may still be
        # settling onto the floor: each pixel counts only where it meets the east wall at
        # every eye height.
        below, above = [], []
        for y in range(60, 150):
            for x in range(110, 210):
                if y in (119, 120) or not surely(x, y, "east"):
                    continue
                (below if y > 120 else above).append((x, y, pixel(x, y)))
        self.assertGreater(len(below), 300)
        self.assertGreater(len(above), 1000)
        self.assertEqual([p for p in below if not is_clear(p[2])], [], "below the horizon through the doorway")
        self.assertEqual([p for p in above if not is_sky(p[2])], [], "above the horizon through the doorway")


if __name__ == "__main__":
    unittest.main()
