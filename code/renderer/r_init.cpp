// The renderer's entry point and lifecycle: the exchange of operation tables, the start-up
// in its fixed order, the default OpenGL state, the gfxinfo report, the end of registration
// and shutdown.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/print.h"
#include "renderer/r_font.h"
#include "renderer/r_local.h"
#include "renderer/r_marks.h"
#include "renderer/r_model.h"
#include "renderer/r_model_load.h"
#include "renderer/r_scene_lists.h"
#include "renderer/r_skin.h"
#include "sdl/sdl_glimp.h"
#include "sys/sys.h"

// Brings the renderer up and down and hands the engine its table of functions. R_GetInterface
// stores the engine's imports in ri, which nearly everything else here calls through, so it must
// come first. PrepareRegistration then runs R_Init, and FinishRegistration ends the loading phase.
// Shutdown takes things down and may keep the window, in which case glConfig carries over and the
// next R_Init goes on with the existing context. The flag tr.registered tells Shutdown whether
// there is a command list to flush and a second thread to stop.
renderimports_t ri;
gfxconfig_t glConfig;
rglobals_t tr;
rbackend_t backEnd;
bool (*r_isLowMemoryMachine)() = Sys_IsLowMemoryMachine;

namespace {

renderexports_t exports;

void StartGL() {
  // A width of 0 marks that no window has been set up. R_Init leaves glConfig alone, so after a
  // shutdown that kept the window this block can be skipped.
  if (glConfig.videoWidth == 0) {
    GLimp_Init();
    GLint size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // A failed query leaves 0, which UploadImage takes as no known limit.
    glConfig.maxTexSize = size > 0 ? size : 0;
  }
  R_TrySecondThread();
  R_GfxInfoCommand();
  GL_ResetDefaults();
}

const char* Enabled(bool on) { return on ? "enabled" : "disabled"; }

// The command list is flushed and the second thread stopped before the textures go, so that no
// pending drawing still uses them. The textures are deleted before GLimp_Stop, because deleting
// them needs the context. A later call finds registered at 0 and no images, and skips both steps.
void Shutdown(int destroyWindow) {
  ri.printMessage(RPRINT_ALL, "RE_Shutdown( %i )\n", destroyWindow);
  R_RemoveCommands();
  if (tr.registered) {
    R_FlushCommandList();
    R_StopSecondThread();
  }
  // The image, shader, skin and model tables and the world lie in the hunk, which the engine
  // clears once the renderer is down: nothing may reach them until the next start builds them
  // again. A start that failed part of the way leaves some of them too.
  if (tr.registered || rimg.count) {
    R_DeleteAllImages();
  }
  R_ResetFonts();
  R_StopShaders();
  R_StopSkins();
  R_StopModels();
  if (destroyWindow) {
    GLimp_Stop();
  }
  tr.registered = 0;
}

// The configuration is copied out after R_Init, when it has been filled in; config may be null.
// The flag is set last, after the start-up has gone through.
void PrepareRegistration(gfxconfig_t* config) {
  R_Init();
  if (config) {
    *config = glConfig;
  }
  R_FlushCommandList();
  tr.viewCluster = -1;
  R_ResetFlares();
  RE_ResetScene();
  tr.registered = 1;
}

void FinishRegistration() {
  R_FlushCommandList();
  if (!r_isLowMemoryMachine()) {
    RB_DrawAllImages();
  }
}

}  // namespace

// Text longer than the buffer is cut off. It is passed on through "%s" so that a percent sign
// inside it is not read as a format again. Callers such as R_CreateImage have no code for a return
// and count on there being none.
void R_Error(int code, const char* format, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ri.raiseError(code, "%s", text);
  abort();  // the import does not return
}

