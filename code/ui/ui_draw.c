/* The UI's screens: the menus and the connection screen, on the 640x480 virtual screen. */
#include "ui_local.h"

static const float background[4] = {0.05f, 0.08f, 0.15f, 1};
/* The alpha of 0.6 lets the picture behind the in-game menu show through. */
static const float panel[4] = {0, 0, 0, 0.6f};
static const float highlight[4] = {0.2f, 0.35f, 0.7f, 1};
static const float title[4] = {1, 0.8f, 0.2f, 1};
static const float dim[4] = {0.7f, 0.7f, 0.7f, 1};

static int Length(const char* text) {
  int n = 0;
  while (text[n]) n++;
  return n;
}

/* A line centred on the screen. */
static void Centered(float y, float size, const char* text, const float* rgba) {
  /* Each character is size units wide: nine characters at size 32 take 288 units, so the line
     starts at 320 - 144 = 176. */
  Screen_DrawText(&ui.screen, 320.0f - (float)Length(text) * size * 0.5f, y, size, text, rgba);
}

void UI_DrawMenu(void) {
  int count = 0;
  const menuitem_t* items = UI_MenuItems(ui.menu, &count);
  if (ui.menu == UI_MENU_MAIN) {
    Screen_FillRect(&ui.screen, 0, 0, 640, 480, background);
    Centered(96, 32, "TAZU DEMO", title);
  } else {
    /* The panel grows with the menu: three lines give a height of 144, from y 160 to 304, around
       lines at 200, 232 and 264. */
    Screen_FillRect(&ui.screen, 160, 160, 320, 48 + 32.0f * (float)count, panel);
  }
  for (int i = 0; i < count; i++) {
    const float y = 200.0f + 32.0f * (float)i;
    /* The bar is drawn before the text so that it lies behind it, reaching 4 units above and below
       the 16-unit letters. */
    if (i == ui.selected) Screen_FillRect(&ui.screen, 176, y - 4, 288, 24, highlight);
    Centered(y, 16, items[i].text, 0);
  }
}

static const char* StateText(int state) {
  switch (state) {
    case CLST_CONNECTING:
      return "Awaiting connection...";
    case CLST_CHALLENGING:
      return "Awaiting challenge...";
    case CLST_CONNECTED:
      return "Awaiting gamestate...";
    case CLST_LOADING:
      return "Loading...";
    case CLST_PRIMED:
      return "Awaiting snapshot...";
    default:
      return "";
  }
}

/* Reads ui.client as it stands, so the caller must refresh it first. With overlay set, the
   background is left out and the picture already drawn stays visible. */
void UI_DrawConnectScreen(int overlay) {
  char line[1100];
  if (!overlay) Screen_FillRect(&ui.screen, 0, 0, 640, 480, background);
  Game_Format(line, sizeof(line), "Connecting to %s", ui.client.serverName);
  Centered(160, 16, line, title);
  Centered(200, 16, StateText(ui.client.state), 0);
  Centered(240, 8, ui.client.serverMessage, dim);
  Centered(440, 8, ui.client.motdText, dim);
}
