// The stage iterators that draw a batch: the generic one (deformations, then every stage
// with its computed colours and coordinates, one or two texture units), the vertex-lit and
// the lightmapped-multitexture fast paths; and the binding of a bundle's image.
#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "renderer/r_shade.h"
#include "sdl/sdl_glimp.h"

namespace {

// Single-pass shaders point the colour and coordinate arrays once, before the lock.
bool arraysSetOnce;

// Reads tess.shader only when logging is on, and then a batch must have a shader.
void LogIterator(const char* iterator) {
  if (r_logFile->valueInt) {
    GLimp_LogNote(Com_TempFormat("--- %s( %s ) ---\n", iterator, tess.shader->name));
  }
}

// Lets the driver transform vertexes 0 to vertexTotal - 1 once and reuse them for the batch's
// later passes. The extension is optional, so a null entry point just skips the lock; UnlockArrays
// tests its own pointer the same way.
void LockArrays() {
  if (gl.LockArraysEXT) {
    gl.LockArraysEXT(0, tess.vertexTotal);
    GLimp_LogNote("glLockArraysEXT\n");
  }
}

void UnlockArrays() {
  if (gl.UnlockArraysEXT) {
    gl.UnlockArraysEXT();
    GLimp_LogNote("glUnlockArraysEXT\n");
  }
}

// Points the current unit's coordinates at a bundle's: the batch's own array when they are
// unmodified, else the bundle's computed array.
void PointTexCoords(const texbundle_t& bundle, int b) {
  if (RB_BundleSendsBatchCoords(bundle)) {
    // One vertex holds two coordinate pairs, 16 bytes in all, hence the stride. Starting at pair 1
    // instead of pair 0 selects the lightmap coordinates.
    gl.TexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][bundle.tcGen == TEXGEN_LIGHTMAP ? 1 : 0]);
  } else {
    gl.TexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[b]);
  }
}

// Draws one stage with bundle 0 on unit 0 and bundle 1 on unit 1. It points both coordinate arrays
// itself, whatever arraysSetOnce says. Unit 1's texturing is switched off and unit 0 selected
// again before returning, because the single-texture draws and the light and fog passes expect to
// work on unit 0 alone.
void DrawMultitextured(const stagerec_t* stage) {
  GL_State(stage->glStateWord);
  if (backEnd.view.portalView || backEnd.view.mirrorView) {
    gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }
  GL_SelectTexture(0);
  PointTexCoords(stage->bundle[0], 0);
  R_BindStageImage(&stage->bundle[0]);

  GL_SelectTexture(1);
  gl.Enable(GL_TEXTURE_2D);
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  // A shader without a collapse mode of its own multiplies the two textures. With r_lightmap set,
  // GL_REPLACE makes unit 1's image hide unit 0's.
  const int environment = tess.shader->collapseEnv ? tess.shader->collapseEnv : GL_MODULATE;
  GL_TexEnv(r_lightmap->valueInt ? GL_REPLACE : environment);
  PointTexCoords(stage->bundle[1], 1);
  R_BindStageImage(&stage->bundle[1]);
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
  gl.Disable(GL_TEXTURE_2D);
  GL_SelectTexture(0);
}

void IterateStages() {
  for (int i = 0; i < MAX_SHADER_STAGES; i++) {
    const stagerec_t* stage = tess.stages[i];
    // The stage list ends at the first null entry, so stages after a gap are not drawn.
    if (!stage) {
      break;
    }
    RB_ComputeColors(stage);
    RB_ComputeSentTexCoords(stage);
    // The colour array is shared by the stages and refilled for each one, so a multi-pass batch
    // points at it again per stage.
    if (!arraysSetOnce) {
      gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
    }
    if (stage->bundle[1].image[0]) {
      DrawMultitextured(stage);
    } else {
      if (!arraysSetOnce) {
        PointTexCoords(stage->bundle[0], 0);
      }
      R_BindStageImage(&stage->bundle[0]);
      GL_State(stage->glStateWord);
      R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
    }
    // With r_lightmap set, drawing stops after the first stage that has a lightmap, so later
    // stages cannot cover it.
    if (r_lightmap->valueInt && (stage->bundle[0].lightmapBundle || stage->bundle[1].lightmapBundle)) {
      break;
    }
  }
}

// Fog index 0 means no fog volume, and a shader whose fogPassKind is 0 takes no fog pass even
// inside one.
bool FogPassWanted() { return tess.batchFog && tess.shader->fogPassKind; }

}  // namespace

void R_BindStageImage(const texbundle_t* bundle) {
  if (bundle->cinematicBundle) {
    ri.cinematicAdvance(bundle->cinematicHandle);
    ri.cinematicUpload(bundle->cinematicHandle);
    return;
  }
  if (bundle->frameImageCount <= 1) {
    GL_Bind(bundle->image[0]);
    return;
  }
  // Counts time in 1/1024ths of a frame, and the shift by 10 below turns that into whole frames.
  // At stageTime 2.5 and 4 frames per second the product is 10240, which shifts to 10; with 8
  // images that wraps to image 2. A negative time is held at 0, since the remainder of a negative
  // number would index before the array.
  int64_t index = R_Nearest(tess.stageTime * bundle->framesPerSecond * static_cast<float>(WAVE_TABLE_SIZE));
  if (index < 0) {
    index = 0;
  }
  index = (index >> 10) % bundle->frameImageCount;
  GL_Bind(bundle->image[index]);
}

