// Reading font files into glyph tables. The file is outside input: it is taken only at its
// exact size, decoded field by field, and every text in it is cut inside its field.
#include "renderer/r_font.h"

#include <cstdio>
#include <cstring>

#include "common/lib/endian.h"
#include "common/lib/text.h"
#include "renderer/r_local.h"

namespace {

constexpr int GLYPH_BYTES = 80;
constexpr int DEFAULT_POINT_SIZE = 12;

fontdesc_t fonts[MAX_FONT_SLOTS];
int fontCount;

void Decode(const uint8_t* file, fontdesc_t* font) {
  for (int g = 0; g < FONT_GLYPHS; g++) {
    const uint8_t* record = file + g * GLYPH_BYTES;
    glyphdesc_t& glyph = font->glyphs[g];
    for (int m = 0; m < 7; m++) {
      glyph.metrics[m] = LE_ReadInt32(record + 4 * m);
    }
    for (int t = 0; t < 4; t++) {
      glyph.texCoords[t] = LE_ReadFloat(record + 28 + 4 * t);
    }
    glyph.glyphShader = LE_ReadInt32(record + 44);
    memcpy(glyph.glyphShaderName, record + 48, FONT_GLYPH_SHADER_CHARS);
    // The name is registered as text: it ends inside its field whatever the file holds.
    glyph.glyphShaderName[FONT_GLYPH_SHADER_CHARS - 1] = '\0';
  }
  font->scaleFactor = LE_ReadFloat(file + FONT_GLYPHS * GLYPH_BYTES);
  memcpy(font->name, file + FONT_GLYPHS * GLYPH_BYTES + 4, FONT_NAME_CHARS);
}

}  // namespace

void R_ResetFonts() { fontCount = 0; }

void RE_RegisterFont(const char* name, int pointSize, fontdesc_t* font) {
  if (!name) {
    ri.printMessage(RPRINT_ALL, "RE_RegisterFont: called with empty name\n");
    return;
  }
  if (!font) {
    return;
  }
  if (pointSize <= 0) {
    pointSize = DEFAULT_POINT_SIZE;
  }
  R_FlushCommandList();
  char fileName[FONT_NAME_CHARS];
  snprintf(fileName, sizeof(fileName), "fonts/fontImage_%i.dat", pointSize);
  // A kept table is handed out even when no slot is left for a new one.
  for (int i = 0; i < fontCount; i++) {
    if (!Y_CompareNoCase(fileName, fonts[i].name)) {
      memcpy(font, &fonts[i], sizeof(fontdesc_t));
      return;
    }
  }
  if (fontCount >= MAX_FONT_SLOTS) {
    ri.printMessage(RPRINT_ALL, "RE_RegisterFont: Too many fonts registered already.\n");
    return;
  }
  if (ri.readFile(fileName, nullptr) != FONT_FILE_BYTES) {
    ri.printMessage(RPRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
    return;
  }
  void* buffer = nullptr;
  // The length is asked again with the read: the file may have changed in between.
  if (ri.readFile(fileName, &buffer) != FONT_FILE_BYTES || !buffer) {
    if (buffer) {
      ri.freeFile(buffer);
    }
    ri.printMessage(RPRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
    return;
  }
  Decode(static_cast<const uint8_t*>(buffer), font);
  snprintf(font->name, sizeof(font->name), "%s", fileName);
  // The last glyph keeps the word its file gives.
  for (int g = 0; g < FONT_GLYPHS - 1; g++) {
    font->glyphs[g].glyphShader = RE_RegisterShaderUnmipped(font->glyphs[g].glyphShaderName);
  }
  ri.freeFile(buffer);
  memcpy(&fonts[fontCount++], font, sizeof(fontdesc_t));
}
