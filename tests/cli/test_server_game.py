"""The demo game's module on a real dedicated server, as a native library, interpreted and
compiled: it loads from the demo game folder, spawns the level, takes bots, answers its
console commands and lets them be kicked."""
import unittest

from demo_server import DemoServer
import tazu_cli


class GameModule(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)

    def play(self, mode):
        return self.server.run("+set", "vm_game", str(mode), "+map", "arena1", "+addbot", "Rusty", "+wait", "40",
                               "+players", "+kick", "Rusty", "+wait", "3", "+status", "+quit")

    def test_without_bots_nothing_is_set_up(self):
        rc, err = self.server.run("+set", "bot_enable", "0", "+map", "arena1", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("BotLib Initialization", err)

    def test_every_form_loads_and_plays(self):
        loaded = {0: "Sys_LoadDll(yagame) found vmMain function", 1: "Loading vm file vm/yagame.yvm...",
                  2: "VM file yagame compiled to"}
        for mode, line in loaded.items():
            with self.subTest(vm_game=mode):
                rc, err = self.play(mode)
                self.assertEqual(rc, 0, err)
                self.assertIn(line, err)
                if mode == 1:
                    self.assertNotIn("compiled to", err)
                for text in ("------- yagame: demo rules -------\n", "level: Arena One\n",
                             "4 spawn points, 1 doors\n", "Rusty connected\n", "Rusty entered the game\n",
                             "0 Rusty (bot) at ", "broadcast: print \"Rusty^7 was kicked\\n\"\n",
                             "Rusty disconnected\n", "  0     0 ZMBI ^7  ", "----- Server Shutdown (Server quit) -----\n",
                             "yagame: shut down\n"):
                    self.assertIn(text, err)
                # What was printed went to the console log as well.
                self.assertIn("Rusty entered the game\n", self.server.log())

    def test_the_bot_library_is_set_up_and_bots_walk(self):
        rc, err = self.play(2)
        self.assertEqual(rc, 0, err)
        self.assertIn("------- BotLib Initialization -------\n", err)
        self.assertNotIn("yagame: bots walk without the bot library\n", err)
        start = err.index("Rusty entered the game")
        self.assertNotIn("0 Rusty (bot) at -256 0 40\n", err[start:])


if __name__ == "__main__":
    tazu_cli.main()
