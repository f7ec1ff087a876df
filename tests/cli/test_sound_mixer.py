"""The software mixer's real output: sndplay plays through SDL's disk audio driver and sox
measures the written PCM (frequency, level, panning, music switching from intro to loop)."""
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


def stat(raw, start, length, channel=1):
    """sox's stat of one channel of the captured PCM over a time window."""
    out = sox("-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "2", raw, "-n",
              "trim", str(start), str(length), "remix", str(channel), "stat").stderr
    values = {}
    for line in out.splitlines():
        m = re.match(r"^(.+?):\s+(-?[\d.]+)$", line.strip())
        if m:
            values[m.group(1).strip()] = float(m.group(2))
    return values


class MixerOutputTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tazu-snd-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.game = os.path.join(self.root, "base", "basekv")
        os.makedirs(os.path.join(self.game, "sound"))
        os.makedirs(os.path.join(self.game, "music"))
        self.raw = os.path.join(self.root, "out.raw")

    def tone(self, name, seconds, hz, peak, channels=1, rate=RATE):
        # sox's vol is a fraction of full scale; the tone's peak is then `peak` of 32768.
        sox("-r", str(rate), "-n", "-b", "16", "-c", str(channels), os.path.join(self.game, name),
            "synth", str(seconds), "sine", str(hz), "vol", str(peak / 32768.0))

    def play(self, *lines, seconds=1.5):
        env = dict(os.environ)
        env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": self.raw, "SDL_DISKAUDIODELAY": "23"})
        args = [SNDPLAY, "+set", "fs_basepath", os.path.join(self.root, "base"),
                "+set", "fs_homepath", os.path.join(self.root, "home"), "+set", "s_useOpenAL", "0"]
        for line in lines:
            args += ["+" + line[0]] + list(line[1:])
        args += ["+run", str(int(seconds * 1000)), "+quit"]
        proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn('SDL audio driver is "disk".', proc.stderr)
        self.assertGreater(os.path.getsize(self.raw), RATE * 4 * seconds / 2)
        return proc.stderr

    def test_test_tone(self):
        self.play(("set", "s_testsound", "1"))
        s = stat(self.raw, 0.3, 1)
        self.assertAlmostEqual(s["Rough   frequency"], 351, delta=3)
        self.assertAlmostEqual(s["Maximum amplitude"], 20000 / 32768.0, delta=0.001)

    def test_local_tone_follows_the_effects_volume(self):
        self.tone("sound/tone.wav", 3, 1000, 16000)
        for volume, expected in (("0.8", 16000 * 127 * 204 // 65536), ("1", 16000 * 127 * 255 // 65536)):
            self.play(("set", "s_volume", volume), ("play", "sound/tone"))
            for channel in (1, 2):
                s = stat(self.raw, 0.3, 1, channel)
                self.assertAlmostEqual(s["Rough   frequency"], 1000, delta=10)
                self.assertAlmostEqual(s["Maximum amplitude"], expected / 32768.0, delta=2 / 32768.0)

    def test_a_sound_on_the_left_plays_on_the_left(self):
        self.tone("sound/tone.wav", 3, 500, 16000)
        # 200 units to the listener's left: (200 - 80) x 0.0008 off, all of it left.
        self.play(("set", "s_volume", "1"), ("startsound", "sound/tone.wav", "3", "0", "0", "200", "0"))
        left = stat(self.raw, 0.3, 1, 1)["Maximum amplitude"]
        right = stat(self.raw, 0.3, 1, 2)["Maximum amplitude"]
        volume = int(127 * (1 - 120 * 0.0008))
        self.assertAlmostEqual(left, (16000 * volume * 255 >> 16) / 32768.0, delta=2 / 32768.0)
        self.assertEqual(right, 0)

    def test_music_plays_its_intro_then_its_loop(self):
        self.tone("music/intro.wav", 1, 440, 16000, channels=2)
        self.tone("music/loop.wav", 1, 880, 16000, channels=2)
        self.play(("music", "music/intro.wav", "music/loop.wav"), seconds=2.6)
        first = stat(self.raw, 0.3, 0.5)
        later = stat(self.raw, 1.6, 0.8)
        self.assertAlmostEqual(first["Rough   frequency"], 440, delta=10)
        self.assertAlmostEqual(later["Rough   frequency"], 880, delta=15)
        # s_musicvolume 0.25 settles at a sixth: 42/256 of the file's samples.
        self.assertAlmostEqual(later["Maximum amplitude"], (16000 * 42 // 256) / 32768.0, delta=3 / 32768.0)

    def test_raw_stream_plays_at_full_volume(self):
        # The ring holds 16384 frames ahead of the device: a push of 0.7 s fits.
        self.play(("set", "s_volume", "0.2"), ("rawtone", "0", "600", "12000", "700"), seconds=1.2)
        s = stat(self.raw, 0.2, 0.4)
        self.assertAlmostEqual(s["Rough   frequency"], 600, delta=10)
        self.assertAlmostEqual(s["Maximum amplitude"], 12000 / 32768.0, delta=2 / 32768.0)


if __name__ == "__main__":
    unittest.main()
