// Skins: the shaders that a model's surfaces are drawn with, by surface name, read from
// ".skin" files or made from a single shader name.
#pragma once

#include <cstdint>

#include "shared/render_records.h"

struct shaderrec_t;

constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_SURFACES = 32;
constexpr int SKIN_TOKEN_CHARS = 1024;

struct skinpart_t {
  char name[64];  // lower case
  shaderrec_t* shader;
};

struct skinrec_t {
  char name[64];
  int32_t surfaceCount;
  skinpart_t* surfaces[MAX_SKIN_SURFACES];
};

struct rskins_t {
  int count;
  skinrec_t* table[MAX_SKINS];
};

extern rskins_t rskins;

void R_StartSkins();
// Forgets every skin (their records lie in the hunk).
void R_StopSkins();
rhandle_t RE_RegisterSkin(const char* name);
skinrec_t* R_SkinForHandle(rhandle_t handle);
// Adds the surfaces of a skin file's text to the skin (at most MAX_SKIN_SURFACES; later lines
// are read and ignored).
void R_ParseSkinText(skinrec_t* skin, const char* text);
// The next token of a skin file; the cursor becomes null at the end of the text.
const char* R_ParseSkinToken(const char** cursor);
void R_SkinListCommand();
