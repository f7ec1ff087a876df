// The client's queue of reliable commands to the server: a ring of 64 texts, each resent in
// every packet until the server acknowledges it.
#include "client/cl_local.h"
#include "common/error.h"
#include "common/lib/text.h"

void CL_QueueReliableCommand(const char* text) {
  if (clconn.reliableSequence - clconn.reliableAcknowledge >= RELIABLE_COMMAND_RING) {
    Com_RaiseError(ERRC_DROP, "Client command overflow");
  }
  clconn.reliableSequence++;
  Y_strncpyz(clconn.reliableCommands[clconn.reliableSequence & (RELIABLE_COMMAND_RING - 1)], text,
             SERVER_COMMAND_CHARS);
}
