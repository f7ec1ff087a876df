// The mixer's painting and output: every sample of channels, merged loops and raw streams
// painted into the ring and held against an independent calculation, the clip rule, the 8-bit
// and mono outputs, the test tone, the ring's size from the settings, the device callback,
// the mix-ahead and the AVI hand-off.
#include <cmath>

#include "client/snd_mix_fixture.h"

namespace {

using test::Clip;
using test::ExpectedVolumes;

// The listener sits at the origin with identity axes. kAxis[1] is the axis the expected volumes
// pan along: a source at positive y, such as {0, 40, 0} further down, is heard on the left.
const float kListener[3] = {0, 0, 0};
const axis3f_t kAxis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The fixture adds no start of its own, so a test can set the output format or swap the audio
// device before the mixer comes up.
class PaintTest : public test::MixerTest {};

TEST_F(PaintTest, ChannelsLoopsAndRawStreamsSumIntoTheRingExactly) {
  Start();
  const soundhandle_t shot = Sound("sound/shot.wav", 3000);
  const soundhandle_t hum = Sound("sound/hum.wav", 700);
  ASSERT_GT(shot, 0);
  ASSERT_GT(hum, 0);
  const std::vector<int16_t> shotSamples = FileSamples("sound/shot.wav");
  const std::vector<int16_t> humSamples = FileSamples("sound/hum.wav");

  const vec3f_t shotAt = {300, 200, 0};
  const vec3f_t humA = {-100, 50, 0};
  const vec3f_t humB = {400, -300, 10};
  const vec3f_t still = {0, 0, 0};
  S_PlaySound(shotAt, 5, 1, shot);
  S_ResetLoopingSounds(0);
  S_SetLoopingSound(10, humA, still, hum);
  S_SetLoopingSound(11, humB, still, hum);
  std::vector<int16_t> raw(1000);
  // The pattern stays within -30000 to 29999, so the narrowing cast loses nothing.
  for (int i = 0; i < 1000; i++) raw[static_cast<size_t>(i)] = static_cast<int16_t>((i * 777) % 60000 - 30000);
  S_PushRawSamples(3, 500, 22050, 2, 2, raw.data(), 0.5f);
  S_SetListener(0, kListener, kAxis, 0);
  ASSERT_EQ(mix_loopChannelCount, 1);  // the two hums share one loop channel

  // The scan must come before painting: the check below expects the shot's sample 0 at frame 0.
  S_Mix_ScanChannelStarts();
  S_Mix_PaintChannels(5000);  // two paint blocks

  // This is the effects volume as the painter uses it, 0.8 x 255 cut to 204. It scales the shot
  // and the hum but not the raw stream.
  const int volume = static_cast<int>(0.8f * 255.0f);
  const auto [shotL, shotR] = ExpectedVolumes(shotAt, kListener, kAxis[1], 127);
  const auto [aL, aR] = ExpectedVolumes(humA, kListener, kAxis[1], 127);
  const auto [bL, bR] = ExpectedVolumes(humB, kListener, kAxis[1], 127);
  // A merged loop channel adds the volumes of its sources and holds each side at 255, so the hum's
  // samples are scaled once by the sum and not once per source.
  const int humL = std::min(255, aL + bL);
  const int humR = std::min(255, aR + bR);
  // The sources drop out at different times: the raw stream after frame 499, the shot after 2999,
  // while the hum starts over every 700 frames. All 5000 frames fit in the 8192-frame ring, so
  // none has been overwritten when it is read back.
  for (int t = 0; t < 5000; t++) {
    int64_t left = 0;
    int64_t right = 0;
    if (t < 3000) {
      // Each source is shifted on its own before it is added. The shift rounds down, so shifting
      // the total instead could differ in the low bits.
      left += (shotSamples[static_cast<size_t>(t)] * (shotL * volume)) >> 8;
      right += (shotSamples[static_cast<size_t>(t)] * (shotR * volume)) >> 8;
    }
    const int h = humSamples[static_cast<size_t>(t % 700)];
    left += (h * (humL * volume)) >> 8;
    right += (h * (humR * volume)) >> 8;
    if (t < 500) {
      // A gain of 0.5 makes 128 out of the full 256 per sample unit.
      left += 128 * raw[static_cast<size_t>(2 * t)];
      right += 128 * raw[static_cast<size_t>(2 * t + 1)];
    }
    const auto [gotL, gotR] = RingFrame(t);
    ASSERT_EQ(gotL, Clip(left)) << "frame " << t;
    ASSERT_EQ(gotR, Clip(right)) << "frame " << t;
  }
  EXPECT_EQ(mix_paintedTime, 5000);
}

TEST_F(PaintTest, DopplerLoopReadsFasterThanItPlays) {
  Start();
  const soundhandle_t hum = Sound("sound/hum.wav", 3000);
  const std::vector<int16_t> samples = FileSamples("sound/hum.wav");
  const vec3f_t at = {10, 0, 0};
  const vec3f_t velocity = {140, 0, 0};  // 150 squared over 10 squared x 100: 2.25
  S_ResetLoopingSounds(0);
  S_SetLoopingSound(9, at, velocity, hum);
  S_SetListener(0, kListener, kAxis, 0);
  ASSERT_EQ(mix_loopChannelCount, 1);
  ASSERT_EQ(mix_loopChannels[0].doppler, 1);
  ASSERT_EQ(mix_loopChannels[0].dopplerFactor, 2.25f);
  S_Mix_PaintChannels(1200);

  // Each output sample averages the samples the faster read passes over, across the
  // sound's 1024-sample buffers.
  const float gain = static_cast<float>(63 * static_cast<int>(0.8f * 255.0f));
  float pos = 0;
  int buffer = 0;
  // This replays the read position step by step. At 2.25 samples per output frame the first spans
  // are 0-1, 2-3, 4-5 and 6-8, so the divisor varies between 2 and 3. The 1200 frames read 2700
  // samples, fewer than the sound's 3000, so its end is never reached.
  for (int i = 0; i < 1200; i++) {
    const int a = static_cast<int>(pos);
    pos += 2.25f;
    const int b = static_cast<int>(pos);
    float sum = 0;
    bool moved = false;
    for (int j = a; j < b; j++) {
      int index = j;
      if (index >= 1024) {
        // The position steps back only once per span, even when several samples lie past the
        // boundary. At frame 455 the span is 1023 to 1025: the first comes from buffer 0, the
        // other two are samples 0 and 1 of buffer 1, and the position goes on from 2.
        if (!moved) {
          buffer++;
          pos -= 1024;
          moved = true;
        }
        index -= 1024;
      }
      sum += samples[static_cast<size_t>(buffer * 1024 + index)];
    }
    // The cast cuts toward zero, unlike the shift used for channels without doppler, so negative
    // values round the other way.
    const int v = static_cast<int>(gain * sum / static_cast<float>(256 * (b - a)));
    ASSERT_EQ(RingFrame(i).first, Clip(v)) << i;
    ASSERT_EQ(RingFrame(i).second, Clip(v)) << i;
  }
}

TEST_F(PaintTest, EffectsVolumeIsHeldToZeroThroughOne) {
  Start();
  Wavmaker("sound/loud.wav", {"fmt:1:22050:16", "data:hex:0080ff7f0080ff7f"});
  const soundhandle_t loud = S_RegisterSfx("sound/loud.wav", 0);
  const vec3f_t left = {0, 40, 0};
  const vec3f_t still = {0, 0, 0};
  S_ResetLoopingSounds(0);
  // Two sources of 127 would reach only 254; the third takes the sum to the limit of 255.
  for (int e = 1; e <= 3; e++) S_SetLoopingSound(e, left, still, loud);  // 255 on the left
  S_SetListener(0, kListener, kAxis, 0);
  ASSERT_EQ(mix_loopChannels[0].leftVolume, 255);
  // The products stay just inside an int: 32768 x 255 x 255 is 2130739200. A setting of 4 must
  // give the same result as 1, and 0.5 becomes 127, cut from 127.5.
  for (const auto& [volume, expected] : std::vector<std::pair<const char*, int>>{
           {"1", -32768 * 255 * 255 >> 8}, {"4", -32768 * 255 * 255 >> 8}, {"-1", 0}, {"0.5", -32768 * 255 * 127 >> 8}}) {
    Cvar_SetForced("s_volume", volume);
    // The argument of the paint call is an end time, so the painted time has to go back to 0 for
    // the same four frames to be painted again at the new volume.
    mix_paintedTime = 0;
    S_Mix_PaintChannels(4);
    EXPECT_EQ(S_Mix_SoundVolume(), std::atof(volume) > 1 ? 255 : std::atof(volume) < 0 ? 0 : static_cast<int>(std::atof(volume) * 255));
    EXPECT_EQ(RingFrame(0).first, Clip(expected)) << volume;
    EXPECT_EQ(RingFrame(0).second, 0) << volume;
  }
}

TEST_F(PaintTest, ClipRule) {
  // Values carry 8 fraction bits, and the pairs sit on both sides of each limit: 8388607 >> 8 is
  // 32767, while 8388608 gives 32768 and is held to 32767. The -1 stays -1 because the shift
  // rounds down. The last pair is the full int range.
  const paintpair_t pairs[] = {{8388607, 8388608}, {-8388608, -8388609}, {256 * 5, -1}, {2147483647, -2147483647 - 1}};
  int16_t frames[8];
  S_Mix_ClipStereo16(pairs, frames, 4);
  const int16_t expected[8] = {32767, 32767, -32768, -32768, 5, -1, 32767, -32768};
  for (int i = 0; i < 8; i++) EXPECT_EQ(frames[i], expected[i]) << i;
}

TEST_F(PaintTest, EightBitMonoOutput) {
  Cvar_SetForced("s_sdlBits", "8");
  Cvar_SetForced("s_sdlChannels", "1");
  Start();
  EXPECT_EQ(mixerOutput.sampleBits, 8);
  EXPECT_EQ(mixerOutput.channels, 1);
  EXPECT_EQ(mixerOutput.samples, 8192);
  // Cleared output is unsigned silence.
  for (int i = 0; i < mixerOutput.samples; i++) ASSERT_EQ(mixerOutput.buffer[i], 0x80) << i;

  const soundhandle_t h = Sound("sound/beep.wav", 900);
  const std::vector<int16_t> samples = FileSamples("sound/beep.wav");
  Cvar_SetForced("s_volume", "1");
  S_PlayLocalSound(h, 0);
  S_SetListener(0, kListener, kAxis, 0);
  S_Mix_ScanChannelStarts();
  S_Mix_PaintChannels(1000);
  for (int t = 0; t < 1000; t++) {
    // The listener's own sound at full volume; a mono output takes the left values.
    const int64_t v = t < 900 ? (samples[static_cast<size_t>(t)] * (127 * 255)) >> 8 : 0;
    // The mix is brought down to 8 signed bits and then moved up by 128. A sample of 32767 becomes
    // 4145153 after the volumes, 63 after the shift and 191 in the buffer; past the sound's end
    // the result is 128, the same silence as above.
    const int expected = std::clamp(static_cast<int>(v >> 16), -128, 127) + 128;
    ASSERT_EQ(mixerOutput.buffer[t], expected) << t;
  }
}

TEST_F(PaintTest, TestToneReplacesTheMix) {
  Start();
  const soundhandle_t h = Sound("sound/beep.wav", 900);
  // The beep is started only so that it would show in the first 900 frames if the tone were added
  // to the mix instead of replacing it.
  S_PlayLocalSound(h, 0);
  S_SetListener(0, kListener, kAxis, 0);
  Cvar_SetForced("s_testsound", "1");
  S_Mix_ScanChannelStarts();
  S_Mix_PaintChannels(3000);
  for (int t = 0; t < 3000; t++) {
    // The phase follows the painted time, so the wave has no jump between paint blocks. Its peak
    // of 20000 is below the clip limit.
    const int v = Clip(static_cast<int64_t>(std::sin(t * 0.1) * 20000.0 * 256.0));
    ASSERT_EQ(RingFrame(t).first, v) << t;
    ASSERT_EQ(RingFrame(t).second, v) << t;
  }
}

TEST_F(PaintTest, RingSizeFollowsTheSettings) {
  struct Case {
    const char* speed;
    const char* bits;
    const char* channels;
    const char* devSamps;
    const char* mixSamps;
    int rate, sampleBits, outChannels, ringSamples;
  };
  // Without s_sdlMixSamps the ring is channels x device samples x 10, raised to a power of two:
  // 300 device samples give 2 x 300 x 10 = 6000, so 8192. A given s_sdlMixSamps is itself raised,
  // 1000 to 1024.
  const Case cases[] = {
      {"0", "16", "2", "0", "0", 22050, 16, 2, 16384},  // 2 x 512 x 10 = 10240, raised
      {"44100", "16", "2", "0", "0", 44100, 16, 2, 32768},
      {"11025", "16", "2", "0", "0", 11025, 16, 2, 8192},
      {"48000", "16", "2", "0", "0", 48000, 16, 2, 65536},
      {"0", "24", "2", "0", "0", 22050, 16, 2, 16384},  // neither 8 nor 16: 16
      {"0", "8", "2", "0", "0", 22050, 8, 2, 16384},
      {"0", "16", "6", "0", "0", 22050, 16, 2, 16384},  // only 1 or 2 channels are asked for
      {"0", "16", "1", "0", "0", 22050, 16, 1, 8192},
      {"0", "16", "2", "0", "1000", 22050, 16, 2, 1024},
      {"0", "16", "2", "0", "100", 22050, 16, 2, 1024},  // at least one device buffer
      {"0", "16", "2", "300", "0", 22050, 16, 2, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed) + " Hz, " + c.bits + " bits, " + c.channels + " ch, " + c.devSamps + ", " + c.mixSamps);
    Cvar_SetForced("s_sdlSpeed", c.speed);
    Cvar_SetForced("s_sdlBits", c.bits);
    Cvar_SetForced("s_sdlChannels", c.channels);
    Cvar_SetForced("s_sdlDevSamps", c.devSamps);
    Cvar_SetForced("s_sdlMixSamps", c.mixSamps);
    // A fresh capture for each case keeps the text searches from matching an earlier case's
    // output.
    test::PrintCapture capture;
    S_InitSoundSystem();
    ASSERT_TRUE(mix_started);
    EXPECT_EQ(mixerOutput.speed, c.rate);
    EXPECT_EQ(mixerOutput.sampleBits, c.sampleBits);
    EXPECT_EQ(mixerOutput.channels, c.outChannels);
    EXPECT_EQ(mixerOutput.samples, c.ringSamples);
    EXPECT_EQ(mixerOutput.submissionChunk, 1);
    EXPECT_NE(capture.Text().find("SDL audio driver is \"offline\".\n"), std::string::npos);
    EXPECT_NE(capture.Text().find(std::string("  Format:   ") + (c.sampleBits == 16 ? "AUDIO_S16LSB" : "AUDIO_U8")),
              std::string::npos);
    // Each case has to shut down, so that the next start opens the device with its own settings.
    S_ShutdownSoundSystem();
  }
}

