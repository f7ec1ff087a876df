// The front end's records of a scene and a view: the renderer's copies of the modules'
// entities, lights and polygons, the scene record, orientations, views and the sorted draw
// surfaces that a view hands to the back end.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"
#include "shared/render_records.h"

constexpr int MAX_FRAME_DRAWSURFS = 65536;
constexpr int DRAWSURF_MASK = MAX_FRAME_DRAWSURFS - 1;
constexpr int MAX_DYNLIGHTS = 32;
constexpr int MAX_SCENE_ENTITIES = 1023;
constexpr int WORLD_ENTITY = MAX_SCENE_ENTITIES - 1;  // 1022: the world and scene polys

// Sort-key fields (bit 0 lowest).
constexpr int SORTKEY_SHADER_SHIFT = 17;
constexpr int SORTKEY_ENTITY_SHIFT = 7;
constexpr int SORTKEY_FOG_SHIFT = 2;

struct orient_t {
  vec3f_t origin;
  axis3f_t axis;
  vec3f_t viewOrigin;  // the eye in this orientation's local space
  float modelMatrix[16];
};

struct viewdef_t {
  orient_t orient;
  orient_t worldOrient;
  vec3f_t visOrigin;
  int32_t portalView;
  int32_t mirrorView;
  int32_t sceneCounter;
  int32_t frameCount;
  planerec_t portalClipPlane;
  int32_t viewportX, viewportY, viewportWidth, viewportHeight;  // y from the bottom
  float fovX, fovY;
  float projection[16];
  planerec_t frustum[4];
  vec3f_t visibleBounds[2];
  float zFar;
  int32_t stereoFrame;
};

struct rentity_t {
  sceneentity_t entity;
  int32_t needsDlights;
  int32_t lightingDone;
  vec3f_t lightDirection;
  vec3f_t ambientColor;
  uint8_t ambientColorBytes[4];
  vec3f_t directedColor;
};

struct dynlight_t {
  vec3f_t origin;
  vec3f_t color;
  float radius;
  vec3f_t transformedOrigin;
  int32_t additive;
};

struct scenepoly_t {
  int32_t surfaceType;
  rhandle_t shaderHandle;
  int32_t fogIndex;
  int32_t vertexCount;
  polyvertex_t* vertices;
};

// One queued surface: its sort key and the surface record (first word its surface type).
struct sortedsurf_t {
  uint32_t sortKey;
  int32_t* surface;
};

struct rscene_t {
  int32_t x, y, width, height;
  float fovX, fovY;
  vec3f_t viewOrigin;
  axis3f_t viewAxis;
  int32_t stereoFrame;
  int32_t time;
  int32_t viewFlags;
  uint8_t areamask[AREAMASK_BYTES];
  int32_t areamaskChanged;
  float timeSeconds;
  char textLines[SCENE_TEXT_LINES][SCENE_TEXT_CHARS];
  int32_t entityCount;
  rentity_t* entities;
  int32_t dlightCount;
  dynlight_t* dlights;
  int32_t polyCount;
  scenepoly_t* polys;
  int32_t drawSurfCount;
  sortedsurf_t* drawSurfs;
};

// The column-major matrix that turns the engine's axes (x forward, y left, z up) into
// OpenGL's eye axes.
extern const float r_flipMatrix[16];

void R_MatrixMultiply(const float* a, const float* b, float* out);
void R_EntityOrientation(const rentity_t* entity, const viewdef_t* view, orient_t* out);
void R_BuildProjection(viewdef_t* view, float zProj, bool withFrustum);
void R_DlightsToLocal(dynlight_t* lights, int count, const orient_t* orient);
