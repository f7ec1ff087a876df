"""IPv6 link-local peers: the scope of the interface a datagram came in on stays with the
sender's address, in its text ("fe80::11%N") and in the reply sent back to it, on a veth
pair in a private network namespace (the engine on one end, a peer on the other)."""
import socket
import unittest

from net_harness import OOB, NetTool, OnVethPair, namespace_suite
import tazu_cli

ENGINE_ADDRESS = "fe80::10"
PEER_ADDRESS = "fe80::11"


class LinkLocal(OnVethPair):
    ENGINE_ADDRESS = ENGINE_ADDRESS
    PEER_ADDRESS = PEER_ADDRESS

    def peer(self):
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.bind((PEER_ADDRESS, 0, 0, self.peer_if))
        s.settimeout(5)
        self.addCleanup(s.close)
        return s

    def test_a_link_local_peer_is_answered_through_its_interface(self):
        tool = NetTool("+set", "net_enabled", "2", "+set", "net_port6", "-1")
        self.addCleanup(tool.close)
        peer = self.peer()
        peer.sendto(OOB + b"hello", (ENGINE_ADDRESS, tool.v6, 0, self.peer_if))
        sender = "[%s%%%d]:%d" % (PEER_ADDRESS, self.engine_if, peer.getsockname()[1])
        self.assertEqual(tool.received(), [(sender, OOB + b"hello")])
        # The tool's answer went back to the sender as received.
        data, origin = peer.recvfrom(100)
        self.assertEqual(data, OOB + b"echo hello")
        self.assertEqual(origin[:2], (ENGINE_ADDRESS, tool.v6))

        # The text as printed is an address the engine can send to.
        tool.send("oob %s answer" % sender)
        data, origin = peer.recvfrom(100)
        self.assertEqual(data, OOB + b"answer")
        self.assertEqual(origin[:2], (ENGINE_ADDRESS, tool.v6))
        self.assertNotIn("NET_SendPacket", tool.stderr())

    def test_an_interface_given_by_name(self):
        tool = NetTool("+set", "net_enabled", "2", "+set", "net_port6", "-1")
        self.addCleanup(tool.close)
        peer = self.peer()
        tool.send("oob [%s%%tz0]:%d by name" % (PEER_ADDRESS, peer.getsockname()[1]))
        data, _ = peer.recvfrom(100)
        self.assertEqual(data, OOB + b"by name")


LinkLocalInNamespace = namespace_suite(LinkLocal, __file__)

if __name__ == "__main__":
    tazu_cli.main()
