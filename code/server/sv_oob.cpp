// Connectionless packets (challenge, info, status, connect and remote-console requests) and
// the heartbeats to the master servers. The connection handshake is not served yet: such
// packets get no answer and no heartbeat goes out.
#include "server/sv_local.h"

void SV_ConnectionlessPacket(netaddress_t, msg_t*) {}

void SV_SendHeartbeats() {}

void SV_StopHeartbeats() {}