// A device that hands back another format than the one asked for.
uint16_t obtainedFormat;
uint8_t obtainedChannels;
// The device takes a plain function pointer, which cannot carry state, so the answer to give is
// passed through the two globals. Everything but format and channels is returned as asked, and the
// open itself reports success; the refusal must come from the mixer.
int StrangeOpen(const audiospec_t* desired, audiospec_t* obtained) {
  *obtained = *desired;
  obtained->format = obtainedFormat;
  obtained->channels = obtainedChannels;
  return 0;
}

TEST_F(PaintTest, FormatsThePainterCannotWriteAreRefused) {
  audiodevice_t strange = offlineAudioDevice;
  strange.open = StrangeOpen;
  S_Mix_SetAudioDevice(&strange);
  // The last pair fails on its channel count alone, since the same format with one channel is
  // accepted at the end of the test.
  const std::pair<uint16_t, uint8_t> refused[] = {{0x9010, 2}, {0x8008, 2}, {0x0010, 2}, {0x8010, 4}, {0x0008, 0}};
  for (const auto& [format, channels] : refused) {
    obtainedFormat = format;
    obtainedChannels = channels;
    test::PrintCapture capture;
    S_InitSoundSystem();
    EXPECT_FALSE(mix_started) << format;
    EXPECT_NE(capture.Text().find("Sound initialization failed.\n"), std::string::npos);
    // With the mixer not started, registering a sound yields handle 0.
    EXPECT_EQ(S_RegisterSfx("sound/x.wav", 0), 0);
    S_ShutdownSoundSystem();
  }
  obtainedFormat = 0x0008;
  obtainedChannels = 1;
  S_InitSoundSystem();
  EXPECT_TRUE(mix_started);
}

