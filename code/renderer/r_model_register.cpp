// The model registry's named models: registering a name loads its vertex-animated levels of
// detail ("<base>_2.md3", "<base>_1.md3", "<base>.md3") or its skeletal file, a failed name
// is kept so that it is never read again, tags and bounds are answered from the most
// detailed level, and "modellist" lists what is loaded.
#include <cstdio>
#include <cstring>

#include "common/memory/hunk.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_model_load.h"
#include "renderer/r_world.h"

namespace {

constexpr int MODEL_FILE_NAME_CHARS = 84;

// The kept part of a file copied to the hunk and made ready; null when refused.
uint8_t* KeepCopy(const uint8_t* file, int length, const char* name, bool skeletal, modelrec_t* model) {
  const int32_t kept = skeletal ? R_SkeletalKeptBytes(file, length, name) : R_MeshKeptBytes(file, length, name);
  if (!kept) {
    return nullptr;
  }
  model->modelType = skeletal ? MODTYPE_SKELETAL : MODTYPE_MESH;
  model->hunkBytes += kept;
  auto* copy = static_cast<uint8_t*>(ri.hunkAlloc(static_cast<size_t>(kept), HUNKPREF_LOW));
  memcpy(copy, file, static_cast<size_t>(kept));
  const bool ready = skeletal ? R_PrepareSkeletal(copy, name) : R_PrepareMesh(copy, name);
  return ready ? copy : nullptr;
}

rhandle_t Refuse(modelrec_t* model) {
  model->modelType = MODTYPE_BAD;
  return 0;
}

// Every slot below the least detailed loaded level holds a model: an empty one takes the
// nearest less detailed level. A level whose frame count is not the most detailed level's
// is dropped first, so that one frame number means the same on every level.
void FillLevels(modelrec_t* model, const char* name) {
  int finest = -1;
  for (int level = 0; level < MESH_LODS && finest < 0; level++) {
    if (model->meshLods[level]) finest = level;
  }
  if (finest < 0) {
    return;
  }
  const int32_t frames = model->meshLods[finest]->frameCount;
  int coarsest = finest;
  for (int level = finest + 1; level < MESH_LODS; level++) {
    if (!model->meshLods[level]) continue;
    if (model->meshLods[level]->frameCount != frames) {
      ri.printMessage(RPRINT_WARNING, "RE_RegisterModel: level %d of %s has %d frames, not %d\n", level, name,
                      model->meshLods[level]->frameCount, frames);
      model->meshLods[level] = nullptr;
      continue;
    }
    coarsest = level;
  }
  for (int level = coarsest - 1; level >= 0; level--) {
    if (!model->meshLods[level]) model->meshLods[level] = model->meshLods[level + 1];
  }
  model->lodCount = coarsest + 1;
}

}  // namespace

rhandle_t RE_RegisterModel(const char* name) {
  if (rmod.count == 0) {
    return 0;  // the renderer is not started
  }
  if (!name || !name[0]) {
    ri.printMessage(RPRINT_ALL, "RE_RegisterModel: NULL name\n");
    return 0;
  }
  if (strlen(name) >= MAX_YPATH) {
    ri.printMessage(RPRINT_ALL, "Model name exceeds MAX_YPATH\n");
    return 0;
  }
  for (int i = 1; i < rmod.count; i++) {
    if (!strcmp(rmod.table[i]->name, name)) {
      return rmod.table[i]->modelType == MODTYPE_BAD ? 0 : i;
    }
  }
  modelrec_t* model = R_AllocModel();
  if (!model) {
    ri.printMessage(RPRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
    return 0;
  }
  snprintf(model->name, sizeof(model->name), "%s", name);
  R_FlushCommandList();
  model->lodCount = 0;

  char base[MAX_YPATH];
  snprintf(base, sizeof(base), "%s", name);
  if (char* dot = strchr(base, '.')) *dot = '\0';
  int loaded = 0;
  for (int level = MESH_LODS - 1; level >= 0; level--) {
    char fileName[MODEL_FILE_NAME_CHARS];
    if (level) {
      snprintf(fileName, sizeof(fileName), "%s_%d.%s", base, level, "md3");
    } else {
      snprintf(fileName, sizeof(fileName), "%s.%s", base, "md3");
    }
    void* buffer = nullptr;
    const int length = ri.readFile(fileName, &buffer);
    if (length < 0 || !buffer) {
      continue;
    }
    const auto* file = static_cast<const uint8_t*>(buffer);
    const bool skeletal = length >= 4 && !memcmp(file, "RXP4", 4);
    if (!skeletal && (length < 4 || memcmp(file, "RXP3", 4))) {
      ri.printMessage(RPRINT_WARNING, "RE_RegisterModel: unknown fileid for %s\n", name);
      ri.freeFile(buffer);
      return Refuse(model);
    }
    uint8_t* copy = KeepCopy(file, length, name, skeletal, model);
    ri.freeFile(buffer);
    if (!copy) {
      if (level == 0) return Refuse(model);
      break;
    }
    if (skeletal) {
      model->skeletal = copy;  // each level replaces it: the most detailed is kept
    } else {
      model->meshLods[level] = reinterpret_cast<meshheader_t*>(copy);
    }
    model->lodCount++;
    loaded++;
  }
  if (!loaded) {
    return Refuse(model);
  }
  if (model->modelType == MODTYPE_MESH) {
    FillLevels(model, name);
  }
  return model->index;
}

int RE_InterpolateTag(tagorientation_t* tag, rhandle_t handle, int startFrame, int endFrame, float fraction,
                      const char* tagName) {
  const modelrec_t* model = R_ModelForHandle(handle);
  const meshheader_t* mesh = model->modelType == MODTYPE_MESH ? model->meshLods[0] : nullptr;
  if (!mesh) {
    *tag = tagorientation_t{};
    tag->axis[0][0] = tag->axis[1][1] = tag->axis[2][2] = 1.0f;
    return 0;
  }
  return R_LerpMeshTag(reinterpret_cast<const uint8_t*>(mesh), startFrame, endFrame, fraction, tagName, tag);
}

void RE_GetModelBounds(rhandle_t handle, float mins[3], float maxs[3]) {
  const modelrec_t* model = R_ModelForHandle(handle);
  const float* bounds = nullptr;
  if (model->brushModel) {
    bounds = &model->brushModel->bounds[0][0];
  } else if (model->modelType == MODTYPE_MESH && model->meshLods[0]) {
    bounds = &MeshPart<const meshframe_t>(model->meshLods[0], model->meshLods[0]->frameOffset)->bounds[0][0];
  }
  for (int i = 0; i < 3; i++) {
    mins[i] = bounds ? bounds[i] : 0.0f;
    maxs[i] = bounds ? bounds[3 + i] : 0.0f;
  }
}

void R_ModelListCommand() {
  int total = 0;
  for (int i = 1; i < rmod.count; i++) {
    const modelrec_t* model = rmod.table[i];
    int levels = 1;
    for (int level = 1; level < MESH_LODS; level++) {
      if (model->meshLods[level] && model->meshLods[level] != model->meshLods[level - 1]) levels++;
    }
    ri.printMessage(RPRINT_ALL, "%8i : (%i) %s\n", model->hunkBytes, levels, model->name);
    total += model->hunkBytes;
  }
  ri.printMessage(RPRINT_ALL, "%8i : Total models\n", total);
}
