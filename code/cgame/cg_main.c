/* The client-game module's entry point, start-up and game state. */
#include "cg_local.h"

/* Routes the engine's calls into the module and prepares the state that drawing reads. Run passes
   the start call to Init, which has to come before the first frame: it fetches the game state,
   takes the map name from it, loads the map and sets up the screen. The global cg carries the
   result to the frame code, which replaces its snapshot and game state as the server moves on. */
cgame_t cg;

static void Print(const char* text) { trap_Print(text); }

void CG_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Game_PrintV(Print, format, args);
  va_end(args);
}

const char* CG_ConfigString(int index) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) return "";
  /* Offset 0 counts as empty; the bounds keep the returned pointer inside packedText. */
  const int offset = cg.gameState.textOffsets[index];
  if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) return "";
  return cg.gameState.packedText + offset;
}

const char* CG_InfoValue(const char* info, const char* key) {
  /* One buffer serves every call, so a result lasts only until the next one; values are cut to 255
     characters. */
  static char value[256];
  while (*info == '\\') {
    info++;
    const char* name = info;
    while (*info && *info != '\\') info++;
    const int nameLength = (int)(info - name);
    if (*info) info++;
    int length = 0;
    while (*info && *info != '\\') {
      if (length < (int)sizeof(value) - 1) value[length++] = *info;
      info++;
    }
    value[length] = '\0';
    int i = 0;
    while (i < nameLength && key[i] == name[i]) i++;
    if (i == nameLength && !key[i]) return value;
  }
  return "";
}

static void SetColor(const float* rgba) { trap_SetColor(rgba); }
static void DrawPicture(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
  trap_DrawPicture(x, y, w, h, s1, t1, s2, t2, shader);
}

static void Init(int serverMessageSequence, int lastServerCommand, int clientNum) {
  (void)serverMessageSequence;
  cg.lastServerCommand = lastServerCommand;
  cg.clientNum = clientNum;
  cg.haveSnapshot = 0;
  /* No snapshot is held yet, so a first number other than -1 is fetched. */
  cg.snapshotNumber = -1;
  trap_GameState(&cg.gameState);
  trap_GfxConfig(&cg.gfx);
  /* Needs the game state fetched above; a mapname of arena1 gives maps/arena1.bsp. */
  Game_Format(cg.mapName, sizeof(cg.mapName), "maps/%s.bsp",
              CG_InfoValue(CG_ConfigString(CFGSTR_SERVERINFO), "mapname"));
  CG_Printf("------- cgame: demo view -------\n");
  CG_Printf("level %s, player %d\n", cg.mapName, clientNum);
  trap_LoadCollisionMap(cg.mapName);
  trap_LoadWorldMap(cg.mapName);
  cg.screen.setColor = SetColor;
  cg.screen.drawPicture = DrawPicture;
  cg.screen.white = trap_RegisterShader("white");
  cg.screen.charset = trap_RegisterShader("gfx/2d/bigchars");
  Screen_SetWindow(&cg.screen, cg.gfx.videoWidth, cg.gfx.videoHeight);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  switch (command) {
    case CGCALL_INIT:
      Init((int)arguments[0], (int)arguments[1], (int)arguments[2]);
      return 0;
    case CGCALL_SHUTDOWN:
      CG_Printf("cgame: shut down\n");
      return 0;
    case CGCALL_DRAW_ACTIVE_FRAME:
      CG_DrawActiveFrame((int)arguments[0], (int)arguments[1], (int)arguments[2]);
      return 0;
    case CGCALL_CROSSHAIR_PLAYER:
    case CGCALL_LAST_ATTACKER:
      return -1; /* nobody */
    default:
      return 0;
  }
}

YVM_MAIN(Run)
