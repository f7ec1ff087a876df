// The tesselator's batches: beginning one for a shader and fog volume, flushing it when full,
// ending it through the shader's stage iterator; the element drawing modes (one indexed
// draw, or strips sent by array element or by discrete vertex calls); and quad stamps.
#include "renderer/r_local.h"
#include "renderer/r_shade.h"
#include "sdl/sdl_glimp.h"

// Surface handlers share this one global batch. RB_StartSurface empties it and copies in the
// shader's stages, handlers call RB_CheckOverflow and then append vertexes and indexes, and
// RB_EndSurface hands the result to the stage iterator. R_DrawIndexedTriangles is the separate
// step that sends an index list to GL in the chosen mode. Starting a batch does not draw the old
// one, so an unfinished batch must be ended first.
tesselator_t tess;
tessstripcounters_t r_stripCounters;

namespace {

using elementfn_t = void (*)(int index);

void ArrayElement(int index) { gl.ArrayElement(index); }

// Reads the stage arrays of tess directly, where ArrayElement goes through GL's client arrays. The
// position must be sent last, because glVertex emits the vertex with the colour and coordinates
// current at that moment.
void DiscreteVertex(int index) {
  if (index < 0 || index >= SHADER_MAX_VERTEXES) {
    return;
  }
  gl.Color4ubv(tess.stageColors[index]);
  if (glState.currentTMU != 0) {
    gl.MultiTexCoord2fARB(GL_TEXTURE0_ARB, tess.stageTexCoords[0][index][0], tess.stageTexCoords[0][index][1]);
    gl.MultiTexCoord2fARB(GL_TEXTURE1_ARB, tess.stageTexCoords[1][index][0], tess.stageTexCoords[1][index][1]);
  } else {
    gl.TexCoord2fv(tess.stageTexCoords[0][index]);
  }
  gl.Vertex3fv(tess.xyz[index]);
}

// Sends the triangles as strips: a triangle continues the strip when it shares the last
// edge in the strip's alternating winding.
void DrawTriangleStrips(int indexCount, const uint32_t* indexes, elementfn_t element) {
  r_stripCounters.begins++;
  if (indexCount <= 0) {
    return;
  }
  gl.Begin(GL_TRIANGLE_STRIP);
  uint32_t last[3] = {indexes[0], indexes[1], indexes[2]};
  for (const uint32_t index : last) element(static_cast<int>(index));
  r_stripCounters.vertexes += 3;
  bool even = false;
  for (int i = 3; i + 2 < indexCount; i += 3) {
    const uint32_t a = indexes[i];
    const uint32_t b = indexes[i + 1];
    const uint32_t c = indexes[i + 2];
    // The test uses the previous triangle's indexes as listed. After 0,1,2 the triangle 2,1,3
    // continues and sends just 3; the next, on the other winding, must begin 2,3, so 2,3,4 sends
    // just 4.
    const bool continues = even ? (b == last[2] && a == last[0]) : (a == last[2] && b == last[1]);
    if (continues) {
      element(static_cast<int>(c));
      r_stripCounters.vertexes++;
      even = !even;
    } else {
      gl.End();
      gl.Begin(GL_TRIANGLE_STRIP);
      r_stripCounters.begins++;
      element(static_cast<int>(a));
      element(static_cast<int>(b));
      element(static_cast<int>(c));
      r_stripCounters.vertexes += 3;
      even = false;
    }
    last[0] = a;
    last[1] = b;
    last[2] = c;
  }
  gl.End();
}

}  // namespace

void R_DrawIndexedTriangles(int indexCount, const uint32_t* indexes) {
  int mode = r_primitives->valueInt;
  if (mode == 0) {
    // Setting 0 chooses for itself: indexed draws when the array-locking extension is present,
    // otherwise strips by array element. A value outside 0 to 3 draws nothing.
    mode = gl.LockArraysEXT ? 2 : 1;
  }
  switch (mode) {
    case 1: DrawTriangleStrips(indexCount, indexes, ArrayElement); break;
    case 2: gl.DrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, indexes); break;
    case 3: DrawTriangleStrips(indexCount, indexes, DiscreteVertex); break;
    default: break;
  }
}

void RB_StartSurface(shaderrec_t* shader, int batchFog) {
  // The remap comes first so that the stages, iterator and times below are all the target's.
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
  // A clampTime of 0 means no limit; with a limit of 2, a stage time of 5 is held at 2.
  if (shader->clampTime != 0.0f && tess.stageTime >= shader->clampTime) {
    tess.stageTime = shader->clampTime;
  }
}

void RB_EndSurface() {
  if (tess.indexTotal == 0) {
    return;
  }
  // The last slots serve as guards: tess starts zeroed as a global and the room checks keep
  // appends short of these slots, so a nonzero value means something wrote too far.
  if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0) {
    R_Error(ERRC_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
  }
  if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0.0f) {
    R_Error(ERRC_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
  }
  shaderrec_t* shader = tess.shader;
  // Shadow batches leave before the counters and the stage iterator. This return does not clear
  // indexTotal here, so RB_StartSurface has to do it before new surfaces are added.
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
  // Counted once per shader pass: 300 indexes in 2 passes add 600.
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
  // With no indexes left, a second call returns at the top; vertexTotal stands until the next
  // RB_StartSurface.
  tess.indexTotal = 0;
  GLimp_LogNote("----------\n");
}

// May flush and restart the batch with the same shader and fog, so callers must read the totals
// after it. A surface too large even for an empty batch raises an error instead of restarting.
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

void RB_StampQuadTexCoords(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                           float s1, float t1, float s2, float t2) {
  RB_CheckOverflow(4, 6);
  const int n = tess.vertexTotal;
  const uint32_t first = static_cast<uint32_t>(n);
  const uint32_t order[6] = {first, first + 1, first + 3, first + 3, first + 1, first + 2};
  for (int i = 0; i < 6; i++) {
    tess.indexes[tess.indexTotal + i] = order[i];
  }
  // The corners go round the quad from +left +up, so left and up are half-extents about origin,
  // and the triangles 0,1,3 and 3,1,2 share the diagonal 1-3.
  const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  const float coords[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
  const float* forward = backEnd.view.orient.axis[0];
  for (int v = 0; v < 4; v++) {
    for (int c = 0; c < 3; c++) {
      tess.xyz[n + v][c] = origin[c] + signs[v][0] * left[c] + signs[v][1] * up[c];
      tess.normal[n + v][c] = -forward[c];
    }
    // Both coordinate sets get the same values, so a stage may read either.
    for (int set = 0; set < 2; set++) {
      tess.texCoords[n + v][set][0] = coords[v][0];
      tess.texCoords[n + v][set][1] = coords[v][1];
    }
    for (int c = 0; c < 4; c++) {
      tess.vertexRGBA[n + v][c] = color[c];
    }
  }
  tess.vertexTotal += 4;
  tess.indexTotal += 6;
}

void RB_StampQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4]) {
  RB_StampQuadTexCoords(origin, left, up, color, 0.0f, 0.0f, 1.0f, 1.0f);
}
