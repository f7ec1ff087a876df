// The server browser until it is built: every list is empty and no ping is under way.
#include "client/cl_browser.h"

// Each function answers at once and keeps no state: replies, pings and list changes are dropped,
// counts and yes/no answers come back 0, and a text result is written as an empty string into the
// caller's buffer.
void CL_HandleInfoResponse(const netaddress_t&, msg_t*) {}
void CL_HandleStatusResponse(const netaddress_t&, msg_t*) {}
void CL_ServersResponsePacket(const netaddress_t&, msg_t*) {}

int BRW_CountPings() { return 0; }
void BRW_ClearPing(int) {}
// Both outputs are set, so a caller reading them afterwards finds empty text and 0, not stale
// memory.
void BRW_ReadPing(int, char* buffer, int, int* ping) {
  buffer[0] = '\0';
  *ping = 0;
}
void BRW_ReadPingInfo(int, char* buffer, int) { buffer[0] = '\0'; }
int BRW_ServerCount(int) { return 0; }
void BRW_AddressText(int, int, char* buffer, int) { buffer[0] = '\0'; }
void BRW_InfoText(int, int, char* buffer, int) { buffer[0] = '\0'; }
void BRW_SetVisible(int, int, int) {}
int BRW_PingVisible(int) { return 0; }
void BRW_ForgetPings(int) {}
void BRW_LoadCache() {}
void BRW_SaveCache() {}
int BRW_AddServer(int, const char*, const char*) { return 0; }
void BRW_RemoveServer(int, const char*) {}
int BRW_QueryStatus(const char*, char* buffer, int) {
  buffer[0] = '\0';
  return 0;
}
int BRW_Ping(int, int) { return 0; }
int BRW_IsVisible(int, int) { return 0; }
int BRW_Compare(int, int, int, int, int) { return 0; }
