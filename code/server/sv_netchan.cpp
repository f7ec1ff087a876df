// A client's sequenced packets through its channel. Until the in-game traffic (payload
// scrambling, client messages) is served, every such packet is refused.
#include "server/sv_local.h"

int SV_AcceptClientPacket(svclient_t*, msg_t*) { return 0; }

void SV_ReadClientMessage(svclient_t*, msg_t*) {}
