// The key table and key routing: down flags, repeat counts and bindings of the 340 key
// codes, the key catchers, the press and release of keys and typed characters, and the
// commands that bind keys and write the bindings into the config file.
#include "client/cl_keys.h"

#include <cstdio>
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_local.h"
#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "shared/ui_api.h"

namespace {

struct keyrec_t {
  int down;
  int repeats;    // presses since the last release
  char* binding;  // zone text, or null when never bound
};

keyrec_t keys[MAX_KEYS];
int keysDown;
int keyCatchers;
int overstrike;

bool ValidKey(int key) { return key >= 0 && key < MAX_KEYS; }

bool Disconnected() { return cls.state == CLST_DISCONNECTED; }

// The parts of a binding between ';' separators, without the spaces around them.
template <typename Visit>
void ForEachPart(const char* binding, Visit visit) {
  const char* p = binding;
  while (*p) {
    while (*p == ';' || *p == ' ') {
      p++;
    }
    const char* start = p;
    while (*p && *p != ';') {
      p++;
    }
    const char* end = p;
    while (end > start && end[-1] == ' ') {
      end--;
    }
    if (end > start) {
      char part[MAX_STRING_CHARS];
      const int length = static_cast<int>(end - start) < MAX_STRING_CHARS - 1 ? static_cast<int>(end - start)
                                                                               : MAX_STRING_CHARS - 1;
      memcpy(part, start, static_cast<size_t>(length));
      part[length] = '\0';
      visit(part);
    }
  }
}

void AddPartLine(const char* format, const char* part, int key, unsigned time) {
  char line[MAX_STRING_CHARS + 32];
  snprintf(line, sizeof(line), format, part, key, static_cast<int>(time));
  Cbuf_AddText(line);
}

void AddPlainLine(const char* part) {
  Cbuf_AddText(part);
  Cbuf_AddText("\n");
}

void PressBinding(int key, unsigned time) {
  const char* binding = keys[key].binding;
  if (!binding || !binding[0]) {
    if (key >= 200) {
      Com_Print("%s is unbound, use controls menu to set.\n", CL_KeyCodeToName(key));
    }
    return;
  }
  if (binding[0] != '+') {
    AddPlainLine(binding);
    return;
  }
  ForEachPart(binding, [&](const char* part) {
    if (part[0] == '+') {
      AddPartLine("%s %i %i\n", part, key, time);
    } else {
      AddPlainLine(part);
    }
  });
}

// Every '+' part gets its '-' twin; ordinary parts after a '+' part run again, so that a
// binding such as "+zoom; echo" pairs its press and release.
void ReleaseBinding(int key, unsigned time) {
  const char* binding = keys[key].binding;
  if (!binding || !binding[0]) {
    return;
  }
  bool afterPlus = false;
  ForEachPart(binding, [&](const char* part) {
    if (part[0] == '+') {
      AddPartLine("-%s %i %i\n", part + 1, key, time);
      afterPlus = true;
    } else if (afterPlus) {
      AddPlainLine(part);
    }
  });
}

// The release a module sees, after the binding's.
void SendReleaseToModules(int key) {
  if ((keyCatchers & CATCH_UI) && CL_UIModule()) {
    CL_UIKeyEvent(key, false);
  } else if ((keyCatchers & CATCH_CGAME) && CL_CGameModule()) {
    CL_CGameKeyEvent(key, false);
  }
}

bool IsConsoleKey(int key) {
  return key == K_BACKQUOTE || key == K_TILDE || (key == K_ESCAPE && keys[K_SHIFT].down);
}

void EscapePressed() {
  if (keyCatchers & CATCH_CHAT) {
    CL_ChatLineKey(K_ESCAPE);
  } else if (keyCatchers & CATCH_CGAME) {
    CL_SetKeyCatchers(keyCatchers & ~CATCH_CGAME);
    CL_CGameEventHandling();
  } else if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(K_ESCAPE, true);
  } else if (cls.state == CLST_ACTIVE && !clconn.demoPlaying) {
    CL_UISetActiveMenu(UI_MENU_IN_GAME);
  } else if (!Disconnected()) {
    Cmd_ExecuteLine("disconnect");
    S_SilenceAllSounds();
    CL_UISetActiveMenu(UI_MENU_MAIN);
  }
}

