"""In-game traffic with a real dedicated server on the demo game: keyed moves at 30 Hz,
snapshots decoded against their delta bases (the player, the level's door, other players),
reliable commands both ways with their order and flood rules, configstring changes, the
pure check answered from the paks' checksums, the snapshot rate and the delta window, and
the time-outs and zombies of clients that go silent or leave."""
import os
import re
import shutil
import tempfile
import time
import unittest
import zipfile

from live_server import LiveServer, copy_gamedata, gamedata_with_level_changed
from pak_checksums import pak_checksums
from protocol_client import ProtocolClient

GENEROUS = ("+set", "sv_querySourceRate", "1000", "+set", "sv_queryRate", "0")
DOOR = 64  # the level's door: the first entity after the player slots
# Players take the spawn points in turn; the second is in the east hall, the third in the west.
EAST_SECOND = ('info_player_deathmatch origin="256 0 40" angle=180\n'
               'entity classname=info_player_deathmatch origin="-256 -160 40" angle=90\n')
WEST_SECOND = ('info_player_deathmatch origin="-256 -160 40" angle=90\n'
               'entity classname=info_player_deathmatch origin="256 0 40" angle=180\n')


def forward(client):
    return [client.next_command(forward=127)]


def gamedata_with_second_player_west(folder):
    """A copy of the demo game folder under `folder` whose arena1 is the demo level with its
    second and third spawn points swapped, so that the first two players start in the west
    hall. One in the east hall is hidden from the other behind the door while it is shut:
    three seconds of every nine, at level times that a busy machine moves a test into.
    Returns the copy's base path."""
    return gamedata_with_level_changed(folder, EAST_SECOND, WEST_SECOND)


class TrafficCase(unittest.TestCase):
    def server(self, *extra, **options):
        server = LiveServer(*GENEROUS, *extra, **options)
        self.addCleanup(server.close)
        return server

    def player(self, server, name, **options):
        c = ProtocolClient(server.address(), **options)
        self.addCleanup(c.close)
        self.assertEqual(c.connect(name), b"connectResponse")
        return c


