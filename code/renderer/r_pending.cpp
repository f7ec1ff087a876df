// The parts of the renderer still to come (levels, models, scenes, lights, decals,
// flares, shadows): their operations answer as a renderer with no level,
// models or lights would, and a name registered twice gets the same handle.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "renderer/r_skin.h"

namespace {

constexpr int PENDING_NAMES = 1024;
constexpr int PENDING_NAME_CHARS = 64;

// Registered names of one kind; handle = slot + 1, 0 for a name that does not fit.
struct nametable_t {
  char names[PENDING_NAMES][PENDING_NAME_CHARS];
  int count;
};

nametable_t models;

rhandle_t Register(nametable_t* table, const char* name) {
  if (!name || !name[0] || strlen(name) >= PENDING_NAME_CHARS) {
    return 0;
  }
  for (int i = 0; i < table->count; i++) {
    if (!Y_CompareNoCase(table->names[i], name)) {
      return i + 1;
    }
  }
  if (table->count == PENDING_NAMES) {
    return 0;
  }
  Y_strncpyz(table->names[table->count], name, PENDING_NAME_CHARS);
  return ++table->count;
}

rhandle_t RegisterModel(const char* name) { return Register(&models, name); }
void LoadWorldMap(const char*) {}
void AttachWorldVis(const uint8_t*) {}
void AddEntity(const sceneentity_t*) {}
void AddPolys(rhandle_t, int, const polyvertex_t*, int) {}

int LightAtPoint(const float[3], float ambient[3], float directed[3], float direction[3]) {
  for (int i = 0; i < 3; i++) {
    ambient[i] = directed[i] = direction[i] = 0.0f;
  }
  return 0;
}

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

int NextEntityToken(char* buffer, int size) {
  if (buffer && size > 0) {
    buffer[0] = '\0';
  }
  return 0;
}

int PointsInPVS(const float[3], const float[3]) { return 1; }

}  // namespace

void R_StartModels() { models.count = 0; }

void R_ResetFlares() {}
void RB_ShadowFinish() {}
void RB_RenderFlares() {}
void RB_ShadowTessEnd() {}
// The sky: its shaders parse and register; drawing and cloud coordinates come with it.
void RB_StageIteratorSky() {}
void R_BuildCloudTexCoords(float) {}
void R_ModelListCommand() {}
const char* R_WorldShortName() { return nullptr; }

void R_FillPendingExports(renderexports_t* exports) {
  exports->registerModel = RegisterModel;
  exports->registerSkin = RE_RegisterSkin;
  exports->loadWorldMap = LoadWorldMap;
  exports->attachWorldVis = AttachWorldVis;
  exports->addRefEntityToScene = AddEntity;
  exports->addPolyToScene = AddPolys;
  exports->lightAtPoint = LightAtPoint;
  exports->addDynamicLight = AddLight;
  exports->addAdditiveDynamicLight = AddLight;
  exports->renderScene = RenderScene;
  exports->markDecalFragments = MarkDecalFragments;
  exports->interpolateTag = InterpolateTag;
  exports->getModelBounds = GetModelBounds;
  exports->nextEntityToken = NextEntityToken;
  exports->pointsInPVS = PointsInPVS;
}
