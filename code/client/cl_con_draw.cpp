// Drawing the console: the open panel with its background, version text, lines and input
// line, or the notify lines and the chat prompt at the top of the game's screen.
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/cvar.h"
#include "common/lib/mathlib.h"

namespace {

constexpr int COLOUR_RED = 1;
constexpr int COLOUR_WHITE = 7;

void SetColour(const float* rgba) { cls.renderer.setDrawColor(rgba); }

// One line's cells as tiny glyphs from x, changing the draw colour only where the cells do.
void DrawLine(int line, int x, int y, int* colour) {
  const uint16_t* cells = con.text + (line % con.lineCount) * con.lineWidth;
  for (int i = 0; i < con.lineWidth; i++) {
    const int character = cells[i] & 0xff;
    if (character == ' ') {
      continue;
    }
    // The high byte of a cell is its colour. CL_PrintToConsole stores 255 there for characters of
    // 128 and above, and 255 % 8 = 7 makes those white.
    const int cellColour = (cells[i] >> 8) % 8;
    // The caller owns the current colour and passes it from line to line, so it must already match
    // the colour that was last set when the first line is drawn.
    if (cellColour != *colour) {
      *colour = cellColour;
      SetColour(textColorTable[cellColour]);
    }
    SCR_DrawTinyGlyph(x + 8 * i, y, character);
  }
}

// The prompt shows while the console holds the keys or the client is disconnected, so it vanishes
// as soon as a closing console starts to slide up. It is placed from con.visibleHeight, which
// DrawOpenConsole must have set first.
void DrawPromptLine() {
  if (cls.state != CLST_DISCONNECTED && !(CL_GetKeyCatchers() & CATCH_CONSOLE)) {
    return;
  }
  const int y = con.visibleHeight - 32;
  SetColour(con.inputColour);
  SCR_DrawTinyGlyph(8, y, ']');
  EditLine_DrawSmall(&con_inputLine, 16, y, 616, true, true);
}

void DrawOpenConsole(float fraction) {
  const int videoWidth = cls.gfxConfig.videoWidth;
  const int videoHeight = cls.gfxConfig.videoHeight;
  int h = static_cast<int>(static_cast<float>(videoHeight) * fraction);
  if (h > videoHeight) {
    h = videoHeight;
  }
  if (h < 1) {
    return;
  }
  // h is the panel's height in real pixels and v the same share of the virtual screen, less the 2
  // units that the red edge below takes.
  int v = static_cast<int>(fraction * SCREEN_VIRTUAL_HEIGHT - 2);
  if (v >= 1) {
    SCR_DrawVirtualPicture(0, 0, SCREEN_VIRTUAL_WIDTH, static_cast<float>(v), cls.consoleShader);
  } else {
    v = 0;
  }
  static const float red[4] = {1, 0, 0, 1};
  SCR_FillVirtualRect(0, static_cast<float>(v), SCREEN_VIRTUAL_WIDTH, 2, red);

  SetColour(textColorTable[COLOUR_RED]);
  static const char version[] = PRODUCT_VERSION;
  // The version gets 8 glyphs of 8 pixels, the 64 pixels kept at the right edge; a longer text is
  // cut.
  for (int i = 0; i < 8 && version[i]; i++) {
    SCR_DrawTinyGlyph(videoWidth - 64 + 8 * i, h - 24, version[i]);
  }

  con.visibleHeight = h;
  int rows = (h - 8) / 8;
  int y = h - 48;
  const int x = static_cast<int>(con.horizontalAdjust);
  if (con.viewLine != con.currentLine) {
    // Scrolled back: a row of marks says there is more below.
    SetColour(textColorTable[COLOUR_RED]);
    for (int column = 0; column < con.lineWidth; column += 4) {
      SCR_DrawTinyGlyph(8 + 8 * column, y, '^');
    }
    y -= 16;
    rows--;
  }
  int line = con.viewLine;
  // At column 0 the newest line is still empty, so the bottom row starts one line higher.
  if (con.column == 0) {
    line--;
  }
  int colour = COLOUR_WHITE;
  SetColour(textColorTable[COLOUR_WHITE]);
  for (int row = 0; row < rows; row++, y -= 16, line--) {
    if (line < 0) {
      break;
    }
    if (con.currentLine - line >= con.lineCount) {
      continue;
    }
    DrawLine(line, 8 + x, y, &colour);
  }
  DrawPromptLine();
  SetColour(nullptr);
}

void DrawNotifyLines() {
  const int catchers = CL_GetKeyCatchers();
  // The cvar is in seconds, the clock in milliseconds: the default of 3 gives 3000.
  const float lifetime = Cvar_ReadFloat("con_notifytime") * 1000;
  const int xOffset = Cvar_ReadInteger("cl_conXOffset");
  int y = 0;
  int colour = COLOUR_WHITE;
  SetColour(textColorTable[COLOUR_WHITE]);
  for (int line = con.currentLine - 3; line <= con.currentLine; line++) {
    if (line < 0) {
      continue;
    }
    const int time = con.notifyTimes[line % CON_NOTIFY_LINES];
    // A time of 0 marks a line that must not show here, either printed with the skip-notify prefix
    // or wiped by CON_ForgetNotifyTimes.
    if (time == 0 || static_cast<float>(Com_ClockDelta(cls.realTime, time)) > lifetime) {
      continue;
    }
    // A module that holds the keys draws over the game, except at the intermission.
    if ((catchers & (CATCH_UI | CATCH_CGAME)) && cl.snap.playerState.pm_type != 5) {
      continue;
    }
    DrawLine(line, xOffset + 8, y, &colour);
    y += 16;
  }
  SetColour(nullptr);
  // The prompt goes right below the last notify line drawn, or at the top when none was. Both
  // fields end at the same edge: 160 + 464 = 80 + 544 = 624.
  if (!(catchers & (CATCH_UI | CATCH_CGAME)) && (catchers & CATCH_CHAT)) {
    if (con_chatTeam) {
      SCR_DrawLargeTextWhite(8, y, "say_team:", 1.0f, false);
      EditLine_DrawLarge(&con_chatLine, 160, y, 464, true, true);
    } else {
      SCR_DrawLargeTextWhite(8, y, "say:", 1.0f, false);
      EditLine_DrawLarge(&con_chatLine, 80, y, 544, true, true);
    }
  }
}

}  // namespace

// The layout must come first: before it con.lineCount is 0, and the drawing takes remainders by
// it. A disconnected client with no module holding the keys gets the full-height console, whatever
// the slide animation says.
void CON_Draw() {
  CON_LayoutBuffer();
  if (!cls.renderer.setDrawColor) {
    return;
  }
  const int catchers = CL_GetKeyCatchers();
  if (cls.state == CLST_DISCONNECTED && !(catchers & (CATCH_UI | CATCH_CGAME))) {
    DrawOpenConsole(1.0f);
  } else if (con.shownFraction != 0.0f) {
    DrawOpenConsole(con.shownFraction);
  } else if (cls.state == CLST_ACTIVE) {
    DrawNotifyLines();
  }
}
