// The GL state cache: texture binds, texture units, texture environments, face culling and
// the blend, depth and alpha-test state word are sent to OpenGL only when they change.
#include "common/lib/text.h"
#include "renderer/r_local.h"

// Remembers in one shared record what each setter last sent to the driver, so a request that
// matches the record returns without a GL call. Texture names and environments are kept per
// texture unit, so GL_SelectTexture has to come before the GL_Bind or GL_TexEnv meant for that
// unit. The record is only right while these settings are changed through the setters; a direct GL
// call elsewhere makes it stale. GL_CheckErrors stands apart and reads the driver's error flag,
// not the record.
glcache_t glState;

// Resets the record alone and makes no GL call. The driver has to be in the matching state, or a
// later setter may skip a call that is needed.
void GL_ClearCache() { glState = glcache_t{}; }

void GL_Bind(imagerec_t* image) {
  if (!image) {
    ri.printMessage(RPRINT_WARNING, "GL_Bind: NULL image\n");
    image = rimg.defaultImage;
    if (!image) {
      return;
    }
  }
  uint32_t name = image->glTexName;
  // With r_nobind set, every request binds the dlight image's texture, while the frame stamp below
  // still goes to the image asked for.
  if (r_nobind->valueInt && rimg.dlightImage) {
    name = rimg.dlightImage->glTexName;
  }
  if (glState.currentTextures[glState.currentTMU] != name) {
    // Stamped only when the bind reaches GL: an image bound in frame 10 and still current in frame
    // 11 keeps 10.
    image->lastFrameBound = tr.frameCount;
    glState.currentTextures[glState.currentTMU] = name;
    gl.BindTexture(GL_TEXTURE_2D, name);
  }
}

void GL_SelectTexture(int unit) {
  if (glState.currentTMU == unit) {
    return;
  }
  GLenum texture;
  if (unit == 0) {
    texture = GL_TEXTURE0_ARB;
  } else if (unit == 1) {
    texture = GL_TEXTURE1_ARB;
  } else {
    // Relies on R_Error not returning, since texture has no value on this path.
    R_Error(ERRC_DROP, "GL_SelectTexture: unit = %i", unit);
  }
  // Without multitexture there is only unit 0, which needs no call.
  if (gl.ActiveTextureARB && gl.ClientActiveTextureARB) {
    // The server and client units move together, so texture coordinate arrays go to the same unit
    // as binds.
    gl.ActiveTextureARB(texture);
    gl.ClientActiveTextureARB(texture);
  }
  glState.currentTMU = unit;
}

void GL_TexEnv(int env) {
  if (env == glState.texEnv[glState.currentTMU]) {
    return;
  }
  switch (env) {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_ADD:
      break;
    // Rejected before the record is written, so a bad value is never remembered as current.
    default:
      R_Error(ERRC_DROP, "GL_TexEnv: invalid env '%d' passed\n", env);
  }
  glState.texEnv[glState.currentTMU] = env;
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(env));
}

// The record holds cullType but not the mirror flag, so after mirrorView changes, a repeat of the
// same cullType returns early unless faceCulling was reset.
void GL_SetCulling(int cullType) {
  if (glState.faceCulling == cullType) {
    return;
  }
  glState.faceCulling = cullType;
  if (cullType == CULL_TWOSIDED) {
    gl.Disable(GL_CULL_FACE);
    return;
  }
  gl.Enable(GL_CULL_FACE);
  // A mirror turns the winding of everything it shows around.
  const bool back = (cullType == CULL_BACK) != (backEnd.view.mirrorView != 0);
  // CULL_BACK gives GL_BACK in a normal view and GL_FRONT in a mirror; the other one-sided type
  // gives the reverse.
  gl.CullFace(back ? GL_BACK : GL_FRONT);
}

namespace {

GLenum SourceFactor(uint32_t bits) {
  switch (bits & GLSTATE_SRC_MASK) {
    case GLSTATE_SRC_ZERO: return GL_ZERO;
    case GLSTATE_SRC_ONE: return GL_ONE;
    case GLSTATE_SRC_DST_COLOR: return GL_DST_COLOR;
    case GLSTATE_SRC_ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case GLSTATE_SRC_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLSTATE_SRC_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLSTATE_SRC_DST_ALPHA: return GL_DST_ALPHA;
    case GLSTATE_SRC_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case GLSTATE_SRC_ALPHA_SATURATE: return GL_SRC_ALPHA_SATURATE;
    default: R_Error(ERRC_DROP, "GL_State: invalid src blend state bits\n");
  }
}

GLenum DestinationFactor(uint32_t bits) {
  switch (bits & GLSTATE_DST_MASK) {
    case GLSTATE_DST_ZERO: return GL_ZERO;
    case GLSTATE_DST_ONE: return GL_ONE;
    case GLSTATE_DST_SRC_COLOR: return GL_SRC_COLOR;
    case GLSTATE_DST_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GLSTATE_DST_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLSTATE_DST_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLSTATE_DST_DST_ALPHA: return GL_DST_ALPHA;
    case GLSTATE_DST_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    default: R_Error(ERRC_DROP, "GL_State: invalid dst blend state bits\n");
  }
}

}  // namespace

