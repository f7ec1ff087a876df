/* The UI module's entry point, its menus and their keys. */
#include "ui_local.h"

ui_t ui;

static const menuitem_t mainMenu[] = {{"Play arena1", "map arena1\n"}, {"Quit", "quit\n"}};
/* A line without a command, such as "Resume", only closes the menu. */
static const menuitem_t gameMenu[] = {{"Resume", 0}, {"Leave the game", "disconnect\n"}, {"Quit", "quit\n"}};

static void Print(const char* text) { trap_Print(text); }

/* The main menu as read from "ui/main.menu"; the built-in one stands when it cannot be read. */
#define MAX_SCRIPT_ITEMS 8
/* scriptMenu points into these two arrays, so they must last as long as the menu does. Only the
   first scriptItems entries count, and zero selects the built-in menu. */
static char scriptTexts[MAX_SCRIPT_ITEMS][64];
static char scriptCommands[MAX_SCRIPT_ITEMS][64];
static menuitem_t scriptMenu[MAX_SCRIPT_ITEMS];
static int scriptItems;

void UI_Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Game_PrintV(Print, format, args);
  va_end(args);
}

/* Sets *count in every case, so callers can loop without testing the returned pointer, which is
   null for an unknown menu. */
const menuitem_t* UI_MenuItems(int menu, int* count) {
  switch (menu) {
    case UI_MENU_MAIN:
      if (scriptItems) {
        *count = scriptItems;
        return scriptMenu;
      }
      *count = (int)(sizeof(mainMenu) / sizeof(mainMenu[0]));
      return mainMenu;
    case UI_MENU_IN_GAME:
      *count = (int)(sizeof(gameMenu) / sizeof(gameMenu[0]));
      return gameMenu;
    default:
      *count = 0;
      return 0;
  }
}

static void SetColor(const float* rgba) { trap_SetColor(rgba); }
static void DrawPicture(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
  trap_DrawPicture(x, y, w, h, s1, t1, s2, t2, shader);
}

static int SameText(const char* a, const char* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  /* Equal only if both texts end together: "item" against "items" stops at the terminator and 's'
     and gives 0. */
  return *a == *b;
}

/* The token is used up even when it is not a string, so a caller cannot try another reading of it. */
static int ReadString(int handle, char* out, int size) {
  precomp_hosttoken_t token;
  if (!trap_PC_ReadToken(handle, &token) || token.type != TOKEN_STRING) return 0;
  Game_Format(out, size, "%s", token.text);
  return 1;
}

static int Expect(int handle, const char* text) {
  precomp_hosttoken_t token;
  return trap_PC_ReadToken(handle, &token) && SameText(token.text, text);
}

/* "menu main { item <text> command <command> ... }" */
static int ParseMainMenu(int handle) {
  /* The || chain reads the tokens in file order and stops at the first mismatch. */
  if (!Expect(handle, "menu") || !Expect(handle, "main") || !Expect(handle, "{")) return 0;
  precomp_hosttoken_t token;
  while (trap_PC_ReadToken(handle, &token)) {
    /* A menu closed without any item is refused, so success means at least one line. */
    if (SameText(token.text, "}")) return scriptItems > 0;
    if (!SameText(token.text, "item") || scriptItems >= MAX_SCRIPT_ITEMS) return 0;
    /* At most 59 characters fit here; with the added newline and the terminator that makes 61
       bytes, within the 64 of a scriptCommands entry. */
    char command[60];
    if (!ReadString(handle, scriptTexts[scriptItems], sizeof(scriptTexts[0])) || !Expect(handle, "command") ||
        !ReadString(handle, command, sizeof(command))) {
      return 0;
    }
    Game_Format(scriptCommands[scriptItems], sizeof(scriptCommands[0]), "%s\n", command);
    scriptMenu[scriptItems].text = scriptTexts[scriptItems];
    scriptMenu[scriptItems].command = scriptCommands[scriptItems];
    /* Counted only once text and command are both stored, so a half-read item is never included. */
    scriptItems++;
  }
  /* The source ended before the closing brace. */
  return 0;
}

static void LoadMainMenu(void) {
  scriptItems = 0;
  const int handle = trap_PC_LoadSource("ui/main.menu");
  if (!handle) return;
  const int ok = ParseMainMenu(handle);
  char file[PRECOMP_HANDLE_FILENAME];
  int line = 0;
  /* Asked before the source is freed, while the handle is still open; both messages below use the
     answer. */
  trap_PC_SourceFileAndLine(handle, file, &line);
  trap_PC_FreeSource(handle);
  if (!ok) {
    UI_Printf("ui: %s, line %d: not a menu; the built-in one stands\n", file, line);
    /* Items read before the error are dropped too, or UI_MenuItems would show a partial menu. */
    scriptItems = 0;
    return;
  }
  UI_Printf("ui: main menu from %s, %d items\n", file, scriptItems);
}

