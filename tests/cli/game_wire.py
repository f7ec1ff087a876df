"""A second, separately written model of the game protocol's wire forms, for Python peers of
the engine (a fake server for the client): the static Huffman code of bit-mode messages, the
bit writer and reader, the adaptive transform of the connect request, channel framing, the
payload scrambling of both directions, and the records the two ends exchange (game states,
snapshots, server commands; reliable commands and keyed user commands).

It is written from the documented formats with plain Python, so that a mistake in the
engine's own code shows up as a difference here."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "msg"))
import huffman_model  # noqa: E402

OOB = b"\xff\xff\xff\xff"

_codes = None
_tree = None


def _static():
    """The static code: byte -> bit list, and the decoding tree as nested dicts."""
    global _codes, _tree
    if _codes is None:
        _codes = huffman_model.static_codes()
        _tree = {}
        for byte, path in _codes.items():
            node = _tree
            for bit in path[:-1]:
                node = node.setdefault(bit, {})
            node[path[-1]] = byte
    return _codes, _tree


class BitWriter:
    """A bit-mode message: the low (width mod 8) bits of a value raw, then its whole bytes
    coded, lowest first."""

    def __init__(self):
        self.bits = []

    def bits_raw(self, value, count):
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def write(self, value, width):
        codes, _ = _static()
        w = abs(width)
        value &= (1 << w) - 1
        low = w % 8
        self.bits_raw(value, low)
        value >>= low
        for _ in range((w - low) // 8):
            self.bits.extend(codes[value & 0xFF])
            value >>= 8
        return self

    def byte(self, v):
        return self.write(v, 8)

    def short(self, v):
        return self.write(v, 16)

    def long(self, v):
        return self.write(v, 32)

    def string(self, text):
        data = text.encode("latin1") if isinstance(text, str) else text
        for b in data:
            self.byte(b if b < 128 else ord("."))
        return self.byte(0)

    def data(self):
        # The byte that holds the next free bit counts as used.
        out = bytearray(len(self.bits) // 8 + 1)
        for i, bit in enumerate(self.bits):
            out[i // 8] |= bit << (i % 8)
        return bytes(out)


class BitReader:
    def __init__(self, data, bit=0):
        self.data = data
        self.pos = bit

    def bit(self):
        i = self.pos
        self.pos += 1
        if i // 8 >= len(self.data):
            return 0
        return (self.data[i // 8] >> (i % 8)) & 1

    def read(self, width):
        _, tree = _static()
        w = abs(width)
        low = w % 8
        value = 0
        for i in range(low):
            value |= self.bit() << i
        for k in range((w - low) // 8):
            node = tree
            while isinstance(node, dict):
                node = node[self.bit()]
            value |= node << (8 * k + low)
        if width < 0 and value & (1 << (w - 1)):
            value -= 1 << w
        return value

    def past_end(self):
        return self.pos // 8 + 1 > len(self.data)

    def byte(self):
        v = self.read(8)
        return -1 if self.past_end() else v

    def long(self):
        v = self.read(32)
        if self.past_end():
            return -1
        return v - (1 << 32) if v & 0x80000000 else v

    def string(self):
        out = bytearray()
        while True:
            b = self.byte()
            if b in (0, -1):
                return out.decode("latin1")
            out.append(ord(".") if b > 127 or b == ord("%") else b)


def expand(data):
    """The adaptive transform undone: a 16-bit big-endian count, then the coded bytes."""
    sys.setrecursionlimit(10000)
    count = data[0] << 8 | data[1]
    coder = huffman_model.Coder()
    pos = 16
    out = bytearray()

    def bit():
        nonlocal pos
        b = (data[pos // 8] >> (pos % 8)) & 1 if pos // 8 < len(data) else 0
        pos += 1
        return b

    for _ in range(count):
        node = coder.root
        while node.left is not None or node.right is not None:
            node = node.right if bit() else node.left
        if node.symbol == huffman_model.ESCAPE:
            byte = 0
            for _ in range(8):
                byte = byte << 1 | bit()
        else:
            byte = node.symbol
        out.append(byte)
        coder.add(byte)
    return bytes(out)


def scramble(data, start, key, text):
    """The running-key XOR of channel payloads (its own inverse)."""
    data = bytearray(data)
    t = (text.encode("latin1") if isinstance(text, str) else text) + b"\0"
    j = 0
    key &= 0xFF
    for i in range(start, len(data)):
        if t[j] == 0:
            j = 0
        c = t[j]
        j = j + 1 if c else 0
        if c > 127 or c == ord("%"):
            c = ord(".")
        key ^= (c << (i & 1)) & 0xFF
        data[i] ^= key
    return bytes(data)


def hash_text(text, n=32):
    total = 0
    for i, ch in enumerate(text.encode("latin1")[:n]):
        if ch == 0:
            break
        signed = ch - 256 if ch > 127 else ch
        total = (total + (i + 119) * signed) & 0xFFFFFFFF
    h = total - (1 << 32) if total & 0x80000000 else total
    return (h ^ (h >> 10) ^ (h >> 20)) & 0xFFFFFFFF


def _float_rule(w, value):
    if value == int(value) and -4096 <= int(value) < 4096:
        w.bits_raw(0, 1)
        w.write(int(value) + 4096, 13)
    else:
        w.bits_raw(1, 1)
        w.write(struct.unpack("<I", struct.pack("<f", value))[0], 32)


# Player-state rows this model writes: (row, width; 0 for a float).
PLAYER_ROWS = {"commandTime": (0, 32), "origin0": (1, 0), "origin1": (2, 0), "origin2": (9, 0),
               "viewheight": (28, -8), "clientNum": (40, 8)}


def write_player_state(w, fields):
    """A player state against nothing: the given fields, every other row unchanged."""
    rows = {PLAYER_ROWS[name][0]: (PLAYER_ROWS[name][1], value) for name, value in fields.items() if value}
    count = max(rows) + 1 if rows else 0
    w.byte(count)
    for r in range(count):
        if r not in rows:
            w.bits_raw(0, 1)
            continue
        w.bits_raw(1, 1)
        width, value = rows[r]
        if width == 0:
            _float_rule(w, value)
        else:
            w.write(value, width)
    w.bits_raw(0, 1)  # no arrays


def read_user_commands(r, key, count):
    """Keyed user commands, each against the one before (the first against zeros)."""
    prev = {"time": 0, "a0": 0, "a1": 0, "a2": 0, "forward": 0, "right": 0, "up": 0, "buttons": 0, "weapon": 0}
    out = []
    fields = (("a0", 16), ("a1", 16), ("a2", 16), ("forward", 8), ("right", 8), ("up", 8), ("buttons", 16),
              ("weapon", 8))
    for _ in range(count):
        cmd = dict(prev)
        if r.read(1):
            cmd["time"] = (prev["time"] + r.read(8)) & 0xFFFFFFFF
        else:
            cmd["time"] = r.read(32)
        if r.read(1):
            k = key ^ cmd["time"]
            for name, width in fields:
                if r.read(1):
                    cmd[name] = r.read(width) ^ (k & ((1 << width) - 1))
        for name in ("forward", "right", "up"):
            v = cmd[name] & 0xFF
            cmd[name] = v - 256 if v > 127 else v
        out.append(cmd)
        prev = cmd
    return out


class ClientPacket:
    """A client's sequenced message as the server reads it."""

    def __init__(self, sequence, qport, server_id, message_ack, reliable_ack):
        self.sequence, self.qport = sequence, qport
        self.server_id, self.message_ack, self.reliable_ack = server_id, message_ack, reliable_ack
        self.reliable = []  # (sequence, text)
        self.moves = None   # (operation, commands)


