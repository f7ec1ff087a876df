// What the sound benchmarks share: a game folder of 192 two-second tones (and the default
// sound) made with sox, the filesystem over it, a clock they step, and where the n-th sound
// of a scene stands around the listener.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/snd_local.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "support/engine_fixture.h"

namespace bench {

constexpr int SCENE_SOUNDS = 96;  // one-shot sounds, and as many loops
constexpr int TONE_FRAMES = 2 * 22050;

inline int soundNow;
inline int SoundClock() { return soundNow; }

// sound/s0.wav .. sound/s191.wav and sound/feedback/hit.wav, filesystem started.
struct SoundFolder {
  test::TempDir dir;

  SoundFolder() {
    test::StartHunk();
    test::DiscardPrints();
    const std::string sound = dir.Path() + "/base/basekv/sound";
    std::filesystem::create_directories(sound + "/feedback");
    const std::string first = sound + "/s0.wav";
    const std::string make = "sox -r 22050 -n -b 16 -c 1 '" + first + "' synth " + std::to_string(TONE_FRAMES) +
                             "s sine 300-900 vol 0.3";
    if (std::system(make.c_str()) != 0) {
      abort();
    }
    std::filesystem::copy_file(first, sound + "/feedback/hit.wav");
    for (int i = 1; i < 2 * SCENE_SOUNDS; i++) {
      std::filesystem::copy_file(first, sound + "/s" + std::to_string(i) + ".wav");
    }
    Cvar_SetForced("fs_basepath", (dir.Path() + "/base").c_str());
    Cvar_SetForced("fs_homepath", (dir.Path() + "/home").c_str());
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
  }

  static std::string Name(int i) { return "sound/s" + std::to_string(i) + ".wav"; }
};

inline void ScenePlace(int i, vec3f_t out) {
  out[0] = static_cast<float>(std::cos(i * 0.7) * (100 + i * 9));
  out[1] = static_cast<float>(std::sin(i * 0.7) * (100 + i * 9));
  out[2] = static_cast<float>(i % 5 * 10);
}

}  // namespace bench
