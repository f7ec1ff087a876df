// Pre-rendered fonts: a point size's glyph table read from "fonts/fontImage_<size>.dat",
// each glyph's image registered as a shader, and up to six tables kept for later requests.
#pragma once

#include "renderer/renderer_api.h"

constexpr int MAX_FONT_SLOTS = 6;
constexpr int FONT_FILE_BYTES = 20548;

// What the fonts use of the rest of the renderer, given at renderer start: the engine's
// imports, the shader registry's registration without mipmaps, and the command-list flush
// (null when there is no command list to flush).
struct fontservices_t {
  const renderimports_t* imports;
  rhandle_t (*registerShaderUnmipped)(const char* name);
  void (*flushCommandList)();
};
void R_SetFontServices(const fontservices_t& services);

// Fills `font` with the table of the point size (0 or less meaning 12); on failure prints
// why and leaves `font` as it was.
void RE_RegisterFont(const char* name, int pointSize, fontdesc_t* font);
// Forgets every kept table.
void R_ResetFonts();
