#!/usr/bin/env python3
"""End to end: the real client joins the project's dedicated server on the demo level under
Xvfb, and its screenshot shows the level where the client game's view puts the player: at
the first spawn point in the west hall, looking east at the dividing wall. The hall is
closed, so every sample of the window left and right of the doorway hits a wall and none
keeps r_clear's colour; through the doorway lies the east hall, another area, which the
closed door's area portal takes out of the server's area mask, so it is not drawn."""
import os
import struct
import unittest

from fake_server import GAME, ClientRun
from live_server import LiveServer

CLEAR = (255, 0, 127)


class ClientViewTest(unittest.TestCase):
    def test_joined_client_draws_the_level(self):
        client = ClientRun()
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
        # The player may still be settling onto the floor: the doorway's height on the screen
        # varies, its columns do not.
        through = [(x, y) for (x, y, rgb) in samples if 120 < x < 200 and is_clear(rgb)]
        self.assertNotEqual(through, [], "the east hall shows through the doorway")


if __name__ == "__main__":
    unittest.main()
