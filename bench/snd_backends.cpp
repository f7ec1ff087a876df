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
#include "snd_bench_support.h"

namespace {

constexpr int SOUNDS = bench::SCENE_SOUNDS;
constexpr int FRAME_MSEC = 10;

// The tone folder, OpenAL Soft pointed at its null device, the mixer at its offline one.
struct Bed {
  bench::SoundFolder folder;

  Bed() {
    const std::string conf = folder.dir.Path() + "/alsoft.conf";
    FILE* f = fopen(conf.c_str(), "w");
    fputs("[general]\ndrivers = null\n", f);
    fclose(f);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    S_SetClocks(bench::SoundClock, nullptr);
    S_Mix_SetAudioDevice(&offlineAudioDevice);
  }
};

Bed& TheBed() {
  static Bed bed;
  return bed;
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
    (i < SOUNDS ? shots : loops).push_back(S_RegisterSfx(bench::SoundFolder::Name(i).c_str(), 0));
  }
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const vec3f_t listener = {0, 0, 0};
  const vec3f_t still = {0, 0, 0};
  std::vector<uint8_t> device(4 * 512);
  int frame = 0;
  int played = 0;
  for (auto _ : state) {
    bench::soundNow += FRAME_MSEC;
    if (frame % 200 == 0) {  // the 2 s sounds have ended: all start again
      for (int i = 0; i < SOUNDS; i++) {
        vec3f_t at;
        bench::ScenePlace(i, at);
        S_PlaySound(at, 100 + i, 0, shots[static_cast<size_t>(i)]);
      }
    }
    S_ResetLoopingSounds(0);
    for (int i = 0; i < SOUNDS; i++) {
      vec3f_t at;
      bench::ScenePlace(i + 50, at);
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
