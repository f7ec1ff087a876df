"""The server's connectionless protocol over real UDP, on 127.0.0.1 and ::1: challenges, info
and status replies with their exact bytes, the connect handshake with each of its refusals,
the gamestate it leads to, private slots, the reconnect throttle, the remote console,
heartbeats to a fake master, and the rate limits per source address and in total."""
import os
import socket
import struct
import time
import unittest

from live_server import LiveServer
from net_harness import InsideNamespace, namespace_suite
from protocol_client import OOB, FakeMaster, ProtocolClient, connect_packet, info_string, parse_info

GENEROUS = ("+set", "sv_querySourceRate", "1000", "+set", "sv_queryRate", "0")


class ServerCase(unittest.TestCase):
    def server(self, *extra, **options):
        server = LiveServer(*extra, **options)
        self.addCleanup(server.close)
        return server

    def client(self, server, family="v4", bind=None, **options):
        if bind is None:
            bind = "127.0.0.1" if family == "v4" else "::1"
        c = ProtocolClient(server.address(family), family=socket.AF_INET if family == "v4" else socket.AF_INET6,
                           bind=bind, **options)
        self.addCleanup(c.close)
        return c

    def assertSilent(self, client, wait=0.6):
        self.assertIsNone(client.oob_reply(timeout=wait))

    def rcon(self, client, line, wait=2):
        client.oob("rcon " + line)
        return self.replies(client, wait)

    def replies(self, client, wait=2):
        """The connectionless replies that come until 0.3 s pass without one after the first."""
        texts = []
        deadline = time.time() + wait
        while time.time() < deadline:
            reply = client.oob_reply(timeout=0.3)
            if reply is None:
                if texts:
                    break
                continue
            texts.append(reply)
        return texts


class Queries(ServerCase):
    """One server answers the plain requests; the bytes of each reply are checked whole."""

    @classmethod
    def setUpClass(cls):
        cls.live = LiveServer(*GENEROUS, "+set", "sv_hostname", "Probe", "+set", "sv_pure", "0",
                              "+set", "developer", "1")

    @classmethod
    def tearDownClass(cls):
        cls.live.close()

    def test_challenges_are_kept_per_address_and_port(self):
        for family in ("v4", "v6"):
            with self.subTest(family=family):
                a = self.client(self.live, family)
                b = self.client(self.live, family)
                a.oob("getchallenge")
                first = a.oob_reply()
                self.assertRegex(first, rb"^challengeResponse -?\d+$")
                a.oob("GetChallenge")
                self.assertEqual(a.oob_reply(), first)
                b.oob("getchallenge")
                other = b.oob_reply()
                self.assertRegex(other, rb"^challengeResponse -?\d+$")
                self.assertNotEqual(other, first)

    def test_info_reply_lists_the_pairs_newest_first(self):
        c = self.client(self.live)
        c.oob("getinfo abc")
        self.assertEqual(c.oob_reply(), b"infoResponse\n\\game\\kvdemo\\pure\\0\\gametype\\0\\sv_maxclients\\8"
                                        b"\\clients\\0\\mapname\\arena1\\hostname\\Probe\\protocol\\68\\challenge\\abc")
        # Without a challenge, or with one the info string cannot hold, the pair is left out.
        for request in (b"getinfo", b'getinfo "a\\b"', b"getinfo a;b", b'getinfo ""'):
            with self.subTest(request=request):
                c.oob(request)
                reply = c.oob_reply()
                self.assertTrue(reply.endswith(b"\\protocol\\68"), reply)
        c.oob("getinfo " + "x" * 128)
        self.assertTrue(c.oob_reply().endswith(b"\\challenge\\" + b"x" * 128))
        c.oob("getinfo " + "x" * 129)
        self.assertSilent(c)

    def test_status_reply_is_the_server_info_and_the_players(self):
        c = self.client(self.live, "v6")
        self.assertEqual(c.connect("Statler"), b"connectResponse")
        c.enter_game()
        serverinfo = c.configstrings[0]
        probe = self.client(self.live)
        probe.oob("getstatus xyz")
        reply = probe.oob_reply()
        head, info, players = reply.split(b"\n", 2)
        self.assertEqual(head, b"statusResponse")
        self.assertEqual(info, b"\\challenge\\xyz" + serverinfo.encode())
        self.assertRegex(players, rb'^0 \d+ "Statler"\n$')
        c.disconnect()

    def test_other_packets_get_no_answer(self):
        c = self.client(self.live)
        for text in (b"disconnect", b"hello there", b"", b"getinfox", b"// getinfo", b"\x1b[31mred\x07"):
            with self.subTest(text=text):
                c.oob(text)
                self.assertSilent(c, 0.3)
        # What the peer sent is shown with its control characters defused.
        self.live.wait_for(r"^\.\[31mred\.$")
        self.assertNotIn("\x1b[31m", self.live.output())

    def test_a_sequenced_packet_from_a_stranger_is_told_to_disconnect(self):
        c = self.client(self.live)
        c.send_raw(struct.pack("<iH", 1, 4321) + b"\x00" * 12)
        self.assertEqual(c.oob_reply(), b"disconnect")


