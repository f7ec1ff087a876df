// What the UI module's system calls use of the server browser: the ping queue, the server
// lists (0 local, 1 and 2 global, 3 favourites), their cache file and status queries. Text
// buffers arrive checked and at least one byte long.
#pragma once

struct netaddress_t;
struct msg_t;

// The browser's out-of-band replies; the message stands behind the reply's first line.
void CL_HandleInfoResponse(const netaddress_t& from, msg_t* message);
void CL_HandleStatusResponse(const netaddress_t& from, msg_t* message);
// A master server's list: the whole datagram, read from its start.
void CL_ServersResponsePacket(const netaddress_t& from, msg_t* message);

// The browser's console commands.
void CL_LocalServersCommand();
void CL_GlobalServersCommand();
void CL_PingCommand();
void CL_ServerStatusCommand();
void CL_ShowIpCommand();
// For tests: every list, ping and status slot empty.
void CL_ResetBrowserForTests();

int BRW_CountPings();
void BRW_ClearPing(int slot);
void BRW_ReadPing(int slot, char* buffer, int size, int* ping);
void BRW_ReadPingInfo(int slot, char* buffer, int size);
int BRW_ServerCount(int list);
void BRW_AddressText(int list, int index, char* buffer, int size);
void BRW_InfoText(int list, int index, char* buffer, int size);
void BRW_SetVisible(int list, int index, int visible);
int BRW_PingVisible(int list);
void BRW_ForgetPings(int list);
void BRW_LoadCache();
void BRW_SaveCache();
int BRW_AddServer(int list, const char* name, const char* address);
void BRW_RemoveServer(int list, const char* address);
int BRW_QueryStatus(const char* address, char* buffer, int size);
int BRW_Ping(int list, int index);
int BRW_IsVisible(int list, int index);
int BRW_Compare(int list, int sortKey, int descending, int first, int second);
