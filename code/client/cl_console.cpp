// The console's text: a ring of 420 lines of 78 coloured cells that every print lands in,
// with word wrap, colour codes and the notify times of the last four lines; its height
// animation, scrolling, the chat and console commands and the text dump.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/editline.h"
#include "common/files/files.h"
#include "common/print.h"

consolestate_t con;
editline_t con_inputLine;
editline_t con_chatLine;
int con_chatTarget = -1;
int con_chatTeam;

namespace {

constexpr uint16_t BLANK_CELL = (7 << 8) | ' ';
constexpr char SKIP_NOTIFY[] = "[skipnotify]";

void BlankLine(int line) {
  uint16_t* cells = con.text + (line % con.lineCount) * con.lineWidth;
  for (int i = 0; i < con.lineWidth; i++) {
    cells[i] = BLANK_CELL;
  }
}

void NewLine(bool skipNotify) {
  con.notifyTimes[con.currentLine % CON_NOTIFY_LINES] = skipNotify ? 0 : cls.realTime;
  con.column = 0;
  if (con.viewLine == con.currentLine) {
    con.viewLine++;
  }
  con.currentLine++;
  BlankLine(con.currentLine);
}

int InputWidth() { return cls.consoleLineWidth > 0 ? cls.consoleLineWidth : CON_LINE_WIDTH; }

void EmptyInputLine() {
  EditLine_Clear(&con_inputLine);
  con_inputLine.visibleWidth = InputWidth();
}

void OpenChat(int target, int team, int width) {
  con_chatTarget = target;
  con_chatTeam = team;
  EditLine_Clear(&con_chatLine);
  con_chatLine.visibleWidth = width;
  CL_SetKeyCatchers(CL_GetKeyCatchers() ^ CATCH_CHAT);
}

void MessageModeCommand() { OpenChat(-1, 0, 30); }
void MessageMode2Command() { OpenChat(-1, 1, 25); }

// The target comes from the client-game module: the player under the crosshair or the
// last attacker; nobody there opens nothing.
void ChatWithPlayer(int target) {
  if (target < 0 || target >= 64) {
    con_chatTarget = -1;
    return;
  }
  OpenChat(target, 0, 30);
}
void MessageMode3Command() { ChatWithPlayer(CL_CGameCrosshairPlayer()); }
void MessageMode4Command() { ChatWithPlayer(CL_CGameLastAttacker()); }

void ClearCommand() {
  for (uint16_t& cell : con.text) {
    cell = BLANK_CELL;
  }
  con.viewLine = con.currentLine;
}

bool LineIsBlank(int line) {
  const uint16_t* cells = con.text + (line % con.lineCount) * con.lineWidth;
  for (int i = 0; i < con.lineWidth; i++) {
    if ((cells[i] & 0xff) != ' ') {
      return false;
    }
  }
  return true;
}

void DumpCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("usage: condump <filename>\n");
    return;
  }
  const char* name = Cmd_Argument(1);
  const fshandle_t file = FS_FOpenFileWrite(name);
  if (!file) {
    Com_Print("ERROR: couldn't open.\n");
    return;
  }
  FS_QuietWrites(file);
  FS_MakeUnbuffered(file);  // a full disk shows in the write itself, not at the close
  int line = con.currentLine - con.lineCount + 1;
  if (line < 0) {
    line = 0;
  }
  while (line <= con.currentLine && LineIsBlank(line)) {
    line++;
  }
  static char text[CON_LINE_COUNT * (CON_LINE_WIDTH + 1)];
  int used = 0;
  for (; line <= con.currentLine; line++) {
    const uint16_t* cells = con.text + (line % con.lineCount) * con.lineWidth;
    const int start = used;
    for (int i = 0; i < con.lineWidth; i++) {
      text[used++] = static_cast<char>(cells[i] & 0xff);
    }
    while (used > start && text[used - 1] == ' ') {
      used--;
    }
    text[used++] = '\n';
  }
  const bool written = FS_Write(text, used, file) == used && !FS_WriteError(file);
  const int error = FS_WriteError(file);
  FS_CloseHandle(file);
  // Success is reported only once the text is on disk.
  if (!written) {
    Com_Print("ERROR: couldn't write %s: %s\n", name, strerror(error ? error : EIO));
    return;
  }
  Com_Print("Dumped console text to %s.\n", name);
}

// The buffer is laid out once, at the first print, on a blank ring.
void LayoutBuffer() {
  if (con.lineWidth == CON_LINE_WIDTH) {
    return;
  }
  con.lineWidth = CON_LINE_WIDTH;
  con.lineCount = CON_LINE_COUNT;
  for (uint16_t& cell : con.text) {
    cell = BLANK_CELL;
  }
  CON_ForgetNotifyTimes();
  con.currentLine = CON_LINE_COUNT - 1;
  con.viewLine = con.currentLine;
}

}  // namespace

void CON_LayoutBuffer() { LayoutBuffer(); }

