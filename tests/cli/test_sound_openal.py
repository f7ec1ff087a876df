"""The OpenAL backend's real output: sndplay plays through OpenAL Soft's wave-writer driver,
chosen by a config file made here, and sox measures the file (a tone's frequency and level,
volume steps, placement, music switching from its intro to its loop); and the fall-back to
the mixer when no OpenAL device opens."""
import math
import os
import unittest

from sound_harness import SoundTest, stat
import tazu_cli


class OpenALOutputTest(SoundTest):
    def play(self, *lines, seconds=1.5):
        self.wav = os.path.join(self.root, "al.wav")
        conf = self.openal_conf("al-wave.conf",
                                general=["drivers = wave", "sample-type = int16", "frequency = 22050",
                                         "channels = stereo"],
                                wave=["file = " + self.wav])
        log = self.sndplay({"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave", "SDL_AUDIODRIVER": "dummy"},
                           [("set", "s_useOpenAL", "1")] + list(lines), seconds)
        self.assertIn('"s_backend" is:"OpenAL^7"', log)
        self.assertIn("  Device:     OpenAL Soft\n", log)
        return log

    def level(self, start=0.3, length=1.0, channel=1):
        return stat(self.wav, start, length, channel)["Maximum amplitude"]

    def test_tone_frequency_and_volume_steps(self):
        self.tone("sound/tone.wav", 3, 1000, 16000)
        levels = {}
        for volume in ("1", "0.5"):
            self.play(("set", "s_volume", volume), ("play", "sound/tone"))
            s = stat(self.wav, 0.3, 1)
            self.assertAlmostEqual(s["Rough   frequency"], 1000, delta=10)
            levels[volume] = s["Maximum amplitude"]
        # Gain s_volume x s_alGain: halving the volume is 6.02 dB.
        self.assertAlmostEqual(20 * math.log10(levels["1"] / levels["0.5"]), 6.02, delta=0.1)
        # A local sound is centred: the same level on both sides, some fraction of 0.4 x peak.
        self.assertAlmostEqual(self.level(channel=2), levels["0.5"], delta=0.002)
        self.assertLess(levels["1"], 0.4 * 16000 / 32768 + 0.01)
        self.assertGreater(levels["1"], 0.4 * 16000 / 32768 * 0.4)

    def test_a_sound_on_the_left_is_louder_on_the_left(self):
        self.tone("sound/tone.wav", 3, 500, 16000)
        self.play(("startsound", "sound/tone.wav", "3", "0", "0", "150", "0"))
        self.assertGreater(self.level(channel=1), 2 * self.level(channel=2))

    def test_music_plays_its_intro_then_its_loop(self):
        self.tone("music/intro.wav", 1, 440, 16000, channels=2)
        self.tone("music/loop.wav", 1, 880, 16000, channels=2)
        self.play(("music", "music/intro.wav", "music/loop.wav"), seconds=2.6)
        self.assertAlmostEqual(stat(self.wav, 0.2, 0.5)["Rough   frequency"], 440, delta=10)
        self.assertAlmostEqual(stat(self.wav, 1.5, 0.8)["Rough   frequency"], 880, delta=15)
        self.assertAlmostEqual(stat(self.wav, 2.1, 0.4)["Rough   frequency"], 880, delta=15)

    def test_raw_stream(self):
        self.play(("rawtone", "0", "600", "12000", "1000"), seconds=1.2)
        self.assertAlmostEqual(stat(self.wav, 0.2, 0.5)["Rough   frequency"], 600, delta=10)

    def test_no_openal_device_falls_back_to_the_mixer(self):
        # The wave writer without a file to write cannot open.
        conf = self.openal_conf("al-nofile.conf", general=["drivers = wave"])
        log = self.sndplay({"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave", "SDL_AUDIODRIVER": "dummy"},
                           [("set", "s_useOpenAL", "1"), ("play", "sound/feedback/hit")], 0.3)
        self.assertIn("Failed to open OpenAL device.\n", log)
        self.assertIn('SDL audio driver is "dummy".', log)
        self.assertIn("Sound initialization successful.\n", log)
        self.assertIn('"s_backend" is:"base^7"', log)


if __name__ == "__main__":
    tazu_cli.main()
