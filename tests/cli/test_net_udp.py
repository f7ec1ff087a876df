"""The engine's UDP sockets against the kernel's own UDP stack on 127.0.0.1 and [::1]."""
import socket
import unittest

from net_harness import OOB, NetTool, ephemeral_ports, udp_peer
import tazu_cli


class Sockets(unittest.TestCase):
    def start(self, *args):
        tool = NetTool(*ephemeral_ports(), *args)
        self.addCleanup(tool.close)
        return tool

    def test_out_of_band_both_ways_on_ipv4_and_ipv6(self):
        tool = self.start()
        self.assertNotEqual(tool.v4, 0)
        self.assertNotEqual(tool.v6, 0)
        for family, host, engine_port, shown in ((socket.AF_INET, "127.0.0.1", tool.v4, "127.0.0.1:%d"),
                                                 (socket.AF_INET6, "::1", tool.v6, "[::1]:%d")):
            with self.subTest(host=host):
                peer = udp_peer(family, host)
                self.addCleanup(peer.close)
                peer_port = peer.getsockname()[1]
                peer.sendto(OOB + b"getinfo x", (host, engine_port))
                reply, sender = peer.recvfrom(65536)
                self.assertEqual(reply, OOB + b"echo getinfo x")
                self.assertEqual(sender[:2], (host, engine_port))
                self.assertIn((shown % peer_port, OOB + b"getinfo x"), tool.received())

                target = shown % peer_port
                tool.send("oob %s hello there" % target)
                data, sender = peer.recvfrom(65536)
                self.assertEqual(data, OOB + b"hello there")
                self.assertEqual(sender[:2], (host, engine_port))

    def test_ipv6_socket_takes_no_ipv4_traffic(self):
        tool = self.start("+echo_oob", "0")
        peer = udp_peer()
        self.addCleanup(peer.close)
        # Were the IPv6 socket dual-stack, it would hold this IPv4 port too.
        peer.sendto(OOB + b"to the v6 port", ("127.0.0.1", tool.v6))
        peer.sendto(OOB + b"to the v4 port", ("127.0.0.1", tool.v4))
        texts = [data for _, data in tool.received()]
        self.assertEqual(texts, [OOB + b"to the v4 port"])

    def test_datagram_filling_the_buffer_is_refused_as_oversize(self):
        tool = self.start("+echo_oob", "0")
        peer = udp_peer()
        self.addCleanup(peer.close)
        peer.sendto(b"a" * tool.buffer, ("127.0.0.1", tool.v4))
        tool.wait_stderr("Oversize packet from 127.0.0.1\n")
        peer.sendto(b"b" * (tool.buffer - 1), ("127.0.0.1", tool.v4))
        got = tool.received()
        self.assertEqual([len(data) for _, data in got], [tool.buffer - 1])

    def test_longest_out_of_band_text_leaves_whole(self):
        tool = self.start()
        peer = udp_peer()
        self.addCleanup(peer.close)
        tool.send("oobsize 127.0.0.1:%d 20000" % peer.getsockname()[1])
        data, _ = peer.recvfrom(65536)
        self.assertEqual(data, OOB + b"x" * 16380)

    def test_disabled_family_sends_nothing(self):
        tool = self.start("+set", "net_enabled", "1")
        self.assertEqual(tool.v6, 0)
        self.assertNotIn("Opening IP6 socket", tool.stderr())
        peer = udp_peer(socket.AF_INET6, "::1")
        self.addCleanup(peer.close)
        peer.settimeout(0.3)
        tool.send("oob [::1]:%d hello" % peer.getsockname()[1])
        tool.sync()
        with self.assertRaises(socket.timeout):
            peer.recvfrom(100)
        self.assertNotIn("NET_SendPacket", tool.stderr())

    def test_empty_multicast_address_switches_multicast_off(self):
        tool = self.start("+set", "net_mcast6addr", '""')
        tool.wait_stderr("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar "
                         "net_mcast6addr to a sane value.\n")
        tool.send("net_enabled")
        tool.wait_stderr('"net_enabled" is:"11^7"')
        tool.send("join")
        tool.sync()
        self.assertNotIn("Couldn't join", tool.stderr())

    def test_bad_address_text_is_reported(self):
        tool = self.start()
        tool.send("oob no-such-host.invalid:27960 hello")
        tool.wait_stderr("Sys_StringToSockaddr: Error resolving no-such-host.invalid: ")


if __name__ == "__main__":
    tazu_cli.main()
