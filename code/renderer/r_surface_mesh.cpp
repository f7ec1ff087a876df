// The handler of a vertex-animated model's surface: positions and normals blended between
// the entity's previous and current frames (positions in 1/64ths of a unit, normals packed as
// latitude and longitude bytes), the surface's triangles and texture coordinates.
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_surface.h"

namespace {

void DecodeNormal(int16_t packed, float out[3]) {
  const float* sine = tr.sinTable;
  const int lat4 = ((packed >> 8) & 0xff) * 4;
  const int lng4 = (packed & 0xff) * 4;
  out[0] = sine[(lat4 + 256) & WAVE_TABLE_MASK] * sine[lng4];
  out[1] = sine[lat4] * sine[lng4];
  out[2] = sine[(lng4 + 256) & WAVE_TABLE_MASK];
}

// A frame number inside the surface's frames; the model loader keeps them there, this keeps
// a stray one from reading past the surface.
int FrameInside(int frame, int frameCount) { return frame >= 0 && frame < frameCount ? frame : 0; }

}  // namespace

void RB_SurfaceMesh(int32_t* surface) {
  const meshsurface_t* mesh = reinterpret_cast<const meshsurface_t*>(surface);
  const sceneentity_t& e = backEnd.currentEntity->entity;
  const int frame = FrameInside(e.frame, mesh->frameCount);
  const int prevFrame = FrameInside(e.prevFrame, mesh->frameCount);
  const float weight = prevFrame == frame ? 0.0f : e.prevFrameWeight;
  const int count = mesh->vertexCount;
  RB_CheckOverflow(count, mesh->triangleCount * 3);

  const int base = tess.vertexTotal;
  const meshvertex_t* now = MeshPart<const meshvertex_t>(mesh, mesh->vertexOffset) + static_cast<size_t>(frame) * count;
  const meshvertex_t* before =
      MeshPart<const meshvertex_t>(mesh, mesh->vertexOffset) + static_cast<size_t>(prevFrame) * count;
  const float nowScale = (1.0f - weight) * MESH_XYZ_SCALE;
  const float beforeScale = weight * MESH_XYZ_SCALE;
  for (int i = 0; i < count; i++) {
    float* xyz = tess.xyz[base + i];
    float* normal = tess.normal[base + i];
    float nowNormal[3];
    DecodeNormal(now[i].normal, nowNormal);
    for (int k = 0; k < 3; k++) {
      xyz[k] = now[i].xyz[k] * nowScale;
    }
    if (weight <= 0) {
      for (int k = 0; k < 3; k++) {
        normal[k] = nowNormal[k];
      }
      continue;
    }
    float beforeNormal[3];
    DecodeNormal(before[i].normal, beforeNormal);
    for (int k = 0; k < 3; k++) {
      xyz[k] += before[i].xyz[k] * beforeScale;
      normal[k] = beforeNormal[k] * weight + nowNormal[k] * (1.0f - weight);
    }
    const float length = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    if (length > 0) {
      const float inverse = Math_InvSqrt(length);
      for (int k = 0; k < 3; k++) {
        normal[k] *= inverse;
      }
    }
  }

  const int32_t* triangles = MeshPart<const int32_t>(mesh, mesh->triangleOffset);
  for (int i = 0; i < mesh->triangleCount * 3; i++) {
    tess.indexes[tess.indexTotal + i] = static_cast<uint32_t>(triangles[i] + base);
  }
  const float* st = MeshPart<const float>(mesh, mesh->stOffset);
  for (int i = 0; i < count; i++) {
    tess.texCoords[base + i][0][0] = st[2 * i];
    tess.texCoords[base + i][0][1] = st[2 * i + 1];
  }
  tess.indexTotal += mesh->triangleCount * 3;
  tess.vertexTotal += count;
}
