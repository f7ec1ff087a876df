// The tesselator's batches: beginning one for a shader and fog volume, flushing it when full,
// and ending it through the shader's stage iterator.
#include "renderer/r_local.h"
#include "sdl/sdl_glimp.h"

tesselator_t tess;

void RB_StartSurface(shaderrec_t* shader, int batchFog) {
  if (shader->remapTarget) {
    shader = shader->remapTarget;
  }
  tess.indexTotal = 0;
  tess.vertexTotal = 0;
  tess.shader = shader;
  tess.batchFog = batchFog;
  tess.lightBits = 0;
  tess.stages = shader->stages;
  tess.passTotal = shader->stageCount;
  tess.stageIterator = shader->stageIterator;
  tess.stageTime = backEnd.scene.timeSeconds - shader->timeOffset;
  if (shader->clampTime != 0.0f && tess.stageTime >= shader->clampTime) {
    tess.stageTime = shader->clampTime;
  }
}

void RB_EndSurface() {
  if (tess.indexTotal == 0) {
    return;
  }
  if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0) {
    R_Error(ERRC_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
  }
  if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0.0f) {
    R_Error(ERRC_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
  }
  shaderrec_t* shader = tess.shader;
  if (shader == rsh.shadowShader && shader) {
    RB_ShadowTessEnd();
    return;
  }
  if (r_debugSort->valueInt && r_debugSort->valueFloat < shader->sort) {
    return;
  }
  backEnd.pc.shaders++;
  backEnd.pc.vertexes += tess.vertexTotal;
  backEnd.pc.indexes += tess.indexTotal;
  backEnd.pc.totalIndexes += tess.indexTotal * tess.passTotal;
  if (tess.stageIterator) {
    tess.stageIterator();
  }
  if (r_showtris->valueInt) {
    RB_DrawTris();
  }
  if (r_shownormals->valueInt) {
    RB_DrawNormals();
  }
  tess.indexTotal = 0;
  GLimp_LogNote("----------\n");
}

void RB_CheckOverflow(int vertexes, int indexes) {
  if (tess.vertexTotal + vertexes < SHADER_MAX_VERTEXES && tess.indexTotal + indexes < SHADER_MAX_INDEXES) {
    return;
  }
  RB_EndSurface();
  if (vertexes >= SHADER_MAX_VERTEXES) {
    R_Error(ERRC_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", vertexes, SHADER_MAX_VERTEXES);
  }
  if (indexes >= SHADER_MAX_INDEXES) {
    R_Error(ERRC_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
  }
  RB_StartSurface(tess.shader, tess.batchFog);
}
