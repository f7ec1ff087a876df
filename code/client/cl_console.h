// The console and the two typing lines: the text ring the program prints into, the
// drop-down panel and the notify lines, the console's input line with its history, and the
// chat line with its prompt.
#pragma once

#include "common/shared.h"
#include "shared/service_records.h"

constexpr int CON_TEXT_CELLS = 32768;
constexpr int CON_LINE_WIDTH = 78;
constexpr int CON_LINE_COUNT = CON_TEXT_CELLS / CON_LINE_WIDTH;  // 420
constexpr int CON_NOTIFY_LINES = 4;
constexpr int CON_HISTORY_LINES = 32;
constexpr int CON_HISTORY_FILE_BYTES = 1024;
#define CON_HISTORY_FILE "kvhistory"

// One console, one static instance.
struct consolestate_t {
  int ready;
  uint16_t text[CON_TEXT_CELLS];  // low byte the character, high byte the colour
  int currentLine;  // the line being written; only grows
  int column;
  int viewLine;  // shown at the bottom of the open console
  int lineWidth;
  int lineCount;
  float horizontalAdjust;
  float shownFraction;
  float targetFraction;
  int visibleHeight;
  int notifyTimes[CON_NOTIFY_LINES];
  float inputColour[4];
};
extern consolestate_t con;

// The typing lines and the chat state.
extern editline_t con_inputLine;
extern editline_t con_chatLine;
extern int con_chatTarget;  // client number 0-63, or -1
extern int con_chatTeam;

// ---- the console (cl_console.cpp, cl_con_draw.cpp)
void CON_Startup();
void CON_Draw();
// Lays the ring out at the first print (and finds it laid out at every drawing after).
void CON_LayoutBuffer();
void CON_Slide();
void CON_ScrollBack();
void CON_ScrollForward();
void CON_ScrollOldest();
void CON_ScrollNewest();
void CON_ForgetNotifyTimes();
void CON_ForceClosed();
// The toggleconsole command's action, also run by the console keys.
void CON_ToggleConsole();
// For tests: the console as before its first print, no commands kept.
void CON_ResetForTests();

// ---- the typing lines (cl_conline.cpp)
void CL_ConsoleLineKey(int key);
void CL_ConsoleLineChar(int character);
void CL_ChatLineKey(int key);
void CL_ChatLineChar(int character);
// The console line's history ring and its file.
void CL_ClearHistory(int visibleWidth);
void CL_ReadHistoryFile();
void CL_WriteHistoryFile();
// Parses the text of a history file into the ring (the file reader's second half; also
// what the fuzz target feeds).
void CL_ParseHistoryText(const char* text, int length);
// The line at a history position counted back from the newest (0 the newest), or null.
const editline_t* CL_HistoryLine(int back);

// ---- edit fields (cl_editfield.cpp)
void EditLine_KeyDown(editline_t* field, int key);
void EditLine_TypeChar(editline_t* field, int character);
void EditLine_PasteClipboard(editline_t* field);
void EditLine_DrawSmall(editline_t* field, int x, int y, int width, bool showCursor, bool noColourEscapes);
void EditLine_DrawLarge(editline_t* field, int x, int y, int width, bool showCursor, bool noColourEscapes);