class Connecting(ServerCase):
    def test_each_refusal_has_its_text(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_maxclients", "2",
                             "+banaddr", "127.0.0.3")
        c = self.client(server)
        self.assertEqual(c.connect(protocol=67), b"print\nServer uses protocol version 68.\n")
        self.assertEqual(c.connect(challenge=12345, get_challenge=False), b"print\nNo or bad challenge for address.\n")
        # A challenge is good only from the address and port it was given to.
        other = self.client(server)
        challenge = c.get_challenge()
        self.assertEqual(other.connect(challenge=challenge, get_challenge=False),
                         b"print\nNo or bad challenge for address.\n")
        # With "\\ip\\127.0.0.1" added the user info must stay below 1024 characters.
        base = len(info_string([("name", "Tester"), ("rate", "25000"), ("snaps", "20"), ("junk", ""),
                                ("protocol", "68"), ("challenge", str(c.get_challenge())), ("yport", str(c.yport))]))
        self.assertEqual(c.connect(extra=[("junk", "j" * (1011 - base))], challenge=c.challenge),
                         b"print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n")
        self.assertEqual(c.connect(name=""),
                         b"print\nNo name in your user info: set the name cvar to join this game.\n")
        banned = self.client(server, bind="127.0.0.3")
        self.assertEqual(banned.connect(), b"print\nYou are banned from this server.\n")

        first, second, third = (self.client(server) for _ in range(3))
        self.assertEqual(first.connect("One"), b"connectResponse")
        self.assertEqual(second.connect("Two"), b"connectResponse")
        self.assertEqual(third.connect("Three"), b"print\nServer is full.\n")

    def test_reconnects_are_throttled_then_take_the_same_slot(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_reconnectlimit", "2",
                             "+set", "rconPassword", "pw")
        a = self.client(server)
        b = self.client(server)
        self.assertEqual(b.connect("Bystander"), b"connectResponse")
        self.assertEqual(a.connect("Again"), b"connectResponse")
        a.enter_game()
        # Within the limit: no reply at all, not even a refusal.
        a.get_challenge()
        a.send_raw(connect_packet(info_string([("name", "Again"), ("protocol", "68"),
                                               ("challenge", str(a.challenge)), ("yport", str(a.yport))])))
        self.assertSilent(a, 1.0)
        time.sleep(1.5)
        self.assertEqual(a.connect("Again"), b"connectResponse")
        a.enter_game()
        self.assertEqual(a.client_number, 1)
        status = b"".join(self.rcon(b, "pw status"))
        self.assertEqual(status.count(b"Again"), 1, status)
        server.wait_for_text(":reconnect\n")

    def test_private_slots_need_the_password(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_maxclients", "3",
                             "+set", "sv_privateClients", "2", "+set", "sv_privatePassword", "letmein")
        public = self.client(server)
        self.assertEqual(public.connect("Public"), b"connectResponse")
        public.enter_game()
        self.assertEqual(public.client_number, 2)
        probe = self.client(server)
        probe.oob("getinfo x")
        info = dict(parse_info(probe.oob_reply().split(b"\n", 1)[1].decode()))
        self.assertEqual((info["clients"], info["sv_maxclients"]), ("1", "1"))
        self.assertEqual(self.client(server).connect("Late"), b"print\nServer is full.\n")
        self.assertEqual(self.client(server).connect("Guess", extra=[("password", "nope")]),
                         b"print\nServer is full.\n")
        friend = self.client(server)
        self.assertEqual(friend.connect("Friend", extra=[("password", "letmein")]), b"connectResponse")
        friend.enter_game()
        self.assertEqual(friend.client_number, 0)

    def test_without_a_private_password_no_password_opens_the_private_slots(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_maxclients", "2",
                             "+set", "sv_privateClients", "2")
        c = self.client(server)
        self.assertEqual(c.connect("Anyone"), b"connectResponse")
        c.enter_game()
        self.assertEqual(c.client_number, 0)
        self.assertIn("sv_privateClients is set without sv_privatePassword", server.output())

    def test_the_port_tag_is_sixteen_unsigned_bits(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_reconnectlimit", "0")
        for yport, sent in ((65535, "65535"), (65535, "-1"), (1, "65537")):
            with self.subTest(sent=sent):
                c = self.client(server, yport=yport)
                self.assertEqual(c.connect("Tag%d" % yport, yport=sent), b"connectResponse")
                c.enter_game()
                c.disconnect()

    def test_the_longest_user_info_that_fits_is_taken(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "rconPassword", "pw")
        c = self.client(server)
        base = len(info_string([("name", "Tester"), ("rate", "25000"), ("snaps", "20"), ("junk", ""),
                                ("protocol", "68"), ("challenge", str(c.get_challenge())), ("yport", str(c.yport))]))
        self.assertEqual(c.connect(extra=[("junk", "j" * (1010 - base))], challenge=c.challenge), b"connectResponse")
        c.enter_game()
        dump = b"".join(self.rcon(c, "pw dumpuser Tester"))
        self.assertIn(b"ip", dump)
        self.assertIn(b"127.0.0.1", dump)

    def test_a_whole_handshake_over_ipv6(self):
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "rconPassword", "pw")
        c = self.client(server, "v6")
        self.assertEqual(c.connect("Sixer"), b"connectResponse")
        c.enter_game()
        self.assertEqual(c.client_number, 0)
        dump = b"".join(self.rcon(c, "pw dumpuser Sixer"))
        self.assertIn(b"::1", dump)