TEST_F(PaintTest, CallbackPlaysTheRingAndWrapsAroundIt) {
  Start();
  // Before anything is painted the ring plays silence.
  for (int16_t v : Play(512)) ASSERT_EQ(v, 0);
  // The ring position counts single samples, not frames: 512 stereo frames move it by 1024.
  EXPECT_EQ(S_Mix_GetRingPosition(), 1024);
  auto* ring = reinterpret_cast<int16_t*>(mixerOutput.buffer);
  // Each slot is given its own index, bypassing the painter, so every value played tells which
  // slot it came from.
  for (int i = 0; i < mixerOutput.samples; i++) ring[i] = static_cast<int16_t>(i);
  // 8000 frames from sample 1024: the last 7680 samples of the ring, then its start.
  const std::vector<int16_t> out = Play(8000);
  // From 1024, 15360 values reach the ring's end and 640 more come from its start, which leaves
  // the position at 640 for the next call.
  for (int i = 0; i < 16000; i++) ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<int16_t>((1024 + i) % 16384)) << i;
  EXPECT_EQ(S_Mix_GetRingPosition(), (1024 + 16000) % 16384);
  // A device buffer larger than the ring still gets whole copies.
  const std::vector<int16_t> big = Play(20000);
  // The 40000 values take 15744 to the ring's end, one whole lap of 16384 and then 7872 from the
  // start.
  for (int i = 0; i < 40000; i++) ASSERT_EQ(big[static_cast<size_t>(i)], static_cast<int16_t>((640 + i) % 16384)) << i;
}

