// The model entities of a view. A vertex-animated model picks its level of detail by its
// projected size, is culled by its frames' spheres and boxes, is lit from the light grid,
// takes the first fog volume its sphere reaches and draws each surface with the entity's
// shader, its skin's or its own, adding shadow copies of the opaque ones. A skeletal model
// draws its first level with its own shaders.
#include "renderer/r_model_surfaces.h"

#include <cstring>

#include "common/lib/endian.h"
#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_model_load.h"
#include "renderer/r_skin.h"
#include "renderer/r_world.h"

namespace {

enum { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };

// A point of the current orientation's space in world space.
void PointToWorld(const vec3f_t local, vec3f_t world) {
  for (int i = 0; i < 3; i++) {
    world[i] = tr.orient.origin[i] + local[0] * tr.orient.axis[0][i] + local[1] * tr.orient.axis[1][i] +
               local[2] * tr.orient.axis[2][i];
  }
}

int CullSphere(const vec3f_t point, float radius) {
  if (r_nocull->valueInt) {
    return CULL_CLIP;
  }
  bool crossing = false;
  for (const planerec_t& plane : tr.view.frustum) {
    const float d = Math_DotVectors(point, plane.normal) - plane.dist;
    if (d < -radius) {
      return CULL_OUT;
    }
    if (d <= radius) {
      crossing = true;
    }
  }
  return crossing ? CULL_CLIP : CULL_IN;
}

int CullLocalSphere(const vec3f_t local, float radius) {
  vec3f_t world;
  PointToWorld(local, world);
  return CullSphere(world, radius);
}

int CullLocalBounds(const vec3f_t mins, const vec3f_t maxs) {
  if (r_nocull->valueInt) {
    return CULL_CLIP;
  }
  vec3f_t corners[8];
  for (int i = 0; i < 8; i++) {
    const vec3f_t local = {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1], (i & 4) ? maxs[2] : mins[2]};
    PointToWorld(local, corners[i]);
  }
  bool crossing = false;
  for (const planerec_t& plane : tr.view.frustum) {
    int front = 0;
    for (const vec3f_t& corner : corners) {
      if (Math_DotVectors(corner, plane.normal) > plane.dist) front++;
    }
    if (!front) {
      return CULL_OUT;
    }
    if (front < 8) {
      crossing = true;
    }
  }
  return crossing ? CULL_CLIP : CULL_IN;
}

void PushSurface(int32_t* surface, const shaderrec_t* shader, int fog) {
  sortedsurf_t& entry = tr.scene.drawSurfs[tr.scene.drawSurfCount & DRAWSURF_MASK];
  entry.sortKey = static_cast<uint32_t>(shader->sortSlot) << SORTKEY_SHADER_SHIFT |
                  static_cast<uint32_t>(tr.shiftedEntityNum) | static_cast<uint32_t>(fog) << SORTKEY_FOG_SHIFT;
  entry.surface = surface;
  tr.scene.drawSurfCount++;
}

void CountSphere(int result) {
  int* counters[] = {&tr.pc.meshSphereIn, &tr.pc.meshSphereClip, &tr.pc.meshSphereOut};
  (*counters[result])++;
}

void CountBox(int result) {
  int* counters[] = {&tr.pc.meshBoxIn, &tr.pc.meshBoxClip, &tr.pc.meshBoxOut};
  (*counters[result])++;
}

const meshframe_t* Frame(const meshheader_t* mesh, int frame) {
  return MeshPart<const meshframe_t>(mesh, mesh->frameOffset) + frame;
}

// Whether the model can be seen: the frames' spheres first (both the same answer decides),
// then the box around both frames.
bool MeshVisible(const meshheader_t* mesh, const sceneentity_t& e) {
  const meshframe_t* now = Frame(mesh, e.frame);
  const meshframe_t* before = Frame(mesh, e.prevFrame);
  if (!e.scaledAxes) {
    const int sphere = CullLocalSphere(now->localOrigin, now->radius);
    const int other = now == before ? sphere : CullLocalSphere(before->localOrigin, before->radius);
    if (sphere == other) {
      CountSphere(sphere);
      if (sphere == CULL_OUT) return false;
      if (sphere == CULL_IN) return true;
    } else {
      CountSphere(CULL_CLIP);
    }
  }
  vec3f_t bounds[2];
  for (int i = 0; i < 3; i++) {
    bounds[0][i] = now->bounds[0][i] < before->bounds[0][i] ? now->bounds[0][i] : before->bounds[0][i];
    bounds[1][i] = now->bounds[1][i] > before->bounds[1][i] ? now->bounds[1][i] : before->bounds[1][i];
  }
  const int box = CullLocalBounds(bounds[0], bounds[1]);
  CountBox(box);
  return box != CULL_OUT;
}

