// Console commands that talk to the server outside the game or show what the client holds:
// `cmd`, `setenv`, `clientinfo`, `configstrings`, `model` and the pak name lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/print.h"

// Passes the rest of the typed line to the server as a reliable command. Demo playback is refused
// along with an inactive connection, so neither queues anything.
void CL_CmdCommand() {
  if (cls.state != CLST_ACTIVE || clconn.demoPlaying) {
    Com_Print("Not connected to a server.\n");
    return;
  }
  // The count includes the command's own name, so a bare `cmd` queues nothing.
  if (Cmd_ArgumentCount() > 1) {
    CL_QueueReliableCommand(Cmd_JoinArguments());
  }
}

void CL_SetenvCommand() {
  const int count = Cmd_ArgumentCount();
  // With a name and at least one value word the variable is set; with the name alone it is
  // printed.
  if (count > 2) {
    // Each value followed by one space, cut to fit.
    char value[MAX_STRING_CHARS];
    size_t used = 0;
    value[0] = '\0';
    for (int i = 2; i < count && used < sizeof(value) - 1; i++) {
      const int n = snprintf(value + used, sizeof(value) - used, "%s ", Cmd_Argument(i));
      // snprintf returns the length it wanted, not what it stored. Capping at the last byte keeps
      // the remaining size at 1 or more and ends the loop once the buffer is full. `setenv A b c`
      // stores "b c ", trailing space included.
      used = n < 0 ? sizeof(value) - 1 : std::min(used + static_cast<size_t>(n), sizeof(value) - 1);
    }
    setenv(Cmd_Argument(1), value, 1);
  } else if (count == 2) {
    const char* value = getenv(Cmd_Argument(1));
    if (value) {
      Com_Print("%s=%s\n", Cmd_Argument(1), value);
    } else {
      Com_Print("%s undefined\n", Cmd_Argument(1));
    }
  }
}

void CL_ClientInfoCommand() {
  Com_Print("--------- Client Information ---------\n");
  Com_Print("state: %i\n", cls.state);
  Com_Print("Server: %s\n", cls.serverName);
  Com_Print("User info settings:\n");
  Info_PrintPairs(Cvar_CollectInfo(CVF_USER_INFO));
  Com_Print("--------------------------------------\n");
}

void CL_ConfigStringsCommand() {
  if (cls.state != CLST_ACTIVE) {
    Com_Print("Not connected to a server.\n");
    return;
  }
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char* text = CL_ConfigString(i);
    // Unset strings are empty and are skipped, so the printed indexes can have gaps.
    if (text[0]) {
      Com_Print("%4i: %s\n", i, text);
    }
  }
}

void CL_ModelCommand() {
  const char* model = Cmd_Argument(1);
  if (Cmd_ArgumentCount() < 2 || !model[0]) {
    Com_Print("model is set to %s\n", Cvar_ReadString("model"));
    return;
  }
  // The head follows the body model, which replaces a headmodel chosen separately.
  Cvar_SetForced("model", model);
  Cvar_SetForced("headmodel", model);
}

void CL_OpenedListCommand() { Com_Print("Opened PK3 Names: %s\n", FS_LoadedNameList()); }

void CL_ReferencedListCommand() { Com_Print("Referenced PK3 Names: %s\n", FS_ReferencedNameList()); }