void RB_StageIteratorGeneric() {
  const shaderrec_t* shader = tess.shader;
  // Must come before the arrays are locked, since the deformed positions are what every pass of
  // this batch draws.
  RB_DeformGeometry();
  LogIterator("RB_StageIteratorGeneric");
  GL_SetCulling(shader->cullMode);
  if (shader->polygonOffset) {
    gl.Enable(GL_POLYGON_OFFSET_FILL);
    gl.PolygonOffset(r_offsetfactor->valueFloat, r_offsetunits->valueFloat);
  }
  // With several passes, or two textures in one, the colours and coordinates change after the
  // lock. Their arrays are therefore disabled while locking, so that the lock covers the
  // positions, and are enabled again just after it.
  if (tess.passTotal > 1 || shader->collapseEnv) {
    arraysSetOnce = false;
    gl.DisableClientState(GL_COLOR_ARRAY);
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  } else {
    arraysSetOnce = true;
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    // A shader may have no stage at all; the computed array then stands in so that the pointer is
    // still valid.
    if (tess.stages[0]) {
      PointTexCoords(tess.stages[0]->bundle[0], 0);
    } else {
      gl.TexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    }
  }
  gl.VertexPointer(3, GL_FLOAT, 16, tess.xyz);
  LockArrays();
  if (!arraysSetOnce) {
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  IterateStages();
  // Lights go on after the stages and before the fog, so the fog also covers the lit result.
  // Shaders sorted after SS_OPAQUE, sky and surfaces flagged against dynamic lights get none.
  if (tess.lightBits && shader->sort <= SS_OPAQUE &&
      !(shader->surfaceFlags & (SURFACE_NODLIGHT_BIT | SURFACE_SKY_BIT))) {
    RB_ProjectDlights();
  }
  if (FogPassWanted()) {
    RB_DrawFogPass();
  }
  UnlockArrays();
  // The offset stays on through the light and fog passes: their depth-equal test needs the same
  // offset depths that the stages wrote.
  if (shader->polygonOffset) {
    gl.Disable(GL_POLYGON_OFFSET_FILL);
  }
}

void RB_StageIteratorVertexLitTexturedUnfogged() {
  const shaderrec_t* shader = tess.shader;
  // Fills the colours before the lock, as this path draws stage 0 once and points its arrays a
  // single time.
  RB_DiffuseLightColors(tess.stageColors);
  LogIterator("RB_StageIteratorVertexLitTexturedUnfogged");
  GL_SetCulling(shader->cullMode);
  gl.EnableClientState(GL_COLOR_ARRAY);
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
  gl.TexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
  gl.VertexPointer(3, GL_FLOAT, 16, tess.xyz);
  LockArrays();
  R_BindStageImage(&tess.stages[0]->bundle[0]);
  GL_State(tess.stages[0]->glStateWord);
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
  if (tess.lightBits && shader->sort <= SS_OPAQUE) {
    RB_ProjectDlights();
  }
  if (FogPassWanted()) {
    RB_DrawFogPass();
  }
  UnlockArrays();
}

void RB_StageIteratorLightmappedMultitexture() {
  const shaderrec_t* shader = tess.shader;
  LogIterator("RB_StageIteratorLightmappedMultitexture");
  GL_SetCulling(shader->cullMode);
  // The state is fixed here rather than taken from the stage's own glStateWord, and the white
  // vertex colours leave the textures unchanged when modulated.
  GL_State(GLSTATE_DEPTH_WRITE);
  gl.VertexPointer(3, GL_FLOAT, 16, tess.xyz);
  gl.EnableClientState(GL_COLOR_ARRAY);
  gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.whiteColors);

  GL_SelectTexture(0);
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  R_BindStageImage(&tess.stages[0]->bundle[0]);
  gl.TexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);

  GL_SelectTexture(1);
  gl.Enable(GL_TEXTURE_2D);
  GL_TexEnv(r_lightmap->valueInt ? GL_REPLACE : GL_MODULATE);
  R_BindStageImage(&tess.stages[0]->bundle[1]);
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.TexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][1]);

  LockArrays();
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
  // Unit 1 is shut down, coordinate array included, before the light and fog passes, which set up
  // just the selected unit.
  gl.Disable(GL_TEXTURE_2D);
  gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  GL_SelectTexture(0);

  if (tess.lightBits && shader->sort <= SS_OPAQUE) {
    RB_ProjectDlights();
  }
  if (FogPassWanted()) {
    RB_DrawFogPass();
  }
  UnlockArrays();
}
