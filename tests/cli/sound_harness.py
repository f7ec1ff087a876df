"""Helpers for the sound tests: a game folder with tones made by sox, runs of sndplay with an
audio device chosen by the test (SDL's disk writer, OpenAL Soft's wave writer or a failing
one; never the machine's own), and sox's measurements of what was written."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SNDPLAY = os.environ.get("SNDPLAY", "sndplay")
RATE = 22050


def sox(*args):
    return subprocess.run(["sox"] + list(args), capture_output=True, text=True, check=True)


def stat(path, start, length, channel=1, raw=False):
    """sox's stat of one channel of a capture over a time window."""
    source = ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "2", path] if raw else [path]
    out = sox(*source, "-n", "trim", str(start), str(length), "remix", str(channel), "stat").stderr
    values = {}
    for line in out.splitlines():
        m = re.match(r"^(.+?):\s+(-?[\d.]+)$", line.strip())
        if m:
            values[m.group(1).strip()] = float(m.group(2))
    return values


class SoundTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-snd-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.game = os.path.join(self.root, "base", "basekv")
        for folder in ("sound/feedback", "music"):
            os.makedirs(os.path.join(self.game, folder))
        self.tone("sound/feedback/hit.wav", 0.1, 900, 8000)

    def tone(self, name, seconds, hz, peak, channels=1, rate=RATE):
        # sox's vol is a fraction of full scale: the tone's peak is `peak` of 32768.
        sox("-r", str(rate), "-n", "-b", "16", "-c", str(channels), os.path.join(self.game, name),
            "synth", str(seconds), "sine", str(hz), "vol", str(peak / 32768.0))

    def sndplay(self, env, lines, seconds):
        args = [SNDPLAY, "+set", "fs_basepath", os.path.join(self.root, "base"),
                "+set", "fs_homepath", os.path.join(self.root, "home")]
        for line in lines:
            args += ["+" + line[0]] + list(line[1:])
        args += ["+run", str(int(seconds * 1000)), "+s_backend", "+quit"]
        full = dict(os.environ)
        full.update(env)
        proc = subprocess.run(args, env=full, capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stderr

    def openal_conf(self, name, **sections):
        """An OpenAL Soft config file; sections maps a section name to its lines."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            for section, lines in sections.items():
                f.write("[%s]\n%s\n" % (section, "\n".join(lines)))
        return path
