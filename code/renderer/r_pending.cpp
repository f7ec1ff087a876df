// The export slots of the level loader, skins and the level's light and visibility queries,
// filled beside the start-up's own.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_skin.h"
#include "renderer/r_world.h"
#include "renderer/r_world_query.h"

void R_FillPendingExports(renderexports_t* exports) {
  exports->registerSkin = RE_RegisterSkin;
  exports->loadWorldMap = RE_LoadWorldMap;
  exports->attachWorldVis = RE_AttachWorldVis;
  exports->lightAtPoint = RE_LightAtPoint;
  exports->nextEntityToken = RE_NextEntityToken;
  exports->pointsInPVS = RE_PointsInPVS;
}