class Playing(TrafficCase):
    def test_moves_snapshots_and_other_players(self):
        folder = tempfile.mkdtemp(prefix="tazu-west-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        server = self.server("+set", "sv_pure", "0", gamedata=gamedata_with_second_player_west(folder))
        a = self.player(server, "Walker")
        a.enter_game()
        self.assertEqual(a.client_number, 0)
        # Backwards, away from the door: a player against it would hold it shut.
        start = a.snapshot.player.origin()
        a.pump(1.5, send_every=0.033, moves=lambda c: [c.next_command(forward=-127)])
        end = a.snapshot.player.origin()
        self.assertGreater(start[0] - end[0], 200, (start, end))
        # The player's own entity never comes; the door does, and it moves on its own.
        self.assertNotIn(0, a.snapshot.entities)
        self.assertIn(DOOR, a.snapshot.entities)
        a.snapshot_log = []
        a.pump(5, send_every=0.033, moves=lambda c: [c.next_command()])
        door_places = {tuple(s.entities[DOOR][f] for f in ("origin0", "origin1", "origin2"))
                       for s in a.snapshot_log if s.valid and DOOR in s.entities}
        self.assertGreater(len(door_places), 5, door_places)
        # Snapshots come every frame to a client on the local network, coded against the
        # last one it acknowledged.
        log = [s for s in a.snapshot_log if s.valid][-20:]
        steps = {later.server_time - earlier.server_time for earlier, later in zip(log, log[1:])}
        self.assertEqual(steps, {50})
        self.assertTrue(all(1 <= s.distance <= 3 for s in log), [s.distance for s in log])
        self.assertTrue(all(s.flags & 3 == 0 for s in log))

        b = self.player(server, "Visitor")
        b.enter_game()
        self.assertEqual(b.client_number, 1)
        both = lambda c: [c.next_command()]
        a.pump(0.5, send_every=0.033, moves=both)
        b.pump(0.5, send_every=0.033, moves=both)
        a.pump(0.5, send_every=0.033, moves=both)
        self.assertIn(1, a.snapshot.entities)
        self.assertEqual(a.snapshot.entities[1]["clientNum"], 1)
        b.disconnect()
        a.pump(1.0, send_every=0.033, moves=both)
        self.assertNotIn(1, a.snapshot.entities)
        self.assertIn('print "Visitor^7 disconnected\n"', a.commands_seen)

    def test_reliable_commands_order_duplicates_gaps_and_floods(self):
        server = self.server("+set", "sv_pure", "0", "+set", "developer", "1")
        a = self.player(server, "Talker")
        a.enter_game()
        # Two game commands in one packet: the second comes within a second of the first.
        a.queue_command("say one")
        a.queue_command("say two")
        a.pump(1.0, send_every=0.033, moves=forward)
        said = [t for t in a.commands_seen if "Talker: " in t]
        self.assertEqual(said, ['print "Talker: one\n"'])
        server.wait_for(r"client text ignored for Talker: say")
        # The server's own commands still run for a flooding client: the rename right after
        # "say three" is taken, and "say five" a second later speaks with the new name.
        time.sleep(1.1)
        a.queue_command("say three")
        a.queue_command("userinfo \\name\\Renamed\\rate\\25000")
        a.pump(1.1, send_every=0.033, moves=forward)
        a.queue_command("say five")
        a.pump(0.5, send_every=0.033, moves=forward)
        said = [t for t in a.commands_seen if ": " in t and "connected" not in t]
        self.assertEqual(said, ['print "Talker: one\n"', 'print "Talker: three\n"', 'print "Renamed: five\n"'])
        # A command sent again after it ran is skipped; the rest of the packet is read.
        sequence = a.reliable_sequence
        a.send(reliable=[sequence])
        a.pump(0.3, send_every=0.033, moves=forward)
        self.assertEqual(server.output().count("clientCommand: Renamed : %d" % sequence) +
                         server.output().count("clientCommand: Talker : %d" % sequence), 1)
        # One command missing: the client is dropped, and the count is two more than that.
        a.reliable_sequence += 1
        a.queue_command("say four")
        a.send(reliable=[a.reliable_sequence])
        a.pump(1.0)
        server.wait_for(r"Client Renamed lost 3 clientCommands")
        self.assertIn('disconnect "Lost reliable commands"', a.commands_seen)

    def test_configstring_changes_reach_active_clients(self):
        server = self.server("+set", "sv_pure", "0", "+set", "rconPassword", "pw")
        a = self.player(server, "Reader")
        a.enter_game()
        a.oob("rcon pw sv_hostname Renamed_Server")
        a.pump(1.0, send_every=0.033, moves=forward)
        changes = [t for t in a.commands_seen if t.startswith("cs 0 ")]
        self.assertEqual(len(changes), 1, a.commands_seen)
        self.assertIn("\\sv_hostname\\Renamed_Server", changes[0])

    def test_snapshot_rate_and_the_delta_window(self):
        server = self.server("+set", "sv_pure", "0", "+set", "sv_lanForceRate", "0")
        a = self.player(server, "Slow")
        a.enter_game()
        a.pump(1.5, send_every=0.033, moves=forward)
        log = [s for s in a.snapshot_log if s.valid][-8:]
        steps = {later.server_time - earlier.server_time for earlier, later in zip(log, log[1:])}
        self.assertEqual(steps, {50})  # "snaps" 20
        # A client that keeps acknowledging one old message gets deltas against it while it
        # is at most 28 messages back, then whole snapshots.
        held = a.server_message
        a.snapshot_log = []
        for _ in range(40):
            a.send([a.next_command()], message_ack=held)
            a.pump(0.05)
        distances = [s.distance for s in a.snapshot_log[-40:]]
        self.assertGreaterEqual(max(distances), 20)
        self.assertLessEqual(max(distances), 28)
        self.assertEqual(distances[-1], 0)

    def test_snaps_sets_the_interval_on_a_remote_style_client(self):
        server = self.server("+set", "sv_pure", "0", "+set", "sv_lanForceRate", "0")
        c = ProtocolClient(server.address())
        self.addCleanup(c.close)
        c.get_challenge()
        self.assertEqual(c.connect("Ten", extra=[("snaps", "10")], challenge=c.challenge), b"connectResponse")
        c.enter_game()
        c.pump(1.5, send_every=0.033, moves=forward)
        log = [s for s in c.snapshot_log if s.valid and not s.flags & 2][-6:]
        steps = {later.server_time - earlier.server_time for earlier, later in zip(log, log[1:])}
        self.assertEqual(steps, {100})


class Pure(TrafficCase):
    """A pure server whose client modules live in a pak: the client answers the check from
    the paks' checksums with the gamestate's feed."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tazu-pure-")
        cls.gamedata = copy_gamedata(os.path.join(cls.folder, "gamedata"))
        game = os.path.join(cls.gamedata, "kvdemo")
        cls.vm_pak = os.path.join(game, "zz_vm.pk3")
        with zipfile.ZipFile(cls.vm_pak, "w") as z:
            for name in ("vm/cgame.yvm", "vm/ui.yvm"):
                z.write(os.path.join(game, name), name)
        cls.data_pak = os.path.join(game, "pak0.pk3")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def answer(self, client, general):
        feed = client.checksum_feed
        vm = pak_checksums(self.vm_pak, feed)[1]
        value = feed
        for checksum in general:
            value ^= checksum
        text = "cp %d %d %d @ " % (client.server_id(), vm, vm)
        text += "".join("%d " % c for c in general) + "%d " % (value ^ len(general))
        return text

    def test_a_client_that_answers_the_check_plays(self):
        server = self.server("+set", "sv_pure", "1", gamedata=self.gamedata)
        c = self.player(server, "Pure")
        c.pump(5, send_every=0.05, until=lambda x: x.gamestate_count > 0)
        general = [pak_checksums(self.data_pak, c.checksum_feed)[1], pak_checksums(self.vm_pak, c.checksum_feed)[1]]
        c.enter_game(pure_answer=self.answer(c, general))
        start = c.snapshot.player.origin()
        c.pump(1.0, send_every=0.033, moves=forward)
        self.assertGreater(c.snapshot.player.origin()[0], start[0] + 100)

    def test_a_repeated_checksum_or_no_answer_keeps_a_client_out(self):
        server = self.server("+set", "sv_pure", "1", "+set", "developer", "1", gamedata=self.gamedata)
        c = self.player(server, "Twice")
        c.pump(5, send_every=0.05, until=lambda x: x.gamestate_count > 0)
        data = pak_checksums(self.data_pak, c.checksum_feed)[1]
        c.queue_command(self.answer(c, [data, data]))
        c.pump(1.5, send_every=0.033, moves=forward)
        self.assertIn('disconnect "Unpure client detected. Invalid .PK3 files referenced!"', c.commands_seen)

        silent = self.player(server, "Silent")
        silent.pump(5, send_every=0.05, until=lambda x: x.gamestate_count > 0)
        silent.pump(1.5, send_every=0.033, moves=forward)
        self.assertTrue(all(s.flags & 2 for s in silent.snapshot_log), "activated without the pure check")


class Silence(TrafficCase):
    def test_a_silent_client_times_out_and_a_leaving_one_is_a_zombie_for_a_while(self):
        server = self.server("+set", "sv_pure", "0", "+set", "sv_timeout", "1", "+set", "sv_zombietime", "1",
                             "+set", "developer", "1")
        quiet = self.player(server, "Quiet")
        quiet.enter_game()
        # The last datagram carries a command: a server message that acknowledges it was sent
        # after the server heard that datagram, and one that does not, before.
        quiet.queue_command("say going quiet")
        last_command = quiet.reliable_sequence
        quiet.send([quiet.next_command()])
        mark = server.mark()
        server.wait_for(r"Quiet\^7 timed out", since=mark, timeout=10)
        # Not before the second of silence and its late checks, in the server's own clock. The
        # datagram is stamped with the time of the server's frame before it read it: the time
        # of the last snapshot sent before it was heard (a client on the local network gets
        # one every frame). The first late frame is the first more than a second after that,
        # and the fifth, the last before the drop, still sends a snapshot: 1250 ms or more
        # later. (In real time the drop can come sooner on a busy machine: a server that was
        # not scheduled for a while reads the datagram late and stamps it with its last
        # frame's time.) The slot is free at once, with no zombie time.
        quiet.pump(0.3)
        before = [s.server_time for s in quiet.snapshot_log if s.commands_heard < last_command]
        after = [s.server_time for s in quiet.snapshot_log if s.commands_heard >= last_command]
        self.assertTrue(after, "no snapshot after the last datagram was heard")
        self.assertGreaterEqual(after[-1] - before[-1], 1250, (before[-3:], after))
        quiet.oob("getstatus")
        self.assertTrue(quiet.oob_reply().endswith(b"\n"))
        self.assertNotIn("Going from CS_ZOMBIE to CS_FREE for client 0", "".join(server.lines[mark:]))

        leaver = self.player(server, "Leaver")
        leaver.enter_game()
        self.assertEqual(leaver.client_number, 0)
        mark = server.mark()
        left = time.time()
        leaver.disconnect()
        server.wait_for(r"Going from CS_ZOMBIE to CS_FREE for client 0", since=mark)
        self.assertGreater(time.time() - left, 0.9)


if __name__ == "__main__":
    unittest.main()