class ServerEnd:
    """The server's end of one client's channel: framing, scrambling and the records."""

    def __init__(self, challenge, checksum_feed=0x55AA):
        self.challenge = challenge
        self.checksum_feed = checksum_feed
        self.out_sequence = 1
        self.in_sequence = 0
        self.commands = {}         # server command sequence -> text
        self.command_sequence = 0
        self.acknowledged = 0      # the client's last server command it saw
        self.executed = 0          # the client's last reliable command run here
        self.executed_texts = {0: ""}
        self.message_ack = 0

    def queue_command(self, text):
        self.command_sequence += 1
        self.commands[self.command_sequence] = text

    def frame(self, w):
        """A server message around the records w holds: scrambled and framed."""
        message = w.byte(8).data()
        text = self.executed_texts.get(self.executed, "")
        message = scramble(message, 4, self.out_sequence ^ self.challenge, text)
        datagram = struct.pack("<i", self.out_sequence) + message
        self.out_sequence += 1
        return datagram

    def begin(self):
        w = BitWriter().long(self.executed)
        for seq in range(self.acknowledged + 1, self.command_sequence + 1):
            w.byte(5).long(seq).string(self.commands[seq])
        return w

    def gamestate(self, configstrings, client_num=0):
        w = self.begin()
        w.byte(2).long(self.command_sequence)
        for index in sorted(configstrings):
            w.byte(3).short(index).string(configstrings[index])
        w.byte(8).long(client_num).long(self.checksum_feed)
        return self.frame(w)

    def snapshot(self, server_time, player, flags=0):
        w = self.begin()
        w.byte(7).long(server_time).byte(0).byte(flags).byte(0)
        write_player_state(w, player)
        w.write(1023, 10)
        return self.frame(w)

    def read(self, datagram):
        """A client datagram: None for a stale one, else a ClientPacket; reliable commands are
        run (recorded) in order, as the server would."""
        sequence, qport = struct.unpack("<iH", datagram[:6])
        assert not sequence & 0x80000000, "fragments are not modelled"
        if sequence <= self.in_sequence:
            return None
        self.in_sequence = sequence
        payload = datagram[6:]
        r = BitReader(payload)
        server_id, message_ack, reliable_ack = r.long(), r.long(), r.long()
        text = self.commands.get(reliable_ack, "")
        payload = scramble(payload, 12, self.challenge ^ server_id ^ message_ack, text)
        r = BitReader(payload)
        r.long(), r.long(), r.long()
        packet = ClientPacket(sequence, qport, server_id, message_ack, reliable_ack)
        self.acknowledged = max(self.acknowledged, reliable_ack)
        self.message_ack = message_ack
        while True:
            op = r.byte()
            if op == 4:
                seq = r.long()
                text = r.string()
                packet.reliable.append((seq, text))
                if seq == self.executed + 1:
                    self.executed = seq
                    self.executed_texts[seq] = text
            elif op in (2, 3):
                count = r.byte()
                key = self.checksum_feed ^ message_ack ^ hash_text(self.commands.get(reliable_ack, ""))
                packet.moves = (op, read_user_commands(r, key, count))
                break
            else:
                break
        return packet
