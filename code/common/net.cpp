// Network sockets. (Interim: no sockets until the network layer lands.)
#include "net.h"

#include "sys/sys.h"

void NET_Startup() {}
void NET_Shutdown() {}
void NET_WaitForPacket(int msec) { Sys_Sleep(msec); }
