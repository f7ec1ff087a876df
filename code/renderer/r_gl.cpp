// Filling the GL entry-point table from a name look-up.
#include "renderer/r_gl.h"

// Collects the driver's functions in a local table and installs it only when every core name was
// found, so a load ends with either a full core set or an empty table.
glapi_t gl;

const char* GL_LoadCoreFunctions(glprocfn_t lookup) {
  // Starts with null pointers, so extension functions fetched before a load are lost and must be
  // fetched after it.
  glapi_t table{};
// The return leaves GL_LoadCoreFunctions at the first missing name, and a table that worked before
// is wiped as well.
#define TAZU_GL_FETCH(result, name, params, args)                                  \
  table.name = reinterpret_cast<result(*) params>(lookup("gl" #name));             \
  if (!table.name) {                                                               \
    gl = glapi_t{};                                                                \
    return "gl" #name;                                                             \
  }
  TAZU_GL_CORE_FUNCTIONS(TAZU_GL_FETCH)
#undef TAZU_GL_FETCH
  gl = table;
  return nullptr;
}

// Accepts a null look-up, which GL_LoadCoreFunctions does not check for.
void* GL_LookupExtension(glprocfn_t lookup, const char* name) { return lookup ? lookup(name) : nullptr; }

void GL_ClearFunctions() { gl = glapi_t{}; }