class RemoteConsole(ServerCase):
    def test_password_rules_and_the_per_source_throttle(self):
        server = self.server(*GENEROUS, "+set", "rconPassword", "hunter2")
        c = self.client(server)
        self.assertEqual(self.rcon(c, "wrong status"), [b"print\nBad rconpassword.\n"])
        time.sleep(0.6)
        # The same source again 0.1 s later, well inside its 500 ms: ignored, even with the
        # right password. The first is answered in one piece...
        c.oob("rcon hunter2    echo   hello world")
        time.sleep(0.1)
        c.oob("rcon hunter2 echo again")
        reply = self.replies(c)
        self.assertEqual(len(reply), 1, reply)
        self.assertEqual(reply[0].rstrip(b" \n"), b"print\nhello world")
        # ...but another source is answered: one sender cannot lock the operator out.
        operator = self.client(server, bind="127.0.0.2")
        self.assertEqual([r.rstrip(b" \n") for r in self.rcon(operator, "hunter2 echo operator")],
                         [b"print\noperator"])
        output = server.wait_for_text("Rcon from 127.0.0.2:\necho\n")
        self.assertIn("Bad rcon from 127.0.0.1:\nstatus\n", output)
        self.assertNotIn("wrong", output)
        self.assertNotIn("hunter2", output)

    def test_long_output_comes_in_pieces_and_no_password_means_no_console(self):
        server = self.server(*GENEROUS, "+set", "rconPassword", "pw")
        c = self.client(server)
        pieces = self.rcon(c, "pw cvarlist")
        self.assertGreater(len(pieces), 1)
        for piece in pieces:
            self.assertTrue(piece.startswith(b"print\n"))
            self.assertLessEqual(len(piece), 6 + 1007)
        bare = self.server(*GENEROUS)
        d = self.client(bare)
        self.assertEqual(self.rcon(d, "anything status"), [b"print\nNo rconpassword set on the server.\n"])


class RateLimits(ServerCase):
    def flood(self, client, count, request=b"getinfo x"):
        for _ in range(count):
            client.oob(request)
        answered = 0
        while client.oob_reply(timeout=0.5) is not None:
            answered += 1
        return answered

    def test_one_source_gets_bursts_of_twenty_and_ten_a_second(self):
        server = self.server("+set", "sv_queryRate", "0")
        flooder = self.client(server)
        answered = self.flood(flooder, 200)
        self.assertGreaterEqual(answered, 20)
        self.assertLess(answered, 40)
        # The status reply is the big one: its flood is cut the same way.
        self.assertLess(self.flood(flooder, 100, b"getstatus x"), 20)
        # Another address is not held back by the first one's flood.
        other = self.client(server, bind="127.0.0.2")
        self.assertEqual(self.flood(other, 10), 10)
        # After a second the flooder has at least ten more.
        time.sleep(1.1)
        refilled = self.flood(flooder, 30)
        self.assertGreaterEqual(refilled, 10)
        self.assertLessEqual(refilled, 22)

    def test_all_sources_together_are_bounded(self):
        server = self.server("+set", "sv_queryRate", "5")
        sources = [self.client(server, bind="127.0.0.%d" % last) for last in range(2, 12)]
        for source in sources:
            for _ in range(5):
                source.oob("getinfo x")
        total = 0
        for source in sources:
            while source.oob_reply(timeout=0.2) is not None:
                total += 1
        self.assertGreaterEqual(total, 10)
        self.assertLessEqual(total, 13)


