// The mixer's raw streams and background music: pushes resampled into the rings, 8-bit
// samples read unsigned, pushes beyond the ring dropped, the intro streamed into stream 0 and
// then its loop file, the music volume's smoothing, and tracks that end or never start.
#include "client/snd_mix_fixture.h"

namespace {

class RawStreamTest : public test::MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    Start();
  }
  static paintpair_t Slot(int stream, int time) { return mix_rawSamples[stream][time & (RAW_RING_FRAMES - 1)]; }
};

TEST_F(RawStreamTest, PushesAreResampledIntoTheirRing) {
  std::vector<int16_t> stereo(4000);
  for (size_t i = 0; i < stereo.size(); i++) stereo[i] = static_cast<int16_t>(i * 13 - 20000);
  S_PushRawSamples(2, 1000, 22050, 2, 2, stereo.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[2], 1000);
  for (int k = 0; k < 1000; k++) {
    ASSERT_EQ(Slot(2, k).left, 256 * stereo[static_cast<size_t>(2 * k)]);
    ASSERT_EQ(Slot(2, k).right, 256 * stereo[static_cast<size_t>(2 * k + 1)]);
  }
  // 44100 Hz takes every second frame; 11025 Hz each frame twice.
  S_PushRawSamples(4, 1000, 44100, 2, 1, stereo.data(), 0.5f);
  EXPECT_EQ(rawStreamEnd[4], 500);
  for (int k = 0; k < 500; k++) ASSERT_EQ(Slot(4, k).left, 128 * stereo[static_cast<size_t>(2 * k)]);
  S_PushRawSamples(5, 100, 11025, 2, 1, stereo.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[5], 200);
  for (int k = 0; k < 200; k++) ASSERT_EQ(Slot(5, k).right, 256 * stereo[static_cast<size_t>(k / 2)]);

  // Stream numbers outside 0..127 are ignored.
  const std::vector<int32_t> before(rawStreamEnd, rawStreamEnd + SND_MAX_RAW_STREAMS);
  S_PushRawSamples(128, 100, 22050, 2, 2, stereo.data(), 1.0f);
  S_PushRawSamples(-1, 100, 22050, 2, 2, stereo.data(), 1.0f);
  EXPECT_EQ(before, std::vector<int32_t>(rawStreamEnd, rawStreamEnd + SND_MAX_RAW_STREAMS));
}

TEST_F(RawStreamTest, EightBitSamplesAreUnsigned) {
  const uint8_t bytes[] = {0, 255, 128, 129, 127, 1};
  S_PushRawSamples(1, 3, 22050, 1, 2, bytes, 1.0f);
  S_PushRawSamples(6, 6, 22050, 1, 1, bytes, 0.5f);
  const int stereo[3][2] = {{-128, 127}, {0, 1}, {-1, -127}};
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(Slot(1, k).left, stereo[k][0] * 256 * 256) << k;
    EXPECT_EQ(Slot(1, k).right, stereo[k][1] * 256 * 256) << k;
  }
  for (int k = 0; k < 6; k++) EXPECT_EQ(Slot(6, k).left, (bytes[k] - 128) * 128 * 256) << k;
}

TEST_F(RawStreamTest, PushesBeyondTheRingAreDroppedNotWrapped) {
  std::vector<int16_t> first(2 * 20000, 1000);
  std::vector<int16_t> more(2 * 100, -5);
  S_PushRawSamples(0, 20000, 22050, 2, 2, first.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[0], RAW_RING_FRAMES);
  S_PushRawSamples(0, 100, 22050, 2, 2, more.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[0], RAW_RING_FRAMES);
  for (int k = 0; k < RAW_RING_FRAMES; k++) ASSERT_EQ(Slot(0, k).left, 256 * 1000) << k;
  // Once the device has played some, there is room again; an end left behind the device
  // starts over at the sound time.
  Play(300);
  now_ += 20;
  S_Mix_Update();
  S_PushRawSamples(0, 100, 22050, 2, 2, more.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[0], RAW_RING_FRAMES + 100);
  rawStreamEnd[7] = 3;
  S_PushRawSamples(7, 10, 22050, 2, 2, more.data(), 1.0f);
  EXPECT_EQ(rawStreamEnd[7], soundTime + 10);
}

