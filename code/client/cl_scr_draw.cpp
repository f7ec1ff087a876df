// The 2-D drawing kit: rectangles, pictures, glyphs of the character sheet and coloured
// text on the 640x480 virtual screen, all through the renderer's draw-colour and
// picture-rectangle operations.
#include <cctype>

#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/lib/mathlib.h"

namespace {

// A colour code is '^' and a letter or digit: two characters, never drawn.
bool IsColourCode(const char* p) { return p[0] == '^' && p[1] && isalnum(static_cast<unsigned char>(p[1])); }

// The operation is null while no renderer is loaded; drawing then does nothing instead of
// crashing.
void SetColour(const float* rgba) {
  if (cls.renderer.setDrawColor) {
    cls.renderer.setDrawColor(rgba);
  }
}

// The colour a colour code's character selects, with the text's own alpha.
void SetCodeColour(char code, float alpha) {
  // The character's own code picks the entry, so '1' (49), '9' (57) and 'a' (97) all select 1.
  const vec4f_t& rgb = textColorTable[static_cast<unsigned char>(code) % 8];
  const float rgba[4] = {rgb[0], rgb[1], rgb[2], alpha};
  SetColour(rgba);
}

// The cell of a character in the 16 x 16 sheet.
void DrawCell(float x, float y, float width, float height, int character) {
  if (!cls.renderer.drawPicRect) {
    return;
  }
  // Keeps the cell inside the sheet for any int, including a negative char.
  character &= 255;
  // A cell is 1/16 of the sheet: 'A' (65) is column 1, row 4, so s is 0.0625 and t 0.25.
  const float s = static_cast<float>(character & 15) * 0.0625f;
  const float t = static_cast<float>(character >> 4) * 0.0625f;
  cls.renderer.drawPicRect(x, y, width, height, s, t, s + 0.0625f, t + 0.0625f, cls.charSetShader);
}

}  // namespace

// Each axis has its own factor, so shapes stretch with the window: at 1920x1080 they are 3 and
// 2.25, taking the point 100, 100 to 300, 225. Null pointers are skipped, so a caller may scale
// just some of the values.
void SCR_ScaleVirtualRect(float* x, float* y, float* width, float* height) {
  const float xScale = static_cast<float>(cls.gfxConfig.videoWidth) / SCREEN_VIRTUAL_WIDTH;
  const float yScale = static_cast<float>(cls.gfxConfig.videoHeight) / SCREEN_VIRTUAL_HEIGHT;
  if (x) {
    *x *= xScale;
  }
  if (y) {
    *y *= yScale;
  }
  if (width) {
    *width *= xScale;
  }
  if (height) {
    *height *= yScale;
  }
}

void SCR_FillVirtualRect(float x, float y, float width, float height, const float* colour) {
  SetColour(colour);
  SCR_ScaleVirtualRect(&x, &y, &width, &height);
  if (cls.renderer.drawPicRect) {
    cls.renderer.drawPicRect(x, y, width, height, 0, 0, 0, 0, cls.whiteShader);
  }
  SetColour(nullptr);
}

// Sets no colour of its own; the picture is drawn under whatever draw colour is current.
void SCR_DrawVirtualPicture(float x, float y, float width, float height, int picture) {
  SCR_ScaleVirtualRect(&x, &y, &width, &height);
  if (cls.renderer.drawPicRect) {
    cls.renderer.drawPicRect(x, y, width, height, 0, 0, 1, 1, picture);
  }
}

// Asks the renderer for the picture by name on each call; code that already holds a handle can use
// SCR_DrawVirtualPicture directly.
void SCR_DrawVirtualPictureByName(float x, float y, float width, float height, const char* name) {
  if (!cls.renderer.registerShaderMipmapped) {
    return;
  }
  SCR_DrawVirtualPicture(x, y, width, height, cls.renderer.registerShaderMipmapped(name));
}

