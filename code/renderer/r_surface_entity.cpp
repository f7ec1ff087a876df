// The procedural shapes of scene entities, by the current entity's kind: camera-facing
// sprites (through the shader deforms' quad stamp), beams, rail cores and rings, lightning bolts and the axis marker
// of an entity that has nothing else to draw.
#include <cmath>

#include "renderer/r_local.h"
#include "renderer/r_shade.h"
#include "renderer/r_surface.h"

namespace {

// The current entity's ends, radius and colour are turned into geometry, with the kind chosen in
// RB_SurfaceEntity. Sprites, rails and lightning append quads to the shared batch tess, which is
// drawn later with the batch's shader; beams and the axis marker send their vertexes to GL at once
// and leave tess alone. A quad builder must make room before it reads tess.vertexTotal, because
// making room may flush the batch and set the totals back to zero.
const sceneentity_t& Entity() { return backEnd.currentEntity->entity; }

void Copy3(const vec3f_t in, float out[4]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

// The comparison is >= so that the last vertex and index slots stay unused: RB_EndSurface takes a
// nonzero value there for an overrun. It suits small fixed counts, since nothing here rejects a
// request larger than an empty batch.
void FixedRoom(int vertexes, int indexes) {
  if (tess.vertexTotal + vertexes >= SHADER_MAX_VERTEXES || tess.indexTotal + indexes >= SHADER_MAX_INDEXES) {
    RB_EndSurface();
    RB_StartSurface(tess.shader, tess.batchFog);
  }
}

void SurfaceSprite() {
  const sceneentity_t& e = Entity();
  const float r = e.radius;
  const float* axisLeft = backEnd.view.orient.axis[1];
  const float* axisUp = backEnd.view.orient.axis[2];
  vec3f_t left;
  vec3f_t up;
  if (e.rotation == 0) {
    Math_ScaleVector(axisLeft, r, left);
    Math_ScaleVector(axisUp, r, up);
  } else {
    // The rotation is in degrees and turns both axes together in the view plane: at 90, left
    // becomes -r times the view's axisUp and up becomes r times axisLeft.
    const float a = static_cast<float>(M_PI) * e.rotation / 180.0f;
    const float s = std::sin(a);
    const float c = std::cos(a);
    for (int k = 0; k < 3; k++) {
      left[k] = c * r * axisLeft[k] - s * r * axisUp[k];
      up[k] = c * r * axisUp[k] + s * r * axisLeft[k];
    }
  }
  if (backEnd.view.mirrorView) {
    Math_ScaleVector(left, -1, left);
  }
  RB_StampQuad(e.origin, left, up, e.colorRGBA);
}

void SurfaceBeam() {
  const sceneentity_t& e = Entity();
  vec3f_t direction;
  Math_SubtractVectors(e.prevOrigin, e.origin, direction);
  vec3f_t unit;
  // The copy becomes the unit rotation axis, while direction keeps its full length to carry each
  // start point to its end. Coinciding ends give no axis, so nothing is drawn.
  Math_CopyVector(direction, unit);
  if (Math_NormalizeVector(unit) == 0) {
    return;
  }
  vec3f_t perpendicular;
  Math_PerpendicularTo(perpendicular, unit);
  Math_ScaleVector(perpendicular, 4, perpendicular);
  vec3f_t starts[6];
  vec3f_t ends[6];
  for (int i = 0; i < 6; i++) {
    Math_RotatePointAroundDir(starts[i], unit, perpendicular, 60.0f * static_cast<float>(i));
    Math_AddVectors(starts[i], e.origin, starts[i]);
    Math_AddVectors(starts[i], direction, ends[i]);
  }
  GL_Bind(rimg.whiteImage);
  GL_State(GLSTATE_SRC_ONE | GLSTATE_DST_ONE);
  gl.Color3f(1, 0, 0);
  gl.Begin(GL_TRIANGLE_STRIP);
  // The seventh step wraps to point 0 and closes the tube: 14 vertexes make 12 triangles, two for
  // each of the six sides.
  for (int i = 0; i <= 6; i++) {
    gl.Vertex3fv(starts[i % 6]);
    gl.Vertex3fv(ends[i % 6]);
  }
  gl.End();
}

// The quad reaches span units to both sides of the line, so with a unit-length up a span of 8 is
// 16 units wide. Its s coordinate runs to length / 256: a 512-unit line ends at 2.
void RailCoreQuad(const vec3f_t start, const vec3f_t end, const vec3f_t up, int length, int span) {
  FixedRoom(4, 6);
  const sceneentity_t& e = Entity();
  const int n = tess.vertexTotal;
  const float s = static_cast<float>(length) / 256.0f;
  const float spanUp[3] = {up[0] * span, up[1] * span, up[2] * span};
  const float corners[4][3] = {
      {start[0] + spanUp[0], start[1] + spanUp[1], start[2] + spanUp[2]},
      {start[0] - spanUp[0], start[1] - spanUp[1], start[2] - spanUp[2]},
      {end[0] + spanUp[0], end[1] + spanUp[1], end[2] + spanUp[2]},
      {end[0] - spanUp[0], end[1] - spanUp[1], end[2] - spanUp[2]},
  };
  const float st[4][2] = {{0, 0}, {0, 1}, {s, 0}, {s, 1}};
  for (int i = 0; i < 4; i++) {
    Copy3(corners[i], tess.xyz[n + i]);
    tess.texCoords[n + i][0][0] = st[i][0];
    tess.texCoords[n + i][0][1] = st[i][1];
    for (int k = 0; k < 3; k++) {
      // The first corner gets a quarter of the colour, 200 becoming 50; the other three keep it
      // whole.
      tess.vertexRGBA[n + i][k] = i == 0 ? static_cast<uint8_t>(e.colorRGBA[k] * 0.25f) : e.colorRGBA[k];
    }
  }
  const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; i++) {
    tess.indexes[tess.indexTotal + i] = static_cast<uint32_t>(n) + quad[i];
  }
  tess.vertexTotal += 4;
  tess.indexTotal += 6;
}

// The unit vector across a line seen from the view: normalize(to start x to end).
void AcrossFromView(const vec3f_t start, const vec3f_t end, vec3f_t out) {
  vec3f_t toStart;
  vec3f_t toEnd;
  Math_SubtractVectors(start, backEnd.view.orient.origin, toStart);
  Math_SubtractVectors(end, backEnd.view.orient.origin, toEnd);
  Math_NormalizeVector(toStart);
  Math_NormalizeVector(toEnd);
  Math_CrossVectors(toStart, toEnd, out);
  Math_NormalizeVector(out);
}

// No line in a level is longer than this; the ends come from the game module and may lie
// anywhere, or be no numbers at all.
constexpr float MAX_LINE_LENGTH = 131072;

// The whole length of a line, held to the longest a level can have.
int HeldLength(float length) {
  // The limit comes before the cast because converting a float beyond int's range is undefined; an
  // infinite length ends here too.
  if (length > MAX_LINE_LENGTH) {
    return static_cast<int>(MAX_LINE_LENGTH);
  }
  return length >= 0 ? static_cast<int>(length) : 0;  // a NaN is no length
}

int LineLength(const vec3f_t start, const vec3f_t end) {
  vec3f_t d;
  Math_SubtractVectors(end, start, d);
  return HeldLength(Math_NormalizeVector(d));
}

void SurfaceRailCore() {
  const sceneentity_t& e = Entity();
  vec3f_t right;
  AcrossFromView(e.prevOrigin, e.origin, right);
  RailCoreQuad(e.prevOrigin, e.origin, right, LineLength(e.prevOrigin, e.origin), r_railCoreWidth->valueInt);
}

void SurfaceRailRings() {
  const sceneentity_t& e = Entity();
  vec3f_t direction;
  Math_SubtractVectors(e.origin, e.prevOrigin, direction);
  const int length = HeldLength(Math_NormalizeVector(direction));
  vec3f_t right;
  vec3f_t up;
  Math_BasisFromForward(direction, right, up);
  const float segmentLength = r_railSegmentLength->valueFloat;
  // However short the segment setting, a rail draws no more rings than the longest line has units.
  const float count = segmentLength > 0 ? static_cast<float>(length) / segmentLength : 1;
  int segments = count < MAX_LINE_LENGTH ? static_cast<int>(count) : static_cast<int>(MAX_LINE_LENGTH);
  if (segments < 1) {
    segments = 1;
  }
  vec3f_t step;
  Math_ScaleVector(direction, segmentLength, step);
  // A 1000-unit rail with 32-unit segments counts 31.25, cut to 31 and here to 30. The corners
  // then start one step along, so the last ring lies 960 units out. A single ring stays at
  // prevOrigin.
  if (segments > 1) {
    segments--;
  }
  const float span = static_cast<float>(r_railWidth->valueInt);
  vec3f_t corners[4];
  for (int i = 0; i < 4; i++) {
    const float a = static_cast<float>((45.0 + 90.0 * i) * M_PI / 180.0);
    for (int k = 0; k < 3; k++) {
      // The corners stand at 45, 135, 225 and 315 degrees around the rail, a quarter of the width
      // setting from its middle: 16 units for a width of 64.
      corners[i][k] = e.prevOrigin[k] + (right[k] * std::cos(a) + up[k] * std::sin(a)) * 0.25f * span;
      if (segments > 1) {
        corners[i][k] += step[k];
      }
    }
  }
  const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  for (int segment = 0; segment < segments; segment++) {
    // Room is asked for ring by ring, since a long rail can need more quads than one batch holds.
    FixedRoom(4, 6);
    const int n = tess.vertexTotal;
    for (int i = 0; i < 4; i++) {
      Copy3(corners[i], tess.xyz[n + i]);
      tess.texCoords[n + i][0][0] = st[i][0];
      tess.texCoords[n + i][0][1] = st[i][1];
      for (int k = 0; k < 3; k++) {
        tess.vertexRGBA[n + i][k] = e.colorRGBA[k];
      }
      Math_AddVectors(corners[i], step, corners[i]);
    }
    const uint32_t quad[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++) {
      tess.indexes[tess.indexTotal + i] = static_cast<uint32_t>(n) + quad[i];
    }
    tess.vertexTotal += 4;
    tess.indexTotal += 6;
  }
}

// Four quads share the bolt's line, each turned 45 degrees from the one before, so the bolt keeps
// some width from the side. The call that measures the length also leaves direction normalised, as
// the rotation axis.
void SurfaceLightning() {
  const sceneentity_t& e = Entity();
  vec3f_t direction;
  Math_SubtractVectors(e.prevOrigin, e.origin, direction);
  const int length = HeldLength(Math_NormalizeVector(direction));
  vec3f_t right;
  AcrossFromView(e.origin, e.prevOrigin, right);
  for (int i = 0; i < 4; i++) {
    RailCoreQuad(e.origin, e.prevOrigin, right, length, 8);
    vec3f_t turned;
    Math_RotatePointAroundDir(turned, direction, right, 45);
    Math_CopyVector(turned, right);
  }
}

// The lines are 16 units long in the coordinates of the current model matrix: x red, y green, z
// blue. The line width goes back to 1 for later drawing.
void SurfaceAxis() {
  GL_Bind(rimg.whiteImage);
  gl.LineWidth(3);
  gl.Begin(GL_LINES);
  gl.Color3f(1, 0, 0);
  gl.Vertex3f(0, 0, 0);
  gl.Vertex3f(16, 0, 0);
  gl.Color3f(0, 1, 0);
  gl.Vertex3f(0, 0, 0);
  gl.Vertex3f(0, 16, 0);
  gl.Color3f(0, 0, 1);
  gl.Vertex3f(0, 0, 0);
  gl.Vertex3f(0, 0, 16);
  gl.End();
  gl.LineWidth(1);
}

}  // namespace

// The argument is ignored, so backEnd.currentEntity must be set before the call. Kinds without a
// case of their own get the axis marker.
void RB_SurfaceEntity(int32_t*) {
  switch (Entity().reType) {
    case RTYPE_SPRITE:
      SurfaceSprite();
      break;
    case RTYPE_BEAM:
      SurfaceBeam();
      break;
    case RTYPE_RAIL_CORE:
      SurfaceRailCore();
      break;
    case RTYPE_RAIL_RINGS:
      SurfaceRailRings();
      break;
    case RTYPE_LIGHTNING:
      SurfaceLightning();
      break;
    default:
      SurfaceAxis();
      break;
  }
}
