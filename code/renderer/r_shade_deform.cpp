// Vertex deformations of a batch, applied in the shader's order before its stages: waves
// along the normal, noisy normals, bulges, moves, sprites turned to the viewer and text
// signs. Indexes into the wave tables are always masked, so any vertex data stays in bounds.
#include <cmath>
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_shade.h"
#include "renderer/r_shadows.h"

namespace {

// Phase is counted in whole cycles, so 1.25 and 0.25 read the same entry. The mask also wraps
// negative phases: -0.25 reads three quarters of the way through the table.
float TableAt(const float* table, float phase) {
  return table[R_Nearest(phase * static_cast<float>(WAVE_TABLE_SIZE)) & WAVE_TABLE_MASK];
}

bool IsWorldEntity() { return backEnd.currentEntity == &tr.worldEntity || !backEnd.currentEntity; }

// A view direction in the current entity's space.
void ViewAxisLocal(const float* axis, vec3f_t out) {
  if (IsWorldEntity()) {
    Math_CopyVector(axis, out);
    return;
  }
  for (int i = 0; i < 3; i++) {
    // Dotting with each entity axis applies the inverse rotation. If the axes are scaled the
    // result is scaled too, which DeformAutosprite corrects.
    out[i] = Math_DotVectors(axis, backEnd.orient.axis[i]);
  }
}

void DeformWave(const deform_t& deform) {
  const wavedesc_t& wave = deform.deformWave;
  const float* table = TableForFunc(wave.func);
  // Without a frequency the whole batch moves by one wave value along its normals, and
  // deformSpread plays no part.
  if (wave.frequency == 0.0f) {
    const float scale = R_EvalWave(wave);
    for (int i = 0, count = tess.vertexTotal; i < count; i++) {
      for (int c = 0; c < 3; c++) tess.xyz[i][c] += tess.normal[i][c] * scale;
    }
    return;
  }
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    float* xyz = tess.xyz[i];
    // The vertex position shifts the phase, so the wave travels across the surface: with a spread
    // of 0.01, positions whose coordinate sums differ by 100 are one full cycle apart. The sum is
    // taken before the vertex is moved.
    const float offset = (xyz[0] + xyz[1] + xyz[2]) * deform.deformSpread;
    const float scale = TableAt(table, wave.phase + offset + tess.stageTime * wave.frequency) * wave.amplitude + wave.base;
    for (int c = 0; c < 3; c++) xyz[c] += tess.normal[i][c] * scale;
  }
}

// Only the normals change, so the effect shows in whatever reads them later, such as lighting or
// environment coordinates.
void DeformNormals(const deform_t& deform) {
  const float amplitude = deform.deformWave.amplitude;
  const float t = tess.stageTime * deform.deformWave.frequency;
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    const float* xyz = tess.xyz[i];
    float* normal = tess.normal[i];
    const float x = xyz[0] * 0.98f;
    const float y = xyz[1] * 0.98f;
    const float z = xyz[2] * 0.98f;
    normal[0] += amplitude * R_Noise4(x, y, z, t);
    // The shifts of 100 and 200 in x sample other parts of the noise; otherwise all three
    // components would receive the same push.
    normal[1] += amplitude * R_Noise4(x + 100.0f, y, z, t);
    normal[2] += amplitude * R_Noise4(x + 200.0f, y, z, t);
    const float scale = Math_InvSqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (int c = 0; c < 3; c++) normal[c] *= scale;
  }
}

void DeformBulge(const deform_t& deform) {
  const float now = static_cast<float>(backEnd.scene.time) * deform.bulgeRate * 0.001f;
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    // 162.97466 is about 1024 / (2 * pi), so the sum in parentheses is an angle in radians. It
    // depends on the surface s coordinate, which makes the bulge travel along the texture.
    const int index = R_TruncatedIndex((tess.texCoords[i][0][0] * deform.bulgeTexScale + now) * 162.97466f);
    const float scale = tr.sinTable[index & WAVE_TABLE_MASK] * deform.bulgeAmplitude;
    for (int c = 0; c < 3; c++) tess.xyz[i][c] += tess.normal[i][c] * scale;
  }
}

// Every vertex gets the same offset, so the batch shifts as a rigid whole along moveDirection.
void DeformMove(const deform_t& deform) {
  const wavedesc_t& wave = deform.deformWave;
  const float* table = TableForFunc(wave.func);
  const float scale = TableAt(table, wave.phase + tess.stageTime * wave.frequency) * wave.amplitude + wave.base;
  vec3f_t offset;
  Math_ScaleVector(deform.moveDirection, scale, offset);
  for (int i = 0, count = tess.vertexTotal; i < count; i++) {
    for (int c = 0; c < 3; c++) tess.xyz[i][c] += offset[c];
  }
}

