// The game window and its GL context through SDL 1.2: opening a mode with fewer bits when
// it must, the fall-back mode, the display's full-screen modes, buffer swaps and full-screen
// changes, gamma ramps and shutdown.
#include <cstring>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"
#include "sdl/sdl_glvideo.h"

// Opens and closes the game window with its GL context, and looks after buffer swaps, full-screen
// changes and gamma ramps. GLimp_Init goes through StartVideo, OpenMode and TryMode, retrying with
// fewer bits and then with the fall-back mode, before it fills glConfig, probes the extensions and
// starts input. SDL is reached through the sdlvideo table. A zero videoWidth in glConfig or a null
// videoSurface means that no window is open, and GLimp_Stop brings both back to that state.
cvarrec_t* r_allowSoftwareGL;
cvarrec_t* r_availableModes;
glimpext_t glimpext;

void GLimp_ProbeExtensions();

namespace {

SDL_Surface* videoSurface;
float displayAspect;  // measured once, kept for the life of the program
void (*inputStart)();
void (*inputStop)();

constexpr int MODE_LIST_CHARS = 1024;

// Builds the space-separated list of full-screen sizes for r_availableModes, ordered by
// GLimp_ModeOrder. SDL answers with null for no modes, -1 for any size, or a null-terminated
// array; in the first two cases the cvar is left alone.
void ListModes() {
  SDL_Rect** modes = sdlvideo.listModes(nullptr, SDL_OPENGL | SDL_FULLSCREEN);
  if (!modes) {
    ri.printMessage(RPRINT_WARNING, "Can't get list of available modes\n");
    return;
  }
  if (modes == reinterpret_cast<SDL_Rect**>(-1)) {
    ri.printMessage(RPRINT_ALL, "Display supports any resolution\n");
    return;
  }
  std::vector<modesize_t> sizes;
  for (int i = 0; modes[i]; i++) {
    sizes.push_back({modes[i]->w, modes[i]->h});
  }
  // The first mode stays first; the rest by insertion, which never leaves the list whatever
  // the order says of near-equal aspects.
  for (size_t i = 2; i < sizes.size(); i++) {
    // An insertion step: larger entries move up one place until the mode fits. Stopping at j > 1
    // keeps index 0 out of it. If the display aspect is still 0 because it could not be measured,
    // the narrowest shapes come first.
    const modesize_t mode = sizes[i];
    size_t j = i;
    while (j > 1 && GLimp_ModeOrder(mode, sizes[j - 1], displayAspect) < 0) {
      sizes[j] = sizes[j - 1];
      j--;
    }
    sizes[j] = mode;
  }
  char list[MODE_LIST_CHARS] = "";
  for (const modesize_t& mode : sizes) {
    char entry[32];
    Com_sprintf(entry, sizeof(entry), "%ux%u ", mode.width, mode.height);
    // Using >= keeps a byte for the terminator: 1014 characters plus the 9 of "1024x768 " make
    // 1023 and fit, one more does not. A skipped mode does not end the loop, as a shorter one may
    // still fit.
    if (strlen(list) + strlen(entry) >= sizeof(list)) {
      ri.printMessage(RPRINT_WARNING, "Skipping mode %ux%x, buffer too small\n", mode.width, mode.height);
      continue;
    }
    Y_strcat(list, sizeof(list), entry);
  }
  if (list[0]) {
    // Drops the space left after the last entry.
    list[strlen(list) - 1] = '\0';
    ri.printMessage(RPRINT_ALL, "Available modes: '%s'\n", list);
    ri.cvarSetForced("r_availableModes", list);
  }
}

// Sets the attributes of one attempt and asks SDL for the window.
SDL_Surface* TryMode(const modebits_t& requested, const modebits_t& tried, Uint32 flags) {
  // Bits per channel: a 24-bit attempt asks for 8/8/8, a 16-bit one for 4/4/4.
  const int channelBits = tried.color == 24 ? 8 : 4;
  // SDL 1.2 reads the GL attributes when the window is created, so they must all be set before
  // setVideoMode, and again for each attempt because the bits differ.
  sdlvideo.glSetAttribute(SDL_GL_RED_SIZE, channelBits);
  sdlvideo.glSetAttribute(SDL_GL_GREEN_SIZE, channelBits);
  sdlvideo.glSetAttribute(SDL_GL_BLUE_SIZE, channelBits);
  sdlvideo.glSetAttribute(SDL_GL_DEPTH_SIZE, tried.depth);
  sdlvideo.glSetAttribute(SDL_GL_STENCIL_SIZE, tried.stencil);
  if (r_stereoEnabled->valueInt) {
    glConfig.stereoOn = 1;
    sdlvideo.glSetAttribute(SDL_GL_STEREO, 1);
  } else {
    glConfig.stereoOn = 0;
    sdlvideo.glSetAttribute(SDL_GL_STEREO, 0);
  }
  sdlvideo.glSetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (sdlvideo.glSetAttribute(SDL_GL_SWAP_CONTROL, r_swapInterval->valueInt) < 0) {
    ri.printMessage(RPRINT_ALL, "r_swapInterval requires libSDL >= 1.2.10\n");
  }
  sdlvideo.setIcon(GLimp_Icon());
  sdlvideo.setCaption("tazuforge", "tazu");
  sdlvideo.showCursor(0);
  // The window's pixel depth follows the requested colour bits while the channel sizes follow the
  // tried ones. Attempt 3 of a 24-bit request thus passes 24 here with 4-bit channels.
  SDL_Surface* surface = sdlvideo.setVideoMode(glConfig.videoWidth, glConfig.videoHeight, requested.color, flags);
  if (!surface) {
    ri.printMessage(RPRINT_DEVELOPER, "SDL_SetVideoMode failed: %s\n", sdlvideo.getError());
    return nullptr;
  }
  ri.printMessage(RPRINT_ALL, "Using %d/%d/%d Color bits, %d depth, %d stencil display.\n", channelBits,
                  channelBits, channelBits, tried.depth, tried.stencil);
  // These are the bits asked for in the attempt that succeeded; they are not read back from the
  // context.
  glConfig.colorBitCount = tried.color;
  glConfig.depthBitCount = tried.depth;
  glConfig.stencilBitCount = tried.stencil;
  return surface;
}

// Tries one r_mode entry, with up to 16 combinations of bits. It expects SDL's video part to be
// running and leaves glConfig's size at 0 when it fails.
int OpenMode(int mode, bool fullscreen) {
  ri.printMessage(RPRINT_ALL, "Initializing OpenGL display\n");
  // Measured before the first window opens, because afterwards SDL reports the window's mode and
  // not the desktop's. A 1920x1080 desktop gives 1.778.
  if (displayAspect == 0.0f) {
    int width = 0, height = 0;
    if (sdlvideo.displaySize(&width, &height) && height > 0) {
      displayAspect = static_cast<float>(width) / static_cast<float>(height);
      ri.printMessage(RPRINT_ALL, "Estimated display aspect: %.3f\n", displayAspect);
    }
  }
  ri.printMessage(RPRINT_ALL, "...setting mode %d:", mode);
  // A custom size below one pixel cannot make a window: it counts as an invalid mode.
  if (!R_LookupVideoMode(&glConfig.videoWidth, &glConfig.videoHeight, &glConfig.displayAspect, mode) ||
      glConfig.videoWidth < 1 || glConfig.videoHeight < 1) {
    glConfig.videoWidth = glConfig.videoHeight = 0;
    ri.printMessage(RPRINT_ALL, " invalid mode\n");
    return OPENMODE_INVALID;
  }
  ri.printMessage(RPRINT_ALL, " %d %d\n", glConfig.videoWidth, glConfig.videoHeight);

  Uint32 flags = SDL_OPENGL;
  if (fullscreen) {
    flags |= SDL_FULLSCREEN;
  }
  glConfig.fullscreenOn = fullscreen ? 1 : 0;

  // Zero in r_colorbits or r_depthbits means 24. Zero in r_stencilbits stays zero and asks for no
  // stencil buffer.
  modebits_t requested = {r_colorbits->valueInt ? r_colorbits->valueInt : 24,
                          r_depthbits->valueInt ? r_depthbits->valueInt : 24, r_stencilbits->valueInt};
  // The library loaded and kept before the first attempt, so that failed attempts do not
  // load and drop it each time.
  if (sdlvideo.glLoadLibrary(nullptr) == 0) {
    GLimp_KeepDriverLoaded();
  }
  SDL_Surface* surface = nullptr;
  // GLimp_AttemptBits lowers requested in place at some attempts, so the numbers must run upwards
  // from 0 without gaps or repeats. The first surface ends the loop.
  for (int attempt = 0; attempt < VIDEO_MODE_ATTEMPTS && !surface; attempt++) {
    const modebits_t tried = GLimp_AttemptBits(&requested, attempt);
    surface = TryMode(requested, tried, flags);
  }
  // The attempts may have loaded more of the driver (its rendering module).
  GLimp_KeepDriverLoaded();
  ListModes();
  // Without a window the size stays 0, which is what says that none is open.
  if (!surface) {
    ri.printMessage(RPRINT_ALL, "Couldn't get a visual\n");
    glConfig.videoWidth = glConfig.videoHeight = 0;
    return OPENMODE_INVALID;
  }
  // Comes after the window exists, because the entry points belong to its GL context, and before
  // any use of gl, such as the GetString below. A non-null result names a function that was not
  // found.
  const char* missing = GL_LoadCoreFunctions(sdlvideo.glGetProcAddress);
  if (missing) {
    ri.printMessage(RPRINT_ALL, "...the GL library has no %s\n", missing);
    glConfig.videoWidth = glConfig.videoHeight = 0;
    return OPENMODE_INVALID;
  }
  videoSurface = surface;
  ri.printMessage(RPRINT_ALL, "GL_RENDERER: %s\n", reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)));
  return OPENMODE_OK;
}

