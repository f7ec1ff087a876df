// One client frame of sound work through the front end, with 96 sounds playing and 96 loops:
// the sounds that ended started again, every loop set, the listener placed and the backend's
// frame run. On the OpenAL backend (OpenAL Soft's null device; its own mixing thread is not
// counted) and, as the baseline, on the mixer (offline device, painting included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/snd_al_local.h"
#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "support/engine_fixture.h"

namespace {

constexpr int SOUNDS = 96;
constexpr int FRAME_MSEC = 10;

int fakeNow;
int FakeClock() { return fakeNow; }

struct Bed {
  test::TempDir dir;

  Bed() {
    test::StartHunk();
    test::DiscardPrints();
    const std::string sound = dir.Path() + "/base/basekv/sound";
    std::filesystem::create_directories(sound + "/feedback");
    const std::string first = sound + "/s0.wav";
    if (std::system(("sox -r 22050 -n -b 16 -c 1 '" + first + "' synth 2 sine 300-900 vol 0.3").c_str()) != 0) {
      abort();
    }
    std::filesystem::copy_file(first, sound + "/feedback/hit.wav");
    for (int i = 1; i < 2 * SOUNDS; i++) {
      std::filesystem::copy_file(first, sound + "/s" + std::to_string(i) + ".wav");
    }
    const std::string conf = dir.Path() + "/alsoft.conf";
    FILE* f = fopen(conf.c_str(), "w");
    fputs("[general]\ndrivers = null\n", f);
    fclose(f);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    Cvar_SetForced("fs_basepath", (dir.Path() + "/base").c_str());
    Cvar_SetForced("fs_homepath", (dir.Path() + "/home").c_str());
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
    S_SetClocks(FakeClock, nullptr);
    S_Mix_SetAudioDevice(&offlineAudioDevice);
  }
};

Bed& TheBed() {
  static Bed bed;
  return bed;
}

void Place(int i, vec3f_t out) {
  out[0] = static_cast<float>(std::cos(i * 0.7) * (100 + i * 9));
  out[1] = static_cast<float>(std::sin(i * 0.7) * (100 + i * 9));
  out[2] = static_cast<float>(i % 5 * 10);
}

void RunFrames(benchmark::State& state, bool openal) {
  TheBed();
  Cvar_SetForced("s_useOpenAL", openal ? "1" : "0");
  S_InitSoundSystem();
  S_PrepareRegistration();
  if (strcmp(Cvar_ReadString("s_backend"), openal ? "OpenAL" : "base") != 0) {
    state.SkipWithError("backend did not start");
    S_ShutdownSoundSystem();
    return;
  }
  std::vector<soundhandle_t> shots, loops;
  for (int i = 0; i < 2 * SOUNDS; i++) {
    (i < SOUNDS ? shots : loops).push_back(S_RegisterSfx(("sound/s" + std::to_string(i) + ".wav").c_str(), 0));
  }
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const vec3f_t listener = {0, 0, 0};
  const vec3f_t still = {0, 0, 0};
  std::vector<uint8_t> device(4 * 512);
  int frame = 0;
  int played = 0;
  for (auto _ : state) {
    fakeNow += FRAME_MSEC;
    if (frame % 200 == 0) {  // the 2 s sounds have ended: all start again
      for (int i = 0; i < SOUNDS; i++) {
        vec3f_t at;
        Place(i, at);
        S_PlaySound(at, 100 + i, 0, shots[static_cast<size_t>(i)]);
      }
    }
    S_ResetLoopingSounds(0);
    for (int i = 0; i < SOUNDS; i++) {
      vec3f_t at;
      Place(i + 50, at);
      S_SetEntityOrigin(300 + i, at);
      S_SetLoopingSound(300 + i, at, still, loops[static_cast<size_t>(i)]);
    }
    S_SetListener(0, listener, axis, 0);
    if (!openal) {
      const int take = (frame + 1) * 22050 * FRAME_MSEC / 1000 - played;
      played += take;
      S_Mix_AudioCallback(nullptr, device.data(), take * 4);
    }
    S_RunSoundFrame();
    frame++;
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  S_ShutdownSoundSystem();
}

void BM_OpenALFrame(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_OpenALFrame)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_MixerFrame(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_MixerFrame)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
