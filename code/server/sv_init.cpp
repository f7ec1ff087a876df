// The server's start-up and shutdown. (Interim: its settings, and a dedicated server that
// idles on its sockets, until the server lands.)
#include "server/server.h"

#include "common/common.h"
#include "common/cvar.h"
#include "common/net/net.h"

void SV_InitServer() {}
void SV_ShutdownServer(const char*) {}
void SV_ShutdownGameVM() {}
bool SV_TryGameCommand() { return false; }
void SV_PacketEvent(const netaddress_t*, msg_t*) {}

void SV_RunServerFrame(int) {
  // An idle dedicated process waits on its sockets instead of spinning the frame loop.
  if (com_dedicated && com_dedicated->valueInt && !(com_svRunning && com_svRunning->valueInt)) {
    NET_WaitForPacket(10);
  }
}