TEST_F(RawStreamTest, RawStreamsPaintWithoutTheEffectsVolume) {
  std::vector<int16_t> samples(2 * 100, 4000);
  Cvar_SetForced("s_volume", "0.1");
  S_PushRawSamples(9, 100, 22050, 2, 2, samples.data(), 1.0f);
  S_Mix_PaintChannels(200);
  EXPECT_EQ(RingFrame(50).first, 4000);
  EXPECT_EQ(RingFrame(99).second, 4000);
  EXPECT_EQ(RingFrame(100).first, 0);  // the stream's end
}

class MusicTest : public RawStreamTest {
 protected:
  std::vector<int16_t> StereoFrames(const std::string& name) const {
    return FileSamples(name);  // interleaved left, right
  }
};

TEST_F(MusicTest, TheIntroThenItsLoopFileFillStreamZero) {
  Wavmaker("music/intro.wav", {"fmt:2:22050:16", "data:seq:2205"});
  Wavmaker("music/loop.wav", {"fmt:2:22050:16", "data:tone:880:9000:4410"});
  const std::vector<int16_t> intro = StereoFrames("music/intro.wav");
  const std::vector<int16_t> loop = StereoFrames("music/loop.wav");
  test::PrintCapture capture;
  S_PlayBackgroundTrack("music/intro.wav", "music/loop.wav");
  EXPECT_TRUE(S_Mix_MusicPlaying());
  S_Mix_StreamBackgroundTrack();
  const int v = static_cast<int>(S_Mix_MusicVolume() * 256.0f);
  EXPECT_EQ(v, 32);  // (0.25 x 2 + 0) x 0.25
  EXPECT_EQ(rawStreamEnd[0], soundTime + RAW_RING_FRAMES);
  for (int k = 0; k < RAW_RING_FRAMES; k++) {
    const int16_t* frame = k < 2205 ? &intro[static_cast<size_t>(2 * k)] : &loop[static_cast<size_t>(2 * ((k - 2205) % 4410))];
    ASSERT_EQ(Slot(0, soundTime + k).left, v * frame[0]) << k;
    ASSERT_EQ(Slot(0, soundTime + k).right, v * frame[1]) << k;
  }
  EXPECT_EQ(capture.Text(), "");
  S_PrintSoundInfo();
  EXPECT_NE(capture.Text().find("Background file: music/loop.wav\n"), std::string::npos);

  S_EndBackgroundTrack();
  EXPECT_FALSE(S_Mix_MusicPlaying());
  EXPECT_EQ(rawStreamEnd[0], 0);
}

TEST_F(MusicTest, VolumeSettlesAtTwoThirdsOfTheSetting) {
  Wavmaker("music/song.wav", {"fmt:2:22050:16", "data:seq:500"});
  S_PlayBackgroundTrack("music/song.wav", nullptr);
  for (int i = 0; i < 40; i++) S_Mix_StreamBackgroundTrack();
  EXPECT_NEAR(S_Mix_MusicVolume(), 0.25f * 2.0f / 3.0f, 1e-6);
  // At 0 the volume dies away and then the stream is no longer read.
  Cvar_SetForced("s_musicvolume", "0");
  for (int i = 0; i < 200; i++) S_Mix_StreamBackgroundTrack();
  EXPECT_EQ(S_Mix_MusicVolume(), 0.0f);
  Play(2000);
  now_ += 100;
  S_Mix_Update();
  const int end = rawStreamEnd[0];
  S_Mix_StreamBackgroundTrack();
  EXPECT_EQ(rawStreamEnd[0], end);
  EXPECT_LT(rawStreamEnd[0], soundTime + RAW_RING_FRAMES);
}

