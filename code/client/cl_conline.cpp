// The console's input line and the chat line: what their keys do (running and echoing a
// line, walking the history, scrolling the console, sending a chat message), and the ring
// of the last 32 console lines with its file "kvhistory".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/cmd.h"
#include "common/editline.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/print.h"

namespace {

constexpr int HISTORY_SAVE_LIMIT = 1011;  // the saved text stays below this many bytes

// A line with number n lives in slot n % CON_HISTORY_LINES. The whole edit state is kept, so a
// recalled line comes back with its cursor and scroll.
editline_t history[CON_HISTORY_LINES];
int nextHistoryLine;     // number of the next line to store; counts up
// Equal to nextHistoryLine when no old line is being shown.
int browsedHistoryLine;  // the line shown while walking the history

bool CtrlDown() { return CL_KeyIsDown(K_CTRL); }
bool ShiftDown() { return CL_KeyIsDown(K_SHIFT); }

void ClearInputLine() {
  EditLine_Clear(&con_inputLine);
  con_inputLine.visibleWidth = cls.consoleLineWidth > 0 ? cls.consoleLineWidth : CON_LINE_WIDTH;
}

// Echoes the line, queues it as a command or as chat, stores it and empties the input. While
// disconnected, "map x" becomes "\map x", echoes as "]\map x" and queues "map x"; in an active
// game "hello" queues "cmd say hello".
void RunInputLine() {
  editline_t& line = con_inputLine;
  if (cls.state != CLST_ACTIVE && line.text[0] != '\\' && line.text[0] != '/') {
    // Outside a game every line is a command.
    memmove(line.text + 1, line.text, EDITLINE_TEXT_SIZE - 2);
    line.text[0] = '\\';
    // The shift fills the text only up to index EDITLINE_TEXT_SIZE - 2, so a full line loses its
    // last character and this byte stays the terminator.
    line.text[EDITLINE_TEXT_SIZE - 1] = '\0';
    if (line.cursor < EDITLINE_TEXT_SIZE - 1) {
      line.cursor++;
    }
  }
  Com_Print("]%s\n", line.text);
  // Only an active game gets here with an empty text. Elsewhere the backslash has been put in
  // front, so a bare Enter is queued as an empty command and stored too.
  if (!line.text[0]) {
    return;
  }
  if (line.text[0] == '\\' || line.text[0] == '/') {
    Cbuf_AddText(line.text + 1);
  } else {
    Cbuf_AddText("cmd say ");
    Cbuf_AddText(line.text);
  }
  Cbuf_AddText("\n");

  // line refers to con_inputLine itself, so the copy must be made before ClearInputLine. It
  // includes any added backslash, so the recalled line is a command inside a game as well.
  history[nextHistoryLine % CON_HISTORY_LINES] = line;
  nextHistoryLine++;
  browsedHistoryLine = nextHistoryLine;
  ClearInputLine();
  CL_WriteHistoryFile();
  if (cls.state == CLST_DISCONNECTED) {
    SCR_UpdateScreen();
  }
}

// Stops at the oldest line the ring still holds: with 32 slots and nextHistoryLine at 40, the walk
// ends at 8. A further call copies that line again and drops edits made to it. Whatever was being
// typed before the walk is replaced, not kept.
void HistoryBack() {
  if (nextHistoryLine - browsedHistoryLine < CON_HISTORY_LINES && browsedHistoryLine > 0) {
    browsedHistoryLine--;
  }
  con_inputLine = history[browsedHistoryLine % CON_HISTORY_LINES];
}

// Stepping past the newest stored line gives an empty input line, not the text typed before the
// walk began.
void HistoryForward() {
  if (browsedHistoryLine == nextHistoryLine) {
    return;
  }
  browsedHistoryLine++;
  if (browsedHistoryLine == nextHistoryLine) {
    ClearInputLine();
  } else {
    con_inputLine = history[browsedHistoryLine % CON_HISTORY_LINES];
  }
}

void Repeat(void (*step)(), int times) {
  for (int i = 0; i < times; i++) {
    step();
  }
}

}  // namespace

