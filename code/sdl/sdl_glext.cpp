// The extension probe: which of the five OpenGL extensions the renderer can use are listed
// by the driver and wanted by their cvars, with the entry points of those in use.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"
#include "sdl/sdl_glvideo.h"

// Decides which optional GL features the renderer may use and stores the answer in glConfig,
// glimpext and the entry points in gl. Each of the five blocks first puts its result back to off,
// then looks for the name in the driver's list, then asks the matching cvar, and prints one of the
// outcomes. The core GL functions must be loaded and a context open, since the strings and limits
// are read through gl; GLimp_Init therefore calls it after the mode has been set.
void GLimp_ProbeExtensions();

namespace {

template <class Function>
void Fetch(Function*& slot, const char* name) {
  // The cast takes its type from the slot, so the slot's declaration must match the entry point's
  // real signature. A null result is stored too, and callers test for it.
  slot = reinterpret_cast<Function*>(GL_LookupExtension(sdlvideo.glGetProcAddress, name));
}

// Fetches the three entry points, then keeps them only if the driver has at least two texture
// units. The caller has cleared the pointers beforehand.
void ProbeMultitexture() {
  Fetch(gl.MultiTexCoord2fARB, "glMultiTexCoord2fARB");
  Fetch(gl.ActiveTextureARB, "glActiveTextureARB");
  Fetch(gl.ClientActiveTextureARB, "glClientActiveTextureARB");
  if (gl.ActiveTextureARB) {
    GLint units = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    glConfig.texUnitCount = units;
  }
  // With one unit all three pointers go back to null, so code that tests any of them sees
  // multitexture as off. A null ActiveTextureARB skips the query above and leaves the count as it
  // was, 0 after GLimp_Stop.
  if (glConfig.texUnitCount < 2) {
    gl.MultiTexCoord2fARB = nullptr;
    gl.ActiveTextureARB = nullptr;
    gl.ClientActiveTextureARB = nullptr;
    ri.printMessage(RPRINT_ALL, "...not using GL_ARB_multitexture, < 2 texture units\n");
  } else {
    ri.printMessage(RPRINT_ALL, "...using GL_ARB_multitexture\n");
  }
}

}  // namespace

void GLimp_ProbeExtensions() {
  if (!r_allowExtensions->valueInt) {
    ri.printMessage(RPRINT_ALL, "* IGNORING OPENGL EXTENSIONS *\n");
    // Leaves before the resets below, so the fields keep what they held; after GLimp_Stop that is
    // zero in glConfig and glimpext.
    return;
  }
  ri.printMessage(RPRINT_ALL, "Initializing OpenGL extensions\n");
  // The driver's own string, which may be longer than the copy in gfxconfig_t.
  const char* listed = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
  // GL returns null on failure; an empty list sends the searches below to their "not found"
  // branches.
  if (!listed) {
    listed = "";
  }

  glConfig.compressionKind = 0;
  if (Y_FindNoCase(listed, "GL_S3_s3tc")) {
    if (r_ext_compressed_textures->valueFloat) {
      glConfig.compressionKind = 1;
      ri.printMessage(RPRINT_ALL, "...using GL_S3_s3tc\n");
    } else {
      ri.printMessage(RPRINT_ALL, "...ignoring GL_S3_s3tc\n");
    }
  } else {
    ri.printMessage(RPRINT_ALL, "...GL_S3_s3tc not found\n");
  }

  glConfig.hasTexEnvAdd = 0;
  if (Y_FindNoCase(listed, "EXT_texture_env_add")) {
    if (r_ext_texture_env_add->valueInt) {
      glConfig.hasTexEnvAdd = 1;
      ri.printMessage(RPRINT_ALL, "...using GL_EXT_texture_env_add\n");
    } else {
      ri.printMessage(RPRINT_ALL, "...ignoring GL_EXT_texture_env_add\n");
    }
  } else {
    ri.printMessage(RPRINT_ALL, "...GL_EXT_texture_env_add not found\n");
  }

  gl.MultiTexCoord2fARB = nullptr;
  gl.ActiveTextureARB = nullptr;
  gl.ClientActiveTextureARB = nullptr;
  if (Y_FindNoCase(listed, "GL_ARB_multitexture")) {
    if (r_ext_multitexture->valueFloat) {
      ProbeMultitexture();
    } else {
      ri.printMessage(RPRINT_ALL, "...ignoring GL_ARB_multitexture\n");
    }
  } else {
    ri.printMessage(RPRINT_ALL, "...GL_ARB_multitexture not found\n");
  }

  gl.LockArraysEXT = nullptr;
  gl.UnlockArraysEXT = nullptr;
  if (Y_FindNoCase(listed, "GL_EXT_compiled_vertex_array")) {
    if (r_ext_compiled_vertex_array->valueFloat) {
      ri.printMessage(RPRINT_ALL, "...using GL_EXT_compiled_vertex_array\n");
      Fetch(gl.LockArraysEXT, "glLockArraysEXT");
      Fetch(gl.UnlockArraysEXT, "glUnlockArraysEXT");
      // The two calls work as a pair: arrays locked without a way to unlock them would be
      // unusable, so one missing pointer is fatal even though the driver lists the extension.
      if (!gl.LockArraysEXT || !gl.UnlockArraysEXT) {
        R_Error(ERRC_FATAL, "bad getprocaddress");
      }
    } else {
      ri.printMessage(RPRINT_ALL, "...ignoring GL_EXT_compiled_vertex_array\n");
    }
  } else {
    ri.printMessage(RPRINT_ALL, "...GL_EXT_compiled_vertex_array not found\n");
  }

  glimpext.anisotropic = 0;
  if (strstr(listed, "GL_EXT_texture_filter_anisotropic")) {
    if (r_ext_texture_filter_anisotropic->valueInt) {
      // Starts at zero so that a query which fails and writes nothing ends in the "not properly
      // supported" branch. A driver answering 16.0 turns filtering on and prints 16.
      GLfloat maximum = 0.0f;
      gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
      if (maximum > 0.0f) {
        glimpext.anisotropic = 1;
        glimpext.maxAnisotropy = maximum;
        ri.printMessage(RPRINT_ALL, "...using GL_EXT_texture_filter_anisotropic (max: %i)\n",
                        static_cast<int>(maximum));
      } else {
        glimpext.maxAnisotropy = 0.0f;
        ri.printMessage(RPRINT_ALL, "...GL_EXT_texture_filter_anisotropic not properly supported!\n");
      }
    } else {
      ri.printMessage(RPRINT_ALL, "...ignoring GL_EXT_texture_filter_anisotropic\n");
    }
  } else {
    ri.printMessage(RPRINT_ALL, "...GL_EXT_texture_filter_anisotropic not found\n");
  }
}
