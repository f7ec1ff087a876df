// Model shadows. Stencil shadows: a batch of the stencil-shadow shader is not drawn but
// pushed away from the entity's light into a volume whose sides, the silhouette edges seen
// from the light, count into the stencil buffer (front faces up, back faces down); after a
// view's surfaces one quad darkens every pixel left counted. Projected shadows: the
// projection-shadow deformation flattens a batch onto the entity's shadow plane along the
// light, bent toward the ground so that a low light leaves no endless shadow.
#include "renderer/r_shadows.h"

#include "common/lib/mathlib.h"
#include "renderer/r_local.h"

namespace {

constexpr int SHADOW_MAX_VERTEXES = SHADER_MAX_VERTEXES / 2;  // the far copy needs the other half
constexpr int SHADOW_MAX_EDGES = 32;                          // a vertex's edges beyond are dropped
constexpr float SHADOW_EXTRUSION = 512.0f;
constexpr int SHADOW_MIN_STENCIL_BITS = 4;

struct shadowedge_t {
  int32_t other;
  int32_t facing;  // the triangle that made it faces the light
};

struct shadowedges_t {
  shadowedge_t edges[SHADER_MAX_VERTEXES][SHADOW_MAX_EDGES];
  int32_t counts[SHADER_MAX_VERTEXES];
};

shadowedges_t shadowEdges;

void AddEdge(int from, int to, int facing) {
  int32_t& count = shadowEdges.counts[from];
  if (count == SHADOW_MAX_EDGES) {
    return;
  }
  shadowEdges.edges[from][count++] = {to, facing};
}

// One strip from each lit edge that no lit triangle shares (the other way round).
void DrawSilhouette(int total) {
  for (int i = 0; i < total; i++) {
    for (int j = 0; j < shadowEdges.counts[i]; j++) {
      const shadowedge_t& edge = shadowEdges.edges[i][j];
      if (!edge.facing) continue;
      const int other = edge.other;
      int shared = 0;
      for (int k = 0; k < shadowEdges.counts[other]; k++) {
        const shadowedge_t& back = shadowEdges.edges[other][k];
        if (back.other == i && back.facing) shared++;
      }
      if (shared) continue;
      gl.Begin(GL_TRIANGLE_STRIP);
      gl.Vertex3fv(tess.xyz[i]);
      gl.Vertex3fv(tess.xyz[i + total]);
      gl.Vertex3fv(tess.xyz[other]);
      gl.Vertex3fv(tess.xyz[other + total]);
      gl.End();
    }
  }
}

}  // namespace

void RB_ShadowTessEnd() {
  const int total = tess.vertexTotal;
  if (total >= SHADOW_MAX_VERTEXES || glConfig.stencilBitCount < SHADOW_MIN_STENCIL_BITS) {
    return;
  }
  const float* light = backEnd.currentEntity->lightDirection;
  for (int i = 0; i < total; i++) {
    Math_AddScaled(tess.xyz[i], -SHADOW_EXTRUSION, light, tess.xyz[i + total]);
  }
  for (int i = 0; i < total; i++) shadowEdges.counts[i] = 0;
  for (int t = 0; t + 2 < tess.indexTotal; t += 3) {
    const int a = static_cast<int>(tess.indexes[t]);
    const int b = static_cast<int>(tess.indexes[t + 1]);
    const int c = static_cast<int>(tess.indexes[t + 2]);
    if (a >= total || b >= total || c >= total) continue;
    vec3f_t ab, ac, normal;
    Math_SubtractVectors(tess.xyz[b], tess.xyz[a], ab);
    Math_SubtractVectors(tess.xyz[c], tess.xyz[a], ac);
    Math_CrossVectors(ab, ac, normal);
    const int facing = Math_DotVectors(normal, light) > 0 ? 1 : 0;
    AddEdge(a, b, facing);
    AddEdge(b, c, facing);
    AddEdge(c, a, facing);
  }

  GL_Bind(rimg.whiteImage);
  gl.Enable(GL_CULL_FACE);
  GL_State(GLSTATE_SRC_ONE | GLSTATE_DST_ZERO);
  gl.Color3f(0.2f, 0.2f, 0.2f);
  GLboolean colorMask[4];
  gl.GetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  gl.Enable(GL_STENCIL_TEST);
  gl.StencilFunc(GL_ALWAYS, 1, 255);
  // A mirror turns the faces' winding round.
  const bool mirror = backEnd.view.mirrorView != 0;
  gl.CullFace(mirror ? GL_FRONT : GL_BACK);
  gl.StencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  DrawSilhouette(total);
  gl.CullFace(mirror ? GL_BACK : GL_FRONT);
  gl.StencilOp(GL_KEEP, GL_KEEP, GL_DECR);
  DrawSilhouette(total);
  gl.ColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
  // Culling was set behind the state cache's back: it sets it afresh next time.
  glState.faceCulling = -1;
}

void RB_ShadowFinish() {
  if (cg_shadows->valueInt != 2 || glConfig.stencilBitCount < SHADOW_MIN_STENCIL_BITS) {
    return;
  }
  gl.Enable(GL_STENCIL_TEST);
  gl.StencilFunc(GL_NOTEQUAL, 0, 255);
  gl.Disable(GL_CLIP_PLANE0);
  gl.Disable(GL_CULL_FACE);
  glState.faceCulling = CULL_TWOSIDED;
  GL_Bind(rimg.whiteImage);
  gl.LoadIdentity();
  gl.Color3f(0.6f, 0.6f, 0.6f);
  // The frame buffer times the colour.
  GL_State(GLSTATE_DEPTH_WRITE | GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO);
  // In eye space, wide enough for any field of view below about 168 degrees.
  gl.Begin(GL_QUADS);
  gl.Vertex3f(-100, 100, -10);
  gl.Vertex3f(100, 100, -10);
  gl.Vertex3f(100, -100, -10);
  gl.Vertex3f(-100, -100, -10);
  gl.End();
  gl.Color4f(1, 1, 1, 1);
  gl.Disable(GL_STENCIL_TEST);
}

void RB_FlattenShadowDeform() {
  const orient_t& orient = backEnd.orient;
  const rentity_t* entity = backEnd.currentEntity;
  // World up in the entity's own axes, and the entity's height above its shadow plane.
  const vec3f_t ground = {orient.axis[0][2], orient.axis[1][2], orient.axis[2][2]};
  const float groundDist = orient.origin[2] - entity->entity.shadowPlaneZ;
  vec3f_t light;
  Math_CopyVector(entity->lightDirection, light);
  float d = Math_DotVectors(light, ground);
  if (d < 0.5f) {
    Math_AddScaled(light, 0.5f - d, ground, light);
    d = Math_DotVectors(light, ground);
  }
  if (d == 0) {
    return;  // no ground to fall on (axes of no length)
  }
  Math_ScaleVector(light, 1.0f / d, light);
  for (int i = 0; i < tess.vertexTotal; i++) {
    const float h = Math_DotVectors(tess.xyz[i], ground) + groundDist;
    Math_AddScaled(tess.xyz[i], -h, light, tess.xyz[i]);
  }
}
