// The extra passes over a drawn batch: dynamic lights projected as an additive or
// modulating texture onto the triangles they reach, the fog pass, and the triangle and
// normal debug views.
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_shade.h"

// Draws the passes that follow a batch's own stages, reading the batch from tess. For each dynamic
// light in tess.lightBits, the projection computes coordinates, colours and clip bits per vertex
// into rb_dlight, gathers the triangles that may be reached and draws them over the batch. The fog
// pass instead reuses the batch's stage colour and coordinate arrays, destroying what the last
// stage left there, so it has to come after the stages. The debug views draw the same vertexes as
// lines at the front of the depth range.
dlightscratch_t rb_dlight;

namespace {

dlightscratch_t& scratch = rb_dlight;

// Clip bits of a vertex that a light cannot reach: outside the light's square in s or t,
// above or below its slab.
constexpr uint8_t CLIP_S_LOW = 1, CLIP_S_HIGH = 2, CLIP_T_LOW = 4, CLIP_T_HIGH = 8;
// CLIP_BACK is the sum of the six side bits (1+2+4+8+16+32). A vertex facing away thus agrees with
// any side its neighbours are clipped on, and three such vertexes reject their triangle.
constexpr uint8_t CLIP_ABOVE = 16, CLIP_BELOW = 32, CLIP_BACK = 63;


// Clamps instead of wrapping, so a light colour above 1 saturates: 300 becomes 255, not 44.
uint8_t LitChannel(float value) {
  int64_t v = R_Nearest(value);
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<uint8_t>(v);
}

// The triangles of the batch that the light can reach; their count.
int KeptTriangles() {
  int kept = 0;
  for (int i = 0; i + 2 < tess.indexTotal; i += 3) {
    const uint32_t a = tess.indexes[i];
    const uint32_t b = tess.indexes[i + 1];
    const uint32_t c = tess.indexes[i + 2];
    // The scratch arrays hold SHADER_MAX_VERTEXES entries, so a triangle with an index beyond them
    // is skipped before clipBits is read.
    if (a >= SHADER_MAX_VERTEXES || b >= SHADER_MAX_VERTEXES || c >= SHADER_MAX_VERTEXES) {
      continue;
    }
    // A triangle is dropped only when its three vertexes share a clipped side. Bits 1, 1 and 5
    // share 1 and are dropped; bits 1, 2 and 0 share nothing and are kept, as the triangle may
    // span the light.
    if (scratch.clipBits[a] & scratch.clipBits[b] & scratch.clipBits[c]) {
      continue;
    }
    scratch.hitIndexes[kept++] = a;
    scratch.hitIndexes[kept++] = b;
    scratch.hitIndexes[kept++] = c;
  }
  return kept;
}

}  // namespace

