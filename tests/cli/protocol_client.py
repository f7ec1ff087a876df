"""A protocol test client for the server, written from the wire formats alone: the static
Huffman message code, bit-mode fields, the channel header with fragments, payload
scrambling in both directions, keyed user commands, entity and player-state deltas, the
gamestate, snapshots, reliable commands and downloads. It shares no code with the engine
(the Huffman tree comes from the separately written model in tests/common/msg), so a layout
mistake on either side shows up against the other.

Also a fake master server that records the heartbeats it receives."""
import itertools
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "msg"))
import huffman_model  # noqa: E402

OOB = b"\xff\xff\xff\xff"
PROTOCOL = 68

SVC_NOP, SVC_GAMESTATE, SVC_CONFIGSTRING, SVC_BASELINE, SVC_SERVERCOMMAND, SVC_DOWNLOAD, SVC_SNAPSHOT, \
    SVC_EOF = 1, 2, 3, 4, 5, 6, 7, 8
CLC_MOVE, CLC_MOVE_NODELTA, CLC_CLIENTCOMMAND, CLC_EOF, CLC_EXTENSION, CLC_STOP = 2, 3, 4, 5, 6, 7
FRAGMENT_SIZE = 1300
ENTITY_NONE = 1023


# ---- the static Huffman code ----------------------------------------------------------

class StaticCode:
    """Byte -> bit path, and a 2048-entry window table for decoding (longest code 11 bits)."""

    def __init__(self):
        self.paths = huffman_model.static_codes()
        self.longest = max(len(p) for p in self.paths.values())
        self.window = 1 << self.longest
        self.table = [None] * self.window
        for byte, path in self.paths.items():
            value = sum(bit << i for i, bit in enumerate(path))
            for fill in range(1 << (self.longest - len(path))):
                self.table[value | (fill << len(path))] = (byte, len(path))
        # What is left is the escape leaf's path, which the primed code never emits.
        self.table = [entry or (0, self.longest) for entry in self.table]


_code = None


def static_code():
    global _code
    if _code is None:
        _code = StaticCode()
    return _code


# ---- bit-mode messages ------------------------------------------------------------------