// The order of the tests matters: the wheel with Shift walks the history and must be caught before
// the plain wheel, which scrolls. Each scroll step moves two lines, so the wheel with Ctrl moves
// six. Home and End without Ctrl, like other unclaimed keys, go to the line editor.
void CL_ConsoleLineKey(int key) {
  const bool ctrl = CtrlDown();
  const bool shift = ShiftDown();
  if (key == K_TAB) {
    EditLine_Complete(&con_inputLine);
  } else if (key == K_ENTER || key == K_KP_ENTER) {
    RunInputLine();
  } else if (key == 'l' && ctrl) {
    Cbuf_AddText("clear\n");
  } else if (key == K_UPARROW || key == K_KP_UPARROW || (key == K_MWHEELUP && shift) || (key == 'p' && ctrl)) {
    HistoryBack();
  } else if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == K_MWHEELDOWN && shift) ||
             (key == 'n' && ctrl)) {
    HistoryForward();
  } else if (key == K_PGUP) {
    CON_ScrollBack();
  } else if (key == K_PGDN) {
    CON_ScrollForward();
  } else if (key == K_MWHEELUP) {
    Repeat(CON_ScrollBack, ctrl ? 3 : 1);
  } else if (key == K_MWHEELDOWN) {
    Repeat(CON_ScrollForward, ctrl ? 3 : 1);
  } else if (key == K_HOME && ctrl) {
    CON_ScrollOldest();
  } else if (key == K_END && ctrl) {
    CON_ScrollNewest();
  } else {
    EditLine_KeyDown(&con_inputLine, key);
  }
}

void CL_ConsoleLineChar(int character) { EditLine_TypeChar(&con_inputLine, character); }

// Enter and Escape both close the chat and empty its line, but only Enter with some text in an
// active game sends it. A target takes precedence over the team flag: target 5 and "hi" give tell
// 5 "hi". The message goes straight into the reliable queue, not through the console's command
// buffer.
void CL_ChatLineKey(int key) {
  if (key == K_ENTER || key == K_KP_ENTER || key == K_ESCAPE) {
    if (key != K_ESCAPE && cls.state == CLST_ACTIVE && con_chatLine.text[0]) {
      char command[MAX_STRING_CHARS];
      if (con_chatTarget != -1) {
        snprintf(command, sizeof(command), "tell %i \"%s\"\n", con_chatTarget, con_chatLine.text);
      } else if (con_chatTeam) {
        snprintf(command, sizeof(command), "say_team \"%s\"\n", con_chatLine.text);
      } else {
        snprintf(command, sizeof(command), "say \"%s\"\n", con_chatLine.text);
      }
      CL_QueueReliableCommand(command);
    }
    CL_SetKeyCatchers(CL_GetKeyCatchers() & ~CATCH_CHAT);
    EditLine_Clear(&con_chatLine);
    return;
  }
  EditLine_KeyDown(&con_chatLine, key);
}

void CL_ChatLineChar(int character) { EditLine_TypeChar(&con_chatLine, character); }

// ---- the history ring and its file

void CL_ClearHistory(int visibleWidth) {
  // CON_Startup must call this before reading the file, because the parser takes the visible width
  // of all slots from slot 0.
  for (editline_t& line : history) {
    EditLine_Clear(&line);
    line.visibleWidth = visibleWidth;
  }
  nextHistoryLine = 0;
  browsedHistoryLine = 0;
}

// Counts back from the newest line, which is 0; null when that many lines were not stored or have
// left the ring.
const editline_t* CL_HistoryLine(int back) {
  if (back < 0 || back >= CON_HISTORY_LINES || back >= nextHistoryLine) {
    return nullptr;
  }
  return &history[(nextHistoryLine - 1 - back) % CON_HISTORY_LINES];
}

// Writes the newest line first, so when the limit is reached it is the oldest lines that are left
// out. Empty lines are skipped.
void CL_WriteHistoryFile() {
  char text[CON_HISTORY_FILE_BYTES + 1];
  int used = 0;
  text[0] = '\0';
  for (int back = 0; back < CON_HISTORY_LINES && back < nextHistoryLine; back++) {
    const editline_t& line = history[(nextHistoryLine - 1 - back) % CON_HISTORY_LINES];
    const int length = static_cast<int>(strnlen(line.text, EDITLINE_TEXT_SIZE - 1));
    if (!length) {
      continue;
    }
    // Three numbers of at most 11 characters, four spaces and the terminator need 38 bytes beyond
    // the longest text, so the entry is never cut and entryLength is its true size.
    char entry[EDITLINE_TEXT_SIZE + 48];
    // The text "\quit" with the cursor at its end is saved as "5 0 5 \quit ". The stored length
    // lets a line contain spaces and digits without confusing the reader.
    const int entryLength = snprintf(entry, sizeof(entry), "%d %d %d %.*s ", line.cursor, line.scroll, length, length,
                                     line.text);
    if (used + entryLength >= HISTORY_SAVE_LIMIT) {
      break;
    }
    memcpy(text + used, entry, static_cast<size_t>(entryLength));
    used += entryLength;
    text[used] = '\0';
  }
  const fshandle_t file = FS_FOpenFileWrite(CON_HISTORY_FILE);
  if (!file) {
    Com_Print("Couldn't write %s.\n", CON_HISTORY_FILE);
    return;
  }
  const int written = FS_Write(text, used, file);
  FS_CloseHandle(file);
  if (written != used) {
    Com_Print("Couldn't write %s.\n", CON_HISTORY_FILE);
  }
}

