// The shader lookup the world loader needs, for as long as the shader registry has none of
// its own: a record per name (the lightmap index is kept with it), found again by name
// without regard to case. The registry's own lookup, once it has one, takes the place of this
// one at link time (this definition is weak).
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"

__attribute__((weak)) shaderrec_t* R_FindOrCreateShader(const char* name, int lightmapRef, int) {
  for (int i = 1; i < rsh.count; i++) {
    shaderrec_t* shader = rsh.byHandle[i];
    if (shader->lightmapRef == lightmapRef && !Y_CompareNoCase(shader->name, name)) {
      return shader;
    }
  }
  if (rsh.count == MAX_SHADERS) {
    return rsh.defaultShader;
  }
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
