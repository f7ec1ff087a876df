/*
 * Fills the platform layer's `sdlvideo` table with static functions that log their calls and
 * answer from settings on the active FakeSdlVideo. The table holds plain function pointers with no
 * context argument, so these functions find their state through ActiveSdl, which aborts when no
 * instance is alive. Attributes set through the table persist and show up in the line of the next
 * setVideoMode call. GL look-ups go to GlRecorder::Lookup.
 */
#include "support/fake_sdl_video.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sdl/sdl_glvideo.h"
#include "support/gl_recorder.h"

namespace test {

namespace {

// The constructor sets this and the destructor clears it; a second instance takes over from the
// first.
FakeSdlVideo* active;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off by vsnprintf, so a very long caption is logged shortened.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// A writable array, because getError returns a plain char* and a string literal does not convert
// to that.
char errorText[] = "no such visual";

}  // namespace

struct FakeSdlCalls {
  static FakeSdlVideo& S() { return ActiveSdl(); }

  // Answers with the video bit only: other subsystems in flags are reported as not started.
  static Uint32 WasInit(Uint32 flags) { return S().videoStarted ? (flags & SDL_INIT_VIDEO) : 0; }
  static int InitSubSystem(Uint32) {
    S().Log("initSubSystem");
    // The attempt is already logged here, and videoStarted keeps its former value on failure.
    if (S().initFails) return -1;
    S().videoStarted = true;
    return 0;
  }
  static void QuitSubSystem(Uint32) {
    S().Log("quitSubSystem");
    S().videoStarted = false;
  }
  static char* GetError() { return errorText; }
  static int GlLoadLibrary(const char*) { return 0; }
  static bool DisplaySize(int* width, int* height) {
    // On failure the two outputs stay untouched.
    if (!S().knowsDisplay) return false;
    *width = S().displayWidth;
    *height = S().displayHeight;
    return true;
  }
  static int GlSetAttribute(SDL_GLattr attribute, int value) {
    // A refused swap control returns before the store, so the attribute array keeps its earlier
    // value.
    if (attribute == SDL_GL_SWAP_CONTROL && S().swapControlRefused) return -1;
    // The range check keeps the index inside the array, which ends at SDL_GL_SWAP_CONTROL; a
    // higher attribute is accepted but not stored.
    if (attribute >= 0 && attribute <= SDL_GL_SWAP_CONTROL) S().attributes[attribute] = value;
    return 0;
  }
  static void SetCaption(const char* title, const char* icon) { S().Log(Format("setCaption %s %s", title, icon)); }
  static void SetIcon(const Uint8*) { S().Log("setIcon"); }
  static int ShowCursor(int toggle) {
    S().Log(Format("showCursor %d", toggle));
    return 0;
  }
  static SDL_Surface* SetVideoMode(int width, int height, int bits, Uint32 flags) {
    FakeSdlVideo& s = S();
    const int* a = s.attributes;
    // Logged before the refusals below, so a test also sees the failed attempts and the attributes
    // they were made with.
    s.Log(Format("setVideoMode %dx%d bits %d flags 0x%x rgb %d/%d/%d depth %d stencil %d stereo %d", width, height,
                 bits, flags, a[SDL_GL_RED_SIZE], a[SDL_GL_GREEN_SIZE], a[SDL_GL_BLUE_SIZE], a[SDL_GL_DEPTH_SIZE],
                 a[SDL_GL_STENCIL_SIZE], a[SDL_GL_STEREO]));
    if (s.stereoRefused && a[SDL_GL_STEREO]) return nullptr;
    if (s.acceptMode && !s.acceptMode(width, height, bits, flags)) return nullptr;
    // Successful calls share this one surface: a pointer from an earlier call then describes the
    // newest mode.
    s.surface = SDL_Surface{};
    s.surface.w = width;
    s.surface.h = height;
    s.surface.flags = flags;
    return &s.surface;
  }
  static SDL_Rect** ListModes(SDL_PixelFormat*, Uint32) {
    FakeSdlVideo& s = S();
    if (s.modeList == FakeSdlVideo::NO_MODES) return nullptr;
    // In SDL 1.2 a list pointer of -1 means that any size will do, while null means that no mode
    // is available.
    if (s.modeList == FakeSdlVideo::ANY_MODE) return reinterpret_cast<SDL_Rect**>(-1);
    // Rebuilt on each call and closed with a null pointer, as SDL's list is. The entries point
    // into `modes`, so changing that vector can leave an earlier list dangling.
    s.modePointers_.clear();
    for (SDL_Rect& mode : s.modes) s.modePointers_.push_back(&mode);
    s.modePointers_.push_back(nullptr);
    return s.modePointers_.data();
  }
  static int SetGamma(float r, float g, float b) {
    S().Log(Format("setGamma %g %g %g", r, g, b));
    return S().gammaWorks ? 0 : -1;
  }
  static int SetGammaRamp(const Uint16* r, const Uint16* g, const Uint16* b) {
    S().Log("setGammaRamp");
    const Uint16* ramps[3] = {r, g, b};
    // Copies the 256 entries of each channel, so the ramp can be checked after the caller's arrays
    // are gone.
    for (int i = 0; i < 3; i++) S().lastRamp[i].assign(ramps[i], ramps[i] + 256);
    return 0;
  }
  static int ToggleFullScreen(SDL_Surface* surface) {
    S().Log("toggleFullScreen");
    if (!S().toggleWorks) return 0;
    // Flips just the full-screen bit: two successful toggles restore the original flags. A refused
    // toggle returns 0 above and leaves them alone.
    surface->flags ^= SDL_FULLSCREEN;
    return 1;
  }
  static void SwapBuffers() {
    S().swaps++;
    S().Log("swapBuffers");
  }
  static void* GlGetProcAddress(const char* name) { return GlRecorder::Lookup(name); }
};

FakeSdlVideo::FakeSdlVideo() {
  active = this;
  // The table is built in a local first and then assigned whole to `sdlvideo`.
  sdlvideo_t v;
  v.wasInit = FakeSdlCalls::WasInit;
  v.initSubSystem = FakeSdlCalls::InitSubSystem;
  v.quitSubSystem = FakeSdlCalls::QuitSubSystem;
  v.getError = FakeSdlCalls::GetError;
  v.glLoadLibrary = FakeSdlCalls::GlLoadLibrary;
  v.displaySize = FakeSdlCalls::DisplaySize;
  v.glSetAttribute = FakeSdlCalls::GlSetAttribute;
  v.setCaption = FakeSdlCalls::SetCaption;
  v.setIcon = FakeSdlCalls::SetIcon;
  v.showCursor = FakeSdlCalls::ShowCursor;
  v.setVideoMode = FakeSdlCalls::SetVideoMode;
  v.listModes = FakeSdlCalls::ListModes;
  v.setGamma = FakeSdlCalls::SetGamma;
  v.setGammaRamp = FakeSdlCalls::SetGammaRamp;
  v.toggleFullScreen = FakeSdlCalls::ToggleFullScreen;
  v.swapBuffers = FakeSdlCalls::SwapBuffers;
  v.glGetProcAddress = FakeSdlCalls::GlGetProcAddress;
  sdlvideo = v;
}

FakeSdlVideo::~FakeSdlVideo() {
  // An instance that has been replaced by a newer one must not remove the newer one's table.
  if (active == this) {
    active = nullptr;
    sdlvideo = SDL_VideoFunctions();
  }
}

FakeSdlVideo& ActiveSdl() {
  if (!active) abort();
  return *active;
}

std::vector<std::string> FakeSdlVideo::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    // compare gives 0 when the call's first prefix.size() characters equal the prefix; a call
    // shorter than the prefix never matches, and an empty prefix matches them all.
    if (!call.compare(0, prefix.size(), prefix)) found.push_back(call);
  }
  return found;
}

}  // namespace test