// Warns but does not stop the deform. Groups of four vertexes with six indexes are expected, so 8
// vertexes should come with 12 indexes.
void WarnOddCounts(const char* prefix) {
  if (tess.vertexTotal & 3) {
    ri.printMessage(RPRINT_WARNING, "%s shader %s had odd vertex count", prefix, tess.shader->name);
  }
  if (tess.indexTotal != (tess.vertexTotal >> 2) * 6) {
    ri.printMessage(RPRINT_WARNING, "%s shader %s had odd index count", prefix, tess.shader->name);
  }
}

// Groups of four vertexes a sprite deform reads: a last partial group is read too, as far
// as the arrays go, and the stamps never need a flush.
int SpriteGroupEnd() {
  // With 6 vertexes the loops visit groups 0 and 4, the second reading up to vertex 7. The cap
  // keeps the last read, i + 3, inside the arrays.
  const int end = tess.vertexTotal;
  return end < SHADER_MAX_VERTEXES - 4 ? end : SHADER_MAX_VERTEXES - 4;
}

void DeformAutosprite() {
  WarnOddCounts("Autosprite");
  vec3f_t leftDir, upDir;
  ViewAxisLocal(backEnd.view.orient.axis[1], leftDir);
  ViewAxisLocal(backEnd.view.orient.axis[2], upDir);
  float axisScale = 1.0f;
  if (backEnd.currentEntity && backEnd.currentEntity->entity.scaledAxes) {
    // Only the first axis is measured, so the correction assumes the same scale on all three: a
    // length of 2 gives 0.5. A zero axis gives 0 instead of a division by zero.
    const float length = Math_VectorMagnitude(backEnd.currentEntity->entity.axis[0]);
    axisScale = length != 0.0f ? 1.0f / length : 0.0f;
  }
  const int end = SpriteGroupEnd();
  // The stamps now append from the start of the arrays being read. This works because each group
  // of four is read before its four replacement vertexes are written, so writing never overtakes
  // reading.
  tess.vertexTotal = 0;
  tess.indexTotal = 0;
  for (int i = 0; i < end; i += 4) {
    vec3f_t mid;
    for (int c = 0; c < 3; c++) {
      mid[c] = (tess.xyz[i][c] + tess.xyz[i + 1][c] + tess.xyz[i + 2][c] + tess.xyz[i + 3][c]) * 0.25f;
    }
    vec3f_t delta;
    Math_SubtractVectors(tess.xyz[i], mid, delta);
    // For a square, the centre-to-corner distance times 0.707 is half the side: a side of 10 has a
    // corner 7.07 away and a radius of about 5.
    const float radius = Math_VectorMagnitude(delta) * 0.707f;
    vec3f_t left, up;
    Math_ScaleVector(leftDir, radius, left);
    Math_ScaleVector(upDir, radius, up);
    if (backEnd.view.mirrorView) {
      // A mirrored view reverses the winding, so the left vector is flipped to keep the quad
      // facing the viewer.
      Math_ScaleVector(left, -1.0f, left);
    }
    if (backEnd.currentEntity && backEnd.currentEntity->entity.scaledAxes) {
      Math_ScaleVector(left, axisScale, left);
      Math_ScaleVector(up, axisScale, up);
    }
    uint8_t color[4];
    // Copied out first because the stamp writes into the same batch arrays.
    memcpy(color, tess.vertexRGBA[i], 4);
    RB_StampQuad(mid, left, up, color);
  }
}