void GL_State(uint32_t stateBits) {
  // XOR leaves exactly the bits that differ: 0101 to 0110 gives 0011, so only those two settings
  // are looked at.
  const uint32_t changed = stateBits ^ glState.glStateBits;
  if (!changed) {
    return;
  }
  if (changed & GLSTATE_DEPTH_EQUAL) {
    gl.DepthFunc((stateBits & GLSTATE_DEPTH_EQUAL) ? GL_EQUAL : GL_LEQUAL);
  }
  if (changed & GLSTATE_BLEND_MASK) {
    // A bit in either factor field turns blending on, and then both fields must hold a listed
    // value.
    if (stateBits & GLSTATE_BLEND_MASK) {
      // Both factors are translated first, so an invalid word raises its error before any blend
      // call.
      const GLenum source = SourceFactor(stateBits);
      const GLenum destination = DestinationFactor(stateBits);
      gl.Enable(GL_BLEND);
      gl.BlendFunc(source, destination);
    } else {
      gl.Disable(GL_BLEND);
    }
  }
  if (changed & GLSTATE_DEPTH_WRITE) {
    gl.DepthMask((stateBits & GLSTATE_DEPTH_WRITE) ? GL_TRUE : GL_FALSE);
  }
  if (changed & GLSTATE_LINES) {
    gl.PolygonMode(GL_FRONT_AND_BACK, (stateBits & GLSTATE_LINES) ? GL_LINE : GL_FILL);
  }
  // This bit is inverted: set means the test is off. GL then writes no depth either, whatever
  // DepthMask says.
  if (changed & GLSTATE_NO_DEPTH_TEST) {
    if (stateBits & GLSTATE_NO_DEPTH_TEST) {
      gl.Disable(GL_DEPTH_TEST);
    } else {
      gl.Enable(GL_DEPTH_TEST);
    }
  }
  if (changed & GLSTATE_ALPHA_MASK) {
    // The alpha bits are one field holding a single choice, so the whole field is compared. An
    // alpha of exactly 0.5 fails LT_HALF and passes GE_HALF.
    switch (stateBits & GLSTATE_ALPHA_MASK) {
      case 0:
        gl.Disable(GL_ALPHA_TEST);
        break;
      case GLSTATE_ALPHA_GT_0:
        gl.Enable(GL_ALPHA_TEST);
        gl.AlphaFunc(GL_GREATER, 0.0f);
        break;
      case GLSTATE_ALPHA_LT_HALF:
        gl.Enable(GL_ALPHA_TEST);
        gl.AlphaFunc(GL_LESS, 0.5f);
        break;
      case GLSTATE_ALPHA_GE_HALF:
        gl.Enable(GL_ALPHA_TEST);
        gl.AlphaFunc(GL_GEQUAL, 0.5f);
        break;
      default:
        break;
    }
  }
  glState.glStateBits = stateBits;
}

void GL_CheckErrors() {
  // Read before the cvar is checked, because reading clears the flag even when errors are ignored.
  const GLenum error = gl.GetError();
  if (error == GL_NO_ERROR || r_ignoreGLErrors->valueInt) {
    return;
  }
  char text[64];
  switch (error) {
    case GL_INVALID_ENUM: Y_strncpyz(text, "GL_INVALID_ENUM", sizeof(text)); break;
    case GL_INVALID_VALUE: Y_strncpyz(text, "GL_INVALID_VALUE", sizeof(text)); break;
    case GL_INVALID_OPERATION: Y_strncpyz(text, "GL_INVALID_OPERATION", sizeof(text)); break;
    case GL_STACK_OVERFLOW: Y_strncpyz(text, "GL_STACK_OVERFLOW", sizeof(text)); break;
    case GL_STACK_UNDERFLOW: Y_strncpyz(text, "GL_STACK_UNDERFLOW", sizeof(text)); break;
    case GL_OUT_OF_MEMORY: Y_strncpyz(text, "GL_OUT_OF_MEMORY", sizeof(text)); break;
    default: Com_sprintf(text, sizeof(text), "%i", static_cast<int>(error)); break;
  }
  R_Error(ERRC_FATAL, "GL_CheckErrors: %s", text);
}