TEST_F(MusicTest, EmptyLoopFileEndsTheTrack) {
  Wavmaker("music/intro.wav", {"fmt:2:22050:16", "data:seq:1000"});
  Wavmaker("music/empty.wav", {"fmt:2:22050:16", "data:hex:"});
  S_PlayBackgroundTrack("music/intro.wav", "music/empty.wav");
  S_Mix_StreamBackgroundTrack();
  EXPECT_FALSE(S_Mix_MusicPlaying());
  // An empty file that is its own loop ends at once too.
  S_PlayBackgroundTrack("music/empty.wav", "music/empty.wav");
  EXPECT_TRUE(S_Mix_MusicPlaying());
  S_Mix_StreamBackgroundTrack();
  EXPECT_FALSE(S_Mix_MusicPlaying());
}

TEST_F(MusicTest, TracksThatCannotPlay) {
  test::PrintCapture capture;
  S_PlayBackgroundTrack("music/none.wav", nullptr);
  EXPECT_FALSE(S_Mix_MusicPlaying());
  EXPECT_EQ(capture.Text(), "Can't read sound file music/none.wav\n^3WARNING: couldn't open music file music/none.wav\n");
  // An empty intro leaves a playing track alone.
  Wavmaker("music/mono.wav", {"fmt:1:11025:16", "data:seq:100"});
  S_PlayBackgroundTrack("music/mono.wav", "");
  EXPECT_NE(capture.Text().find("^3WARNING: music file music/mono.wav is not 22k stereo\n"), std::string::npos);
  S_PlayBackgroundTrack("", "music/other.wav");
  S_PlayBackgroundTrack(nullptr, nullptr);
  EXPECT_TRUE(S_Mix_MusicPlaying());
  EXPECT_STREQ(S_Mix_MusicLoopName(), "music/mono.wav");
  // A loop file that does not open ends the track after the intro.
  Wavmaker("music/intro.wav", {"fmt:2:22050:16", "data:seq:100"});
  S_PlayBackgroundTrack("music/intro.wav", "music/gone.wav");
  S_Mix_StreamBackgroundTrack();
  EXPECT_FALSE(S_Mix_MusicPlaying());
  EXPECT_EQ(rawStreamEnd[0], soundTime + 100);
}

TEST_F(MusicTest, SlowMusicIsNotRestartedWhenLessThanAFrameFits) {
  // 11025 Hz music: each file frame is two output samples, so the last output sample of the
  // ring often has no whole file frame; that waits, and the intro goes on from where it was.
  Wavmaker("music/slow.wav", {"fmt:2:11025:16", "data:seq:40000"});
  Wavmaker("music/after.wav", {"fmt:2:11025:16", "data:hex:0000000000000000"});
  const std::vector<int16_t> intro = StereoFrames("music/slow.wav");
  S_PlayBackgroundTrack("music/slow.wav", "music/after.wav");
  Cvar_SetForced("s_musicvolume", "0.75");
  int written = 0;
  int start = -1;
  for (int frame = 0; frame < 30; frame++) {
    const int before = rawStreamEnd[0];
    S_Mix_StreamBackgroundTrack();
    if (start < 0) start = before < soundTime ? soundTime : before;
    written = rawStreamEnd[0] - start;
    Play(333);
    now_ += 15;
    S_Mix_Update();
  }
  ASSERT_GT(written, RAW_RING_FRAMES);
  // Every slot still in the ring holds intro frame (slot - start) / 2, at that push's volume.
  for (int t = rawStreamEnd[0] - RAW_RING_FRAMES + 1; t < rawStreamEnd[0]; t++) {
    const paintpair_t p = Slot(0, t);
    const int16_t left = intro[static_cast<size_t>(2 * ((t - start) / 2))];
    const int16_t right = intro[static_cast<size_t>(2 * ((t - start) / 2) + 1)];
    if (left == 0) continue;
    const int v = p.left / left;
    ASSERT_GT(v, 0) << t;
    ASSERT_EQ(p.left, v * left) << t;
    ASSERT_EQ(p.right, v * right) << t;
  }
}

}  // namespace
