// The mixer on its offline device: the front end started with the mixer backend, a clock the
// test steps, and the device's callback called by the test itself, so that every sample the
// mixer paints can be read back and held against an independent calculation.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/snd_fixture.h"
#include "client/snd_mix_local.h"
#include "common/cvar.h"

namespace test {

class MixerTest : public SoundFilesTest {
 protected:
  void SetUp() override {
    SoundFilesTest::SetUp();
    now_ = 100000;
    S_SetClocks(Clock, Clock);
    S_Mix_SetAudioDevice(&offlineAudioDevice);
    // The sample pool is made once per process, at the first registration: a small one,
    // so that eviction can be reached.
    Cvar_SetForced("com_soundMegs", "1");
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"s_initsound", "1"}, {"s_useOpenAL", "0"}, {"s_sdlSpeed", "0"}, {"s_sdlBits", "16"},
             {"s_sdlChannels", "2"}, {"s_sdlDevSamps", "0"}, {"s_sdlMixSamps", "0"}, {"s_volume", "0.8"},
             {"s_musicvolume", "0.25"}, {"s_doppler", "1"}, {"s_mixahead", "0.2"}, {"s_mixPreStep", "0.05"},
             {"s_testsound", "0"}, {"s_show", "0"}, {"s_muteWhenMinimized", "0"}, {"com_minimized", "0"},
             {"developer", "0"}}) {
      Cvar_SetForced(name, value);
    }
  }

  void TearDown() override {
    S_ShutdownSoundSystem();
    S_SetCaptureHooks(nullptr, nullptr);
    S_SetClocks(nullptr, nullptr);
    S_Mix_SetAudioDevice(nullptr);
    SoundFilesTest::TearDown();
  }

  // Starts the sound system with the mixer and begins registration.
  void Start() {
    S_InitSoundSystem();
    ASSERT_TRUE(mix_started);
    S_PrepareRegistration();
  }

  // The device takes this many frames from the ring, as its callback would.
  std::vector<int16_t> Play(int frames) {
    const int bytes = frames * mixerOutput.channels * (mixerOutput.sampleBits / 8);
    std::vector<int16_t> out(static_cast<size_t>(bytes + 1) / 2);
    S_Mix_AudioCallback(nullptr, reinterpret_cast<uint8_t*>(out.data()), bytes);
    return out;
  }

  // The 16-bit stereo frame at a painted time, read from the ring.
  static std::pair<int, int> RingFrame(int time) {
    const auto* ring = reinterpret_cast<const int16_t*>(mixerOutput.buffer);
    const int frame = time & (mixerOutput.samples / 2 - 1);
    return {ring[2 * frame], ring[2 * frame + 1]};
  }

  // A sound file whose samples the test knows: a mono 16-bit file at the rate given.
  soundhandle_t Sound(const std::string& name, int frames, int rate = 22050) {
    Wavmaker(name, {"fmt:1:" + std::to_string(rate) + ":16", "data:seq:" + std::to_string(frames)});
    return S_RegisterSfx(name.c_str(), 0);
  }

  // The 16-bit samples of a WAVE file's data chunk, by the fixture script's own layout.
  std::vector<int16_t> FileSamples(const std::string& name) const {
    const std::string bytes = GameBytes(name);
    const size_t at = bytes.find("data");
    std::vector<int16_t> samples((bytes.size() - at - 8) / 2);
    memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
    return samples;
  }

  static int Clock() { return now_; }
  static inline int now_ = 0;
};

// The mixer's placement, worked out here on its own: distance attenuation past 80 units at
// 0.0008 a unit, and the left and right halves of the listener's left axis.
inline std::pair<int, int> ExpectedVolumes(const float origin[3], const float listener[3], const float left[3],
                                           int master, bool stereo = true) {
  float v[3] = {origin[0] - listener[0], origin[1] - listener[1], origin[2] - listener[2]};
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length != 0.0f) {
    const float inverse = 1.0f / length;
    for (float& c : v) c *= inverse;
  }
  float d = length - 80.0f;
  if (d < 0) d = 0;
  d *= 0.0008f;
  const float y = v[0] * left[0] + v[1] * left[1] + v[2] * left[2];
  float ls = stereo ? 0.5f * (1 + y) : 1.0f;
  float rs = stereo ? 0.5f * (1 - y) : 1.0f;
  if (ls < 0) ls = 0;
  if (rs < 0) rs = 0;
  int l = static_cast<int>(master * (1 - d) * ls);
  int r = static_cast<int>(master * (1 - d) * rs);
  return {l < 0 ? 0 : l, r < 0 ? 0 : r};
}

// 24.8 fixed point to a 16-bit sample, as the output clips it.
inline int Clip(int64_t v) {
  if (v > 8388607) return 32767;
  if (v < -8388608) return -32768;
  return static_cast<int>(v >> 8);
}

}  // namespace test
