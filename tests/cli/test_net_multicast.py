"""IPv6 multicast for LAN discovery: joining and leaving the group on a veth pair in a private
network namespace (the engine on one end, fd00::10, a peer on the other, fd00::11)."""
import socket
import struct
import unittest

from net_harness import GROUP, OOB, NetTool, OnVethPair, namespace_suite
import tazu_cli

ENGINE_ADDRESS = "fd00::10"
PEER_ADDRESS = "fd00::11"


class Multicast(OnVethPair):
    ENGINE_ADDRESS = ENGINE_ADDRESS
    PEER_ADDRESS = PEER_ADDRESS

    def start(self, *args):
        tool = NetTool("+set", "net_mcast6iface", str(self.engine_if), *args)
        self.addCleanup(tool.close)
        return tool

    def peer(self, join_port=None):
        """A peer on the far end of the pair that sends to the group through it and, with a
        port, is itself a member listening on that port."""
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, self.peer_if)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
        s.settimeout(2)
        if join_port is not None:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("::", join_port))
            request = socket.inet_pton(socket.AF_INET6, GROUP) + struct.pack("@I", self.peer_if)
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, request)
        self.addCleanup(s.close)
        return s

    def group_texts(self, tool):
        return [data for sender, data in tool.received() if sender.startswith("[%s]" % PEER_ADDRESS)]

    def check_join_and_leave(self, tool):
        sender = self.peer()
        sender.sendto(OOB + b"before join", (GROUP, 27960))
        self.assertEqual(self.group_texts(tool), [])

        tool.send("join")
        tool.sync()
        self.assertNotIn("NET_JoinMulticast6", tool.stderr())
        sender.sendto(OOB + b"getinfo lan", (GROUP, 27960))
        self.assertEqual(self.group_texts(tool), [OOB + b"getinfo lan"])
        # The answer goes back to the sender's own address.
        reply, origin = sender.recvfrom(100)
        self.assertEqual(reply, OOB + b"echo getinfo lan")
        self.assertEqual(origin[1], 27960)

        tool.send("leave")
        tool.sync()
        sender.sendto(OOB + b"after leave", (GROUP, 27960))
        self.assertEqual(self.group_texts(tool), [])

    def test_shared_socket_joins_and_leaves(self):
        tool = self.start()
        self.check_join_and_leave(tool)

    def test_socket_of_its_own_for_a_bound_address(self):
        tool = self.start("+set", "net_ip6", ENGINE_ADDRESS)
        self.assertIn("Opening IP6 socket: [fd00::10]:27960\n", tool.stderr())
        self.check_join_and_leave(tool)
        self.assertIn("Opening IP6 socket: [%s]:27960\n" % GROUP, tool.stderr())

    def test_engine_sends_to_the_group(self):
        tool = self.start()
        member = self.peer(join_port=27999)
        tool.send("join")
        tool.send("mcast 27999 lan query")
        data, origin = member.recvfrom(100)
        self.assertEqual(data, OOB + b"lan query")
        self.assertEqual(origin[:2], (ENGINE_ADDRESS, 27960))

    def test_no_multicast_bit_sends_nothing_to_the_group(self):
        tool = self.start("+set", "net_enabled", "11")
        member = self.peer(join_port=27999)
        member.settimeout(0.5)
        tool.send("join")
        tool.send("mcast 27999 lan query")
        tool.sync()
        with self.assertRaises(socket.timeout):
            member.recvfrom(100)


MulticastInNamespace = namespace_suite(Multicast, __file__)

if __name__ == "__main__":
    tazu_cli.main()
