/* The demo game's client-game module: what its files share. It follows the server's
   snapshots and commands and draws the level view, the entities and the player's place. */
#ifndef CG_LOCAL_H
#define CG_LOCAL_H

#include "cgame_api.h"
#include "game_format.h"
#include "game_screen.h"
#include "yvm_module.h"

/* The engine services the module uses. */
YVM_SYSCALL_VOID(CGTRAP_PRINT, trap_Print, (const char* text), text)
YVM_SYSCALL_VOID(CGTRAP_ERROR, trap_Error, (const char* text), text)
YVM_SYSCALL(CGTRAP_ARGUMENT_COUNT, int, trap_ArgumentCount, (void))
YVM_SYSCALL_VOID(CGTRAP_ARGUMENT, trap_Argument, (int n, char* buffer, int size), n, buffer, size)
YVM_SYSCALL_VOID(CGTRAP_LOAD_COLLISION_MAP, trap_LoadCollisionMap, (const char* name), name)
YVM_SYSCALL_VOID(CGTRAP_LOAD_WORLD_MAP, trap_LoadWorldMap, (const char* name), name)
YVM_SYSCALL(CGTRAP_REGISTER_SHADER, int, trap_RegisterShader, (const char* name), name)
YVM_SYSCALL_VOID(CGTRAP_CLEAR_SCENE, trap_ClearScene, (void))
YVM_SYSCALL_VOID(CGTRAP_ADD_ENTITY, trap_AddEntity, (const sceneentity_t* entity), entity)
YVM_SYSCALL_VOID(CGTRAP_RENDER_SCENE, trap_RenderScene, (const sceneview_t* view), view)
YVM_SYSCALL_VOID(CGTRAP_SET_COLOR, trap_SetColor, (const float* rgba), rgba)
YVM_SYSCALL_VOID(CGTRAP_DRAW_PICTURE, trap_DrawPicture,
                 (float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader), x, y, w, h,
                 s1, t1, s2, t2, shader)
YVM_SYSCALL_VOID(CGTRAP_GFX_CONFIG, trap_GfxConfig, (gfxconfig_t * config), config)
YVM_SYSCALL_VOID(CGTRAP_GAME_STATE, trap_GameState, (gamestate_t * state), state)
YVM_SYSCALL_VOID(CGTRAP_CURRENT_SNAPSHOT_NUMBER, trap_CurrentSnapshotNumber, (int* number, int* serverTime), number,
                 serverTime)
YVM_SYSCALL(CGTRAP_SNAPSHOT, int, trap_Snapshot, (int number, cgamesnapshot_t* snapshot), number, snapshot)
YVM_SYSCALL(CGTRAP_SERVER_COMMAND, int, trap_ServerCommand, (int number), number)
YVM_SYSCALL_VOID(CGTRAP_SET_USER_COMMAND_VALUE, trap_SetUserCommandValue, (int weapon, float sensitivity), weapon,
                 sensitivity)
YVM_SYSCALL(CGTRAP_SINE, float, trap_Sine, (float x), x)
YVM_SYSCALL(CGTRAP_COSINE, float, trap_Cosine, (float x), x)
YVM_SYSCALL(CGTRAP_ARC_TANGENT2, float, trap_ArcTangent2, (float y, float x), y, x)

/* cg_main.c: the game as the module knows it. */
typedef struct {
  gamestate_t gameState;
  gfxconfig_t gfx;
  cgamesnapshot_t snapshot;
  int haveSnapshot;
  int snapshotNumber; /* of the snapshot held */
  int lastServerCommand;
  int clientNum;
  char mapName[64];
  screen_t screen;
} cgame_t;
extern cgame_t cg;

void CG_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* A configuration string of the game state; "" for an empty or unknown one. */
const char* CG_ConfigString(int index);
/* The value of a key of an info text ("\key\value..."), or "". */
const char* CG_InfoValue(const char* info, const char* key);

/* cg_view.c: one frame. */
void CG_DrawActiveFrame(int serverTime, int stereoView, int demoPlayback);

#endif