TEST_F(PaintTest, MixAheadFollowsTheDevice) {
  Start();
  now_ += 1000;
  Play(2048);
  S_Mix_Update();
  EXPECT_EQ(soundTime, 2048);
  // The first mix has no previous one: it paints the whole mix-ahead, 0.2 s.
  EXPECT_EQ(mix_paintedTime, 2048 + 4410);
  Play(220);
  now_ += 10;
  S_Mix_Update();
  EXPECT_EQ(soundTime, 2268);
  // At least 11 ms count: 0.05 + 11 x 22050 x 0.01 samples ahead.
  EXPECT_EQ(mix_paintedTime, 2268 + static_cast<int>(0.05f + 11.0f * 22050.0f * 0.01f));
  now_ += 100;
  Play(2205);
  S_Mix_Update();
  // 100 ms would allow 22050 samples, so the 0.2 s limit of 4410 applies.
  EXPECT_EQ(mix_paintedTime, soundTime + 4410);
  // Without the device moving nothing is painted.
  const int painted = mix_paintedTime;
  now_ += 10;
  S_Mix_Update();
  EXPECT_EQ(soundTime, 2268 + 2205);
  // The lead shrinks to 0.05 s, 1102 samples, which puts the painted time at 5575, below the 8883
  // before.
  EXPECT_EQ(mix_paintedTime, soundTime + static_cast<int>(0.05f * 22050.0f));
  EXPECT_LT(mix_paintedTime, painted);
}

