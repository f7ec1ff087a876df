// Pre-rendered fonts: a point size's glyph table read from "fonts/fontImage_<size>.dat",
// each glyph's image registered as a shader, and up to six tables kept for later requests
// (forgotten by R_ResetFonts at every renderer start and shutdown).
#pragma once

#include "shared/render_records.h"

constexpr int MAX_FONT_SLOTS = 6;
constexpr int FONT_FILE_BYTES = 20548;

// Fills `font` with the table of the point size (0 or less meaning 12); on failure prints
// why and leaves `font` as it was.
void RE_RegisterFont(const char* name, int pointSize, fontdesc_t* font);