void OtherKeyPressed(int key, unsigned time) {
  if (keyCatchers & CATCH_CONSOLE) {
    CL_ConsoleLineKey(key);
  } else if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(key, true);
  } else if (keyCatchers & CATCH_CGAME) {
    CL_CGameKeyEvent(key, true);
  } else if (keyCatchers & CATCH_CHAT) {
    CL_ChatLineKey(key);
  } else if (Disconnected()) {
    CL_ConsoleLineKey(key);
  } else if (keys[key].repeats <= 1) {
    // Key repeat is off with no catcher up; a repeat that still arrives (a journal, a
    // device of its own) does not run the binding again.
    PressBinding(key, time);
  }
}

}  // namespace

int CL_GetKeyCatchers() { return keyCatchers; }

void CL_SetKeyCatchers(int catchers) {
  if (catchers != keyCatchers) {
    CL_ReleaseAllKeys();
  }
  keyCatchers = catchers;
}

int CL_KeyIsDown(int key) { return ValidKey(key) ? keys[key].down : 0; }

void CL_HandleKeyEvent(int key, bool down, unsigned time) {
  if (!ValidKey(key)) {
    return;
  }
  keyrec_t& record = keys[key];
  record.down = down;
  if (down) {
    if (++record.repeats == 1) {
      keysDown++;
    }
  } else {
    record.repeats = 0;
    if (keysDown > 0) {
      keysDown--;
    }
  }

  if (key == K_ENTER && down && keys[K_ALT].down) {
    Cvar_SetChecked("r_fullscreen", Cvar_ReadInteger("r_fullscreen") == 0 ? "1" : "0");
    return;
  }
  if (IsConsoleKey(key)) {
    if (down) {
      CON_ToggleConsole();
      CL_ReleaseAllKeys();
    }
    return;
  }
  // Any key ends a demo or a film, as Escape would.
  if (down && (key < 128 || key == K_MOUSE1) && (clconn.demoPlaying || cls.state == CLST_CINEMATIC) &&
      keyCatchers == 0 && !(com_cameraMode && com_cameraMode->valueInt)) {
    Cvar_SetForced("nextdemo", "");
    key = K_ESCAPE;
  }

  if (down) {
    if (key == K_ESCAPE) {
      EscapePressed();
    } else {
      OtherKeyPressed(key, time);
    }
    return;
  }
  if (!Disconnected()) {
    ReleaseBinding(key, time);
  }
  SendReleaseToModules(key);
}

void CL_HandleCharEvent(int character) {
  if (character == K_BACKQUOTE || character == K_TILDE || character == 127) {
    return;
  }
  if (keyCatchers & CATCH_CONSOLE) {
    CL_ConsoleLineChar(character);
  } else if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(character | UI_CHAR_FLAG, true);
  } else if (keyCatchers & CATCH_CHAT) {
    CL_ChatLineChar(character);
  } else if (Disconnected()) {
    CL_ConsoleLineChar(character);
  }
}

void CL_ReleaseAllKeys() {
  keysDown = 0;
  for (int key = 0; key < MAX_KEYS; key++) {
    if (!keys[key].down) {
      continue;
    }
    // Judged before the key's own flag is cleared: Escape (27) comes before Shift.
    const bool consoleKey = IsConsoleKey(key);
    keys[key].down = 0;
    keys[key].repeats = 0;
    if (consoleKey) {
      continue;
    }
    if (!Disconnected()) {
      ReleaseBinding(key, 0);
    }
    SendReleaseToModules(key);
  }
}

