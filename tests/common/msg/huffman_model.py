#!/usr/bin/env python3
"""A second, separately written model of the engine's adaptive byte Huffman coder.

It follows the coder's rules directly (rank list with equal-weight blocks, one shared leader
per block, the promote/swap/increment steps) with plain Python lists and no lookup tables,
so that a mistake in the engine's table-driven code shows up as a difference here.

Usage:
  huffman_model.py static            one line per byte value: "<byte> <path bits>"
  huffman_model.py compress <hex>    the adaptive transform of the bytes: count + code, hex
"""
import sys

ESCAPE = 256
INTERNAL = 257
FREQUENCIES = [
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
]


class Block:
    """The leader shared by every node of one equal-weight run of the rank list."""
    __slots__ = ("leader",)

    def __init__(self, leader):
        self.leader = leader


class Node:
    __slots__ = ("left", "right", "parent", "next", "prev", "block", "weight", "symbol")

    def __init__(self, symbol, weight):
        self.left = self.right = self.parent = self.next = self.prev = None
        self.block = None
        self.weight = weight
        self.symbol = symbol


class Coder:
    def __init__(self):
        self.escape = Node(ESCAPE, 0)
        self.root = self.escape
        self.leaves = {}

    def _swap_tree(self, lead, node):
        pa, pb = lead.parent, node.parent
        if pa is None:
            self.root = node
        elif pa.left is lead:
            pa.left = node
        else:
            pa.right = node
        if pb is None:
            self.root = lead
        elif pb.left is node:
            pb.left = lead
        else:
            pb.right = lead
        lead.parent, node.parent = pb, pa

    @staticmethod
    def _swap_list(a, b):
        # Take each other's neighbours; a neighbour that is the node itself becomes the other.
        an, ap, bn, bp = a.next, a.prev, b.next, b.prev
        a.next = b if bn is a else bn
        a.prev = b if bp is a else bp
        b.next = a if an is b else an
        b.prev = a if ap is b else ap
        for x in (a, b):
            if x.next is not None:
                x.next.prev = x
            if x.prev is not None:
                x.prev.next = x

    def increment(self, node):
        if node is None:
            return
        if node.next is not None and node.next.weight == node.weight:
            lead = node.block.leader
            if lead is not node.parent:
                self._swap_tree(lead, node)
            self._swap_list(lead, node)
        if node.prev is not None and node.prev.weight == node.weight:
            node.block.leader = node.prev
        node.weight += 1
        if node.next is not None and node.next.weight == node.weight:
            node.block = node.next.block
        else:
            node.block = Block(node)
        if node.parent is not None:
            self.increment(node.parent)
            if node.prev is node.parent:
                self._swap_list(node, node.parent)
                if node.block.leader is node:
                    node.block.leader = node.parent

    def add(self, byte):
        leaf = self.leaves.get(byte)
        if leaf is not None:
            self.increment(leaf)
            return
        esc = self.escape
        inner = Node(INTERNAL, 1)
        new = Node(byte, 1)
        follower = esc.next
        # rank list: escape, new, inner, follower ...
        esc.next, new.prev, new.next, inner.prev, inner.next = new, esc, inner, new, follower
        if follower is not None:
            follower.prev = inner
        if follower is not None and follower.weight == 1:
            inner.block = follower.block
        else:
            inner.block = Block(inner)
        new.block = inner.block
        parent = esc.parent
        if parent is None:
            self.root = inner
        elif parent.left is esc:
            parent.left = inner
        else:
            parent.right = inner
        inner.parent, inner.left, inner.right = parent, esc, new
        esc.parent = new.parent = inner
        self.leaves[byte] = new
        self.increment(parent)

    @staticmethod
    def path(node):
        steps = []
        while node.parent is not None:
            steps.append(1 if node.parent.right is node else 0)
            node = node.parent
        return steps[::-1]


def static_codes():
    sys.setrecursionlimit(10000)
    coder = Coder()
    for byte, count in enumerate(FREQUENCIES):
        for _ in range(count):
            coder.add(byte)
    return {b: Coder.path(coder.leaves[b]) for b in range(256)}


def compress(data):
    sys.setrecursionlimit(10000)
    coder = Coder()
    bits = []
    for byte in data:
        leaf = coder.leaves.get(byte)
        if leaf is not None:
            bits += Coder.path(leaf)
        else:
            bits += Coder.path(coder.escape)
            bits += [(byte >> i) & 1 for i in range(7, -1, -1)]
        coder.add(byte)
    out = bytearray([len(data) >> 8 & 0xFF, len(data) & 0xFF])
    out += bytes(len(bits) // 8 + 1)
    for i, bit in enumerate(bits):
        out[2 + i // 8] |= bit << (i % 8)
    return bytes(out)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "static":
        codes = static_codes()
        for b in range(256):
            print(b, "".join(str(s) for s in codes[b]))
    elif len(sys.argv) == 3 and sys.argv[1] == "compress":
        print(compress(bytes.fromhex(sys.argv[2])).hex())
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
