#!/usr/bin/env python3
"""The server browser's console commands against Python fakes on 127.0.0.1: a master server
answering "getservers", a game server answering "getinfo" and "getstatus" (and sending a server
list of its own, which is not taken since it is no master the client asked). The LAN scan runs
in a private network namespace: game servers on a veth pair answer the broadcast and the IPv6
group on the scanned ports."""
import re
import socket
import struct
import subprocess
import threading
import unittest

from fake_server import ClientRun
from net_harness import GROUP, InsideNamespace, namespace_suite
import tazu_cli

OOB = b"\xff\xff\xff\xff"


class FakePeer:
    """A UDP socket answering each request text with replies made by `answer`."""

    def __init__(self, answer, family=socket.AF_INET, bind=("127.0.0.1", 0), group_interface=None):
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        if family == socket.AF_INET6:
            self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        self.sock.bind(bind)
        if group_interface is not None:
            request = socket.inet_pton(socket.AF_INET6, GROUP) + struct.pack("@I", group_interface)
            self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, request)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.answer = answer
        self.requests = []
        self.stopped = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped:
            try:
                data, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            self.requests.append(data)
            for reply in self.answer(data, sender):
                self.sock.sendto(reply, sender)

    def close(self):
        self.stopped = True
        self.thread.join()
        self.sock.close()


def address_entry(port, ip=(127, 0, 0, 1)):
    return b"\\" + bytes(ip) + port.to_bytes(2, "big")


class BrowserCommands(unittest.TestCase):
    def test_master_ping_and_status(self):
        def game(data, sender):
            if data.startswith(OOB + b"getinfo"):
                yield OOB + b"infoResponse\n\\protocol\\68\\hostname\\fake one\\clients\\2"
                # A list from a host that is no master the client asked.
                yield OOB + b"getserversResponse" + address_entry(1) * 3 + b"\\EOT"
            elif data.startswith(OOB + b"getstatus"):
                yield OOB + b'statusResponse\n\\sv_hostname\\fake one\\g_gametype\\0\n5 40 "alpha"\n7 60 "beta"\n'

        server = FakePeer(game)
        self.addCleanup(server.close)

        def list_of(data, sender):
            if data.startswith(OOB + b"getservers "):
                yield OOB + b"getserversResponse" + address_entry(server.port) + address_entry(27960, (10, 0, 0, 2)) + b"\\EOT"

        master = FakePeer(list_of)
        self.addCleanup(master.close)
        client = ClientRun()
        self.addCleanup(client.close)
        target = "127.0.0.1:%d" % server.port
        client.write("browse.cfg", "globalservers 0 68 full\nwait 30\nping %s\nwait 30\nserverstatus %s\nwait 30\n"
                     "quit\n" % (target, target))
        status, err = client.run("+set", "sv_master1", "127.0.0.1:%d" % master.port, "+exec", "browse.cfg")
        self.assertEqual(status, 0, err[-3000:])
        log = client.log()
        self.assertEqual(master.requests, [OOB + b"getservers 68 full"])
        self.assertIn("Requesting servers from master 127.0.0.1:%d...\n" % master.port, log)
        self.assertIn("2 servers parsed (total 2)\n", log)
        self.assertNotIn("3 servers parsed", log)
        self.assertIn(OOB + b"getinfo xxx", server.requests)
        self.assertRegex(log, r"ping time \d+ms from 127\.0\.0\.1\n")
        self.assertIn("Server settings:\nsv_hostname             fake one\ng_gametype              0\n", log)
        self.assertIn("num: score: ping: name:\n0    5      40    \"alpha\"\n1    7      60    \"beta\"\n", log)

    def test_usage(self):
        client = ClientRun()
        self.addCleanup(client.close)
        status, err = client.run("+globalservers", "+ping", "+serverstatus", "+quit")
        self.assertEqual(status, 0, err[-3000:])
        log = client.log()
        for text in ("usage: globalservers <master# 0-4> <protocol> [keywords]\n", "usage: ping [-4|-6] server\n",
                     "Not connected to a server.\nusage: serverstatus [-4|-6] server\n"):
            self.assertIn(text, log)


ENGINE_ADDRESS, PEER_ADDRESS = ("10.77.0.1", "fd00::10"), ("10.77.0.2", "fd00::11")


class LanScan(InsideNamespace):
    def setUp(self):
        super().setUp()
        steps = [["ip", "link", "add", "tz0", "type", "veth", "peer", "name", "tz1"],
                 ["ip", "link", "set", "tz0", "up"], ["ip", "link", "set", "tz1", "up"],
                 ["ip", "addr", "add", ENGINE_ADDRESS[0] + "/24", "dev", "tz0"],
                 ["ip", "addr", "add", PEER_ADDRESS[0] + "/24", "dev", "tz1"],
                 ["ip", "addr", "add", ENGINE_ADDRESS[1] + "/64", "dev", "tz0", "nodad"],
                 ["ip", "addr", "add", PEER_ADDRESS[1] + "/64", "dev", "tz1", "nodad"],
                 # The broadcast address is reached through the pair.
                 ["ip", "route", "add", "default", "dev", "tz0"]]
        self.addCleanup(subprocess.run, ["ip", "link", "del", "tz0"], capture_output=True)
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                self.skipTest("no veth pair here (%s): %s" % (" ".join(step), done.stderr.strip()))

    def lan_server(self, port, protocol=68, family=socket.AF_INET):
        """A game server on the port; it answers every "getinfo" twice (a second answer from
        the same address must not make a second entry), with a text after the info."""
        def answer(data, sender):
            if data.startswith(OOB + b"getinfo"):
                reply = OOB + b"infoResponse\n\\protocol\\%d\\hostname\\lan\0lan server on %d" % (protocol, port)
                yield reply
                yield reply
        options = {"bind": ("", port)}
        if family == socket.AF_INET6:
            options = {"family": family, "bind": ("::", port), "group_interface": socket.if_nametoindex("tz1")}
        peer = FakePeer(answer, **options)
        self.addCleanup(peer.close)
        return peer

    def test_broadcast_and_group_scan(self):
        scanned = [self.lan_server(27960), self.lan_server(27961, protocol=67), self.lan_server(27963)]
        group = self.lan_server(27962, family=socket.AF_INET6)
        beyond = self.lan_server(27964)
        client = ClientRun()
        self.addCleanup(client.close)
        client.write("scan.cfg", "localservers\nwait 60\nquit\n")
        status, err = client.run("+set", "net_mcast6iface", str(socket.if_nametoindex("tz0")), "+exec", "scan.cfg")
        self.assertEqual(status, 0, err[-3000:])
        log = client.log()
        self.assertIn("Scanning for servers on the local network...\n", log)
        # Two passes over the four ports, to the broadcast address and the group.
        for peer in scanned:
            self.assertEqual(peer.requests, [OOB + b"getinfo xxx"] * 2)
        self.assertEqual(group.requests, [OOB + b"getinfo xxx"] * 2)
        self.assertEqual(beyond.requests, [])
        # Each entry is made once, with its text; the other protocol's answer is left out.
        added = re.findall(r"^(\S+): lan server on (\d+)$", log, re.M)
        self.assertEqual(sorted(port for _, port in added), ["27960", "27962", "27963"], added)
        for address, port in added:
            self.assertTrue(address.endswith(":" + port), address)
        self.assertIn("Different protocol info packet: \\protocol\\67\\hostname\\lan\n", log)


LanScanInNamespace = namespace_suite(LanScan, __file__)

if __name__ == "__main__":
    tazu_cli.main()
