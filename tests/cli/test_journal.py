"""A run recorded with `journal 1` and replayed with `journal 2` prints the same console
output, with the time taken from the journal; damaged journal files end the replay with
"Error reading from journal file" and never a crash; missing ones turn the journal off."""

import os
import struct
import unittest

from tazu_cli import LayoutTest
import tazu_cli

# Without sockets: the ports a run binds depend on what else holds them, and the journal
# does not record that choice.
COMMANDS = ("+set", "net_enabled", "0", "+net_yport", "+wait", "5", "+echo", "after the wait", "+cvarlist", "net_*",
            "+quit")


def header(time, kind, length, value=0, value2=0):
    return struct.pack("<6i", time, kind, value, value2, length, 1 if length else 0)


ADDRESS = struct.pack("<i4s16sH2x", 4, bytes([127, 0, 0, 1]), bytes(16), 0x6d38)


class Journal(LayoutTest):
    def home_file(self, name):
        return os.path.join(self.layout.home_game, name)

    def write_home(self, name, data):
        os.makedirs(self.layout.home_game, exist_ok=True)
        with open(self.home_file(name), "wb") as f:
            f.write(data)

    def test_record_then_replay(self):
        rc, _, recorded = self.layout.run("+set", "journal", "1", *COMMANDS)
        self.assertEqual(rc, 0, recorded)
        self.assertIn("Journaling events\n", recorded)
        with open(self.home_file("journal.dat"), "rb") as f:
            journal = f.read()
        # An independent reader: six little-endian int32 per record; a dedicated run with
        # no input and no network records empty events only.
        self.assertTrue(journal and len(journal) % 24 == 0)
        times = []
        for offset in range(0, len(journal), 24):
            time, kind, _, _, length, has_payload = struct.unpack_from("<6i", journal, offset)
            self.assertEqual((kind, length, has_payload), (0, 0, 0), offset)
            times.append(time)
        self.assertEqual(times, sorted(times))

        # The recording wrote a config; the replay must not depend on it (config reads come
        # from the journal's data file once the filesystem journals them).
        os.remove(self.home_file("kvconfig.cfg"))
        rc, _, replayed = self.layout.run("+set", "journal", "2", *COMMANDS)
        self.assertEqual(rc, 0, replayed)
        self.assertEqual(replayed.replace("Replaying journaled events\n", "Journaling events\n"), recorded)

        # Time comes from the journal: shifted times give a shifted event clock, which the
        # network channel's yport default shows.
        shifted = bytearray(journal)
        for i, time in enumerate(times):
            struct.pack_into("<i", shifted, 24 * i, time + 12345)
        self.write_home("journal.dat", bytes(shifted))
        rc, _, replayed = self.layout.run("+set", "journal", "2", *COMMANDS)
        self.assertEqual(rc, 0, replayed)
        self.assertIn('"net_yport" is:"%d^7", the default\n' % ((times[0] + 12345) & 0xFFFF), replayed)

    def test_times_that_jump_across_the_whole_clock(self):
        rc, _, recorded = self.layout.run("+set", "journal", "1", *COMMANDS)
        self.assertEqual(rc, 0, recorded)
        with open(self.home_file("journal.dat"), "rb") as f:
            journal = bytearray(f.read())
        # Every other event near one end of the int range, the rest near the other.
        for i in range(len(journal) // 24):
            struct.pack_into("<i", journal, 24 * i, (-2147483000 + i) if i % 2 else (2147483000 - i))
        self.write_home("journal.dat", bytes(journal))
        rc, _, err = self.layout.run("+set", "journal", "2", *COMMANDS)
        self.assertNotIn("runtime error", err)
        self.assertNotIn("Sanitizer", err)
        self.assertIn(rc, (0, 1), err)

    def test_damaged_journals_are_refused(self):
        cases = {
            "unknown event type": header(1, 9, 0),
            "negative payload length": header(1, 5, -5),
            "payload past the end of the file": header(1, 5, 1 << 30) + b"abc",
            "packet shorter than its address": header(1, 6, 10) + bytes(10),
            "packet longer than a datagram": header(1, 6, 28 + 16385) + ADDRESS + bytes(16385),
            "record cut short": header(1, 0, 0)[:13],
        }
        for name, journal in cases.items():
            with self.subTest(name):
                self.write_home("journal.dat", journal)
                self.write_home("journaldata.dat", b"")
                rc, _, err = self.layout.run("+set", "journal", "2", "+quit")
                self.assertNotIn("Sanitizer", err)
                self.assertEqual(rc, 1, err)
                self.assertIn("Error reading from journal file", err)

    def test_missing_journal_turns_it_off(self):
        rc, _, err = self.layout.run("+set", "journal", "2", "+echo", "running", "+quit")
        self.assertEqual(rc, 0, err)
        self.assertIn("Replaying journaled events\nCouldn't open journal files\n", err)
        # The network start-up prints its lines between the two.
        complete = err.find("--- Common Initialization Complete ---\n")
        self.assertGreaterEqual(complete, 0, err)
        self.assertIn("\nrunning \n", err[complete:])
        self.assertFalse(os.path.exists(self.home_file("journal.dat")))


if __name__ == "__main__":
    tazu_cli.main()
