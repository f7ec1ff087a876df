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
#include "renderer/r_view.h"
#include "renderer/r_world.h"

namespace {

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
    const int sphere = R_CullLocalSphere(now->localOrigin, now->radius);
    const int other = now == before ? sphere : R_CullLocalSphere(before->localOrigin, before->radius);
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
  const int box = R_CullLocalBounds(bounds);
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
      R_PushDrawSurface(&surface->identifier, rsh.shadowShader, 0, 0);
    }
    if (shadows == 3 && !fog && (e.renderFlags & RFX_SHADOW_PLANE) && opaque) {
      R_PushDrawSurface(&surface->identifier, rsh.projectionShadowShader, 0, 0);
    }
    if (!personal) {
      R_PushDrawSurface(&surface->identifier, shader, fog, 0);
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
    R_PushDrawSurface(reinterpret_cast<int32_t*>(surface), R_GetShaderByHandle(LE_ReadInt32(surface + 132)), 0, 0);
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
