// SDL's own video functions behind the platform layer's table.
#include "sdl/sdl_glvideo.h"

#include <csignal>

namespace {

// SDL's event part takes SIGINT and SIGTERM when their handlers are the defaults and turns
// them into quit events, which nobody reads while the engine starts: the process's own
// handling of the two stays as it was.
int InitSubSystem(Uint32 flags) {
  struct sigaction interrupt, terminate;
  sigaction(SIGINT, nullptr, &interrupt);
  sigaction(SIGTERM, nullptr, &terminate);
  const int result = SDL_InitSubSystem(flags);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &terminate, nullptr);
  return result;
}

bool DisplaySize(int* width, int* height) {
  const SDL_VideoInfo* info = SDL_GetVideoInfo();
  if (!info || info->current_h <= 0) {
    return false;
  }
  *width = info->current_w;
  *height = info->current_h;
  return true;
}

void SetIcon(const Uint8* rgba) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceFrom(const_cast<Uint8*>(rgba), 32, 32, 32, 128, 0x000000ff, 0x0000ff00,
                                               0x00ff0000, 0xff000000);
  if (icon) {
    SDL_WM_SetIcon(icon, nullptr);
    SDL_FreeSurface(icon);
  }
}

}  // namespace

sdlvideo_t SDL_VideoFunctions() {
  sdlvideo_t v;
  v.wasInit = SDL_WasInit;
  v.initSubSystem = InitSubSystem;
  v.quitSubSystem = SDL_QuitSubSystem;
  v.getError = SDL_GetError;
  v.glLoadLibrary = SDL_GL_LoadLibrary;
  v.displaySize = DisplaySize;
  v.glSetAttribute = SDL_GL_SetAttribute;
  v.setCaption = SDL_WM_SetCaption;
  v.setIcon = SetIcon;
  v.showCursor = SDL_ShowCursor;
  v.setVideoMode = SDL_SetVideoMode;
  v.listModes = SDL_ListModes;
  v.setGamma = SDL_SetGamma;
  v.setGammaRamp = SDL_SetGammaRamp;
  v.toggleFullScreen = SDL_WM_ToggleFullScreen;
  v.swapBuffers = SDL_GL_SwapBuffers;
  v.glGetProcAddress = SDL_GL_GetProcAddress;
  return v;
}

sdlvideo_t sdlvideo = SDL_VideoFunctions();
