#!/usr/bin/env python3
"""Writes the seed inputs of the WAVE fuzz target into fuzz/corpus/wav with the tests' WAVE
fixture script: plain files in each format and the odd layouts the reader must walk."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "..", "tests", "client", "wavmaker.py")
SEEDS = {
    "mono16": ["fmt:1:22050:16", "data:tone:440:8000:40"],
    "stereo8": ["fmt:2:11025:8", "data:seq:30"],
    "fmt18": ["fmt:1:44100:16:2", "data:seq:20"],
    "extensible": ["fmt:2:22050:16:24:0xFFFE", "data:seq:16"],
    "list_odd": ["fmt:1:22050:8", "chunk:LIST:9", "data:seq:21"],
    "negative": ["fmt:1:22050:16", "length:-4", "chunk:junk:4", "data:seq:8"],
    "huge_data": ["fmt:1:22050:16", "length:0x7ffffff0", "data:seq:8"],
    "truncated": ["--truncate", "50", "fmt:2:22050:16", "data:seq:20"],
}

for name, spec in SEEDS.items():
    subprocess.run([sys.executable, MAKER, os.path.join(HERE, "wav", name + ".wav")] + spec,
                   check=True, stdout=subprocess.DEVNULL)