void SCR_DrawLargeGlyph(int x, int y, float size, int character) {
  // Tested in virtual units, before scaling. A glyph wholly above the top edge is dropped, though
  // one at exactly -size still passes.
  if ((character & 255) == ' ' || static_cast<float>(y) < -size) {
    return;
  }
  float ax = static_cast<float>(x);
  float ay = static_cast<float>(y);
  float aw = size;
  float ah = size;
  SCR_ScaleVirtualRect(&ax, &ay, &aw, &ah);
  DrawCell(ax, ay, aw, ah, character);
}

// Unlike the large glyph, this takes window pixels and isn't scaled: 8 by 16 at any resolution.
void SCR_DrawTinyGlyph(int x, int y, int character) {
  if ((character & 255) == ' ' || y < -16) {
    return;
  }
  DrawCell(static_cast<float>(x), static_cast<float>(y), 8, 16, character);
}

void SCR_DrawLargeText(int x, int y, float size, const char* text, const float* colour, bool forceColour,
                       bool noColourEscapes) {
  // The shadow first, two units down and right, in black with the colour's alpha.
  const float shadow[4] = {0, 0, 0, colour[3]};
  // The whole shadow is laid down before the text, because a glyph's shadow reaches into its
  // neighbour's cell and would darken it if drawn in turn. Colour codes are skipped here but not
  // applied, so the shadow stays black.
  SetColour(shadow);
  int cx = x;
  for (const char* p = text; *p;) {
    if (!noColourEscapes && IsColourCode(p)) {
      p += 2;
      continue;
    }
    SCR_DrawLargeGlyph(cx + 2, y + 2, size, static_cast<unsigned char>(*p));
    // The position returns to an int after each glyph, so a fraction is lost every time: size 8.5
    // starting at 0 gives 0, 8, 16.
    cx = static_cast<int>(static_cast<float>(cx) + size);
    p++;
  }
  SetColour(colour);
  cx = x;
  for (const char* p = text; *p;) {
    if (!noColourEscapes && IsColourCode(p)) {
      // A forced colour still consumes the code, so the text takes the same room either way.
      if (!forceColour) {
        SetCodeColour(p[1], colour[3]);
      }
      p += 2;
      continue;
    }
    SCR_DrawLargeGlyph(cx, y, size, static_cast<unsigned char>(*p));
    cx = static_cast<int>(static_cast<float>(cx) + size);
    p++;
  }
  SetColour(nullptr);
}

// White is just the starting colour; codes in the text still change it.
void SCR_DrawLargeTextWhite(int x, int y, const char* text, float alpha, bool noColourEscapes) {
  const float colour[4] = {1, 1, 1, alpha};
  SCR_DrawLargeText(x, y, 16, text, colour, false, noColourEscapes);
}

void SCR_DrawLargeTextForced(int x, int y, const char* text, const float* colour, bool noColourEscapes) {
  SCR_DrawLargeText(x, y, 16, text, colour, true, noColourEscapes);
}

// x and y are window pixels, as SCR_DrawTinyGlyph takes them. colour must point to four floats,
// since a colour code reads its alpha.
void SCR_DrawTinyText(int x, int y, const char* text, const float* colour, bool forceColour, bool noColourEscapes) {
  SetColour(colour);
  for (const char* p = text; *p;) {
    if (!noColourEscapes && IsColourCode(p)) {
      if (!forceColour) {
        SetCodeColour(p[1], colour[3]);
      }
      p += 2;
      continue;
    }
    SCR_DrawTinyGlyph(x, y, static_cast<unsigned char>(*p));
    x += 8;
    p++;
  }
  SetColour(nullptr);
}

// Counts what the text functions advance over when colour escapes are on: "^1Hi" gives 2. A '^' at
// the end, or before anything but a letter or digit, counts as a character.
int SCR_PrintableLength(const char* text) {
  int count = 0;
  for (const char* p = text; *p;) {
    if (IsColourCode(p)) {
      p += 2;
      continue;
    }
    count++;
    p++;
  }
  return count;
}

// In virtual units, and right only for the fixed size 16 of the White and Forced variants: "^1Hi"
// is 32 wide.
int SCR_LargeTextWidth(const char* text) { return 16 * SCR_PrintableLength(text); }