// Brings up SDL's video part if it is not running, then opens the mode. The second call GLimp_Init
// may make finds video already started and goes straight to the mode.
bool StartVideo(bool fullscreen, int mode) {
  if (!sdlvideo.wasInit(SDL_INIT_VIDEO)) {
    ri.printMessage(RPRINT_ALL, "SDL_Init( SDL_INIT_VIDEO )... ");
    if (sdlvideo.initSubSystem(SDL_INIT_VIDEO) == -1) {
      ri.printMessage(RPRINT_ALL, "FAILED (%s)\n", sdlvideo.getError());
      return false;
    }
    ri.printMessage(RPRINT_ALL, "OK\n");
  }
  if (fullscreen && Cvar_ReadInteger("in_nograb")) {
    ri.printMessage(RPRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
    ri.cvarSetForced("r_fullscreen", "0");
    // Clears the mark left by the forced write, so that GLimp_FinishFrame does not take it for a
    // change made by the player.
    r_fullscreen->changed = 0;
    fullscreen = false;
  }
  switch (OpenMode(mode, fullscreen)) {
    case OPENMODE_INVALID:
      ri.printMessage(RPRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
      return false;
    case OPENMODE_NO_FULLSCREEN:
      ri.printMessage(RPRINT_ALL, "...WARNING: fullscreen unavailable in this mode\n");
      return false;
    default:
      return true;
  }
}

// Copies a GL string into a gfxconfig_t field, cut to fit.
void CopyGLString(char* out, int size, GLenum name) {
  const char* text = reinterpret_cast<const char*>(gl.GetString(name));
  Y_strncpyz(out, text ? text : "", size);
}

}  // namespace

// The hooks are stored, not called: GLimp_Init runs start once the window is ready and GLimp_Stop
// runs stop before it goes. Null is allowed for either.
void R_SetInputHooks(void (*start)(), void (*stop)()) {
  inputStart = start;
  inputStop = stop;
}

void GLimp_Init() {
  r_allowSoftwareGL = ri.cvarGet("r_allowSoftwareGL", "0", CVF_LATCHED);
  if (!StartVideo(r_fullscreen->valueInt != 0, r_mode->valueInt)) {
    // When the failed mode is already the fall-back, a second try would repeat the same steps, so
    // the error is raised at once.
    if (r_mode->valueInt == FALLBACK_VIDEO_MODE) {
      R_Error(ERRC_FATAL, "GLimp_Init() - could not load OpenGL subsystem\n");
    }
    ri.printMessage(RPRINT_ALL, "Setting r_mode %d failed, falling back on r_mode %d\n", r_mode->valueInt,
                    FALLBACK_VIDEO_MODE);
    // Reads r_fullscreen again, since the first try may have forced it to 0.
    if (!StartVideo(r_fullscreen->valueInt != 0, FALLBACK_VIDEO_MODE)) {
      R_Error(ERRC_FATAL, "GLimp_Init() - could not load OpenGL subsystem\n");
    }
  }
  glConfig.driverKind = 0;
  glConfig.hardwareKind = 0;
  // Setting a neutral gamma doubles as the test: a negative result means no control, and
  // GLimp_LoadGammaRamp then does nothing.
  glConfig.hasGammaRamp = sdlvideo.setGamma(1.0f, 1.0f, 1.0f) >= 0 ? 1 : 0;

  CopyGLString(glConfig.vendorText, sizeof(glConfig.vendorText), GL_VENDOR);
  CopyGLString(glConfig.rendererText, sizeof(glConfig.rendererText), GL_RENDERER);
  const size_t rendererLength = strlen(glConfig.rendererText);
  // Removes one trailing newline from the renderer name; the length test guards the index when the
  // string is empty.
  if (rendererLength && glConfig.rendererText[rendererLength - 1] == '\n') {
    glConfig.rendererText[rendererLength - 1] = '\0';
  }
  CopyGLString(glConfig.versionText, sizeof(glConfig.versionText), GL_VERSION);
  CopyGLString(glConfig.extensionText, sizeof(glConfig.extensionText), GL_EXTENSIONS);

  GLimp_ProbeExtensions();
  r_availableModes = ri.cvarGet("r_availableModes", "", CVF_READ_ONLY);
  if (inputStart) {
    inputStart();
  }
}

// The order matters: input stops while the window still exists, then video ends, then the records
// of it are wiped. SDL frees the surface itself, so the pointer is just dropped. displayAspect is
// kept, as it describes the desktop.
void GLimp_Stop() {
  if (inputStop) {
    inputStop();
  }
  sdlvideo.quitSubSystem(SDL_INIT_VIDEO);
  videoSurface = nullptr;
  glConfig = gfxconfig_t{};
  glimpext = glimpext_t{};
  GL_ClearCache();
  GL_ClearFunctions();
}

// Shows the finished frame, then acts on a changed r_fullscreen. With GL_FRONT as the draw buffer
// the image is already visible and there is nothing to swap.
void GLimp_FinishFrame() {
  if (Y_CompareNoCase(r_drawBuffer->valueText, "GL_FRONT") != 0) {
    sdlvideo.swapBuffers();
  }
  if (!r_fullscreen->changed) {
    return;
  }
  if (videoSurface) {
    if (r_fullscreen->valueInt && Cvar_ReadInteger("in_nograb")) {
      ri.printMessage(RPRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
      ri.cvarSetForced("r_fullscreen", "0");
      r_fullscreen->changed = 0;
    }
    const bool surfaceFullscreen = (videoSurface->flags & SDL_FULLSCREEN) != 0;
    // Toggles only if the window differs from the cvar, so writing the same value again does
    // nothing. SDL returns 0 when it cannot switch in place, and the queued vid_restart then
    // reopens the window instead.
    if (surfaceFullscreen != (r_fullscreen->valueInt != 0) && !sdlvideo.toggleFullScreen(videoSurface)) {
      Cbuf_AddText("vid_restart\n");
    }
  } else {
    Cbuf_AddText("vid_restart\n");
  }
  // Cleared on every path that gets here, otherwise the next frame would toggle or queue a restart
  // again.
  r_fullscreen->changed = 0;
}

void GLimp_BuildGammaRamp(const uint8_t table[256], uint16_t ramp[256]) {
  for (int i = 0; i < 256; i++) {
    // Multiplying by 257 repeats the byte in both halves and covers the full range: 0 gives 0, 128
    // gives 32896 and 255 gives 65535.
    ramp[i] = static_cast<uint16_t>(table[i] * 257);
  }
  for (int i = 1; i < 256; i++) {
    // Carries the highest value so far forward: table entries 10, 8, 12 become 2570, 2570, 3084.
    if (ramp[i] < ramp[i - 1]) {
      ramp[i] = ramp[i - 1];
    }
  }
}

void GLimp_LoadGammaRamp(const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]) {
  if (!glConfig.hasGammaRamp || r_ignorehwgamma->valueInt) {
    return;
  }
  // The clamp some desktop systems needed for ramps that brighten the dark half does not
  // apply to X11 displays, so the ramps go out as built.
  uint16_t ramps[3][256];
  GLimp_BuildGammaRamp(red, ramps[0]);
  GLimp_BuildGammaRamp(green, ramps[1]);
  GLimp_BuildGammaRamp(blue, ramps[2]);
  sdlvideo.setGammaRamp(ramps[0], ramps[1], ramps[2]);
}

void GLimp_LogNote(const char*) {}

bool GLimp_TrySecondThread() {
  // There is no second render thread here, so the answer is false each time and the caller has to
  // render on its own thread.
  ri.printMessage(RPRINT_WARNING, "ERROR: SMP support was disabled at compile time\n");
  return false;
}

void GLimp_StopSecondThread() {}

// Forgets the window without closing it, and clears the aspect so that the next OpenMode measures
// it again. The input hooks and the sdlvideo table stay as set.
void GLimp_ResetForTests() {
  videoSurface = nullptr;
  displayAspect = 0.0f;
  glimpext = glimpext_t{};
}
