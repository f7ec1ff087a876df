// The model table: records from the hunk, handle 0 the null model, handed out in order to
// the world loader's inline models and to registered models.
#include "renderer/r_model.h"

#include "common/memory/hunk.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"

rmodels_t rmod;

modelrec_t* R_AllocModel() {
  if (rmod.count == MAX_MODELS) {
    return nullptr;
  }
  modelrec_t* model = static_cast<modelrec_t*>(ri.hunkAlloc(sizeof(modelrec_t), HUNKPREF_LOW));
  model->index = rmod.count;
  rmod.table[rmod.count++] = model;
  return model;
}

modelrec_t* R_ModelForHandle(rhandle_t handle) {
  if (rmod.count == 0) {
    static modelrec_t none{};  // between a shutdown and the next start
    return &none;
  }
  if (handle < 1 || handle >= rmod.count) {
    return rmod.table[0];
  }
  return rmod.table[handle];
}

void R_StopModels() {
  rmod = rmodels_t{};
  R_ResetWorld();
}

void R_StartModels() {
  // The inline models of a world live in this table; a new table forgets the world too.
  R_StopModels();
  modelrec_t* none = R_AllocModel();
  none->modelType = MODTYPE_BAD;
}
