#!/usr/bin/env python3
"""The server browser's console commands against Python fakes on 127.0.0.1: a master server
answering "getservers", a game server answering "getinfo" and "getstatus" (and sending a server
list of its own, which is not taken since it is no master the client asked)."""
import socket
import threading
import unittest

from fake_server import ClientRun
import tazu_cli

OOB = b"\xff\xff\xff\xff"


class FakePeer:
    """A UDP socket answering each request text with replies made by `answer`."""

    def __init__(self, answer):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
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


if __name__ == "__main__":
    tazu_cli.main()
