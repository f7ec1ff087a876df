"""Downloads through the game channel from a real dedicated server: paks of 2048 * k and
2048 * k + 1 bytes and one of several megabytes, made with zip and python's zipfile, fetched
block by block by the protocol client and compared with the served files; the end block,
the resend after a second without acknowledgements, "donedl", and every refusal. Paks the
server loaded are then changed on disk: emptied (a 0-byte download), cut while they are
being sent (the transfer stops without an end block) and grown past what the block numbers
can count (refused at the start)."""
import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from live_server import LiveServer, copy_gamedata
from protocol_client import ProtocolClient, ServerError

GENEROUS = ("+set", "sv_querySourceRate", "1000", "+set", "sv_queryRate", "0", "+set", "sv_pure", "0")


def exact_size_pak(path, size, seed):
    """A stored zip padded with its archive comment to exactly size bytes."""
    data = random.Random(seed).randbytes(max(0, size - 400))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("data.bin", data)
    pad = size - os.path.getsize(path)
    assert 0 <= pad < 65536
    with zipfile.ZipFile(path, "a") as z:
        z.comment = b"p" * pad
    assert os.path.getsize(path) == size


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Downloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tazu-dl-")
        cls.gamedata = copy_gamedata(os.path.join(cls.folder, "gamedata"))
        game = os.path.join(cls.gamedata, "kvdemo")
        cls.paks = {}
        for name, size in (("dl_blocks.pk3", 2048 * 3), ("dl_odd.pk3", 2048 * 1 + 1), ("dl_emptied.pk3", 4096),
                           ("dl_cut.pk3", 2048 * 20), ("dl_grown.pk3", 4096)):
            exact_size_pak(os.path.join(game, name), size, size)
            cls.paks[name] = os.path.join(game, name)
        big = os.path.join(cls.folder, "big.bin")
        with open(big, "wb") as f:
            f.write(random.Random(3).randbytes(2 * 1024 * 1024 + 777))
        subprocess.run(["zip", "-q", "-0", "-j", os.path.join(game, "dl_big.pk3"), big], check=True)
        cls.paks["dl_big.pk3"] = os.path.join(game, "dl_big.pk3")
        open(os.path.join(game, "dl_empty.pk3"), "wb").close()
        cls.server = LiveServer(*GENEROUS, "+set", "sv_allowDownload", "1", "+set", "sv_lanForceRate", "0",
                                "+set", "developer", "1", gamedata=cls.gamedata)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def client(self, server=None, name="Fetcher", rate="90000"):
        c = ProtocolClient((server or self.server).address())
        self.addCleanup(c.close)
        self.assertEqual(c.connect(name, extra=[("rate", rate)]), b"connectResponse")
        c.pump(10, send_every=0.05, until=lambda x: x.gamestate_count > 0)
        self.assertEqual(c.gamestate_count, 1)
        return c

    def fetch(self, c, name, timeout=60):
        c.begin_download("kvdemo/" + name)
        c.pump(timeout, send_every=0.033, until=lambda x: x.download["done"])
        self.assertTrue(c.download["done"], c.download["blocks_seen"][-10:])
        return c.download

    def test_whole_blocks_and_one_byte_more(self):
        c = self.client()
        for name, lengths in (("dl_blocks.pk3", [2048, 2048, 2048, 0]), ("dl_odd.pk3", [2048, 1, 0])):
            with self.subTest(pak=name):
                got = self.fetch(c, name)
                with open(self.paks[name], "rb") as f:
                    served = f.read()
                self.assertEqual(digest(got["data"]), digest(served))
                self.assertEqual(got["size"], len(served))
                self.assertEqual([length for _, length in got["blocks_seen"]], lengths)
        # Back to the game: the server sends the gamestate again.
        c.queue_command("donedl")
        c.pump(5, send_every=0.05, until=lambda x: x.gamestate_count > 0)
        self.assertGreaterEqual(c.gamestate_count, 1)

    def test_several_megabytes(self):
        c = self.client()
        started = time.time()
        got = self.fetch(c, "dl_big.pk3", timeout=120)
        elapsed = time.time() - started
        copy = os.path.join(self.folder, "received.pk3")
        with open(copy, "wb") as f:
            f.write(got["data"])
        with open(self.paks["dl_big.pk3"], "rb") as f:
            self.assertEqual(digest(got["data"]), digest(f.read()))
        subprocess.run(["unzip", "-tq", copy], check=True, capture_output=True)
        # Three blocks a message at rate 90000 and 20 messages a second, at the most.
        self.assertGreater(elapsed, len(got["data"]) / (3 * 2048 * 20) * 0.9)

    def test_unacknowledged_blocks_are_sent_again_after_a_second(self):
        c = self.client()
        c.begin_download("kvdemo/dl_blocks.pk3", acknowledge=False)
        c.pump(4, send_every=0.033)
        blocks = [block for block, _ in c.download["blocks_seen"]]
        self.assertEqual(blocks[:4], [0, 1, 2, 3])
        self.assertIn(0, blocks[4:])
        again = blocks.index(0, 4)
        self.assertEqual(blocks[again:again + 4], [0, 1, 2, 3])

    def test_refusals(self):
        c = self.client()
        for name, text in (("maps/arena1.bsp", 'File "maps/arena1.bsp" is not referenced and cannot be downloaded.'),
                           ("kvdemo/dl_empty.pk3",
                            'File "kvdemo/dl_empty.pk3" is not referenced and cannot be downloaded.')):
            with self.subTest(name=name):
                c.begin_download(name)
                with self.assertRaises(ServerError) as refused:
                    c.pump(5, send_every=0.05)
                self.assertEqual(str(refused.exception), "download refused: " + text)
        # Acknowledging a block out of order ends the client.
        d = self.client(name="Broken")
        d.begin_download("kvdemo/dl_big.pk3", acknowledge=False)
        d.pump(0.3, send_every=0.05)
        d.queue_command("nextdl 5")
        d.pump(1.0, send_every=0.05)
        self.assertIn('disconnect "broken download"', d.commands_seen)

    def test_files_changed_on_disk_after_the_server_loaded_them(self):
        # Emptied: a download of no bytes, the end block alone.
        os.truncate(self.paks["dl_emptied.pk3"], 0)
        c = self.client()
        got = self.fetch(c, "dl_emptied.pk3")
        self.assertEqual((got["data"], got["size"], got["blocks_seen"]), (b"", 0, [(0, 0)]))

        # Grown past 32767 blocks of 2048 bytes: refused before the first block.
        os.truncate(self.paks["dl_grown.pk3"], 32767 * 2048 + 1)
        c.begin_download("kvdemo/dl_grown.pk3")
        with self.assertRaises(ServerError) as refused:
            c.pump(5, send_every=0.05)
        self.assertEqual(str(refused.exception),
                         'download refused: File "kvdemo/dl_grown.pk3" is too large for autodownloading.\n')
        self.assertEqual(c.download["blocks_seen"], [])

        # Cut after the first window went out: the next read comes up short, and the client is
        # told why instead of getting an end block for a file it would take as whole.
        d = self.client(name="Cut")
        d.begin_download("kvdemo/dl_cut.pk3", acknowledge=False)
        d.pump(5, send_every=0.05, until=lambda x: len(x.download["blocks_seen"]) >= 8)
        d.pump(0.3, send_every=0.05)
        self.assertEqual([block for block, _ in d.download["blocks_seen"]], list(range(8)))
        os.truncate(self.paks["dl_cut.pk3"], 5000)
        d.queue_command("nextdl 0")
        d.pump(1.5, send_every=0.05)
        self.assertIn('disconnect "the server could not read the file being downloaded"', d.commands_seen)
        self.assertTrue(all(length == 2048 for _, length in d.download["blocks_seen"]), d.download["blocks_seen"])
        self.server.wait_for(r'clientDownload: \d+ : "kvdemo/dl_cut.pk3" could not be read')

    def test_a_server_without_downloads_says_so(self):
        server = LiveServer(*GENEROUS, gamedata=self.gamedata)
        self.addCleanup(server.close)
        c = self.client(server)
        c.begin_download("kvdemo/dl_odd.pk3")
        with self.assertRaises(ServerError) as refused:
            c.pump(5, send_every=0.05)
        self.assertEqual(str(refused.exception),
                         'download refused: Could not download "kvdemo/dl_odd.pk3" because autodownloading is '
                         'disabled on the server.\n\nThe server you are connecting to is not a pure server, set '
                         'autodownload to No in your settings and you might be able to join the game anyway.\n')


if __name__ == "__main__":
    unittest.main()
