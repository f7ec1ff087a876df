/* The demo game's user interface: what its files share. A main menu while no game runs, an
   in-game menu on Escape, and the connection screen while a game is being joined. */
#ifndef UI_LOCAL_H
#define UI_LOCAL_H

#include "game_format.h"
#include "game_screen.h"
#include "botlib_records.h"
#include "ui_api.h"
#include "yvm_module.h"

/* The engine services the module uses. */
YVM_SYSCALL_VOID(UITRAP_ERROR, trap_Error, (const char* text), text)
YVM_SYSCALL_VOID(UITRAP_PRINT, trap_Print, (const char* text), text)
YVM_SYSCALL_VOID(UITRAP_EXECUTE_TEXT, trap_ExecuteText, (int mode, const char* text), mode, text)
YVM_SYSCALL(UITRAP_REGISTER_PICTURE, int, trap_RegisterPicture, (const char* name), name)
YVM_SYSCALL_VOID(UITRAP_SET_COLOR, trap_SetColor, (const float* rgba), rgba)
YVM_SYSCALL_VOID(UITRAP_DRAW_PICTURE, trap_DrawPicture,
                 (float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader), x, y, w, h,
                 s1, t1, s2, t2, shader)
YVM_SYSCALL(UITRAP_GET_KEY_CATCHERS, int, trap_GetKeyCatchers, (void))
YVM_SYSCALL_VOID(UITRAP_SET_KEY_CATCHERS, trap_SetKeyCatchers, (int catchers), catchers)
YVM_SYSCALL_VOID(UITRAP_GFX_CONFIG, trap_GfxConfig, (gfxconfig_t * config), config)
YVM_SYSCALL_VOID(UITRAP_CLIENT_STATE, trap_ClientState, (uiclientstate_t * state), state)
YVM_SYSCALL(UITRAP_PRECOMP_ADD_DEFINE, int, trap_PC_AddGlobalDefine, (const char* text), text)
YVM_SYSCALL(UITRAP_PRECOMP_OPEN, int, trap_PC_LoadSource, (const char* name), name)
YVM_SYSCALL(UITRAP_PRECOMP_CLOSE, int, trap_PC_FreeSource, (int handle), handle)
YVM_SYSCALL(UITRAP_PRECOMP_READ_TOKEN, int, trap_PC_ReadToken, (int handle, precomp_hosttoken_t* token), handle,
            token)
YVM_SYSCALL(UITRAP_PRECOMP_FILE_AND_LINE, int, trap_PC_SourceFileAndLine, (int handle, char* file, int* line),
            handle, file, line)

/* Engine key codes the menus answer to. */
enum { KEY_ENTER = 13, KEY_ESCAPE = 27, KEY_UP = 132, KEY_DOWN = 133, KEY_PAD_ENTER = 169, KEY_MOUSE1 = 178 };

/* A menu line: its text and the command it runs. */
typedef struct {
  const char* text;
  const char* command;
} menuitem_t;

/* ui_main.c: the module's state. */
typedef struct {
  gfxconfig_t gfx;
  uiclientstate_t client;
  int menu;     /* UI_MENU_* */
  int selected; /* line of the menu shown */
  int lastState; /* connection state last reported */
  screen_t screen;
} ui_t;
extern ui_t ui;

void UI_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The lines of a menu (none for UI_MENU_NONE). */
const menuitem_t* UI_MenuItems(int menu, int* count);

/* ui_draw.c: the screens. */
void UI_DrawMenu(void);
void UI_DrawConnectScreen(int overlay);

#endif
