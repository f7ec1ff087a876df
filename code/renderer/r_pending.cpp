// The parts of the renderer still to come (model files, scenes, lights, decals, flares,
// shadows): their operations answer as a renderer with no models or lights would, and a model
// name registered twice gets the same handle (its record in the model table, after the
// level's inline models).
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_skin.h"
#include "renderer/r_world.h"
#include "renderer/r_world_query.h"

namespace {

rhandle_t RegisterModel(const char* name) {
  if (!name || !name[0] || strlen(name) >= sizeof(modelrec_t::name)) {
    return 0;
  }
  for (int i = 1; i < rmod.count; i++) {
    if (!Y_CompareNoCase(rmod.table[i]->name, name)) {
      return i;
    }
  }
  modelrec_t* model = R_AllocModel();
  if (!model) {
    return 0;
  }
  Y_strncpyz(model->name, name, sizeof(model->name));
  return model->index;
}

void AddEntity(const sceneentity_t*) {}
void AddPolys(rhandle_t, int, const polyvertex_t*, int) {}

void AddLight(const float[3], float, float, float, float) {}
void RenderScene(const sceneview_t*) {}

int MarkDecalFragments(int, const float (*)[3], const float[3], int, float (*)[3], int, decalfragment_t*) { return 0; }

int InterpolateTag(tagorientation_t* tag, rhandle_t, int, int, float, const char*) {
  *tag = tagorientation_t{};
  tag->axis[0][0] = tag->axis[1][1] = tag->axis[2][2] = 1.0f;
  return 0;
}

void GetModelBounds(rhandle_t, float mins[3], float maxs[3]) {
  for (int i = 0; i < 3; i++) {
    mins[i] = maxs[i] = 0.0f;
  }
}

}  // namespace

void R_ResetFlares() {}
void RB_ShadowFinish() {}
void RB_RenderFlares() {}
void RB_ShadowTessEnd() {}
// The sky: its shaders parse and register; drawing and cloud coordinates come with it.
void RB_StageIteratorSky() {}
void R_BuildCloudTexCoords(float) {}
void R_ModelListCommand() {}

void R_FillPendingExports(renderexports_t* exports) {
  exports->registerModel = RegisterModel;
  exports->registerSkin = RE_RegisterSkin;
  exports->loadWorldMap = RE_LoadWorldMap;
  exports->attachWorldVis = RE_AttachWorldVis;
  exports->addRefEntityToScene = AddEntity;
  exports->addPolyToScene = AddPolys;
  exports->lightAtPoint = RE_LightAtPoint;
  exports->addDynamicLight = AddLight;
  exports->addAdditiveDynamicLight = AddLight;
  exports->renderScene = RenderScene;
  exports->markDecalFragments = MarkDecalFragments;
  exports->interpolateTag = InterpolateTag;
  exports->getModelBounds = GetModelBounds;
  exports->nextEntityToken = RE_NextEntityToken;
  exports->pointsInPVS = RE_PointsInPVS;
}