void CL_PrintToConsole(const char* text) {
  if (Cvar_ReadInteger("cl_noprint")) {
    return;
  }
  if (!con.ready) {
    con.lineWidth = -1;
    for (float& c : con.inputColour) {
      c = 1.0f;
    }
    LayoutBuffer();
    con.ready = 1;
  }
  bool skipNotify = false;
  if (!strncmp(text, SKIP_NOTIFY, sizeof(SKIP_NOTIFY) - 1)) {
    skipNotify = true;
    text += sizeof(SKIP_NOTIFY) - 1;
  }
  int colour = 7;
  bool inWord = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    if (p[0] == '^' && p[1] && isalnum(p[1])) {
      colour = p[1] % 8;
      p += 2;
      continue;
    }
    // A word that fits on a line but not in what is left of this one starts the next. The
    // test is made where a word starts: a word longer than a line fills whole lines.
    if (!inWord) {
      int word = 0;
      while (word < con.lineWidth && p[word] > ' ' && p[word] < 128) {
        word++;
      }
      if (word < con.lineWidth && con.column + word >= con.lineWidth) {
        NewLine(skipNotify);
      }
    }
    const unsigned char c = *p++;
    inWord = c > ' ' && c < 128;
    if (c == '\n') {
      NewLine(skipNotify);
    } else if (c == '\r') {
      con.column = 0;
    } else {
      const int cellColour = c >= 128 ? 255 : colour;
      con.text[(con.currentLine % con.lineCount) * con.lineWidth + con.column] =
          static_cast<uint16_t>((cellColour << 8) | c);
      if (++con.column >= con.lineWidth) {
        NewLine(skipNotify);
      }
    }
  }
  if (con.currentLine >= 0) {
    const int slot = con.currentLine % CON_NOTIFY_LINES;
    if (skipNotify) {
      con.notifyTimes[slot == 0 ? CON_NOTIFY_LINES - 1 : slot - 1] = 0;
    } else {
      con.notifyTimes[slot] = cls.realTime;
    }
  }
}

void CON_Slide() {
  con.targetFraction = (CL_GetKeyCatchers() & CATCH_CONSOLE) ? 0.5f : 0.0f;
  const float step = Cvar_ReadFloat("scr_conspeed") * static_cast<float>(cls.frameMsec) * 0.001f;
  if (con.shownFraction > con.targetFraction) {
    con.shownFraction -= step;
    if (con.shownFraction < con.targetFraction) {
      con.shownFraction = con.targetFraction;
    }
  } else if (con.shownFraction < con.targetFraction) {
    con.shownFraction += step;
    if (con.shownFraction > con.targetFraction) {
      con.shownFraction = con.targetFraction;
    }
  }
}

void CON_ScrollBack() {
  con.viewLine -= 2;
  if (con.viewLine < con.currentLine - con.lineCount + 1) {
    con.viewLine = con.currentLine - con.lineCount + 1;
  }
}

void CON_ScrollForward() {
  con.viewLine += 2;
  if (con.viewLine > con.currentLine) {
    con.viewLine = con.currentLine;
  }
}

// The view never passes the line being written: past it there is only the blank ring.
void CON_ScrollOldest() {
  con.viewLine = con.lineCount;
  if (con.currentLine - con.lineCount >= con.lineCount) {
    con.viewLine = con.currentLine - con.lineCount + 1;
  }
  if (con.viewLine > con.currentLine) {
    con.viewLine = con.currentLine;
  }
}

void CON_ScrollNewest() { con.viewLine = con.currentLine; }

void CON_ForgetNotifyTimes() {
  for (int& time : con.notifyTimes) {
    time = 0;
  }
}

void CON_ForceClosed() {
  if (!com_clRunning || !com_clRunning->valueInt) {
    return;
  }
  EmptyInputLine();
  CON_ForgetNotifyTimes();
  CL_SetKeyCatchers(CL_GetKeyCatchers() & ~CATCH_CONSOLE);
  con.shownFraction = 0;
  con.targetFraction = 0;
}

void CON_ToggleConsole() {
  // The main console of a disconnected client cannot be closed.
  if (cls.state == CLST_DISCONNECTED && CL_GetKeyCatchers() == CATCH_CONSOLE) {
    return;
  }
  EmptyInputLine();
  CON_ForgetNotifyTimes();
  CL_SetKeyCatchers(CL_GetKeyCatchers() ^ CATCH_CONSOLE);
}

void CON_Startup() {
  Cvar_Get("con_notifytime", "3", 0);
  Cvar_Get("scr_conspeed", "3", 0);
  EmptyInputLine();
  CL_ClearHistory(InputWidth());
  CL_ReadHistoryFile();
  Cmd_AddCommand("toggleconsole", CON_ToggleConsole);
  Cmd_AddCommand("messagemode", MessageModeCommand);
  Cmd_AddCommand("messagemode2", MessageMode2Command);
  Cmd_AddCommand("messagemode3", MessageMode3Command);
  Cmd_AddCommand("messagemode4", MessageMode4Command);
  Cmd_AddCommand("clear", ClearCommand);
  Cmd_AddCommand("condump", DumpCommand);
}

void CON_ResetForTests() {
  memset(&con, 0, sizeof(con));
  memset(&con_inputLine, 0, sizeof(con_inputLine));
  memset(&con_chatLine, 0, sizeof(con_chatLine));
  con_chatTarget = -1;
  con_chatTeam = 0;
}
