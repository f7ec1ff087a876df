#!/usr/bin/env python3
"""Writes the seed inputs of the reachability fuzz target into fuzz/corpus/botlib_reach with
the navigation-file writer: small levels without reachabilities and with the entities the
computation reads (plats, bobbing platforms, teleporters, jump pads, items). An input is a
little-endian u16 length and that many bytes of entity text, a byte counting inline models
and for each its number (a byte) and bounds (six i16), then the navigation file."""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "..", "tools", "aasgen", "aasgen.py")
SEEDS = {
    "steps": """
area low 0 0 0  128 128 160
area high 128 0 30  256 128 160
area pit 256 0 -300  286 128 160
area far 286 0 30  414 128 160
area pool 0 128 0  128 256 128  water
area lad 96 256 32  128 384 192  ladder=+x
""",
    "movers": """
area room 0 0 24  256 128 200
area ledge 256 0 88  384 128 200
area tele 0 128 24  64 192 200  teleporter
area pad 64 128 24  128 192 200  jumppad
entity classname=func_plat model=*1 speed=0.5
entity classname=func_bobbing model=*2 spawnflags=1 height=nan
entity classname=trigger_teleport model=*3 target=d bot_notteam=1
entity classname=misc_teleporter_dest targetname=d origin="320 64 120" angle=90
entity classname=trigger_push model=*4 target=t
entity classname=target_position targetname=t origin="300 64 -50"
entity classname=weapon_railgun origin="320 64 100"
entity classname=item_quad origin="9999 0 0" spawnflags=1
model 1 192 32 -8  256 96 64
model 2 -32 32 -8  32 96 0
model 3 0 128 24  64 192 40
model 4 64 128 24  128 192 40
""",
}

for name, body in SEEDS.items():
    with tempfile.TemporaryDirectory() as tmp:
        desc = os.path.join(tmp, "level.txt")
        with open(desc, "w") as f:
            f.write("reaches none\nentity classname=worldspawn\n" + body)
        subprocess.run([sys.executable, WRITER, desc, os.path.join(tmp, "level")], check=True)
        with open(os.path.join(tmp, "level.ent"), "rb") as f:
            entities = f.read()
        with open(os.path.join(tmp, "level.aas"), "rb") as f:
            nav = f.read()
        models = b""
        with open(os.path.join(tmp, "level.world")) as f:
            for line in f:
                words = line.split()
                if words[0] == "model":
                    models += struct.pack("<B6h", int(words[1]), *(int(float(w)) for w in words[2:8]))
    with open(os.path.join(HERE, "botlib_reach", name), "wb") as f:
        f.write(struct.pack("<HB", len(entities), len(models) // 13) + entities + models + nav)