class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.bit = 0

    def _put(self, bit):
        if self.bit % 8 == 0:
            self.data.append(0)
        if bit:
            self.data[self.bit >> 3] |= 1 << (self.bit & 7)
        self.bit += 1

    def bits(self, value, width):
        w = abs(width)
        value &= (1 << w) - 1
        for i in range(w % 8):
            self._put((value >> i) & 1)
        value >>= w % 8
        for _ in range(w // 8):
            for bit in static_code().paths[value & 0xFF]:
                self._put(bit)
            value >>= 8

    def u8(self, v):
        self.bits(v, 8)

    def i16(self, v):
        self.bits(v, 16)

    def i32(self, v):
        self.bits(v, 32)

    def string(self, text):
        raw = text.encode("latin-1") if isinstance(text, str) else text
        for byte in raw:
            self.u8(ord(".") if byte > 127 else byte)
        self.u8(0)

    def payload(self):
        """The bytes in use: up to the byte that holds the next free bit."""
        return bytes(self.data[:self.bit // 8 + 1]) if self.bit else b""


class PastEnd(Exception):
    pass


class BitReader:
    def __init__(self, data, start_bit=0):
        self.data = bytes(data) + b"\0\0\0\0"
        self.size = len(data)
        self.bit = start_bit

    @property
    def read_pos(self):
        return self.bit // 8 + 1

    def _get(self):
        bit = (self.data[self.bit >> 3] >> (self.bit & 7)) & 1 if (self.bit >> 3) < len(self.data) else 0
        self.bit += 1
        return bit

    def _byte(self):
        code = static_code()
        at = self.bit >> 3
        chunk = int.from_bytes(self.data[at:at + 3].ljust(3, b"\0"), "little") >> (self.bit & 7)
        byte, length = code.table[chunk & (code.window - 1)]
        self.bit += length
        return byte

    def bits(self, width):
        w = abs(width)
        value = 0
        for i in range(w % 8):
            value |= self._get() << i
        for k in range(w // 8):
            value |= self._byte() << (8 * k + w % 8)
        if width < 0 and value & (1 << (w - 1)):
            value -= 1 << w
        return value

    def past_end(self):
        return self.read_pos > self.size

    def _typed(self, width):
        value = self.bits(width)
        return -1 if self.past_end() else value

    def u8(self):
        return self._typed(8)

    def peek_u8(self):
        saved = self.bit
        value = self.u8()
        self.bit = saved
        return value

    def i16(self):
        return self._typed(-16)

    def i32(self):
        return self._typed(-32)

    def raw_bytes(self, count):
        return bytes(self.u8() & 0xFF for _ in range(count))

    def text(self, limit=1023):
        out = bytearray()
        while True:
            c = self.u8()
            if c in (-1, 0):
                break
            out.append(ord(".") if c > 127 or c == ord("%") else c)
            if len(out) >= limit:
                break
        return out.decode("latin-1")

    def big_text(self):
        return self.text(8191)


# ---- payload scrambling ----------------------------------------------------------------

def scramble(data, start, key, text):
    """The running-key XOR over data[start:], in place; the same call undoes it."""
    text = text.encode("latin-1") if isinstance(text, str) else text
    j = 0
    for i in range(start, len(data)):
        if j >= len(text):
            j = 0
        c = text[j] if j < len(text) else 0
        if c > 127 or c == ord("%"):
            c = ord(".")
        key = (key ^ (c << (i & 1))) & 0xFF
        data[i] ^= key
        j += 1
    return data


def text_hash(text, n=32):
    """Sum of (position + 119) * character over at most n characters, folded."""
    raw = text.encode("latin-1") if isinstance(text, str) else text
    total = 0
    for i, c in enumerate(raw[:n]):
        if c == 0:
            break
        total += (i + 119) * (c - 256 if c > 127 else c)
    total = (total + (1 << 31)) % (1 << 32) - (1 << 31)
    return (total ^ (total >> 10) ^ (total >> 20)) & 0xFFFFFFFF


# ---- records ---------------------------------------------------------------------------

# Entity fields in wire order with their widths (0: a float).
ENTITY_FIELDS = [
    ("pos.trTime", 32), ("pos.trBase0", 0), ("pos.trBase1", 0), ("pos.trDelta0", 0), ("pos.trDelta1", 0),
    ("pos.trBase2", 0), ("apos.trBase1", 0), ("pos.trDelta2", 0), ("apos.trBase0", 0), ("event", 10),
    ("angles2_1", 0), ("eType", 8), ("torsoAnim", 8), ("eventParm", 8), ("legsAnim", 8), ("groundEntityNum", 10),
    ("pos.trType", 8), ("eFlags", 19), ("otherEntityNum", 10), ("weapon", 8), ("clientNum", 8), ("angles1", 0),
    ("pos.trDuration", 32), ("apos.trType", 8), ("origin0", 0), ("origin1", 0), ("origin2", 0), ("solid", 24),
    ("powerups", 16), ("modelindex", 8), ("otherEntityNum2", 10), ("loopSound", 8), ("generic1", 8),
    ("origin2_2", 0), ("origin2_0", 0), ("origin2_1", 0), ("modelindex2", 8), ("angles0", 0), ("time", 32),
    ("apos.trTime", 32), ("apos.trDuration", 32), ("apos.trBase2", 0), ("apos.trDelta0", 0), ("apos.trDelta1", 0),
    ("apos.trDelta2", 0), ("time2", 32), ("angles2", 0), ("angles2_0", 0), ("angles2_2", 0), ("constantLight", 32),
    ("frame", 16),
]
assert len(ENTITY_FIELDS) == 51

PLAYER_FIELDS = [
    ("commandTime", 32), ("origin0", 0), ("origin1", 0), ("bobCycle", 8), ("velocity0", 0), ("velocity1", 0),
    ("viewangles1", 0), ("viewangles0", 0), ("weaponTime", -16), ("origin2", 0), ("velocity2", 0),
    ("legsTimer", 8), ("pm_time", -16), ("eventSequence", 16), ("torsoAnim", 8), ("movementDir", 4),
    ("events0", 8), ("legsAnim", 8), ("events1", 8), ("pm_flags", 16), ("groundEntityNum", 10),
    ("weaponstate", 4), ("eFlags", 16), ("externalEvent", 10), ("gravity", 16), ("speed", 16),
    ("delta_angles1", 16), ("externalEventParm", 8), ("viewheight", -8), ("damageEvent", 8), ("damageYaw", 8),
    ("damagePitch", 8), ("damageCount", 8), ("generic1", 8), ("pm_type", 8), ("delta_angles0", 16),
    ("delta_angles2", 16), ("torsoTimer", 12), ("eventParms0", 8), ("eventParms1", 8), ("clientNum", 8),
    ("weapon", 5), ("viewangles2", 0), ("grapplePoint0", 0), ("grapplePoint1", 0), ("grapplePoint2", 0),
    ("jumppad_ent", 10), ("loopSound", 16),
]
assert len(PLAYER_FIELDS) == 48
PLAYER_ARRAYS = [("stats", 16), ("persistant", 16), ("ammo", 16), ("powerups", 32)]


def float_of(word):
    return struct.unpack("<f", struct.pack("<I", word & 0xFFFFFFFF))[0]


def word_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


class Entity:
    """An entity state: its number and one 32-bit word per table row (floats as their bits)."""

    def __init__(self, number=0, words=None):
        self.number = number
        self.words = list(words) if words else [0] * len(ENTITY_FIELDS)

    def copy(self, number=None):
        return Entity(self.number if number is None else number, self.words)

    def __getitem__(self, name):
        for row, (field, width) in enumerate(ENTITY_FIELDS):
            if field == name:
                return float_of(self.words[row]) if width == 0 else self.words[row]
        raise KeyError(name)


class Player:
    def __init__(self, other=None):
        self.words = list(other.words) if other else [0] * len(PLAYER_FIELDS)
        self.arrays = {name: list(other.arrays[name]) if other else [0] * 16 for name, _ in PLAYER_ARRAYS}

    def __getitem__(self, name):
        for row, (field, width) in enumerate(PLAYER_FIELDS):
            if field == name:
                return float_of(self.words[row]) if width == 0 else self.words[row]
        raise KeyError(name)

    def origin(self):
        return tuple(self["origin%d" % k] for k in range(3))


def read_float(reader):
    if reader.bits(1) == 0:
        return word_of(float(reader.bits(13) - 4096))
    return reader.bits(32) & 0xFFFFFFFF


def read_entity(reader, old, number):
    """What follows an entity number; None for a removal."""
    if not 0 <= number < 1024:
        raise ValueError("bad entity number %d" % number)
    if reader.bits(1):
        return None
    if reader.bits(1) == 0:
        return old.copy(number)
    count = reader.u8()
    if not 0 <= count <= len(ENTITY_FIELDS):
        raise ValueError("bad entity field count %d" % count)
    new = old.copy(number)
    for row in range(count):
        if not reader.bits(1):
            continue
        width = ENTITY_FIELDS[row][1]
        if reader.bits(1) == 0:
            new.words[row] = 0
        elif width == 0:
            new.words[row] = read_float(reader)
        else:
            new.words[row] = reader.bits(width) & 0xFFFFFFFF
    return new


def read_player(reader, old):
    new = Player(old)
    count = reader.u8()
    if not 0 <= count <= len(PLAYER_FIELDS):
        raise ValueError("bad player field count %d" % count)
    for row in range(count):
        if not reader.bits(1):
            continue
        width = PLAYER_FIELDS[row][1]
        new.words[row] = read_float(reader) if width == 0 else reader.bits(width)
    if reader.bits(1):
        for name, width in PLAYER_ARRAYS:
            if not reader.bits(1):
                continue
            mask = reader.bits(16)
            for i in range(16):
                if mask & (1 << i):
                    new.arrays[name][i] = reader.i16() if width == 16 else reader.i32()
    return new


class Command:
    FIELDS = [("aim0", 16), ("aim1", 16), ("aim2", 16), ("forward", 8), ("right", 8), ("up", 8),
              ("buttons", 16), ("weapon", 8)]

    def __init__(self, time=0, **fields):
        self.time = time
        self.values = {name: fields.get(name, 0) for name, _ in self.FIELDS}


def write_command(writer, key, previous, current):
    delta = current.time - previous.time
    if 0 <= delta < 256:
        writer.bits(1, 1)
        writer.bits(delta, 8)
    else:
        writer.bits(0, 1)
        writer.bits(current.time, 32)
    if current.values == previous.values:
        writer.bits(0, 1)
        return
    writer.bits(1, 1)
    k = (key ^ current.time) & 0xFFFFFFFF
    for name, width in Command.FIELDS:
        if current.values[name] == previous.values[name]:
            writer.bits(0, 1)
        else:
            writer.bits(1, 1)
            writer.bits((current.values[name] ^ k) & ((1 << width) - 1), width)


# ---- connectionless packets --------------------------------------------------------------

def info_string(pairs):
    return "".join("\\%s\\%s" % (k, v) for k, v in pairs)


def parse_info(text):
    parts = text.split("\\")
    if parts and parts[0] == "":
        parts = parts[1:]
    return [(parts[i], parts[i + 1] if i + 1 < len(parts) else "") for i in range(0, len(parts), 2)]


def connect_packet(userinfo):
    """The request: the marker, "connect " and the adaptive code of the quoted user info."""
    tail = b'"' + userinfo.encode("latin-1") + b'"'
    return OOB + b"connect " + bytes.fromhex(huffman_model.compress(tail).hex())


class Snapshot:
    def __init__(self):
        self.valid = False
        self.message = 0
        self.delta_base = -1
        self.server_time = 0
        # The last of the client's commands the server had when it sent this snapshot.
        self.commands_heard = 0
        self.flags = 0
        self.areamask = b""
        self.player = Player()
        self.entities = {}


class ServerError(Exception):
    pass


# Every client of one test process gets its own yport. A server takes a connect from an
# address and yport it already has for that client reconnecting, and ignores it within
# sv_reconnectlimit seconds: two clients in a row must never share one.
_yports = itertools.count(os.getpid() * 7)


class ProtocolClient:
    """One client connection over UDP to a real server, driven step by step by a test."""

    def __init__(self, server, family=socket.AF_INET, bind="127.0.0.1", yport=None, timeout=10):
        # The static code takes seconds of Python to build (more on a busy machine) and every
        # channel packet needs it: it is built here, before any exchange a test gives a time
        # limit, so that such a limit measures the server and not this table.
        static_code()
        self.server = server
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((bind, 0))
        self.sock.settimeout(timeout)
        self.yport = yport if yport is not None else next(_yports) & 0xFFFF
        self.challenge = 0
        self.out_sequence = 1
        self.in_sequence = 0
        self.fragments = bytearray()
        self.fragment_sequence = -1
        self.reset_game()
        self.reliable_sequence = 0
        self.reliable_ack = 0
        self.reliable = [""] * 64
        self.connected = False
        self.prints = []
        self.downloads = {}
        self.download = None

    def reset_game(self):
        self.server_commands = [""] * 64
        self.server_command_sequence = 0
        self.server_message = 0
        self.configstrings = {}
        self.baselines = {}
        self.client_number = -1
        self.checksum_feed = 0
        self.gamestate_count = 0
        self.snapshots = [Snapshot() for _ in range(32)]
        self.snapshot = None
        self.snapshot_log = []
        self.commands_seen = []
        self.last_command = Command()
        self.command_time = 0
        self.last_send = 0.0  # when the last datagram left, by time.time()

    def close(self):
        self.sock.close()

    # -- out of band
    def send_raw(self, data):
        self.sock.sendto(data, self.server)
        self.last_send = time.time()

    def oob(self, text):
        self.send_raw(OOB + (text.encode("latin-1") if isinstance(text, str) else text))

    def receive(self, timeout=None):
        """The next datagram from the server, or None when none came in time."""
        old = self.sock.gettimeout()
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            data, sender = self.sock.recvfrom(65536)
        except socket.timeout:
            return None
        finally:
            self.sock.settimeout(old)
        return data

    def oob_reply(self, timeout=3):
        """The next connectionless reply (text after the marker), skipping channel packets."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            data = self.receive(max(0.01, deadline - time.time()))
            if data is None:
                return None
            if data.startswith(OOB):
                return data[4:]
        return None

    def get_challenge(self):
        self.oob("getchallenge")
        reply = self.oob_reply()
        if reply is None or not reply.startswith(b"challengeResponse "):
            raise ServerError("no challenge: %r" % reply)
        self.challenge = int(reply.split()[1])
        return self.challenge

    def connect(self, name="Tester", extra=(), challenge=None, protocol=PROTOCOL, yport=None, get_challenge=True):
        """Sends the connect request; returns the reply text."""
        if get_challenge and challenge is None:
            self.get_challenge()
        if challenge is not None:
            self.challenge = challenge
        pairs = [("name", name), ("rate", "25000"), ("snaps", "20")]
        overrides = dict(extra)
        pairs = [(k, overrides.pop(k, v)) for k, v in pairs] + [(k, v) for k, v in extra if k in overrides]
        pairs += [("protocol", str(protocol)), ("challenge", str(self.challenge)),
                  ("yport", str(self.yport if yport is None else yport))]
        self.send_raw(connect_packet(info_string(pairs)))
        reply = self.oob_reply()
        if reply == b"connectResponse":
            self.connected = True
            self.new_connection()
        return reply

    def new_connection(self):
        """What a fresh channel starts from: sequences, both command rings, the game."""
        self.out_sequence = 1
        self.in_sequence = 0
        self.fragments = bytearray()
        self.fragment_sequence = -1
        self.reliable_sequence = 0
        self.reliable_ack = 0
        self.reliable = [""] * 64
        self.reset_game()
        self.snapshot = None

    # -- channel
    def accept(self, data):
        """The whole message of a channel datagram, unscrambled; None when it completes none."""
        if len(data) < 4:
            return None
        word = struct.unpack_from("<I", data)[0]
        sequence = word & 0x7FFFFFFF
        if word & 0x80000000:
            start, length = struct.unpack_from("<hh", data, 4)
            if sequence <= self.in_sequence:
                return None
            if sequence != self.fragment_sequence:
                self.fragment_sequence = sequence
                self.fragments = bytearray()
            if start != len(self.fragments) or length < 0 or 8 + length > len(data):
                return None
            self.fragments += data[8:8 + length]
            if length == FRAGMENT_SIZE:
                return None
            body = bytearray(self.fragments)
            self.fragments = bytearray()
        else:
            if sequence <= self.in_sequence:
                return None
            body = bytearray(data[4:])
        self.in_sequence = sequence
        self.server_message = sequence
        # The reliable acknowledge stays plain and names the client's own command that keys
        # the rest.
        ack = BitReader(body).bits(32)
        scramble(body, 4, (sequence ^ self.challenge) & 0xFF, self.reliable[ack & 63])
        return bytes(body)

    def queue_command(self, text):
        if self.reliable_sequence - self.reliable_ack >= 64:
            raise ServerError("Client command overflow")
        self.reliable_sequence += 1
        self.reliable[self.reliable_sequence & 63] = text

    def server_id(self):
        system = dict(parse_info(self.configstrings.get(1, "")))
        return int(system.get("sv_serverid", "0"))

    def build_packet(self, commands=(), delta=True, server_id=None, message_ack=None, command_ack=None,
                     extra_records=b"", reliable=None, count=None, key=None):
        """One client packet; the fields can be forced for tests."""
        server_id = self.server_id() if server_id is None else server_id
        message_ack = self.server_message if message_ack is None else message_ack
        command_ack = self.server_command_sequence if command_ack is None else command_ack
        w = BitWriter()
        w.i32(server_id)
        w.i32(message_ack)
        w.i32(command_ack)
        sequences = range(self.reliable_ack + 1, self.reliable_sequence + 1) if reliable is None else reliable
        for sequence in sequences:
            w.u8(CLC_CLIENTCOMMAND)
            w.i32(sequence)
            w.string(self.reliable[sequence & 63])
        if commands:
            use_delta = delta and self.snapshot is not None and self.snapshot.valid and \
                self.snapshot.message == self.server_message
            w.u8(CLC_MOVE if use_delta else CLC_MOVE_NODELTA)
            w.u8(len(commands) if count is None else count)
            if key is None:
                key = self.checksum_feed ^ message_ack ^ text_hash(self.server_commands[command_ack & 63], 32)
            previous = Command()
            for command in commands:
                write_command(w, key, previous, command)
                previous = command
        for record, value in extra_records:
            w.bits(value, record)
        w.u8(CLC_EOF)
        payload = bytearray(w.payload())
        if len(payload) > 12:
            scramble(payload, 12, (self.challenge ^ server_id ^ message_ack) & 0xFF,
                     self.server_commands[command_ack & 63])
        return bytes(payload)

    def send_payload(self, payload):
        assert len(payload) < FRAGMENT_SIZE
        self.send_raw(struct.pack("<iH", self.out_sequence, self.yport) + payload)
        self.out_sequence += 1

    def send(self, commands=(), **options):
        self.send_payload(self.build_packet(commands, **options))

    # -- parsing
    def parse(self, body):
        r = BitReader(body)
        ack = r.i32()
        self.message_commands_heard = ack
        if ack >= self.reliable_sequence - 64:
            self.reliable_ack = max(self.reliable_ack, min(ack, self.reliable_sequence))
        while True:
            if r.past_end():
                raise ServerError("read past end of server message")
            op = r.u8()
            if op == SVC_EOF:
                if r.peek_u8() != 9:
                    return
                r.u8()
                op = r.u8()
                if op in (-1, SVC_EOF):
                    return
            if op == SVC_NOP:
                continue
            if op == SVC_SERVERCOMMAND:
                sequence = r.i32()
                text = r.text()
                if sequence > self.server_command_sequence:
                    self.server_command_sequence = sequence
                    self.server_commands[sequence & 63] = text
                    self.commands_seen.append(text)
                continue
            if op == SVC_GAMESTATE:
                self.parse_gamestate(r)
                continue
            if op == SVC_SNAPSHOT:
                self.parse_snapshot(r)
                continue
            if op == SVC_DOWNLOAD:
                self.parse_download(r)
                continue
            raise ServerError("illegible server message: %d" % op)

    def parse_gamestate(self, r):
        keep = self.server_commands, self.server_message
        self.reset_game()
        self.server_commands, self.server_message = keep
        self.server_command_sequence = r.i32()
        while True:
            op = r.u8()
            if op == SVC_EOF:
                break
            if op == SVC_CONFIGSTRING:
                index = r.i16()
                if not 0 <= index < 1024:
                    raise ServerError("configstring index %d" % index)
                self.configstrings[index] = r.big_text()
            elif op == SVC_BASELINE:
                number = r.bits(10)
                self.baselines[number] = read_entity(r, Entity(), number)
            else:
                raise ServerError("bad gamestate byte %d" % op)
        self.client_number = r.i32()
        self.checksum_feed = r.i32()
        self.gamestate_count += 1

    def parse_snapshot(self, r):
        snap = Snapshot()
        snap.server_time = r.i32()
        snap.commands_heard = self.message_commands_heard
        snap.message = self.server_message
        distance = r.u8()
        snap.delta_base = -1 if distance == 0 else snap.message - distance
        snap.flags = r.u8()
        old = None
        if snap.delta_base <= 0:
            snap.valid = True
        else:
            old = self.snapshots[snap.delta_base & 31]
            snap.valid = old.valid and old.message == snap.delta_base
        count = r.u8()
        if count > 32:
            raise ServerError("areamask of %d bytes" % count)
        snap.areamask = r.raw_bytes(count)
        snap.player = read_player(r, old.player if old is not None and snap.valid else None)
        base = old.entities if old is not None and snap.valid else {}
        entities = {}
        old_numbers = sorted(base)
        index = 0
        while True:
            number = r.bits(10)
            if number == ENTITY_NONE:
                break
            if r.past_end():
                raise ServerError("end of message in packet entities")
            while index < len(old_numbers) and old_numbers[index] < number:
                entities[old_numbers[index]] = base[old_numbers[index]]
                index += 1
            if index < len(old_numbers) and old_numbers[index] == number:
                state = read_entity(r, base[number], number)
                index += 1
            else:
                state = read_entity(r, self.baselines.get(number, Entity(number)), number)
            if state is not None:
                entities[number] = state
        while index < len(old_numbers):
            entities[old_numbers[index]] = base[old_numbers[index]]
            index += 1
        snap.entities = entities
        snap.distance = distance
        self.snapshot_log.append(snap)
        if not snap.valid:
            return
        self.snapshots[snap.message & 31] = snap
        self.snapshot = snap
        self.snapshot_received = time.time()

    def parse_download(self, r):
        block = r.i16()
        size = None
        if block == 0:
            size = r.i32()
            if size < 0:
                raise ServerError("download refused: " + r.text())
        length = r.i16()
        if not 0 <= length <= 16384:
            raise ServerError("bad download block length %d" % length)
        data = r.raw_bytes(length)
        d = self.download
        if d is None:
            return
        d["blocks_seen"].append((block, length))
        if size is not None:
            d["size"] = size
        if block != d["expected"]:
            return
        d["data"] += data
        if d["acknowledge"]:
            self.queue_command("nextdl %d" % block)
        d["expected"] += 1
        if length == 0:
            d["done"] = True

    def begin_download(self, name, acknowledge=True):
        """Asks for a file; the blocks then gather in self.download as they come."""
        self.download = {"name": name, "expected": 0, "data": b"", "blocks_seen": [], "size": None,
                         "done": False, "acknowledge": acknowledge}
        self.queue_command("download " + name)

    # -- driving
    def pump(self, seconds, send_every=None, moves=None, until=None):
        """Receives and parses for a while; sends a packet every send_every seconds (with
        moves(client) -> list of commands when given). Stops early when until(client)."""
        deadline = time.time() + seconds
        next_send = 0
        while time.time() < deadline:
            if send_every is not None and time.time() >= next_send:
                self.send(moves(self) if moves else ())
                next_send = time.time() + send_every
            wait = min(deadline, next_send if send_every is not None else deadline) - time.time()
            data = self.receive(max(0.001, wait))
            if data is not None:
                if data.startswith(OOB):
                    self.prints.append(data[4:])
                else:
                    body = self.accept(data)
                    if body is not None:
                        self.parse(body)
            if until is not None and until(self):
                return True
        return until is None

    def game_time(self):
        """The command time: the last snapshot's time and what has passed since it came."""
        if self.snapshot is None:
            return 0
        return self.snapshot.server_time + int((time.time() - self.snapshot_received) * 1000)

    def next_command(self, **fields):
        t = max(self.game_time(), self.last_command.time + 1)
        command = Command(t, **fields)
        self.last_command = command
        return command

    def enter_game(self, timeout=30, pure_answer=None):
        """From connectResponse to an active player: waits for the gamestate, answers the
        pure check when asked, and sends moves until a snapshot says the slot is active.
        The wait is long because a sanitizer build on a busy machine can take seconds to
        spawn and send; a server that works answers in well under a second."""
        self.pump(timeout, send_every=0.05, until=lambda c: c.gamestate_count > 0)
        if self.gamestate_count == 0:
            raise ServerError("no gamestate")
        if pure_answer is not None:
            self.queue_command(pure_answer)
        active = self.pump(timeout, send_every=0.033, moves=lambda c: [c.next_command()],
                           until=lambda c: c.snapshot is not None and not c.snapshot.flags & 2)
        if not active:
            raise ServerError("never became active")

    def disconnect(self):
        self.queue_command("disconnect")
        for _ in range(3):
            self.send()


class FakeMaster:
    """A master server on UDP that records every datagram (bytes, sender)."""

    def __init__(self, host="127.0.0.1", family=socket.AF_INET):
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                data, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.received.append((data, sender, time.time()))

    def heartbeats(self):
        return [d for d, _, _ in self.received]

    def wait_for(self, count, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline and len(self.received) < count:
            time.sleep(0.05)
        return len(self.received) >= count

    def close(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
