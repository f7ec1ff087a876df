"""The software mixer's real output: sndplay plays through SDL's disk audio driver and sox
measures the written PCM (frequency, level, panning, music switching from intro to loop)."""
import os
import unittest

from sound_harness import RATE, SoundTest, stat
import tazu_cli


def raw_stat(path, start, length, channel=1):
    return stat(path, start, length, channel, raw=True)


class MixerOutputTest(SoundTest):
    def play(self, *lines, seconds=1.5):
        self.raw = os.path.join(self.root, "out.raw")
        env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": self.raw, "SDL_DISKAUDIODELAY": "23"}
        log = self.sndplay(env, [("set", "s_useOpenAL", "0")] + list(lines), seconds)
        self.assertIn('SDL audio driver is "disk".', log)
        self.assertIn('"s_backend" is:"base^7"', log)
        self.assertGreater(os.path.getsize(self.raw), RATE * 4 * seconds / 2)
        return log

    def test_test_tone(self):
        self.play(("set", "s_testsound", "1"))
        s = raw_stat(self.raw, 0.3, 1)
        self.assertAlmostEqual(s["Rough   frequency"], 351, delta=3)
        self.assertAlmostEqual(s["Maximum amplitude"], 20000 / 32768.0, delta=0.001)

    def test_local_tone_follows_the_effects_volume(self):
        self.tone("sound/tone.wav", 3, 1000, 16000)
        for volume, expected in (("0.8", 16000 * 127 * 204 // 65536), ("1", 16000 * 127 * 255 // 65536)):
            self.play(("set", "s_volume", volume), ("play", "sound/tone"))
            for channel in (1, 2):
                s = raw_stat(self.raw, 0.3, 1, channel)
                self.assertAlmostEqual(s["Rough   frequency"], 1000, delta=10)
                self.assertAlmostEqual(s["Maximum amplitude"], expected / 32768.0, delta=2 / 32768.0)

    def test_a_sound_on_the_left_plays_on_the_left(self):
        self.tone("sound/tone.wav", 3, 500, 16000)
        # 200 units to the listener's left: (200 - 80) x 0.0008 off, all of it left.
        self.play(("set", "s_volume", "1"), ("startsound", "sound/tone.wav", "3", "0", "0", "200", "0"))
        left = raw_stat(self.raw, 0.3, 1, 1)["Maximum amplitude"]
        right = raw_stat(self.raw, 0.3, 1, 2)["Maximum amplitude"]
        volume = int(127 * (1 - 120 * 0.0008))
        self.assertAlmostEqual(left, (16000 * volume * 255 >> 16) / 32768.0, delta=2 / 32768.0)
        self.assertEqual(right, 0)

    def test_music_plays_its_intro_then_its_loop(self):
        self.tone("music/intro.wav", 1, 440, 16000, channels=2)
        self.tone("music/loop.wav", 1, 880, 16000, channels=2)
        self.play(("music", "music/intro.wav", "music/loop.wav"), seconds=2.6)
        first = raw_stat(self.raw, 0.3, 0.5)
        later = raw_stat(self.raw, 1.6, 0.8)
        self.assertAlmostEqual(first["Rough   frequency"], 440, delta=10)
        self.assertAlmostEqual(later["Rough   frequency"], 880, delta=15)
        # s_musicvolume 0.25 settles at a sixth: 42/256 of the file's samples.
        self.assertAlmostEqual(later["Maximum amplitude"], (16000 * 42 // 256) / 32768.0, delta=3 / 32768.0)

    def test_raw_stream_plays_at_full_volume(self):
        # The ring holds 16384 frames ahead of the device: a push of 0.7 s fits.
        self.play(("set", "s_volume", "0.2"), ("rawtone", "0", "600", "12000", "700"), seconds=1.2)
        s = raw_stat(self.raw, 0.2, 0.4)
        self.assertAlmostEqual(s["Rough   frequency"], 600, delta=10)
        self.assertAlmostEqual(s["Maximum amplitude"], 12000 / 32768.0, delta=2 / 32768.0)


if __name__ == "__main__":
    tazu_cli.main()
