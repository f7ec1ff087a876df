// The skin registry: skins by name (without regard to case), each a list of surface names
// with their shaders; entry 0 is the default skin.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "renderer/r_skin.h"

// Registration turns a name into an index into one table, and 0 means both failure and the default
// skin. A record enters the table before its surfaces are known, so a failed load stays there with
// no surfaces and later requests for that name get 0 at once. R_StartSkins has to run before any
// registration, as a count of 0 marks the registry as stopped. Skin text passes through a
// tokenizer that hands out one shared static buffer.
rskins_t rskins;

namespace {

constexpr int SKIN_NAME_CHARS = 64;

void AddSurface(skinrec_t* skin, const char* surfaceName, shaderrec_t* shader) {
  if (skin->surfaceCount == MAX_SKIN_SURFACES) {
    return;
  }
  skinpart_t* part = static_cast<skinpart_t*>(ri.hunkAlloc(sizeof(skinpart_t), 1));
  Y_strncpyz(part->name, surfaceName, sizeof(part->name));
  part->shader = shader;
  skin->surfaces[skin->surfaceCount++] = part;
}

bool EndsInSkin(const char* name) {
  const size_t length = strlen(name);
  return length >= 5 && !strcmp(name + length - 5, ".skin");
}

}  // namespace

const char* R_ParseSkinToken(const char** cursor) {
  static char token[SKIN_TOKEN_CHARS];
  token[0] = '\0';
  const char* p = *cursor;
  if (!p) {
    return token;
  }
  // Blanks and comments.
  for (;;) {
    while (*p && static_cast<unsigned char>(*p) <= ' ') p++;
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') p++;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) p++;
      if (*p) p += 2;
    } else {
      break;
    }
  }
  // A token that ends exactly at the terminator leaves the cursor non-null; the following call
  // comes here and makes it null.
  if (!*p) {
    *cursor = nullptr;
    return token;
  }
  int length = 0;
  if (*p == '"') {
    p++;
    while (*p && *p != '"') {
      // An overlong quoted token is cut to 1023 characters, while an overlong bare one comes back
      // empty.
      if (length < SKIN_TOKEN_CHARS - 1) token[length++] = *p;
      p++;
    }
    if (*p == '"') p++;
    token[length] = '\0';
  } else {
    while (*p && static_cast<unsigned char>(*p) > ' ' && *p != ',') {
      if (length < SKIN_TOKEN_CHARS) token[length] = *p;
      length++;
      p++;
    }
    // With 1023 characters the terminator lands in the last slot; from 1024 on it goes to slot 0,
    // and the empty token makes R_ParseSkinText stop.
    token[length < SKIN_TOKEN_CHARS ? length : 0] = '\0';
  }
  *cursor = p;
  return token;
}

void R_ParseSkinText(skinrec_t* skin, const char* text) {
  const char* cursor = text;
  while (cursor) {
    const char* token = R_ParseSkinToken(&cursor);
    if (!token[0]) {
      break;
    }
    // The name is copied because the next R_ParseSkinToken call overwrites the token's buffer.
    char surfaceName[SKIN_NAME_CHARS];
    Y_strncpyz(surfaceName, token, sizeof(surfaceName));
    Y_ToLower(surfaceName);
    // The comma has to follow the name directly: after a blank it would start the next token,
    // which would be empty and end the parse.
    if (cursor && *cursor == ',') {
      cursor++;
    }
    // No shader is read for a tag, so the token after its comma is taken as the next surface name.
    if (strstr(token, "tag_")) {
      continue;
    }
    token = R_ParseSkinToken(&cursor);
    if (!token[0]) {
      break;
    }
    // AddSurface has the same limit, but testing here also spares looking up shaders for surplus
    // surfaces.
    if (skin->surfaceCount < MAX_SKIN_SURFACES) {
      AddSurface(skin, surfaceName, R_FindOrCreateShader(token, LMKIND_NONE, 1));
    }
  }
}

void R_StopSkins() { rskins = rskins_t{}; }

// rsh.defaultShader must be set by now, since its pointer is copied into the default skin.
void R_StartSkins() {
  rskins.count = 1;
  skinrec_t* skin = static_cast<skinrec_t*>(ri.hunkAlloc(sizeof(skinrec_t), 1));
  Y_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
  rskins.table[0] = skin;
  AddSurface(skin, "", rsh.defaultShader);
}

rhandle_t RE_RegisterSkin(const char* name) {
  if (rskins.count == 0) {
    return 0;  // the renderer is not started
  }
  if (!name || !name[0]) {
    ri.printMessage(RPRINT_ALL, "Empty name passed to RE_RegisterSkin\n");
    return 0;
  }
  if (strlen(name) >= SKIN_NAME_CHARS) {
    ri.printMessage(RPRINT_ALL, "Skin name exceeds MAX_YPATH\n");
    return 0;
  }
  // The search starts at 1, so the default skin is never matched by name.
  for (int i = 1; i < rskins.count; i++) {
    if (!Y_CompareNoCase(rskins.table[i]->name, name)) {
      return rskins.table[i]->surfaceCount ? i : 0;
    }
  }
  if (rskins.count == MAX_SKINS) {
    ri.printMessage(RPRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
    return 0;
  }
  const rhandle_t handle = rskins.count;
  skinrec_t* skin = static_cast<skinrec_t*>(ri.hunkAlloc(sizeof(skinrec_t), 1));
  Y_strncpyz(skin->name, name, sizeof(skin->name));
  rskins.table[rskins.count++] = skin;
  R_FlushCommandList();

  if (!EndsInSkin(name)) {
    AddSurface(skin, "", R_FindOrCreateShader(name, LMKIND_NONE, 1));
    return handle;
  }
  void* text = nullptr;
  // The record stays registered after a failed read, so the file is not tried again until the
  // registry is restarted.
  if (ri.readFile(name, &text) < 0 || !text) {
    return 0;
  }
  R_ParseSkinText(skin, static_cast<const char*>(text));
  ri.freeFile(text);
  return skin->surfaceCount ? handle : 0;
}

skinrec_t* R_SkinForHandle(rhandle_t handle) {
  // Handle 0 and handles out of range fall back to the default skin; while the registry is stopped
  // that entry is null.
  if (handle < 1 || handle >= rskins.count) {
    return rskins.table[0];
  }
  return rskins.table[handle];
}

void R_SkinListCommand() {
  ri.printMessage(RPRINT_ALL, "------------------\n");
  for (int i = 0; i < rskins.count; i++) {
    const skinrec_t* skin = rskins.table[i];
    ri.printMessage(RPRINT_ALL, "%3i:%s\n", i, skin->name);
    for (int j = 0; j < skin->surfaceCount; j++) {
      ri.printMessage(RPRINT_ALL, "       %s = %s\n", skin->surfaces[j]->name, skin->surfaces[j]->shader->name);
    }
  }
  ri.printMessage(RPRINT_ALL, "------------------\n");
}
