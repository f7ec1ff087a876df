// The model registry's records: one per model handle (the level's inline brush models, the
// vertex-animated and the skeletal models), and the in-memory layout of a vertex-animated
// model file, whose surfaces the tesselator draws.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"
#include "shared/render_records.h"

struct brushmodel_t;

constexpr int MAX_MODELS = 1024;
constexpr int MESH_LODS = 3;
constexpr int32_t MESH_VERSION = 15;
constexpr int MESH_MAX_VERTEXES = 1000;
constexpr int MESH_MAX_TRIANGLES = 2000;
// Vertex positions are stored in 1/64ths of a unit.
constexpr float MESH_XYZ_SCALE = 1.0f / 64.0f;

enum : int32_t { MODTYPE_BAD = 0, MODTYPE_BRUSH = 1, MODTYPE_MESH = 2, MODTYPE_SKELETAL = 3 };

// The file's header, frames, tags and surface records, little-endian as this machine is.
struct meshheader_t {
  int32_t identifier;
  int32_t version;
  char name[64];
  int32_t flags;
  int32_t frameCount;
  int32_t tagCount;
  int32_t surfaceCount;
  int32_t skinCount;
  int32_t frameOffset;
  int32_t tagOffset;
  int32_t surfaceOffset;
  int32_t endOffset;
};
static_assert(sizeof(meshheader_t) == 108, "the mesh file header");

struct meshframe_t {
  vec3f_t bounds[2];
  vec3f_t localOrigin;
  float radius;
  char name[16];
};
static_assert(sizeof(meshframe_t) == 56, "a mesh frame");

struct meshtag_t {
  char name[64];
  vec3f_t origin;
  axis3f_t axis;
};
static_assert(sizeof(meshtag_t) == 112, "a mesh tag");

// A surface; its identifier becomes STYPE_MD3 when loaded, so that it is a surface record.
struct meshsurface_t {
  int32_t identifier;
  char name[64];
  int32_t flags;
  int32_t frameCount;
  int32_t shaderCount;
  int32_t vertexCount;
  int32_t triangleCount;
  int32_t triangleOffset;  // offsets from the surface's start
  int32_t shaderOffset;
  int32_t stOffset;
  int32_t vertexOffset;
  int32_t endOffset;
};
static_assert(sizeof(meshsurface_t) == 108, "a mesh surface header");

struct meshshader_t {
  char name[64];
  int32_t shaderIndex;
};
static_assert(sizeof(meshshader_t) == 68, "a mesh surface shader");

// One vertex of one frame: position in 1/64ths and the packed normal (latitude in the high
// byte, longitude in the low byte).
struct meshvertex_t {
  int16_t xyz[3];
  int16_t normal;
};
static_assert(sizeof(meshvertex_t) == 8, "a mesh vertex");

template <class T>
inline T* MeshPart(const void* base, int32_t offset) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(base)) + offset);
}

struct modelrec_t {
  char name[64];
  int32_t modelType;
  int32_t index;
  int32_t hunkBytes;
  brushmodel_t* brushModel;
  meshheader_t* meshLods[MESH_LODS];
  void* skeletal;
  int32_t lodCount;
};

struct rmodels_t {
  int count;
  modelrec_t* table[MAX_MODELS];
};

extern rmodels_t rmod;

// A new record at the end of the table, or null when the table is full.
modelrec_t* R_AllocModel();
// The record of a handle; model 0 for a handle outside 1..count-1.
modelrec_t* R_ModelForHandle(rhandle_t handle);

// Registers a model by name: its level files ("<base>_2.md3", "<base>_1.md3", "<base>.md3")
// or its skeletal file. 0 when it fails; a failed name keeps its record and fails again at
// once.
rhandle_t RE_RegisterModel(const char* name);
// The placement of a tag of the most detailed level between two frames; 1 found, else 0
// with a zero origin and identity axes.
int RE_InterpolateTag(tagorientation_t* tag, rhandle_t handle, int startFrame, int endFrame, float fraction,
                      const char* tagName);
// A brush model's bounds, else frame 0's bounds of the most detailed level, else zeros.
void RE_GetModelBounds(rhandle_t handle, float mins[3], float maxs[3]);