// The order carries dependencies. State is cleared before anything fills it, and the variables are
// registered before StartGL, whose defaults read r_textureMode. The context must exist before
// R_StartImages uploads textures, and the fog table before the fog image is made from it. A clean
// shutdown has to come before a second call, as the old image records are simply dropped.
void R_Init() {
  ri.printMessage(RPRINT_ALL, "----- R_Init -----\n");
  tr = rglobals_t{};
  backEnd = rbackend_t{};
  memset(&tess, 0, sizeof(tess));
  glState = glcache_t{};
  // The low four bits of the address are 0 exactly when it is a multiple of 16.
  if (reinterpret_cast<uintptr_t>(tess.xyz) & 15) {
    Com_Print("WARNING: tess.xyz not 16 byte aligned\n");
  }
  // Has to follow the clearing of tess above, which would wipe it.
  memset(tess.whiteColors, 255, sizeof(tess.whiteColors));

  R_BuildWaveTables();
  R_BuildFogTable();
  R_BuildNoiseTable();

  R_RegisterCvarsAndCommands();
  R_AllocateFrameData();
  R_StartFrameLists();
  StartGL();

  R_StartImages();
  R_StartShaders();
  R_StartSkins();
  R_StartModels();
  rb_surfaceTable[STYPE_MD4] = RB_SurfaceSkeletal;
  R_ResetFonts();

  const GLenum error = gl.GetError();
  if (error != GL_NO_ERROR) {
    ri.printMessage(RPRINT_ALL, "glGetError() = 0x%x\n", error);
  }
  ri.printMessage(RPRINT_ALL, "----- finished R_Init -----\n");
}