// Turns each quad about its long axis only, as for a beam. The two shortest edges are taken as its
// ends, the line between their midpoints is the axis, and the end vertexes are moved in place
// while the indexes stay as they are.
void DeformAutosprite2() {
  WarnOddCounts("Autosprite2");
  static const int edgeVerts[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  vec3f_t forward;
  ViewAxisLocal(backEnd.view.orient.axis[0], forward);
  const int end = SpriteGroupEnd();
  for (int i = 0, firstIndex = 0; i < end; i += 4, firstIndex += 6) {
    float lengths[2] = {999999.0f, 999999.0f};
    int nums[2] = {0, 0};
    for (int j = 0; j < 6; j++) {
      vec3f_t edge;
      Math_SubtractVectors(tess.xyz[i + edgeVerts[j][0]], tess.xyz[i + edgeVerts[j][1]], edge);
      // Squared lengths are enough for comparing; the root is taken later for the two chosen
      // edges. A 2 by 10 quad gives 4 and 4 for the ends, 100 for the sides and 104 for the
      // diagonals.
      const float length = Math_DotVectors(edge, edge);
      if (length < lengths[0]) {
        nums[1] = nums[0];
        lengths[1] = lengths[0];
        nums[0] = j;
        lengths[0] = length;
      } else if (length < lengths[1]) {
        nums[1] = j;
        lengths[1] = length;
      }
    }
    vec3f_t mid[2];
    for (int j = 0; j < 2; j++) {
      const float* a = tess.xyz[i + edgeVerts[nums[j]][0]];
      const float* b = tess.xyz[i + edgeVerts[nums[j]][1]];
      for (int c = 0; c < 3; c++) mid[j][c] = 0.5f * (a[c] + b[c]);
    }
    vec3f_t major, minor;
    Math_SubtractVectors(mid[1], mid[0], major);
    // Perpendicular to both the axis and the view direction, so the quad shows its full width.
    Math_CrossVectors(major, forward, minor);
    Math_NormalizeVector(minor);
    for (int j = 0; j < 2; j++) {
      const float half = 0.5f * std::sqrt(lengths[j]);
      const uint32_t first = static_cast<uint32_t>(i + edgeVerts[nums[j]][0]);
      const uint32_t second = static_cast<uint32_t>(i + edgeVerts[nums[j]][1]);
      bool found = false;
      // Looks for the edge in first-to-second order among the group's six indexes. The direction
      // found decides which vertex goes to which side, which keeps the two ends from crossing
      // over.
      for (int k = 0; k < 5 && firstIndex + k + 1 < SHADER_MAX_INDEXES; k++) {
        if (tess.indexes[firstIndex + k] == first && tess.indexes[firstIndex + k + 1] == second) {
          found = true;
          break;
        }
      }
      const float sign = found ? -1.0f : 1.0f;
      float* v1 = tess.xyz[first];
      float* v2 = tess.xyz[second];
      for (int c = 0; c < 3; c++) {
        v1[c] = mid[j][c] + sign * half * minor[c];
        v2[c] = mid[j][c] - sign * half * minor[c];
      }
    }
  }
}

void DeformText(int line) {
  const char* text = backEnd.scene.textLines[line];
  // A line is at most its 32 characters, terminated or not.
  int length = 0;
  while (length < SCENE_TEXT_CHARS && text[length]) {
    length++;
  }
  vec3f_t height = {0, 0, -1};
  vec3f_t width;
  // The normal crossed with straight down gives a horizontal direction lying in the sign's
  // surface.
  Math_CrossVectors(tess.normal[0], height, width);
  vec3f_t mid;
  for (int c = 0; c < 3; c++) {
    mid[c] = (tess.xyz[0][c] + tess.xyz[1][c] + tess.xyz[2][c] + tess.xyz[3][c]) * 0.25f;
  }
  float bottom = 999999.0f;
  float top = -999999.0f;
  for (int i = 0; i < 4; i++) {
    if (tess.xyz[i][2] < bottom) bottom = tess.xyz[i][2];
    if (tess.xyz[i][2] > top) top = tess.xyz[i][2];
  }
  height[2] = (top - bottom) * 0.5f;
  // Vectors are half extents, so each character is three quarters as wide as it is high.
  Math_ScaleVector(width, height[2] * -0.75f, width);
  vec3f_t origin;
  // Starts length - 1 half widths from the middle and steps back two at a time, which centres the
  // line: three characters sit at +2, 0 and -2.
  Math_AddScaled(mid, static_cast<float>(length - 1), width, origin);
  tess.vertexTotal = 0;
  tess.indexTotal = 0;
  static const uint8_t white[4] = {255, 255, 255, 255};
  for (int i = 0; i < length; i++) {
    // The cast keeps characters above 127 from becoming negative table positions.
    const int c = static_cast<uint8_t>(text[i]);
    if (c != ' ') {
      // The high and low four bits pick the row and column of a 16 by 16 character grid: 'A' is
      // 65, so row 0.25 and column 0.0625.
      const float row = static_cast<float>(c >> 4) * 0.0625f;
      const float col = static_cast<float>(c & 15) * 0.0625f;
      RB_StampQuadTexCoords(origin, width, height, white, col, row, col + 0.0625f, row + 0.0625f);
    }
    Math_AddScaled(origin, -2.0f, width, origin);
  }
}

}  // namespace

void RB_DeformGeometry() {
  const shaderrec_t* shader = tess.shader;
  // Each deform works on the arrays as the previous one left them, so their order matters.
  // DEFORMV_NONE skips one entry and does not end the list.
  for (int i = 0; i < shader->deformCount && i < MAX_SHADER_DEFORMS; i++) {
    const deform_t& deform = shader->deforms[i];
    switch (deform.deformation) {
      case DEFORMV_NONE: break;
      case DEFORMV_WAVE: DeformWave(deform); break;
      case DEFORMV_NORMAL: DeformNormals(deform); break;
      case DEFORMV_BULGE: DeformBulge(deform); break;
      case DEFORMV_MOVE: DeformMove(deform); break;
      case DEFORMV_PROJECTION_SHADOW: RB_FlattenShadowDeform(); break;
      case DEFORMV_AUTOSPRITE: DeformAutosprite(); break;
      case DEFORMV_AUTOSPRITE2: DeformAutosprite2(); break;
      default:
        if (deform.deformation >= DEFORMV_TEXT0 && deform.deformation <= DEFORMV_TEXT0 + 7) {
          DeformText(deform.deformation - DEFORMV_TEXT0);
        }
        break;
    }
  }
}