int MeshFogNumber(const meshheader_t* mesh, const sceneentity_t& e) {
  const bspworld_t* world = rworld.current;
  if ((tr.scene.viewFlags & VIEWF_NO_WORLD) || !world) {
    return 0;
  }
  const meshframe_t* frame = Frame(mesh, e.frame);
  vec3f_t centre;
  Math_AddVectors(e.origin, frame->localOrigin, centre);
  const float r = frame->radius;
  for (int i = 1; i < world->fogCount; i++) {
    const fogvolume_t& fog = world->fogs[i];
    bool inside = true;
    for (int k = 0; k < 3 && inside; k++) {
      inside = centre[k] - r < fog.bounds[1][k] && centre[k] + r > fog.bounds[0][k];
    }
    if (inside) return i;
  }
  return 0;
}

// The shader of a surface: the entity's, else its skin's for the surface's name, else the
// surface's own picked by the entity's skin index.
shaderrec_t* SurfaceShader(const meshsurface_t* surface, const sceneentity_t& e) {
  if (e.shaderHandle) {
    return R_GetShaderByHandle(e.shaderHandle);
  }
  if (e.skinHandle > 0 && e.skinHandle < rskins.count) {
    const skinrec_t* skin = R_SkinForHandle(e.skinHandle);
    shaderrec_t* shader = nullptr;
    for (int i = 0; i < skin->surfaceCount; i++) {
      if (!strcmp(skin->surfaces[i]->name, surface->name)) {
        shader = skin->surfaces[i]->shader;
        break;
      }
    }
    if (!shader || shader == rsh.defaultShader) {
      ri.printMessage(RPRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surface->name, skin->name);
      return rsh.defaultShader;
    }
    if (shader->isDefaulted) {
      ri.printMessage(RPRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", shader->name, skin->name);
    }
    return shader;
  }
  if (surface->shaderCount <= 0) {
    return rsh.defaultShader;
  }
  // A module's negative index still picks one of the surface's shaders.
  int index = e.skinIndex % surface->shaderCount;
  if (index < 0) index += surface->shaderCount;
  return R_GetShaderByHandle(MeshPart<const meshshader_t>(surface, surface->shaderOffset)[index].shaderIndex);
}

void AddMeshSurfaces(rentity_t* ent, const modelrec_t* model) {
  sceneentity_t& e = ent->entity;
  const bool personal = (e.renderFlags & RFX_MIRROR_ONLY) && !tr.view.portalView;
  const meshheader_t* level0 = model->meshLods[0];
  const int32_t frames = level0->frameCount;
  if (e.renderFlags & RFX_WRAP_FRAMES) {
    e.frame %= frames;
    e.prevFrame %= frames;
  }
  if (e.frame < 0 || e.frame >= frames || e.prevFrame < 0 || e.prevFrame >= frames) {
    ri.printMessage(RPRINT_DEVELOPER, "R_AddMD3Surfaces: no such frame %d to %d for '%s'\n", e.prevFrame, e.frame,
                    model->name);
    e.frame = e.prevFrame = 0;
  }
  const int lod = R_ChooseMeshLod(reinterpret_cast<const uint8_t*>(level0), model->lodCount, e.frame, e.origin);
  const meshheader_t* mesh = model->meshLods[lod];
  if (!MeshVisible(mesh, e)) {
    return;
  }
  const int shadows = cg_shadows->valueInt;
  if (!personal || shadows > 1) {
    R_LightEntity(&tr.scene, ent);
  }
  const int fog = MeshFogNumber(mesh, e);
  auto* surface = MeshPart<meshsurface_t>(mesh, mesh->surfaceOffset);
  for (int i = 0; i < mesh->surfaceCount; i++) {
    shaderrec_t* shader = SurfaceShader(surface, e);
    const bool opaque = shader->sort == SS_OPAQUE;
    if (!personal && shadows == 2 && !fog && !(e.renderFlags & (RFX_NO_SHADOW | RFX_DEPTH_HACK)) && opaque) {
      PushSurface(&surface->identifier, rsh.shadowShader, 0);
    }
    if (shadows == 3 && !fog && (e.renderFlags & RFX_SHADOW_PLANE) && opaque) {
      PushSurface(&surface->identifier, rsh.projectionShadowShader, 0);
    }
    if (!personal) {
      PushSurface(&surface->identifier, shader, fog);
    }
    surface = MeshPart<meshsurface_t>(surface, surface->endOffset);
  }
}

// The first level's surfaces, each with its own shader, no fog.
void AddSkeletalSurfaces(const modelrec_t* model) {
  auto* header = static_cast<uint8_t*>(model->skeletal);
  uint8_t* level = header + LE_ReadInt32(header + 92);
  uint8_t* surface = level + LE_ReadInt32(level + 4);
  const int32_t surfaces = LE_ReadInt32(level);
  for (int i = 0; i < surfaces; i++) {
    PushSurface(reinterpret_cast<int32_t*>(surface), R_GetShaderByHandle(LE_ReadInt32(surface + 132)), 0);
    surface += LE_ReadInt32(surface + 164);
  }
}

}  // namespace

void R_AddModelSurfaces(rentity_t* ent) {
  const modelrec_t* model = R_ModelForHandle(ent->entity.modelHandle);
  if (model->modelType == MODTYPE_MESH && model->meshLods[0]) {
    AddMeshSurfaces(ent, model);
  } else if (model->modelType == MODTYPE_SKELETAL && model->skeletal) {
    AddSkeletalSurfaces(model);
  }
}
