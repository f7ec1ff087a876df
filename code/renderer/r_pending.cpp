// The parts of the renderer still to come (scenes, lights): their operations answer as a
// renderer with no scene or lights would.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_skin.h"
#include "renderer/r_world.h"
#include "renderer/r_world_query.h"

namespace {

void AddEntity(const sceneentity_t*) {}
void AddPolys(rhandle_t, int, const polyvertex_t*, int) {}

void AddLight(const float[3], float, float, float, float) {}
void RenderScene(const sceneview_t*) {}

}  // namespace

void R_FillPendingExports(renderexports_t* exports) {
  exports->registerSkin = RE_RegisterSkin;
  exports->loadWorldMap = RE_LoadWorldMap;
  exports->attachWorldVis = RE_AttachWorldVis;
  exports->addRefEntityToScene = AddEntity;
  exports->addPolyToScene = AddPolys;
  exports->lightAtPoint = RE_LightAtPoint;
  exports->addDynamicLight = AddLight;
  exports->addAdditiveDynamicLight = AddLight;
  exports->renderScene = RenderScene;
  exports->nextEntityToken = RE_NextEntityToken;
  exports->pointsInPVS = RE_PointsInPVS;
}
