#!/usr/bin/env python3
"""Demos end to end: a recording made against the dedicated server (its records, the first one
a game state numbered below the rest, the end marker), played back to the same end and
timed with the summary line, the protocol search by name, damaged files, a recording whose
disk fills up, the automatic name, the automatic recording of a whole visit, and playbacks
captured to video (motion JPEG with the mixer's audio, and raw frames) checked with ffmpeg
against a screenshot taken during the capture."""
import json
import os
import re
import struct
import subprocess
import unittest

from fake_server import GAME, ClientRun
from game_wire import BitReader
from live_server import LiveServer
import tazu_cli

SUMMARY = re.compile(r"^(\d+) frames (\d+\.\d) seconds (\d+\.\d) fps (\d+)\.0/(\d+\.\d)/(\d+)\.0/(\d+\.\d) ms$", re.M)


def records(data):
    """(sequence, bytes) of each record up to the end marker, and whether the marker came."""
    out = []
    at = 0
    while at + 8 <= len(data):
        sequence, length = struct.unpack_from("<ii", data, at)
        at += 8
        if sequence == -1 and length == -1:
            return out, at == len(data)
        out.append((sequence, data[at:at + length]))
        at += length
    return out, False


class Demos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """One recording of a few seconds on the dedicated server, shared by the tests. The
        player turns all through it, so the view changes from snapshot to snapshot however
        late the recording starts (under load it could begin after the fall from the spawn
        point and see nothing move)."""
        server = LiveServer("+set", "sv_pure", "0")
        client = ClientRun()
        try:
            client.write("active.cfg", "+left\nrecord one\nwait 150\nstoprecord\n-left\ndisconnect\nwait 5\nquit\n")
            status, err = client.run("+set", "activeAction", "exec active.cfg", "+connect",
                                     "127.0.0.1:%d" % server.port, timeout=120)
            assert status == 0, err[-3000:]
            cls.record_log = client.log()
            with open(client.path(GAME, "demos", "one.dm_68"), "rb") as f:
                cls.demo = f.read()
        finally:
            client.close()
            server.close()

    def client(self, files=None):
        client = ClientRun()
        self.addCleanup(client.close)
        os.makedirs(client.path(GAME, "demos"))
        for name, data in (files or {"one.dm_68": self.demo}).items():
            with open(client.path(GAME, "demos", name), "wb") as f:
                f.write(data)
        return client

    def play(self, client, *args):
        status, err = client.run("+set", "nextdemo", "quit", *args, timeout=120)
        self.assertEqual(status, 0, err[-3000:])
        return client.log()

    def test_recording_layout(self):
        self.assertIn("recording to demos/one.dm_68.\n", self.record_log)
        self.assertIn("Stopped demo.\n", self.record_log)
        found, ended = records(self.demo)
        self.assertTrue(ended)
        self.assertGreater(len(found), 8)
        # The first record is the client's own game state, numbered one below the last message
        # the client had when recording began, so below every recorded message.
        self.assertLess(found[0][0], found[1][0])
        reader = BitReader(found[0][1])
        reader.long()
        self.assertEqual(reader.byte(), 2)
        sequences = [s for s, _ in found[1:]]
        self.assertEqual(sequences, sorted(sequences))

    def test_playback_and_timedemo(self):
        log = self.play(self.client(), "+set", "timedemo", "1", "+demo", "one")
        self.assertIn("Not found: demos/one.dm_66\nNot found: demos/one.dm_67\nDemo file: demos/one.dm_68\n", log)
        self.assertIn("level maps/arena1.bsp, player 0\n", log)
        summary = SUMMARY.search(log)
        self.assertTrue(summary, log[-3000:])
        frames = int(summary.group(1))
        # Timed playback takes 50 ms of game time a frame, the server's snapshot interval: about
        # one frame per recorded snapshot.
        snapshots = len(records(self.demo)[0]) - 1
        self.assertLessEqual(abs(frames - snapshots), 3, (frames, snapshots))
        self.assertLessEqual(int(summary.group(4)), int(summary.group(6)))

    def capture(self, *args, sound=False):
        """Plays the demo with a capture to videos/cap.avi and a screenshot "shot.tga" taken a
        few frames into it; with sound, through the software mixer writing to SDL's disk driver
        (so the mixer's audio goes into the file). Returns the client."""
        client = self.client()
        if sound:
            plain_env = client.env
            client.env = lambda: dict(plain_env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull)
            args += ("+set", "s_initsound", "1", "+set", "s_useOpenAL", "0")
        client.write("cap.cfg", "demo one\nvideo cap\nwait 6\nscreenshot shot\n")
        self.log = self.play(client, *args, "+exec", "cap.cfg")
        self.assertIn("Wrote screenshots/shot.tga\n", self.log)
        return client

    def shot_rgb(self, client):
        """The screenshot's pixels as top-down RGB rows, and its size."""
        with open(client.path(GAME, "screenshots", "shot.tga"), "rb") as f:
            data = f.read()
        width, height = struct.unpack_from("<HH", data, 12)
        bgr = data[18:]
        rows = [bgr[y * width * 3:(y + 1) * width * 3] for y in reversed(range(height))]
        flipped = b"".join(rows)
        rgb = bytearray(len(flipped))
        rgb[0::3], rgb[1::3], rgb[2::3] = flipped[2::3], flipped[1::3], flipped[0::3]
        return bytes(rgb), width, height

    def test_video_capture(self):
        client = self.capture(sound=True)
        path = client.path(GAME, "videos", "cap.avi")
        wrote = re.search(r"^Wrote (\d+):(\d+) frames to videos/cap\.avi$", self.log, re.M)
        self.assertTrue(wrote, self.log[-3000:])
        frames = int(wrote.group(1))
        # The capture sets the pace, 40 ms of game time a frame at 25 frames a second, over the
        # whole recording of the server's 50 ms snapshots.
        snapshots = len(records(self.demo)[0]) - 1
        self.assertLessEqual(abs(frames * 40 - snapshots * 50), 120, (frames, snapshots))
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
            capture_output=True, text=True, check=True).stdout)
        video, audio = probe["streams"]
        self.assertEqual((video["codec_name"], video["pix_fmt"], video["r_frame_rate"], int(video["nb_read_frames"]),
                          video["width"], video["height"]), ("mjpeg", "yuvj444p", "25/1", frames, 640, 480))
        self.assertEqual((audio["codec_name"], audio["sample_rate"], audio["channels"]), ("pcm_s16le", "22050", 2))
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        self.assertEqual((decoded.returncode, decoded.stdout + decoded.stderr), (0, ""))
        # The mixer's clock follows the capture: 882 samples a frame, and the mix ahead of it.
        samples = len(subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                                     capture_output=True, check=True).stdout) // 4
        self.assertTrue(frames * 882 <= samples <= frames * 882 + 11025, (frames, samples))
        # One of the frames is the screenshot's picture, compressed as cjpeg does at quality 90
        # without subsampling, byte for byte.
        folder = client.path("frames")
        os.makedirs(folder)
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "image2",
                        os.path.join(folder, "%03d.jpg")], check=True)
        expected = subprocess.run(["cjpeg", "-quality", "90", "-sample", "1x1", "-targa",
                                   client.path(GAME, "screenshots", "shot.tga")], capture_output=True, check=True).stdout
        jpegs = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                jpegs.append(f.read())
        self.assertEqual(len(jpegs), frames)
        self.assertIn(expected, jpegs)

    def test_raw_video_frames(self):
        # An odd window width too, whose rows are not a multiple of 4 bytes.
        for width, height in ((640, 480), (322, 242)):
            with self.subTest(width=width):
                client = self.capture("+set", "cl_aviMotionJpeg", "0", "+set", "r_mode", "-1",
                                      "+set", "r_customwidth", str(width), "+set", "r_customheight", str(height))
                path = client.path(GAME, "videos", "cap.avi")
                frames = int(re.search(r"^Wrote (\d+):0 frames to videos/cap\.avi$", self.log, re.M).group(1))
                probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,pix_fmt,width,height",
                                        "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
                self.assertEqual(probe, "rawvideo,%d,%d,bgr24\n" % (width, height))
                raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                     capture_output=True, check=True).stdout
                size = width * height * 3
                self.assertEqual(len(raw), frames * size)
                pictures = [raw[i * size:(i + 1) * size] for i in range(frames)]
                shot, shot_width, shot_height = self.shot_rgb(client)
                self.assertEqual((shot_width, shot_height), (width, height))
                # The frame drawn when the shot was taken is the shot, pixel for pixel; the
                # view moves through the recording, so the frames are not all one picture.
                self.assertIn(shot, pictures)
                self.assertGreater(len(set(pictures)), 2)
                self.assertGreater(len(set(shot[i:i + 3] for i in range(0, size, 3))), 50)

    def test_names(self):
        cases = (("one.dm_68", "Demo file"), ("one.dm_99", "Protocol 99 not supported for demos\n"))
        for name, expected in cases:
            with self.subTest(name=name):
                log = self.play(self.client(), "+demo", name)
                self.assertIn("level maps/arena1.bsp, player 0\n", log)
                if name.endswith("68"):
                    self.assertNotIn("Not found", log)
                else:
                    self.assertIn(expected, log)
                    self.assertIn("Demo file: demos/one.dm_68\n", log)

    def test_damaged_files(self):
        found, _ = records(self.demo)
        cut = 8 + len(found[0][1]) + 8 + len(found[1][1]) + 8 + 3  # inside the third record
        huge = self.demo[:cut - 11] + struct.pack("<ii", found[2][0], 20000)
        negative = self.demo[:cut - 11] + struct.pack("<ii", found[2][0], -5)
        cases = ((self.demo[:cut], "Demo file was truncated.\n"),
                 (huge, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"),
                 (negative, "CL_ReadDemoMessage: demoMsglen < 0"),
                 (self.demo[:cut - 11], None))  # no more records: the end
        for data, expected in cases:
            with self.subTest(expected=expected):
                client = self.client({"cut.dm_68": data})
                status, err = client.run("+set", "nextdemo", "quit", "+demo", "cut", "+wait", "100", "+quit",
                                         timeout=120)
                self.assertEqual(status, 0, err[-3000:])
                if expected:
                    self.assertIn(expected, client.log())

    def test_full_disk_and_automatic_names(self):
        server = LiveServer("+set", "sv_pure", "0")
        self.addCleanup(server.close)
        client = self.client({"demo0000.dm_68": b""})
        os.symlink("/dev/full", client.path(GAME, "demos", "full.dm_68"))
        client.write("active.cfg", "record\nwait 20\nstoprecord\nrecord full\nwait 20\nquit\n")
        status, err = client.run("+set", "activeAction", "exec active.cfg", "+connect",
                                 "127.0.0.1:%d" % server.port, timeout=120)
        self.assertEqual(status, 0, err[-3000:])
        log = client.log()
        self.assertIn("recording to demos/demo0001.dm_68.\n", log)
        self.assertTrue(records(open(client.path(GAME, "demos", "demo0001.dm_68"), "rb").read())[1])
        self.assertIn("recording to demos/full.dm_68.\n", log)
        self.assertIn("ERROR: writing the demo failed; recording stopped.\n", log)

    def test_automatic_recording(self):
        server = LiveServer("+set", "sv_pure", "0")
        self.addCleanup(server.close)
        client = self.client({})
        client.write("active.cfg", "wait 30\ndisconnect\nwait 5\nquit\n")
        status, err = client.run("+set", "cl_autoRecordDemo", "1", "+set", "activeAction", "exec active.cfg",
                                 "+connect", "127.0.0.1:%d" % server.port, timeout=120)
        self.assertEqual(status, 0, err[-3000:])
        names = [n for n in os.listdir(client.path(GAME, "demos")) if n != "one.dm_68"]
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^\d{14}-127\.0\.0\.1\.\d+-arena1\.dm_68$")
        with open(client.path(GAME, "demos", names[0]), "rb") as f:
            self.assertTrue(records(f.read())[1])  # stopped with its end marker


if __name__ == "__main__":
    tazu_cli.main()
