"""Channel messages between the engine and a UDP peer on 127.0.0.1 that speaks the channel
datagram layout itself: fragment sizes and sequence words as they leave the engine, and
reassembly of what the peer sends, in order, reordered, repeated and damaged."""
import struct
import unittest

from net_harness import NetTool, ephemeral_ports, udp_peer
import tazu_cli

FRAGMENT = 1300
FRAGMENT_BIT = 0x80000000
YPORT = 4660


def pattern(length, seed=0):
    return bytes((i * 7 + seed) & 255 for i in range(length))


def datagram(sequence, payload, yport=None):
    head = struct.pack("<I", sequence) + (struct.pack("<H", yport) if yport is not None else b"")
    return head + payload


def fragments(sequence, message, yport=None):
    """The datagrams of one fragmented message, as the channel cuts it."""
    out = []
    offset = 0
    while True:
        piece = message[offset:offset + FRAGMENT]
        out.append(datagram(sequence | FRAGMENT_BIT, struct.pack("<hh", offset, len(piece)) + piece, yport))
        offset += len(piece)
        if len(piece) != FRAGMENT:
            return out


class Channel(unittest.TestCase):
    def setUp(self):
        self.peer = udp_peer()
        self.addCleanup(self.peer.close)
        self.peer_text = "127.0.0.1:%d" % self.peer.getsockname()[1]

    def start(self, side, *args):
        tool = NetTool(*ephemeral_ports(), "+set", "net_enabled", "1", "+set", "net_yport", str(YPORT), *args)
        self.addCleanup(tool.close)
        tool.send("chanopen %s %s %d" % (side, self.peer_text, YPORT))
        # Datagrams the peer sends before the channel is open would not count as channel
        # traffic: wait until the tool has run the command.
        tool.sync()
        self.engine = ("127.0.0.1", tool.v4)
        self.tool = tool
        return tool

    def sent_by_engine(self, count):
        return [self.peer.recvfrom(65536)[0] for _ in range(count)]

    def test_engine_cuts_messages_into_fragments(self):
        self.start("server")
        cases = [(1299, 1, [(None, 1299)]),
                 (1300, 2, [(0, 1300), (1300, 0)]),
                 (2600, 3, [(0, 1300), (1300, 1300), (2600, 0)]),
                 (16384, 4, [(i * FRAGMENT, FRAGMENT) for i in range(12)] + [(15600, 784)])]
        for length, sequence, layout in cases:
            with self.subTest(length=length):
                self.send_engine("chansend %d" % length)
                got = self.sent_by_engine(len(layout))
                joined = b""
                for data, (start, size) in zip(got, layout):
                    if start is None:
                        self.assertEqual(len(data), 4 + size)
                        self.assertEqual(struct.unpack("<I", data[:4])[0], sequence)
                        joined += data[4:]
                    else:
                        word, first, count = struct.unpack("<Ihh", data[:8])
                        self.assertEqual((word, first, count), (sequence | FRAGMENT_BIT, start, size))
                        self.assertEqual(len(data), 8 + size)
                        joined += data[8:]
                self.assertEqual(joined, pattern(length))

    def send_engine(self, line):
        self.tool.send(line)

    def test_client_side_carries_the_yport(self):
        self.start("client")
        self.send_engine("chansend 1299")
        data = self.sent_by_engine(1)[0]
        self.assertEqual(len(data), 1305)
        self.assertEqual(struct.unpack("<IH", data[:6]), (1, YPORT))
        self.send_engine("chansend 1300")
        first, last = self.sent_by_engine(2)
        self.assertEqual(struct.unpack("<IHhh", first[:10]), (2 | FRAGMENT_BIT, YPORT, 0, 1300))
        self.assertEqual(struct.unpack("<IHhh", last[:10]), (2 | FRAGMENT_BIT, YPORT, 1300, 0))

    def accepted(self, tool):
        out = []
        for line in tool.sync():
            if line.startswith("chan "):
                _, sequence, dropped, length, data = line.split(" ")
                out.append((int(sequence), int(dropped), b"" if data == "-" else bytes.fromhex(data)))
        return out

    def test_engine_reassembles_what_the_peer_sends(self):
        tool = self.start("server", "+set", "showdrop", "1")
        longest = pattern(16384, 5)
        pieces = fragments(1, longest, YPORT)
        # Reordered: the second fragment first drops, and so does the rest of that message.
        for piece in [pieces[1], pieces[0]] + pieces[2:]:
            self.peer.sendto(piece, self.engine)
        tool.wait_stderr("127.0.0.1:Dropped a message fragment\n")
        self.assertEqual(self.accepted(tool), [])
        # Whole and in order, the longest message arrives intact.
        for piece in fragments(2, longest, YPORT):
            self.peer.sendto(piece, self.engine)
        self.assertEqual(self.accepted(tool), [(2, 1, longest)])
        # A repeated datagram is taken once.
        plain = datagram(3, b"once", YPORT)
        self.peer.sendto(plain, self.engine)
        self.peer.sendto(plain, self.engine)
        self.assertEqual(self.accepted(tool), [(3, 0, b"once")])
        tool.wait_stderr("127.0.0.1:Out of order packet 3 at 3\n")
        # A fragment whose length runs past its datagram is refused.
        damaged = bytearray(fragments(4, pattern(2000), YPORT)[0])
        damaged[8:10] = struct.pack("<h", 1400)
        self.peer.sendto(bytes(damaged), self.engine)
        tool.wait_stderr("127.0.0.1:illegal fragment length\n")
        self.assertEqual(self.accepted(tool), [])


if __name__ == "__main__":
    tazu_cli.main()