namespace {

// One number of an entry: optional spaces, then an optional sign and digits. False when
// there is none.
bool ReadNumber(const char* text, int length, int* at, long* value) {
  // The caller's position moves only on success; a sign without digits counts as no number.
  int i = *at;
  while (i < length && isspace(static_cast<unsigned char>(text[i]))) {
    i++;
  }
  const int start = i;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    i++;
  }
  const int digits = i;
  long v = 0;
  while (i < length && isdigit(static_cast<unsigned char>(text[i]))) {
    // The value stops growing at six digits, so it cannot overflow, while the remaining digits are
    // still consumed: "12345678" reads as 123456, still far too large to pass as a line length.
    if (v < 100000) {
      v = v * 10 + (text[i] - '0');
    }
    i++;
  }
  if (i == digits) {
    return false;
  }
  *value = text[start] == '-' ? -v : v;
  *at = i;
  return true;
}

int Clamp(long value, int low, int high) {
  return value < low ? low : value > high ? high : static_cast<int>(value);
}

}  // namespace

// Entries are "cursor scroll length", one separator character and exactly length
// characters, newest first. The file is outside input: a length outside 0..255 (more than
// a line holds) or past the end of the text ends the parse, and cursor and scroll are
// clamped into the line.
void CL_ParseHistoryText(const char* text, int length) {
  // Parsed into a separate array because the file runs newest first and the ring oldest first, and
  // the number of entries is known only at the end.
  editline_t parsed[CON_HISTORY_LINES];
  int count = 0;
  int at = 0;
  while (count < CON_HISTORY_LINES) {
    long cursor = 0;
    long scroll = 0;
    long size = 0;
    // The normal end of the file also comes out here: after the last entry only its trailing space
    // is left, so no number is found and no warning is printed.
    if (!ReadNumber(text, length, &at, &cursor) || !ReadNumber(text, length, &at, &scroll) ||
        !ReadNumber(text, length, &at, &size)) {
      break;
    }
    at++;  // the separator
    // at may now be one past the end, so it is tested before the subtraction.
    if (size < 0 || size > EDITLINE_TEXT_SIZE - 1 || at > length || size > length - at) {
      Com_Print("^3WARNING: probable corrupt history\n");
      break;
    }
    editline_t& line = parsed[count++];
    memset(&line, 0, sizeof(line));
    memcpy(line.text, text + at, static_cast<size_t>(size));
    line.text[size] = '\0';
    // Measured again because a zero byte inside the stored characters ends the line earlier than
    // size says.
    const int textLength = static_cast<int>(strlen(line.text));
    line.cursor = Clamp(cursor, 0, textLength);
    line.scroll = Clamp(scroll, 0, textLength);
    at += static_cast<int>(size);
  }
  const int width = history[0].visibleWidth;
  for (int i = 0; i < CON_HISTORY_LINES; i++) {
    editline_t& slot = history[i];
    if (i < count) {
      // With three entries, slot 0 gets parsed[2] and slot 2 gets parsed[0], the newest.
      slot = parsed[count - 1 - i];  // oldest first
    } else {
      EditLine_Clear(&slot);
    }
    slot.visibleWidth = width;
  }
  // Numbering restarts at the count. After 32 entries the next line typed goes to slot 0 and
  // replaces the oldest.
  nextHistoryLine = count;
  browsedHistoryLine = count;
}

// A file longer than the buffer is refused whole, not cut. Each failure leaves the ring as it was.
void CL_ReadHistoryFile() {
  fshandle_t file = 0;
  const int length = FS_FOpenFileRead(CON_HISTORY_FILE, &file, false);
  if (length < 0 || !file) {
    Com_Print("Couldn't read %s.\n", CON_HISTORY_FILE);
    return;
  }
  char text[CON_HISTORY_FILE_BYTES + 1];
  if (length > CON_HISTORY_FILE_BYTES || FS_Read(text, length, file) != length) {
    FS_CloseHandle(file);
    Com_Print("Couldn't read %s.\n", CON_HISTORY_FILE);
    return;
  }
  FS_CloseHandle(file);
  text[length] = '\0';
  CL_ParseHistoryText(text, length);
}
