// Network addresses and the UDP sockets.
#pragma once

#include "shared.h"

void NET_Startup();
void NET_Shutdown();
// Waits up to msec for a datagram on the sockets (a dedicated server's idle wait).
void NET_WaitForPacket(int msec);
