// SDL's video calls for tests: the platform layer opens "windows" that exist only here, with
// answers the test sets (which attempts fail, the display, its modes, gamma), and the GL
// entry points of the active GlRecorder. Every call is logged.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

class FakeSdlVideo {
 public:
  FakeSdlVideo();   // installs itself in the platform layer's table
  ~FakeSdlVideo();  // puts SDL's own functions back
  FakeSdlVideo(const FakeSdlVideo&) = delete;
  FakeSdlVideo& operator=(const FakeSdlVideo&) = delete;

  const std::vector<std::string>& Calls() const { return calls_; }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  void Clear() { calls_.clear(); }

  // Settings.
  bool initFails = false;
  bool knowsDisplay = true;
  int displayWidth = 1024;
  int displayHeight = 768;
  // Whether setVideoMode succeeds, given the attributes set before it (by SDL_GLattr).
  std::function<bool(int width, int height, int bits, Uint32 flags)> acceptMode;
  bool stereoRefused = true;       // no stereo visual, as under Xvfb
  bool swapControlRefused = false;
  // The full-screen modes listed: empty list, any size, or these.
  enum modelist_t { NO_MODES, ANY_MODE, THESE_MODES } modeList = THESE_MODES;
  std::vector<SDL_Rect> modes = {{0, 0, 1024, 768}};
  bool gammaWorks = true;
  bool toggleWorks = true;

  // State the fake keeps.
  bool videoStarted = false;
  int attributes[SDL_GL_SWAP_CONTROL + 1] = {};
  SDL_Surface surface{};
  std::vector<Uint16> lastRamp[3];
  int swaps = 0;

  void Log(std::string line) { calls_.push_back(std::move(line)); }

 private:
  std::vector<std::string> calls_;
  std::vector<SDL_Rect*> modePointers_;
  friend struct FakeSdlCalls;
};

FakeSdlVideo& ActiveSdl();

}  // namespace test
