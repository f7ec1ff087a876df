"""A run recorded with `journal 1` and replayed with `journal 2` prints the same console
output; damaged journal files end the replay with "Error reading from journal file" and
never a crash; missing ones turn the journal off."""

import os
import struct

from cli_engine import Home, expect, no_sanitizer_report

COMMANDS = ("+net_yport", "+wait", "5", "+echo", "after the wait", "+cvarlist", "net_*", "+quit")


def record(home):
    status, out = home.run("+set", "journal", "1", *COMMANDS)
    no_sanitizer_report(out)
    expect(status == 0, out)
    expect("Journaling events\n" in out, out)
    return out


def record_then_replay():
    with Home() as home:
        recorded = record(home)
        journal = home.read("journal.dat", binary=True)
        expect(len(journal) >= 24 and len(journal) % 24 == 0, "only payload-free events expected")
        # An independent reader: six little-endian int32 per record, all of them empty events.
        times = []
        for offset in range(0, len(journal), 24):
            time, kind, value, value2, length, has_payload = struct.unpack_from("<6i", journal, offset)
            expect(kind == 0 and length == 0 and has_payload == 0, "record at %d" % offset)
            times.append(time)
        expect(times == sorted(times), "event times go backwards")

        # The recording wrote a config; the replay must not depend on it (config reads come
        # from the journal's data file once the filesystem journals them).
        os.remove(home.path("kvconfig.cfg"))
        status, replayed = home.run("+set", "journal", "2", *COMMANDS)
        no_sanitizer_report(replayed)
        expect(status == 0, replayed)
        expect(replayed.replace("Replaying journaled events\n", "Journaling events\n") == recorded,
               "replay differs:\n--- recorded\n%s\n--- replayed\n%s" % (recorded, replayed))

        # Time comes from the journal: shifted times give a shifted event clock, which the
        # network channel's yport default shows.
        shifted = bytearray(journal)
        for offset in range(0, len(journal), 24):
            struct.pack_into("<i", shifted, offset, times[offset // 24] + 12345)
        home.write("journal.dat", bytes(shifted))
        status, replayed = home.run("+set", "journal", "2", *COMMANDS)
        expect(status == 0, replayed)
        expected = '"net_yport" is:"%d^7", the default\n' % ((times[0] + 12345) & 0xFFFF)
        expect(expected in replayed, expected + replayed)


def header(time, kind, length, value=0, value2=0):
    return struct.pack("<6i", time, kind, value, value2, length, 1 if length else 0)


def damaged_journals_are_refused():
    address = struct.pack("<i4s16sH2x", 4, bytes([127, 0, 0, 1]), bytes(16), 0x6d38)
    assert len(address) == 28
    cases = {
        "unknown event type": header(1, 9, 0),
        "negative payload length": header(1, 5, -5),
        "payload past the end of the file": header(1, 5, 1 << 30) + b"abc",
        "packet shorter than its address": header(1, 6, 10) + bytes(10),
        "packet longer than a datagram": header(1, 6, 28 + 16385) + address + bytes(16385),
        "record cut short": header(1, 0, 0)[:13],
    }
    for name, journal in cases.items():
        with Home() as home:
            home.write("journal.dat", journal)
            home.write("journaldata.dat", b"")
            status, out = home.run("+set", "journal", "2", "+quit")
            no_sanitizer_report(out)
            expect(status == 1 and "Error reading from journal file" in out, name + ":\n" + out)


def missing_journal_turns_it_off():
    with Home() as home:
        status, out = home.run("+set", "journal", "2", "+echo", "running", "+quit")
        expect(status == 0, out)
        expect("Replaying journaled events\nCouldn't open journal files\n" in out, out)
        expect("--- Common Initialization Complete ---\nrunning \n" in out, out)
        expect(not home.exists("journal.dat"), "a replay must not create the journal")


record_then_replay()
damaged_journals_are_refused()
missing_journal_turns_it_off()