void RB_ProjectDlights() {
  const int lightCount = backEnd.scene.dlightCount < MAX_DYNLIGHTS ? backEnd.scene.dlightCount : MAX_DYNLIGHTS;
  if (lightCount <= 0 || !backEnd.scene.dlights) {
    return;
  }
  float modulate = 0.0f;
  for (int l = 0; l < lightCount; l++) {
    if (!(tess.lightBits & (1 << l))) {
      continue;
    }
    const dynlight_t& light = backEnd.scene.dlights[l];
    const float radius = light.radius;
    const float scale = 1.0f / radius;
    float color[3];
    // Greyscale uses the plain average of the three channels: (1, 0.5, 0) gives 127.5 in each.
    if (r_greyscale->valueInt) {
      const float grey = 255.0f * (light.color[0] + light.color[1] + light.color[2]) / 3.0f;
      color[0] = color[1] = color[2] = grey;
    } else {
      for (int c = 0; c < 3; c++) color[c] = 255.0f * light.color[c];
    }
    for (int i = 0, count = tess.vertexTotal; i < count; i++) {
      vec3f_t dist;
      Math_SubtractVectors(light.transformedOrigin, tess.xyz[i], dist);
      float* st = scratch.texCoords[i];
      // Maps the vertex so that the light sits at the texture's centre and the edges lie half a
      // radius away. With radius 200, an offset of 50 gives 0.75, while 120 gives 1.1 and sets
      // CLIP_S_HIGH.
      st[0] = 0.5f + dist[0] * scale;
      st[1] = 0.5f + dist[1] * scale;
      backEnd.pc.dlightVertexes++;
      uint8_t clip = 0;
      if (!r_dlightBacks->valueInt && Math_DotVectors(dist, tess.normal[i]) < 0.0f) {
        clip = CLIP_BACK;
      } else {
        if (st[0] < 0.0f) {
          clip |= CLIP_S_LOW;
        } else if (st[0] > 1.0f) {
          clip |= CLIP_S_HIGH;
        }
        if (st[1] < 0.0f) {
          clip |= CLIP_T_LOW;
        } else if (st[1] > 1.0f) {
          clip |= CLIP_T_HIGH;
        }
        // dist runs from the vertex to the light, so CLIP_ABOVE marks a vertex more than a radius
        // below the light, and CLIP_BELOW one that far above it.
        if (dist[2] > radius) {
          clip |= CLIP_ABOVE;
          modulate = 0.0f;
        } else if (dist[2] < -radius) {
          clip |= CLIP_BELOW;
          modulate = 0.0f;
        } else {
          const float d = dist[2] < 0.0f ? -dist[2] : dist[2];
          // Full strength up to half the radius in height, then a straight fall to zero at the
          // radius. With radius 200, a height difference of 150 gives 2 * 50 / 200 = 0.5.
          modulate = d < radius * 0.5f ? 1.0f : 2.0f * (radius - d) * scale;
        }
      }
      scratch.clipBits[i] = clip;
      uint8_t* out = scratch.colors[i];
      for (int c = 0; c < 3; c++) out[c] = LitChannel(color[c] * modulate);
      out[3] = 255;
    }
    const int kept = KeptTriangles();
    if (!kept) {
      continue;
    }
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, 0, scratch.texCoords);
    gl.EnableClientState(GL_COLOR_ARRAY);
    gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, scratch.colors);
    GL_Bind(rimg.dlightImage);
    // Equal depth limits the light to pixels the batch itself left visible, which requires the
    // same vertex positions as the stages.
    const uint32_t depthEqual = GLSTATE_DEPTH_EQUAL;
    // An additive light adds its full colour; the other kind scales it by the colour already
    // there, so dark surfaces brighten less.
    GL_State(light.additive ? (GLSTATE_SRC_ONE | GLSTATE_DST_ONE | depthEqual)
                            : (GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ONE | depthEqual));
    R_DrawIndexedTriangles(kept, scratch.hitIndexes);
    backEnd.pc.totalIndexes += kept;
    backEnd.pc.dlightIndexes += kept;
  }
}

void RB_DrawFogPass() {
  shaderfog_t fog;
  if (!rshaderLevel.fogVolume || !rshaderLevel.fogVolume(tess.batchFog, &fog)) {
    return;
  }
  gl.EnableClientState(GL_COLOR_ARRAY);
  gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    // Every vertex gets the same packed fog colour, copied as raw bytes; how thick the fog looks
    // comes from the texture through the coordinates.
    memcpy(tess.stageColors[i], &fog.colorPacked, 4);
  }
  gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.TexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
  RB_FogTexCoords(tess.stageTexCoords[0]);
  GL_Bind(rimg.fogImage);
  const uint32_t blend = GLSTATE_SRC_SRC_ALPHA | GLSTATE_DST_ONE_MINUS_SRC_ALPHA;
  // FOGPASS_EQUAL fogs just the pixels whose depth matches the batch; any other kind blends
  // without that test.
  GL_State(tess.shader->fogPassKind == FOGPASS_EQUAL ? blend | GLSTATE_DEPTH_EQUAL : blend);
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
}

void RB_DrawTris() {
  GL_Bind(rimg.whiteImage);
  gl.Color3f(1, 1, 1);
  GL_State(GLSTATE_LINES | GLSTATE_DEPTH_WRITE);
  // Squeezes all depths to the nearest value so that the lines show through walls; the full range
  // is put back at the end.
  gl.DepthRange(0, 0);
  gl.DisableClientState(GL_COLOR_ARRAY);
  gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.VertexPointer(3, GL_FLOAT, 16, tess.xyz);
  if (gl.LockArraysEXT) {
    gl.LockArraysEXT(0, tess.vertexTotal);
  }
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
  if (gl.UnlockArraysEXT) {
    gl.UnlockArraysEXT();
  }
  gl.DepthRange(0, 1);
}

void RB_DrawNormals() {
  GL_Bind(rimg.whiteImage);
  gl.Color3f(1, 1, 1);
  gl.DepthRange(0, 0);
  GL_State(GLSTATE_LINES | GLSTATE_DEPTH_WRITE);
  gl.Begin(GL_LINES);
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    const float* normal = tess.normal[i];
    gl.Vertex3fv(xyz);
    // Each normal is drawn as a line two units long, starting at its vertex.
    gl.Vertex3f(xyz[0] + normal[0] * 2.0f, xyz[1] + normal[1] * 2.0f, xyz[2] + normal[2] * 2.0f);
  }
  gl.End();
  gl.DepthRange(0, 1);
}
