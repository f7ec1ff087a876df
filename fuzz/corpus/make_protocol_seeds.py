#!/usr/bin/env python3
"""Writes the seed inputs of the server's protocol fuzz targets into fuzz/corpus/<target>:
connectionless requests, client messages of a connected slot and download commands. The
coded parts come from the protocol test client (tests/cli/protocol_client.py)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "cli"))
import protocol_client as pc  # noqa: E402


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def connectionless():
    ipv4 = bytes([1, 203, 0, 113, 5])
    for name, text in (("getchallenge", b"getchallenge"), ("getinfo", b"getinfo abc"),
                       ("getstatus", b'getstatus "x y"'), ("rcon", b"rcon secret   status"),
                       ("disconnect", b"disconnect"), ("bad", b"\x1bhello // comment")):
        write("sv_connectionless", name, ipv4 + text)
    info = pc.info_string([("name", "Seed"), ("protocol", "68"), ("challenge", "0"), ("yport", "77")])
    local_connect = pc.connect_packet(info)[4:]
    write("sv_connectionless", "connect_local", bytes([0]) + local_connect)
    write("sv_connectionless", "connect_remote", ipv4 + local_connect)
    write("sv_connectionless", "connect_old", bytes([0]) + pc.connect_packet(info.replace("68", "67"))[4:])


def moves_payload(records):
    w = pc.BitWriter()
    for width, value in records:
        w.bits(value, width)
    return w.payload()


def client_message():
    # Byte 0: flags for the slot (bit 0 scrambled, bit 1 pure); then the payload as the
    # channel hands it over (serverId, acknowledgements, records).
    def message(records, flags=0):
        w = pc.BitWriter()
        w.i32(1000)  # the level's serverId in the target
        w.i32(3)
        w.i32(2)
        for kind, value in records:
            if kind == "u8":
                w.u8(value)
            elif kind == "i32":
                w.i32(value)
            elif kind == "str":
                w.string(value)
            elif kind == "cmd":
                pc.write_command(w, 0, pc.Command(), value)
        w.u8(pc.CLC_EOF)
        return bytes([flags]) + w.payload()

    write("sv_client_message", "commands", message([("u8", 4), ("i32", 1), ("str", "userinfo \\name\\Fuzz"),
                                                   ("u8", 4), ("i32", 2), ("str", "say hi")]))
    write("sv_client_message", "moves", message([("u8", 2), ("u8", 2), ("cmd", pc.Command(500, forward=127)),
                                                ("cmd", pc.Command(550, aim1=4000))]))
    write("sv_client_message", "pure", message([("u8", 4), ("i32", 1), ("str", "cp 1000 1 2 @ 3 4 5")], flags=2))
    write("sv_client_message", "gap", message([("u8", 4), ("i32", 5), ("str", "say lost")]))
    write("sv_client_message", "scrambled", message([("u8", 3), ("u8", 1), ("cmd", pc.Command(600))], flags=1))
    write("sv_client_message", "extension", message([("u8", 5), ("u8", 6), ("u8", 4), ("i32", 1),
                                                    ("str", "disconnect")]))


def download():
    write("sv_download", "pak", b"download kvfuzz/extra.pk3\nnextdl 0\nnextdl 1\nnextdl 2\n")
    write("sv_download", "refused", b"download kvfuzz/pak0.pk3\ndownload maps/other.bsp\n")
    write("sv_download", "broken", b"download kvfuzz/extra.pk3\nnextdl 3\n")
    write("sv_download", "stop", b"download kvfuzz/extra.pk3\nstopdl\ndonedl\n")


if __name__ == "__main__":
    connectionless()
    client_message()
    download()
