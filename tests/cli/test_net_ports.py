"""Port choice, bound interfaces and port sharing, each in a private network namespace where
the default port 27960 is free."""
import socket
import unittest

from net_harness import OOB, InsideNamespace, NetTool, namespace_suite, udp_peer
import tazu_cli


class Ports(InsideNamespace):
    def start(self, *args):
        tool = NetTool(*args)
        self.addCleanup(tool.close)
        return tool

    def occupy(self, family, host, port):
        s = udp_peer(family, host, port)
        self.addCleanup(s.close)
        return s

    def test_taken_default_port_moves_to_the_next(self):
        self.occupy(socket.AF_INET, "0.0.0.0", 27960)
        tool = self.start()
        self.assertEqual((tool.v4, tool.v6), (27961, 27960))
        err = tool.stderr()
        self.assertIn("Opening IP socket: localhost:27960\nWARNING: NET_IPSocket: bind: WSAEADDRINUSE\n"
                      "Opening IP socket: localhost:27961\n", err)
        tool.send("net_port")
        tool.wait_stderr('"net_port" is:"27961^7" default:"27960^7"')

    def test_all_ten_ports_taken(self):
        for port in range(27960, 27970):
            self.occupy(socket.AF_INET, "0.0.0.0", port)
        tool = self.start()
        self.assertEqual((tool.v4, tool.v6), (0, 27960))
        self.assertIn("WARNING: Couldn't bind to a v4 ip address.\n", tool.stderr())
        self.assertNotIn("Opening IP socket: localhost:27970", tool.stderr())
        # The engine carries on with the socket it has.
        peer = udp_peer(socket.AF_INET6, "::1")
        self.addCleanup(peer.close)
        peer.sendto(OOB + b"still here", ("::1", 27960))
        self.assertEqual(peer.recvfrom(100)[0], OOB + b"echo still here")

    def test_ipv4_and_ipv6_share_the_default_port(self):
        tool = self.start()
        self.assertEqual((tool.v4, tool.v6), (27960, 27960))
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            peer = udp_peer(family, host)
            self.addCleanup(peer.close)
            peer.sendto(OOB + host.encode(), (host, 27960))
            data, sender = peer.recvfrom(100)
            self.assertEqual((data, sender[:2]), (OOB + b"echo " + host.encode(), (host, 27960)))

    def test_sockets_bound_to_named_interfaces(self):
        tool = self.start("+set", "net_ip", "127.0.0.1", "+set", "net_ip6", "::1")
        err = tool.stderr()
        self.assertIn("Opening IP socket: 127.0.0.1:27960\n", err)
        self.assertIn("Opening IP6 socket: [::1]:27960\n", err)
        # Bound to 127.0.0.1 alone, the port stays free on the other loopback addresses.
        self.occupy(socket.AF_INET, "127.0.0.2", 27960)
        with self.assertRaises(OSError):
            self.occupy(socket.AF_INET, "0.0.0.0", 27960)

    def test_unresolvable_interface_gives_no_socket(self):
        tool = self.start("+set", "net_ip", "no-such-host.invalid", "+set", "net_enabled", "1")
        self.assertEqual(tool.v4, 0)
        self.assertIn("Sys_StringToSockaddr: Error resolving no-such-host.invalid: ", tool.stderr())
        self.assertIn("WARNING: Couldn't bind to a v4 ip address.\n", tool.stderr())

    def test_join_without_a_multicast_interface_fails_soft(self):
        tool = self.start()
        tool.send("join")
        tool.wait_stderr("NET_JoinMulticast6: Couldn't join multicast group: ")
        peer = udp_peer()
        self.addCleanup(peer.close)
        peer.sendto(OOB + b"after join", ("127.0.0.1", 27960))
        self.assertEqual(peer.recvfrom(100)[0], OOB + b"echo after join")


PortsInNamespace = namespace_suite(Ports, __file__)

if __name__ == "__main__":
    tazu_cli.main()