class Heartbeats(ServerCase):
    def test_heartbeats_at_spawn_first_connect_full_last_drop_and_shutdown(self):
        master = FakeMaster()
        self.addCleanup(master.close)
        master6 = FakeMaster("::1", socket.AF_INET6)
        self.addCleanup(master6.close)
        server = self.server(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_maxclients", "2",
                             "+set", "sv_master1", "127.0.0.1:%d" % master.port, "+set", "sv_master2", "",
                             "+set", "sv_master3", "[::1]:%d" % master6.port, dedicated=2)
        beat = OOB + b"heartbeat Kelvor-1\n"
        self.assertTrue(master.wait_for(1))
        self.assertTrue(master6.wait_for(1))
        server.wait_for_text("127.0.0.1:%d resolved to 127.0.0.1:%d" % (master.port, master.port))
        a, b = self.client(server), self.client(server)
        a.connect("First")
        self.assertTrue(master.wait_for(2))
        b.connect("Second")
        self.assertTrue(master.wait_for(3))
        a.enter_game()
        b.enter_game()
        a.disconnect()
        time.sleep(0.5)
        self.assertEqual(len(master.received), 3)
        b.disconnect()
        self.assertTrue(master.wait_for(4))
        server.stop()
        self.assertTrue(master.wait_for(6))
        time.sleep(0.3)
        self.assertEqual(master.heartbeats(), [beat] * 6)
        self.assertEqual(master6.heartbeats(), [beat] * 6)
        # A plain dedicated server sends none.
        quiet = FakeMaster()
        self.addCleanup(quiet.close)
        self.server("+set", "sv_master1", "127.0.0.1:%d" % quiet.port).stop()
        self.assertEqual(quiet.received, [])


class Outside(InsideNamespace):
    """Rules that need a source the server does not count as on its network, and a master on
    its well-known port: only inside a private network namespace."""

    def outside_client(self, server, address):
        # Added after the server collected its local addresses: a remote peer to it.
        os.system("ip addr add %s/32 dev lo" % address)
        c = ProtocolClient(server.address(), bind=address)
        self.addCleanup(c.close)
        return c

    def test_ping_limits_apply_to_outside_clients(self):
        server = LiveServer(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_minPing", "50000")
        self.addCleanup(server.close)
        c = self.outside_client(server, "198.51.100.7")
        self.assertEqual(c.connect("Fast"), b"print\nServer is for high pings only\n")
        # That challenge is spent for good.
        self.assertEqual(c.connect(challenge=c.challenge, get_challenge=False),
                         b"print\nNo or bad challenge for address.\n")
        high = LiveServer(*GENEROUS, "+set", "sv_pure", "0", "+set", "sv_maxPing", "1")
        self.addCleanup(high.close)
        d = self.outside_client(high, "198.51.100.8")
        d.get_challenge()
        time.sleep(0.3)
        self.assertEqual(d.connect(challenge=d.challenge, get_challenge=False),
                         b"print\nServer is for low pings only\n")
        # A client on the local network is not held to them.
        local = ProtocolClient(server.address())
        self.addCleanup(local.close)
        self.assertEqual(local.connect("Local"), b"connectResponse")

    def test_a_master_without_a_port_is_sent_to_27950(self):
        master = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        master.bind(("127.0.0.1", 27950))
        master.settimeout(10)
        self.addCleanup(master.close)
        server = LiveServer("+set", "sv_master1", "127.0.0.1", dedicated=2)
        self.addCleanup(server.close)
        data, _ = master.recvfrom(100)
        self.assertEqual(data, OOB + b"heartbeat Kelvor-1\n")


OutsideInNamespace = namespace_suite(Outside, __file__)

if __name__ == "__main__":
    unittest.main()
