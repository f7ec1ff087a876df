// The shader registry as it stands before shader scripts: every name gets a record of its
// own, found again by name without regard to case, with no stages, so that it draws nothing.
// Handle 0 is the default shader.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"

rshaders_t rsh;

namespace {

shaderrec_t* NewShader(const char* name, int lightmapRef) {
  shaderrec_t* shader = static_cast<shaderrec_t*>(ri.hunkAlloc(sizeof(shaderrec_t), 1));
  Y_strncpyz(shader->name, name, sizeof(shader->name));
  shader->lightmapRef = lightmapRef;
  shader->index = rsh.count;
  shader->sortSlot = rsh.count;
  shader->sort = SS_OPAQUE;
  rsh.byHandle[rsh.count] = shader;
  rsh.bySort[rsh.count] = shader;
  rsh.count++;
  return shader;
}

shaderrec_t* FindOrCreate(const char* name, int lightmapRef) {
  for (int i = 1; i < rsh.count; i++) {
    if (!Y_CompareNoCase(rsh.byHandle[i]->name, name)) {
      return rsh.byHandle[i];
    }
  }
  if (rsh.count == MAX_SHADERS) {
    return rsh.defaultShader;
  }
  return NewShader(name, lightmapRef);
}

rhandle_t Register(const char* name) {
  if (!name || !name[0] || strlen(name) >= sizeof(shaderrec_t::name)) {
    return 0;
  }
  return FindOrCreate(name, LMKIND_2D)->index;
}

}  // namespace

shaderrec_t* R_FindOrCreateShader(const char* name, int lightmapRef, int) {
  if (!name || !name[0] || strlen(name) >= sizeof(shaderrec_t::name)) {
    return rsh.defaultShader;
  }
  return FindOrCreate(name, lightmapRef);
}

void R_StartShaders() {
  rsh = rshaders_t{};
  rsh.defaultShader = NewShader("<default>", LMKIND_NONE);
}

shaderrec_t* R_GetShaderByHandle(rhandle_t handle) {
  if (handle < 0 || handle >= rsh.count) {
    ri.printMessage(RPRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
    return rsh.defaultShader;
  }
  return rsh.byHandle[handle];
}

rhandle_t RE_RegisterShaderMipmapped(const char* name) { return tr.registered ? Register(name) : 0; }
rhandle_t RE_RegisterShaderUnmipped(const char* name) { return tr.registered ? Register(name) : 0; }

void R_RemapShader(const char*, const char*, const char*) {}

void R_ShaderListCommand() {
  for (int i = 0; i < rsh.count; i++) {
    ri.printMessage(RPRINT_ALL, "%i: %s\n", i, rsh.byHandle[i]->name);
  }
  ri.printMessage(RPRINT_ALL, "%i total shaders\n", rsh.count);
}
