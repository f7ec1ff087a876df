// The SDL video calls the platform layer makes, in one table: SDL's own by default, and a
// fake in tests, so that every path of opening a window can run without a display.
#pragma once

#include <SDL.h>

struct sdlvideo_t {
  Uint32 (*wasInit)(Uint32 flags);
  int (*initSubSystem)(Uint32 flags);
  void (*quitSubSystem)(Uint32 flags);
  char* (*getError)();
  // Loads the GL library (SDL's default one) ahead of the first window.
  int (*glLoadLibrary)(const char* path);
  // The desktop's size; false when SDL does not know it.
  bool (*displaySize)(int* width, int* height);
  int (*glSetAttribute)(SDL_GLattr attribute, int value);
  void (*setCaption)(const char* title, const char* icon);
  // A 32x32 RGBA picture as the window's icon.
  void (*setIcon)(const Uint8* rgba);
  int (*showCursor)(int toggle);
  SDL_Surface* (*setVideoMode)(int width, int height, int bitsPerPixel, Uint32 flags);
  SDL_Rect** (*listModes)(SDL_PixelFormat* format, Uint32 flags);
  int (*setGamma)(float red, float green, float blue);
  int (*setGammaRamp)(const Uint16* red, const Uint16* green, const Uint16* blue);
  int (*toggleFullScreen)(SDL_Surface* surface);
  void (*swapBuffers)();
  void* (*glGetProcAddress)(const char* name);
};

// The table the platform layer calls; starts as SDL's own.
extern sdlvideo_t sdlvideo;
// SDL's own functions.
sdlvideo_t SDL_VideoFunctions();