static void Init(int inGame) {
  trap_GfxConfig(&ui.gfx);
  ui.screen.setColor = SetColor;
  ui.screen.drawPicture = DrawPicture;
  ui.screen.white = trap_RegisterPicture("white");
  ui.screen.charset = trap_RegisterPicture("gfx/2d/bigchars");
  /* Needs the video size that trap_GfxConfig stored above. */
  Screen_SetWindow(&ui.screen, ui.gfx.videoWidth, ui.gfx.videoHeight);
  ui.menu = UI_MENU_NONE;
  /* Not 0, so that a first connection state of 0 is still reported. */
  ui.lastState = -1;
  UI_Printf("------- ui: demo menus%s -------\n", inGame ? " (in game)" : "");
  LoadMainMenu();
}

/* Showing a menu takes the keys; closing it gives them back. */
static void SetActiveMenu(int menu) {
  int count = 0;
  UI_MenuItems(menu, &count);
  /* A menu number without lines counts as closing the menu. */
  ui.menu = count ? menu : UI_MENU_NONE;
  ui.selected = 0;
  const int catchers = trap_GetKeyCatchers();
  /* Only the CATCH_UI bit changes; other key catchers keep theirs. */
  trap_SetKeyCatchers(ui.menu ? catchers | CATCH_UI : catchers & ~CATCH_UI);
}

static void KeyEvent(int key, int down) {
  int count = 0;
  const menuitem_t* items = UI_MenuItems(ui.menu, &count);
  /* Key releases and character events are ignored. The count test also keeps the remainders below
     from dividing by zero. */
  if (!down || (key & UI_CHAR_FLAG) || !count) return;
  switch (key) {
    case KEY_UP:
      ui.selected = (ui.selected + count - 1) % count;
      break;
    case KEY_DOWN:
      ui.selected = (ui.selected + 1) % count;
      break;
    case KEY_ENTER:
    case KEY_PAD_ENTER:
    case KEY_MOUSE1: {
      /* Fetched before the menu closes, because SetActiveMenu resets ui.selected to 0 and the
         first line's command would run instead. */
      const char* command = items[ui.selected].command;
      SetActiveMenu(UI_MENU_NONE);
      if (command) trap_ExecuteText(EXEC_LATER, command);
      break;
    }
    case KEY_ESCAPE:
      /* Escape leaves the main menu open. */
      if (ui.menu == UI_MENU_IN_GAME) SetActiveMenu(UI_MENU_NONE);
      break;
    default:
      break;
  }
}

/* The connection screen reports each state it sees once, so a log shows the way in. */
static void ConnectScreen(int overlay) {
  /* Refreshed on each call, since both the state comparison and the drawing read ui.client. */
  trap_ClientState(&ui.client);
  if (ui.client.state != ui.lastState) {
    ui.lastState = ui.client.state;
    UI_Printf("ui: connection state %d\n", ui.client.state);
  }
  UI_DrawConnectScreen(overlay);
}

/* The meaning of arguments depends on the command, so they are read only inside the cases that use
   them. Commands without a result answer 0. */
static intptr_t Run(int command, const intptr_t* arguments) {
  switch (command) {
    case UICALL_API_VERSION:
      return UI_API_VERSION;
    case UICALL_INIT:
      Init((int)arguments[0]);
      return 0;
    case UICALL_SHUTDOWN:
      UI_Printf("ui: shut down\n");
      return 0;
    case UICALL_KEY_EVENT:
      KeyEvent((int)arguments[0], (int)arguments[1]);
      return 0;
    case UICALL_REFRESH:
      if (ui.menu) UI_DrawMenu();
      return 0;
    case UICALL_IS_FULL_SCREEN:
      /* The main menu alone paints the whole screen; the in-game menu is a panel over the game. */
      return ui.menu == UI_MENU_MAIN;
    case UICALL_SET_ACTIVE_MENU:
      SetActiveMenu((int)arguments[0]);
      return 0;
    case UICALL_DRAW_CONNECT_SCREEN:
      ConnectScreen((int)arguments[0]);
      return 0;
    default: /* mouse motion, console commands */
      return 0;
  }
}

YVM_MAIN(Run)
