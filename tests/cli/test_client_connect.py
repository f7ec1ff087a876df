#!/usr/bin/env python3
"""The real client joining a fake server over UDP (IPv4 and IPv6): the challenge and connect
requests byte for byte, cl_guid against md5sum, the game state that loads the demo level,
snapshots that make it active, keyed user commands that carry the player's input, and the
three goodbyes; replies forged from another address are ignored."""
import os
import socket
import time
import unittest

from fake_server import LEVEL, ClientRun, FakeServer
import tazu_cli

# Once active: walk forward for a while, stop, leave the server and quit. (A script file: a
# '+' on the command line would start a new line.)
SCRIPT = "+forward\nwait 40\n-forward\nwait 20\ndisconnect\nwait 20\nquit\n"


class JoinFakeServer(unittest.TestCase):
    def setUp(self):
        self.client = ClientRun()
        self.addCleanup(self.client.close)

    def serve(self, server, seconds=20):
        """Sends a snapshot every 50 ms and collects the client's packets until it has sent
        its goodbyes or the time is up."""
        packets = []
        server_time = 1000
        next_snapshot = 0
        deadline = time.time() + seconds
        goodbyes = 0
        while time.time() < deadline and goodbyes < 3:
            if time.time() >= next_snapshot:
                server.send(server.end.snapshot(server_time, {"commandTime": server_time, "origin2": 40}))
                server_time += 50
                next_snapshot = time.time() + 0.05
            try:
                packet = server.next_packet(timeout=0.05)
            except socket.timeout:
                continue
            packets.append(packet)
            if any(text == "disconnect" for _, text in packet.reliable):
                goodbyes += 1
        return packets

    def join(self, family, host):
        server = FakeServer(family, host)
        self.addCleanup(server.close)
        self.client.write("walk.cfg", SCRIPT)
        self.client.start("+set", "activeAction", "exec walk.cfg", "+connect", server.address)
        info, request = server.handshake()
        self.assertEqual(info["protocol"], "68")
        self.assertEqual(info["challenge"], "4321")
        self.assertEqual(info["name"], "UnnamedPlayer")
        # The connect request: "connect", the quoted info string, no terminating zero.
        self.assertEqual(request, 'connect "\\' + "\\".join(
            k + "\\" + v for k, v in info.items()) + '"')
        self.assertEqual(info["cl_guid"], self.client.guid_for(server.address))
        first = server.next_packet()
        self.assertEqual(first.qport, int(info["yport"]))
        self.assertEqual((first.server_id, first.message_ack, first.reliable_ack), (0, 0, 0))
        server.send(server.end.gamestate(LEVEL))
        packets = self.serve(server)
        status, err = self.client.wait()
        self.assertEqual(status, 0, err[-3000:])
        return server, packets

    def check_game(self, packets):
        reliable = [text for p in packets for _, text in p.reliable]
        self.assertTrue(any(text.startswith("cp 1234 ") for text in reliable), reliable[:5])
        moves = [c for p in packets if p.moves for c in p.moves[1]]
        self.assertTrue(moves, "no user commands")
        forward = [c["forward"] for c in moves]
        self.assertIn(127, forward)
        self.assertEqual(forward[-1], 0)
        times = [c["time"] for c in moves]
        self.assertEqual(times, sorted(times))
        # The packets with the goodbye come three in a row at once.
        last = [p for p in packets if any(t == "disconnect" for _, t in p.reliable)]
        self.assertEqual(len(last), 3)
        self.assertEqual([p.sequence for p in last], list(range(last[0].sequence, last[0].sequence + 3)))
        log = self.client.log()
        self.assertIn("CL_InitCGame: ", log)
        self.assertIn("------- cgame: demo view -------\nlevel maps/arena1.bsp, player 0\n", log)

    def test_ipv4(self):
        _, packets = self.join(socket.AF_INET, "127.0.0.1")
        self.check_game(packets)

    def test_ipv6(self):
        _, packets = self.join(socket.AF_INET6, "::1")
        self.check_game(packets)


class ForgedReplies(unittest.TestCase):
    """Another host on the same machine (127.0.0.2) tries to steer the connection."""

    def test_only_the_server_is_heard(self):
        client = ClientRun()
        self.addCleanup(client.close)
        server = FakeServer()
        self.addCleanup(server.close)
        stranger = FakeServer(host="127.0.0.2")
        self.addCleanup(stranger.close)
        client.start("+connect", server.address)
        data, client_address = server.recv_oob()
        self.assertEqual(data, b"\xff\xff\xff\xffgetchallenge")
        for text in ("challengeResponse 666", "print\nforged words\n", "echo reflected", "connectResponse"):
            stranger.send_oob(text, client_address)
        time.sleep(0.5)
        stranger.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            stranger.sock.recvfrom(100)  # no echo went back to the stranger
        server.send_oob("echo mirrored", client_address)
        data, _ = server.recv_oob()
        self.assertEqual(data, b"\xff\xff\xff\xffmirrored")
        server.send_oob("challengeResponse 4321", client_address)
        data, sender = server.recv_oob()
        self.assertEqual(sender, client_address)
        self.assertTrue(data.startswith(b"\xff\xff\xff\xffconnect "))
        client.proc.kill()
        client.wait()
        log = client.log()
        self.assertIn("challengeResponse from a different address.  Ignored.", log)
        self.assertNotIn("forged words", log)


class IdentityKey(unittest.TestCase):
    """The "ykey" file: a whole key is kept and digested, a short one made again."""

    def test_key_sizes(self):
        for size in (2048, 2047, 0):
            with self.subTest(size=size):
                client = ClientRun()
                self.addCleanup(client.close)
                old = os.urandom(size)
                with open(client.path("ykey"), "wb") as f:
                    f.write(old)
                status, err = client.run("+cl_guid", "+quit")
                self.assertEqual(status, 0, err[-2000:])
                with open(client.path("ykey"), "rb") as f:
                    key = f.read()
                self.assertEqual(len(key), 2048)
                self.assertEqual(key == old, size == 2048)
                log = client.log()
                self.assertEqual("YKEY found." in log, size == 2048)
                self.assertEqual("YKEY file size != 2048, regenerating" in log, 0 < size < 2048)
                self.assertIn('"cl_guid" is:"%s^7"' % client.guid_for(""), log)


if __name__ == "__main__":
    tazu_cli.main()