void GL_ResetDefaults() {
  gl.ClearDepth(1.0);
  gl.CullFace(GL_FRONT);
  gl.Color4f(1, 1, 1, 1);
  // Unit 1 is set up first and left with texturing off, so that the function ends with unit 0
  // active and texturing on, as the calls after this block expect.
  if (gl.ActiveTextureARB) {
    GL_SelectTexture(1);
    R_SetTextureMode(r_textureMode->valueText);
    GL_TexEnv(GL_MODULATE);
    gl.Disable(GL_TEXTURE_2D);
    GL_SelectTexture(0);
  }
  gl.Enable(GL_TEXTURE_2D);
  R_SetTextureMode(r_textureMode->valueText);
  GL_TexEnv(GL_MODULATE);
  gl.ShadeModel(GL_SMOOTH);
  gl.DepthFunc(GL_LEQUAL);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  // Records the default state in the cache without sending it; the direct calls around it put GL
  // itself into a known state. Change the two together, or later state changes start from a wrong
  // picture.
  glState.glStateBits = GLSTATE_DEFAULT;
  gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl.DepthMask(GL_TRUE);
  gl.Disable(GL_DEPTH_TEST);
  gl.Enable(GL_SCISSOR_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
}

void R_GfxInfoCommand() {
  ri.printMessage(RPRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorText);
  ri.printMessage(RPRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererText);
  ri.printMessage(RPRINT_ALL, "GL_VERSION: %s\n", glConfig.versionText);
  ri.printMessage(RPRINT_ALL, "GL_EXTENSIONS: %s\n", glConfig.extensionText);
  ri.printMessage(RPRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTexSize);
  ri.printMessage(RPRINT_ALL, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.texUnitCount);
  ri.printMessage(RPRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colorBitCount,
                  glConfig.depthBitCount, glConfig.stencilBitCount);
  ri.printMessage(RPRINT_ALL, "MODE: %d, %d x %d %s hz:", r_mode->valueInt, glConfig.videoWidth, glConfig.videoHeight,
                  r_fullscreen->valueInt == 1 ? "fullscreen" : "windowed");
  if (glConfig.refreshHz) {
    ri.printMessage(RPRINT_ALL, "%d\n", glConfig.refreshHz);
  } else {
    ri.printMessage(RPRINT_ALL, "N/A\n");
  }
  if (glConfig.hasGammaRamp) {
    ri.printMessage(RPRINT_ALL, "GAMMA: hardware w/ %d overbright bits\n", rimg.overbrightShift);
  } else {
    ri.printMessage(RPRINT_ALL, "GAMMA: software w/ %d overbright bits\n", rimg.overbrightShift);
  }
  ri.printMessage(RPRINT_ALL, "rendering primitives: ");
  switch (r_primitives->valueInt) {
    case -1: ri.printMessage(RPRINT_ALL, "none\n"); break;
    // With 0 the choice depends on the driver: single glDrawElements if arrays can be locked,
    // glArrayElement otherwise. Values outside -1..3 print nothing.
    case 0:
      ri.printMessage(RPRINT_ALL, gl.LockArraysEXT ? "single glDrawElements\n" : "multiple glArrayElement\n");
      break;
    case 1: ri.printMessage(RPRINT_ALL, "multiple glArrayElement\n"); break;
    case 2: ri.printMessage(RPRINT_ALL, "single glDrawElements\n"); break;
    case 3: ri.printMessage(RPRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"); break;
    default: break;
  }
  ri.printMessage(RPRINT_ALL, "texturemode: %s\n", r_textureMode->valueText);
  ri.printMessage(RPRINT_ALL, "picmip: %d\n", r_picmip->valueInt);
  ri.printMessage(RPRINT_ALL, "texture bits: %d\n", r_texturebits->valueInt);
  ri.printMessage(RPRINT_ALL, "multitexture: %s\n", Enabled(gl.ActiveTextureARB != nullptr));
  ri.printMessage(RPRINT_ALL, "compiled vertex arrays: %s\n", Enabled(gl.LockArraysEXT != nullptr));
  ri.printMessage(RPRINT_ALL, "texenv add: %s\n", Enabled(glConfig.hasTexEnvAdd != 0));
  ri.printMessage(RPRINT_ALL, "compressed textures: %s\n", Enabled(glConfig.compressionKind != 0));
  if (r_vertexLight->valueInt || glConfig.hardwareKind == 4) {
    ri.printMessage(RPRINT_ALL, "HACK: using vertex lightmap approximation\n");
  }
  if (glConfig.hardwareKind == 3) {
    ri.printMessage(RPRINT_ALL, "HACK: ragePro approximations\n");
  }
  if (glConfig.hardwareKind == 2) {
    ri.printMessage(RPRINT_ALL, "HACK: riva128 approximations\n");
  }
  if (glConfig.smpOn) {
    ri.printMessage(RPRINT_ALL, "Using dual processor acceleration\n");
  }
  if (r_finish->valueInt) {
    ri.printMessage(RPRINT_ALL, "Forcing glFinish\n");
  }
}

const renderexports_t* R_GetInterface(int version, const renderimports_t* imports) {
  // Copied before the version check, because the mismatch message is already printed through it.
  ri = *imports;
  exports = renderexports_t{};
  if (version != REF_API_VERSION) {
    ri.printMessage(RPRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
    return nullptr;
  }
  // Runs before the assignments below, so that these win wherever both set the same entry.
  R_FillPendingExports(&exports);
  exports.shutdown = Shutdown;
  exports.prepareRegistration = PrepareRegistration;
  exports.registerModel = RE_RegisterModel;
  exports.registerShaderMipmapped = RE_RegisterShaderMipmapped;
  exports.registerShaderUnmipped = RE_RegisterShaderUnmipped;
  exports.registerFont = RE_RegisterFont;
  exports.finishRegistration = FinishRegistration;
  exports.resetScene = RE_ResetScene;
  exports.addRefEntityToScene = RE_AddRefEntityToScene;
  exports.addPolyToScene = RE_AddPolyToScene;
  exports.addDynamicLight = RE_AddDynamicLight;
  exports.addAdditiveDynamicLight = RE_AddAdditiveDynamicLight;
  exports.renderScene = RE_RenderScene;
  exports.setDrawColor = RE_SetDrawColor;
  exports.drawPicRect = RE_DrawPicRect;
  exports.drawStretchRaw = Draw_StretchRaw;
  exports.uploadCinematicFrame = RE_UploadCinematicFrame;
  exports.beginFrame = RE_BeginFrame;
  exports.finishFrame = RE_FinishFrame;
  exports.remapShader = R_RemapShader;
  exports.markDecalFragments = RE_MarkDecalFragments;
  exports.interpolateTag = RE_InterpolateTag;
  exports.getModelBounds = RE_GetModelBounds;
  exports.captureVideoFrame = RE_CaptureVideoFrame;
  // Points to static storage that the caller must not free; another call to R_GetInterface
  // rewrites it.
  return &exports;
}
