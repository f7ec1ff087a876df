// The renderer's platform layer: the window and GL context through SDL 1.2, the video mode
// table, the extension probe, buffer swaps and full-screen changes, and gamma ramps.
#pragma once

#include <cstdint>

constexpr int VIDEO_MODE_COUNT = 12;
constexpr int FALLBACK_VIDEO_MODE = 3;
constexpr int VIDEO_MODE_ATTEMPTS = 16;

// GLimp_OpenMode's results.
enum : int { OPENMODE_OK = 0, OPENMODE_NO_FULLSCREEN = 1, OPENMODE_INVALID = 2 };

struct videomode_t {
  const char* description;
  int width;
  int height;
  float pixelAspect;
};
extern const videomode_t videoModes[VIDEO_MODE_COUNT];

// The colour, depth and stencil bits one attempt to open a mode tries.
struct modebits_t {
  int color;
  int depth;
  int stencil;
};

// The bits attempt `attempt` (0..15) tries, from the bits asked for, and the bits asked for
// after it (lowered for good at attempts 4, 8 and 12).
modebits_t GLimp_AttemptBits(modebits_t* requested, int attempt);

// Mode size and aspect by r_mode (-1 for the custom size); false for a mode not in the table.
bool R_LookupVideoMode(int* width, int* height, float* aspect, int mode);

// The order of full-screen modes: the one closer to the display aspect first, then by width,
// then height. Negative when a goes first.
struct modesize_t {
  int width;
  int height;
};
int GLimp_ModeOrder(const modesize_t& a, const modesize_t& b, float displayAspect);

// The 16-bit hardware ramp of an 8-bit gamma table: x257, made non-decreasing.
void GLimp_BuildGammaRamp(const uint8_t table[256], uint16_t ramp[256]);

// The window's icon, 32x32 RGBA.
const uint8_t* GLimp_Icon();

// What the extension probe found that the texture manager uses.
struct glimpext_t {
  int anisotropic;      // anisotropic filtering in use
  float maxAnisotropy;  // the driver's maximum
};
extern glimpext_t glimpext;

// Keeps the libraries of the GL driver in use loaded for the rest of the program.
void GLimp_KeepDriverLoaded();

void GLimp_Init();
void GLimp_Stop();
void GLimp_FinishFrame();
void GLimp_LoadGammaRamp(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]);
void GLimp_LogNote(const char* text);
void GLimp_ModeListCommand();
bool GLimp_TrySecondThread();
void GLimp_StopSecondThread();
// Clears what the platform layer knows of the window (tests start from nothing).
void GLimp_ResetForTests();
