/* One frame of the client-game module: the newest snapshot and the server commands up to it,
   the level view from the player's eyes with every entity of the snapshot, and the player's
   place on the screen. */
#include "cg_local.h"

#define PI 3.14159265f

/* Entity colours by type, as they appear in the view and on the screen. */
static const float typeColors[8][4] = {
    {1, 1, 1, 1}, {1, 0.3f, 0.3f, 1}, {0.3f, 1, 0.3f, 1}, {0.3f, 0.3f, 1, 1},
    {1, 1, 0.3f, 1}, {1, 0.3f, 1, 1}, {0.3f, 1, 1, 1}, {1, 0.6f, 0.2f, 1},
};

static int Same(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

/* Runs every server command the snapshot's sequence covers, in order. */
static void ExecuteServerCommands(int sequence) {
  char name[32];
  char text[1024];
  while (cg.lastServerCommand < sequence) {
    cg.lastServerCommand++;
    if (!trap_ServerCommand(cg.lastServerCommand)) continue;
    trap_Argument(0, name, sizeof(name));
    if (Same(name, "cs")) {
      trap_GameState(&cg.gameState);
    } else if (Same(name, "print")) {
      trap_Argument(1, text, sizeof(text));
      CG_Printf("%s", text);
    }
  }
}

/* Axis rows forward, left and up of pitch, yaw and roll in degrees. */
static void AnglesToAxis(const float angles[3], float axis[3][3]) {
  const float pitch = angles[0] * (PI / 180.0f), yaw = angles[1] * (PI / 180.0f), roll = angles[2] * (PI / 180.0f);
  const float sp = trap_Sine(pitch), cp = trap_Cosine(pitch);
  const float sy = trap_Sine(yaw), cy = trap_Cosine(yaw);
  const float sr = trap_Sine(roll), cr = trap_Cosine(roll);
  axis[0][0] = cp * cy;
  axis[0][1] = cp * sy;
  axis[0][2] = -sp;
  axis[1][0] = sr * sp * cy - cr * sy;
  axis[1][1] = sr * sp * sy + cr * cy;
  axis[1][2] = sr * cp;
  axis[2][0] = cr * sp * cy + sr * sy;
  axis[2][1] = cr * sp * sy - sr * cy;
  axis[2][2] = cr * cp;
}

static void AddEntities(void) {
  for (int i = 0; i < cg.snapshot.entityCount && i < CGAME_SNAPSHOT_ENTITIES; i++) {
    const entstate_t* state = &cg.snapshot.entities[i];
    const float* color = typeColors[state->eType & 7];
    sceneentity_t entity = {0};
    entity.reType = RTYPE_SPRITE;
    for (int k = 0; k < 3; k++) {
      entity.origin[k] = state->pos.trBase[k];
      entity.prevOrigin[k] = state->pos.trBase[k];
      entity.axis[k][k] = 1.0f;
    }
    entity.shaderHandle = cg.screen.white;
    entity.radius = 16.0f;
    for (int k = 0; k < 4; k++) entity.colorRGBA[k] = (uint8_t)(color[k] * 255.0f);
    trap_AddEntity(&entity);
  }
}

static void RenderView(int serverTime) {
  const plrstate_t* player = &cg.snapshot.playerState;
  sceneview_t view = {0};
  view.width = cg.gfx.videoWidth > 0 ? cg.gfx.videoWidth : 640;
  view.height = cg.gfx.videoHeight > 0 ? cg.gfx.videoHeight : 480;
  view.fovX = 90.0f;
  /* The vertical field that keeps square pixels at a 90 degree horizontal one. */
  view.fovY = trap_ArcTangent2((float)view.height, (float)view.width) * (360.0f / PI);
  for (int k = 0; k < 3; k++) view.viewOrigin[k] = player->origin[k];
  view.viewOrigin[2] += (float)player->viewheight;
  AnglesToAxis(player->viewangles, view.viewAxis);
  view.time = serverTime;
  for (int k = 0; k < AREAMASK_BYTES; k++) view.areamask[k] = cg.snapshot.areamask[k];
  trap_ClearScene();
  AddEntities();
  trap_RenderScene(&view);
}

static void DrawStatus(void) {
  static const float back[4] = {0, 0, 0, 0.5f};
  static const float green[4] = {0.2f, 1, 0.2f, 1};
  char line[128];
  Screen_FillRect(&cg.screen, 8, 8, 304, 40, back);
  Screen_FillRect(&cg.screen, 12, 12, 8, 32, green);
  const plrstate_t* player = &cg.snapshot.playerState;
  Game_Format(line, sizeof(line), "pos %d %d %d", (int)player->origin[0], (int)player->origin[1],
              (int)player->origin[2]);
  Screen_DrawText(&cg.screen, 28, 12, 12, line, 0);
  Game_Format(line, sizeof(line), "entities %d", cg.snapshot.entityCount);
  Screen_DrawText(&cg.screen, 28, 30, 12, line, 0);
}

void CG_DrawActiveFrame(int serverTime, int stereoView, int demoPlayback) {
  (void)stereoView;
  (void)demoPlayback;
  /* No weapon of its own; mouse turning at the player's sensitivity. */
  trap_SetUserCommandValue(0, 1.0f);
  int number = 0;
  int snapshotTime = 0;
  trap_CurrentSnapshotNumber(&number, &snapshotTime);
  if (number != cg.snapshotNumber && trap_Snapshot(number, &cg.snapshot)) {
    cg.snapshotNumber = number;
    cg.haveSnapshot = 1;
    ExecuteServerCommands(cg.snapshot.commandSequence);
  }
  if (!cg.haveSnapshot) {
    static const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    Screen_DrawText(&cg.screen, 8, 8, 12, "awaiting snapshot", grey);
    return;
  }
  RenderView(serverTime);
  DrawStatus();
}