std::string captured;
int recording;
// The capture hooks are plain functions as well, so the recording flag and the collected bytes
// live in globals that the test has to reset.
int IsRecording() { return recording; }
void AppendAudio(const uint8_t* bytes, int length) { captured.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)); }

TEST_F(PaintTest, AviCaptureTakesOneVideoFramePerUpdate) {
  Cvar_SetForced("cl_aviFrameRate", "25");
  Start();
  const soundhandle_t h = Sound("sound/beep.wav", 9000);
  S_PlayLocalSound(h, 0);
  S_SetListener(0, kListener, kAxis, 0);
  captured.clear();
  recording = 1;
  S_SetCaptureHooks(IsRecording, AppendAudio);
  // The device is never played here, so the sound time can advance only through the capture's own
  // count of 882 frames per update.
  for (int frame = 1; frame <= 10; frame++) {
    now_ += 40;
    S_Mix_Update();
    EXPECT_EQ(soundTime, frame * 882);  // 22050 / 25, whatever the device does
  }
  // A stereo 16-bit frame is 4 bytes, so equal sizes mean that the bytes handed over match the
  // painted time, with no stretch left out or sent twice.
  EXPECT_EQ(static_cast<int>(captured.size()), mix_paintedTime * 4);
  // The ring holds the last 8192 frames painted.
  for (int t = mix_paintedTime - 8192; t < mix_paintedTime; t += 97) {
    int16_t frame[2];
    memcpy(frame, captured.data() + t * 4, 4);
    ASSERT_EQ(std::make_pair(static_cast<int>(frame[0]), static_cast<int>(frame[1])), RingFrame(t)) << t;
  }
  // The flag is global and would otherwise still report a recording after this test.
  recording = 0;
}

}  // namespace