void CL_SetBinding(int key, const char* text) {
  if (!ValidKey(key) || !text) {
    return;
  }
  if (keys[key].binding) {
    Z_Free(keys[key].binding);
  }
  keys[key].binding = Z_DupString(text);
  cvar_changedFlags |= CVF_CONFIG;
}

const char* CL_GetBinding(int key) {
  if (!ValidKey(key) || !keys[key].binding) {
    return "";
  }
  return keys[key].binding;
}

int CL_KeyForBinding(const char* text) {
  if (!text) {
    return -1;
  }
  for (int key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding && !Y_CompareNoCase(keys[key].binding, text)) {
      return key;
    }
  }
  return -1;
}

int CL_GetOverstrike() { return overstrike; }
void CL_SetOverstrike(int mode) { overstrike = mode; }

void CL_ClearKeys() {
  for (keyrec_t& key : keys) {
    if (key.binding) {
      Z_Free(key.binding);
    }
    key = keyrec_t{};
  }
  keysDown = 0;
  keyCatchers = 0;
  overstrike = 0;
}

// ---- the binding commands

namespace {

void BindCommand() {
  const int argc = Cmd_ArgumentCount();
  if (argc < 2) {
    Com_Print("bind <key> [command] : attach a command to a key\n");
    return;
  }
  const int key = CL_KeyNameToCode(Cmd_Argument(1));
  if (key < 0 || key >= MAX_KEYS) {
    Com_Print("\"%s\" isn't a valid key\n", Cmd_Argument(1));
    return;
  }
  if (argc == 2) {
    if (keys[key].binding) {
      Com_Print("\"%s\" = \"%s\"\n", Cmd_Argument(1), keys[key].binding);
    } else {
      Com_Print("\"%s\" is not bound\n", Cmd_Argument(1));
    }
    return;
  }
  char text[MAX_STRING_CHARS];
  text[0] = '\0';
  for (int i = 2; i < argc; i++) {
    Y_strcat(text, sizeof(text), Cmd_Argument(i));
    if (i != argc - 1) {
      Y_strcat(text, sizeof(text), " ");
    }
  }
  CL_SetBinding(key, text);
}

void UnbindCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("unbind <key> : remove commands from a key\n");
    return;
  }
  const int key = CL_KeyNameToCode(Cmd_Argument(1));
  if (key < 0 || key >= MAX_KEYS) {
    Com_Print("\"%s\" isn't a valid key\n", Cmd_Argument(1));
    return;
  }
  CL_SetBinding(key, "");
}

void UnbindAllCommand() {
  for (int key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding) {
      CL_SetBinding(key, "");
    }
  }
}

void BindListCommand() {
  for (int key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding && keys[key].binding[0]) {
      Com_Print("%s \"%s\"\n", CL_KeyCodeToName(key), keys[key].binding);
    }
  }
}

}  // namespace

void CL_RegisterKeyCommands() {
  Cmd_AddCommand("bind", BindCommand);
  Cmd_AddCommand("unbind", UnbindCommand);
  Cmd_AddCommand("unbindall", UnbindAllCommand);
  Cmd_AddCommand("bindlist", BindListCommand);
}

// A module may bind any text; a quote or a line break would end the quoted argument early
// and run the rest as commands at the next start, so those characters are left out.
void CL_WriteKeyBindings(fshandle_t file) {
  FS_Printf(file, "unbindall\n");
  for (int key = 0; key < MAX_KEYS; key++) {
    const char* binding = keys[key].binding;
    if (!binding || !binding[0]) {
      continue;
    }
    char text[MAX_STRING_CHARS];
    int used = 0;
    for (; *binding && used < MAX_STRING_CHARS - 1; binding++) {
      if (*binding != '"' && *binding != '\n' && *binding != '\r') {
        text[used++] = *binding;
      }
    }
    text[used] = '\0';
    FS_Printf(file, "bind %s \"%s\"\n", CL_KeyCodeToName(key), text);
  }
}
