// The client's queue of reliable commands to the server (a ring of 64 texts, each resent in
// every packet until the server acknowledges it), and the forwarding of console commands
// that nothing else took.
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/error.h"
#include "common/lib/text.h"
#include "common/print.h"

void CL_QueueReliableCommand(const char* text) {
  if (clconn.reliableSequence - clconn.reliableAcknowledge >= RELIABLE_COMMAND_RING) {
    Com_RaiseError(ERRC_DROP, "Client command overflow");
  }
  clconn.reliableSequence++;
  Y_strncpyz(clconn.reliableCommands[clconn.reliableSequence & (RELIABLE_COMMAND_RING - 1)], text,
             SERVER_COMMAND_CHARS);
}

void CL_PassCommandToServer() {
  const char* name = Cmd_Argument(0);
  // Names starting with '-' are button releases with nothing bound; drop them silently.
  if (name[0] == '-') {
    return;
  }
  if (clconn.demoPlaying || cls.state < CLST_CONNECTED || name[0] == '+') {
    Com_Print("Unknown command \"%s^7\"\n", name);
    return;
  }
  CL_QueueReliableCommand(Cmd_ArgumentCount() > 1 ? Cmd_RawLine() : name);
}
