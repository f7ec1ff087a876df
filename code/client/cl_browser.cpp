// The server browser: servers on the local network (found by broadcast and multicast),
// servers a master announced and the player's favourites; pings and status queries that
// fill them in; and "servercache.dat", which keeps the global and favourite lists. A
// master's list is taken only from a master that was asked, and a cache file's counts are
// checked before anything is read by them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_browser.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/print.h"

namespace {

// Keeps fixed lists of servers and fills them from the network. The console commands send
// requests, the response handlers take the answers, and the BRW_ calls read, compare, mark and
// ping entries by source and index. A ping claims a slot and sends getinfo; CL_HandleInfoResponse
// stores the time in the slot and in the entries with that address, and BRW_PingVisible, called
// repeatedly, starts new pings and frees finished slots. Status queries have slots of their own.
// All of this lives in browser, where a port of 0 marks a ping slot or local entry as free.
constexpr int LOCAL_CAPACITY = 128;
constexpr int GLOBAL_CAPACITY = 4096;
constexpr int FAVOURITE_CAPACITY = 128;
constexpr int PENDING_CAPACITY = 4096;
constexpr int PING_SLOTS = 32;
constexpr int STATUS_SLOTS = 16;
constexpr int STATUS_CHARS = 8192;
constexpr int MAX_ENTRIES_PER_PACKET = 256;
constexpr int MASTER_PORT = 27950;
constexpr int LAN_PORTS = 4;
// The size in bytes of both saved lists, (4096 + 128) * 160 = 675840; the cache header carries it
// as a check.
constexpr int CACHE_MARKER = (GLOBAL_CAPACITY + FAVOURITE_CAPACITY) * 160;
const char* const CACHE_FILE = "servercache.dat";
constexpr int QUERIED_MASTERS = 5;

struct browserentry_t {
  netaddress_t address;
  char hostName[32];
  char mapName[32];
  char game[32];
  int32_t netType;
  int32_t gameType;
  int32_t clients;
  int32_t maxClients;
  int32_t minPing;
  int32_t maxPing;
  int32_t ping;  // -1 not pinged yet, 0 no answer, else ms
  int32_t visible;
  int32_t punkbuster;
};
static_assert(sizeof(browserentry_t) == 160, "the cache file holds entries as they are in memory");

struct pingslot_t {
  netaddress_t address;  // free while the port is 0
  int32_t sendTime;
  // 0 until the answer comes, then the time it took plus 1.
  int32_t ping;
  // The server's answer with nettype set in it; empty before that.
  char info[MAX_INFO_STRING];
};

struct statusslot_t {
  char text[STATUS_CHARS];
  netaddress_t address;
  int32_t answerTime;
  int32_t requestTime;
  // 1 from the request until the answer.
  int32_t pending;
  // Whether the answer goes to the console when it comes.
  int32_t print;
  // Set once the slot may be given to another server.
  int32_t retrieved;
};

struct browser_t {
  browserentry_t local[LOCAL_CAPACITY];
  browserentry_t global[GLOBAL_CAPACITY];
  browserentry_t favourites[FAVOURITE_CAPACITY];
  int32_t localCount;
  int32_t globalCount;  // -1 while waiting for a master's first reply
  int32_t favouriteCount;
  // Addresses that found the global list full; BRW_PingVisible moves them in later, the last one
  // first.
  netaddress_t pending[PENDING_CAPACITY];
  int32_t pendingCount;
  // The source refreshed last. Only while it is 0 do answers that match no ping add local servers.
  int32_t refreshing;
  pingslot_t pings[PING_SLOTS];
  statusslot_t status[STATUS_SLOTS];
  // A ring of the masters asked last; a sixth request overwrites the first.
  netaddress_t masters[QUERIED_MASTERS];
  // Counts every request, so it runs past the size of masters.
  int32_t mastersAsked;
};

browser_t browser;

bool InUse(const netaddress_t& address) { return address.port != 0; }

// The entries and capacity of a source; null for a source above 3.
browserentry_t* List(int source, int* capacity, int32_t** count) {
  switch (source) {
    case 0:
      *capacity = LOCAL_CAPACITY;
      *count = &browser.localCount;
      return browser.local;
    case 1:
    case 2:
      *capacity = GLOBAL_CAPACITY;
      *count = &browser.globalCount;
      return browser.global;
    case 3:
      *capacity = FAVOURITE_CAPACITY;
      *count = &browser.favouriteCount;
      return browser.favourites;
    // Capacity and count stay unset here, so callers have to test the list before they use either.
    default:
      return nullptr;
  }
}

// The index is checked against the capacity, not the count, so a place behind the last server can
// be returned too.
browserentry_t* Entry(int source, int index) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  return list && index >= 0 && index < capacity ? &list[index] : nullptr;
}

// With null or empty info only the ping changes, and what an earlier answer filled in is kept.
void FillRecord(browserentry_t* entry, const char* info, int ping) {
  if (info && info[0]) {
    entry->clients = atoi(Info_ValueForKey(info, "clients"));
    Y_strncpyz(entry->hostName, Info_ValueForKey(info, "hostname"), sizeof(entry->hostName));
    Y_strncpyz(entry->mapName, Info_ValueForKey(info, "mapname"), sizeof(entry->mapName));
    entry->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
    Y_strncpyz(entry->game, Info_ValueForKey(info, "game"), sizeof(entry->game));
    entry->gameType = atoi(Info_ValueForKey(info, "gametype"));
    entry->netType = atoi(Info_ValueForKey(info, "nettype"));
    entry->minPing = atoi(Info_ValueForKey(info, "minping"));
    entry->maxPing = atoi(Info_ValueForKey(info, "maxping"));
    entry->punkbuster = atoi(Info_ValueForKey(info, "punkbuster"));
  }
  entry->ping = ping;
}

void FillRecordsForAddress(const netaddress_t& address, const char* info, int ping) {
  // Visits 0, 2 and 3; source 1 is skipped because it is the same list as 2. A server that stands
  // in several lists is updated in each.
  for (int source = 0; source <= 3; source += source == 0 ? 2 : 1) {
    int capacity;
    int32_t* count;
    browserentry_t* list = List(source, &capacity, &count);
    for (int i = 0; i < capacity; i++) {
      if (NET_CompareAdrAndPort(list[i].address, address)) {
        FillRecord(&list[i], info, ping);
      }
    }
  }
}

// Leaves visible as it was, so a new server takes over the mark of its place. The ping of -1 makes
// BRW_PingVisible query it.
void ResetGlobalEntry(browserentry_t* entry, const netaddress_t& address) {
  entry->address = address;
  entry->hostName[0] = entry->mapName[0] = entry->game[0] = '\0';
  entry->netType = entry->gameType = entry->clients = entry->maxClients = 0;
  entry->minPing = entry->maxPing = 0;
  entry->ping = -1;
}

void SendGetInfo(const netaddress_t& to) {
  CL_NoteQueriedAddress(to);
  NET_SendOutOfBandText(SIDE_CLIENT, to, "getinfo xxx");
}

// The limit does not go below 100: a cl_maxPing of 50 still waits 100 ms.
int MaxPingMsec() {
  const int limit = Cvar_ReadInteger("cl_maxPing");
  return limit < 100 ? 100 : limit;
}

// Gives -1 when every slot is taken. The slot is claimed only when the caller stores an address
// with a port in it.
int FreePingSlot() {
  for (int i = 0; i < PING_SLOTS; i++) {
    if (!InUse(browser.pings[i].address)) {
      return i;
    }
  }
  return -1;
}

// "-4" or "-6" before the address: the family wanted; the address's argument index.
netaddrtype_t FamilyArgument(int* addressArgument) {
  *addressArgument = 1;
  // The count includes the command itself, so 3 means a family and an address, as in "ping -4
  // host".
  if (Cmd_ArgumentCount() != 3) {
    return ADDR_ANYFAMILY;
  }
  *addressArgument = 2;
  if (!strcmp(Cmd_Argument(1), "-4")) {
    return ADDR_IPV4;
  }
  if (!strcmp(Cmd_Argument(1), "-6")) {
    return ADDR_IPV6;
  }
  // An unknown option does not stop the command: the address is still read from argument 2, with
  // either family allowed.
  Com_Print("warning: only -4 or -6 as address type understood.\n");
  return ADDR_ANYFAMILY;
}

// Prefers the slot that already has this address, then one whose text was retrieved, then the one
// with the oldest request. The result can therefore still belong to another server, and callers
// that must not take it over have to compare the address.
int StatusSlotFor(const netaddress_t& address) {
  for (int i = 0; i < STATUS_SLOTS; i++) {
    if (NET_CompareAdrAndPort(browser.status[i].address, address)) {
      return i;
    }
  }
  for (int i = 0; i < STATUS_SLOTS; i++) {
    if (browser.status[i].retrieved) {
      return i;
    }
  }
  int oldest = 0;
  for (int i = 1; i < STATUS_SLOTS; i++) {
    if (browser.status[i].requestTime < browser.status[oldest].requestTime) {
      oldest = i;
    }
  }
  return oldest;
}

void SendGetStatus(const netaddress_t& to) {
  CL_NoteQueriedAddress(to);
  NET_SendOutOfBandText(SIDE_CLIENT, to, "getstatus");
}

bool MasterWasAsked(const netaddress_t& from) {
  // Both bounds are needed: after 2 requests only 2 places are filled, and after 7 the count is
  // beyond the 5 that exist.
  for (int i = 0; i < browser.mastersAsked && i < QUERIED_MASTERS; i++) {
    if (NET_CompareAdrAndPort(browser.masters[i], from)) {
      return true;
    }
  }
  return false;
}

// One address of a master's list at `at`; false when the bytes do not hold a whole entry
// followed by the next separator.
bool ReadListedAddress(const uint8_t* data, int size, int at, netaddress_t* address, int* next) {
  // The separator tells the family: a slash comes before 16 address bytes, a backslash before 4.
  // Two bytes of port follow.
  const bool ipv6 = data[at] == '/';
  const int addressBytes = ipv6 ? 16 : 4;
  // The separator after the entry must be within the data as well. An IPv4 entry at 0 has it at 7,
  // so at least 8 bytes are needed.
  if (at + 1 + addressBytes + 2 >= size) {
    return false;
  }
  const uint8_t* p = data + at + 1;
  const uint8_t after = p[addressBytes + 2];
  if (after != '\\' && after != '/') {
    return false;
  }
  memset(address, 0, sizeof(*address));
  address->addrType = ipv6 ? ADDR_IPV6 : ADDR_IPV4;
  memcpy(ipv6 ? address->ipv6 : address->ipv4, p, addressBytes);
  memcpy(&address->port, p + addressBytes, 2);  // already in network order
  *next = at + 1 + addressBytes + 2;
  return true;
}

}  // namespace

void CL_ResetBrowserForTests() { memset(&browser, 0, sizeof(browser)); }

// Empties the local list and asks the network again. The answers come later through
// CL_HandleInfoResponse, which adds servers because refreshing is 0 here.
void CL_LocalServersCommand() {
  Com_Print("Scanning for servers on the local network...\n");
  browser.localCount = 0;
  browser.refreshing = 0;
  // The whole array is cleared, since a free place is found by its port of 0 and not by the count.
  // The visible marks are kept for the servers to come.
  for (browserentry_t& entry : browser.local) {
    const int32_t visible = entry.visible;
    memset(&entry, 0, sizeof(entry));
    entry.visible = visible;
  }
  static const char request[] = "\xff\xff\xff\xffgetinfo xxx";
  // Each port is asked twice, as datagrams can get lost: 2 passes, 4 ports and 2 address types
  // make 16 packets. A second answer from a server already listed is ignored.
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < LAN_PORTS; i++) {
      netaddress_t to{};
      to.port = Com_SwapBytes16(static_cast<uint16_t>(PORT_SERVER + i));
      to.addrType = ADDR_BROADCAST;
      // The length leaves out the string's closing zero.
      NET_DispatchPacket(SIDE_CLIENT, sizeof(request) - 1, request, to);
      to.addrType = ADDR_MCAST6;
      NET_DispatchPacket(SIDE_CLIENT, sizeof(request) - 1, request, to);
    }
  }
}

void CL_GlobalServersCommand() {
  const int master = atoi(Cmd_Argument(1));
  if (Cmd_ArgumentCount() < 2 || master < 0 || master > 4) {
    Com_Print("usage: globalservers <master# 0-4> <protocol> [keywords]\n");
    return;
  }
  char name[MAX_STRING_CHARS];
  // The command counts from 0 and the cvars from 1: master 0 reads sv_master1, master 4 reads
  // sv_master5.
  Y_strncpyz(name, Cvar_ReadString(Com_TempFormat("sv_master%d", master + 1)), sizeof(name));
  if (!name[0]) {
    Com_Print("CL_GlobalServers_f: Error: No master server address given.\n");
    return;
  }
  netaddress_t to;
  if (!NET_TextToAdr(name, &to, ADDR_ANYFAMILY)) {
    Com_Print("CL_GlobalServers_f: Error: could not resolve address of master %s\n", name);
    return;
  }
  if (!to.port) {
    to.port = Com_SwapBytes16(MASTER_PORT);
  }
  Com_Print("Requesting servers from master %s...\n", name);
  // The old entries stay until the first reply, which sees the -1 and starts the list anew; until
  // then BRW_ServerCount reports -1.
  browser.globalCount = -1;
  browser.refreshing = 2;
  // Has to be recorded, or CL_ServersResponsePacket would ignore the master's reply.
  browser.masters[browser.mastersAsked % QUERIED_MASTERS] = to;
  browser.mastersAsked++;
  char request[1024];
  Y_strncpyz(request, "getservers ", sizeof(request));
  // Protocol and keywords go on as typed: "globalservers 0 68 full" sends "getservers 68 full".
  for (int i = 2; i < Cmd_ArgumentCount(); i++) {
    if (i > 2) {
      Y_strcat(request, sizeof(request), " ");
    }
    Y_strcat(request, sizeof(request), Cmd_Argument(i));
  }
  NET_SendOutOfBandText(SIDE_SERVER, to, "%s", request);
}

void CL_ServersResponsePacket(const netaddress_t& from, msg_t* message) {
  if (!MasterWasAsked(from)) {
    Com_DevPrint("getserversResponse from %s, which was not asked.  Ignored.\n", NET_AdrToTextWithPort(from));
    return;
  }
  Com_Print("CL_ServersResponsePacket\n");
  // Only the first packet after a request resets the counts; further packets of the same reply add
  // to the list.
  if (browser.globalCount == -1) {
    browser.globalCount = 0;
    browser.pendingCount = 0;
  }
  const uint8_t* data = message->data;
  const int size = message->size;
  int at = 0;
  // Skips whatever stands before the first separator.
  while (at < size && data[at] != '\\' && data[at] != '/') {
    at++;
  }
  int parsed = 0;
  netaddress_t address;
  int next;
  // Ends at the first entry that is cut short or lacks a separator behind it; the entries read
  // before it are kept.
  while (at < size && parsed < MAX_ENTRIES_PER_PACKET && ReadListedAddress(data, size, at, &address, &next)) {
    parsed++;
    at = next;
    // A full list sends further addresses to pending. When that is full too they are dropped,
    // though parsed still counts them.
    if (browser.globalCount < GLOBAL_CAPACITY) {
      ResetGlobalEntry(&browser.global[browser.globalCount++], address);
    } else if (browser.pendingCount < PENDING_CAPACITY) {
      browser.pending[browser.pendingCount++] = address;
    }
  }
  Com_Print("%d servers parsed (total %d)\n", parsed, browser.globalCount + browser.pendingCount);
}

void CL_HandleInfoResponse(const netaddress_t& from, msg_t* message) {
  char info[MAX_INFO_STRING];
  Y_strncpyz(info, MSG_ReadText(message), sizeof(info));
  if (atoi(Info_ValueForKey(info, "protocol")) != PROTOCOL_VERSION) {
    Com_DevPrint("Different protocol info packet: %s\n", info);
    return;
  }
  for (pingslot_t& slot : browser.pings) {
    // A slot that has its time is passed over, so a repeated answer cannot change the ping.
    if (InUse(slot.address) && !slot.ping && NET_CompareAdrAndPort(slot.address, from)) {
      // The 1 keeps an answer within the same millisecond apart from 0, which means still waiting;
      // 45 ms are stored as 46.
      slot.ping = Com_ClockDelta(cls.realTime, slot.sendTime) + 1;
      Com_DevPrint("ping time %dms from %s\n", slot.ping, NET_AdrToText(from));
      Y_strncpyz(slot.info, info, sizeof(slot.info));
      const int netType = from.addrType == ADDR_IPV4 || from.addrType == ADDR_BROADCAST ? 1
                          : from.addrType == ADDR_IPV6                                    ? 2
                                                                                          : 0;
      // Set in the slot's copy only. The entries get the info as sent just below, and this nettype
      // when BRW_ReadPing copies the slot to them.
      Info_SetValueForKey(slot.info, "nettype", Com_TempFormat("%d", netType));
      FillRecordsForAddress(from, info, slot.ping);
      return;
    }
  }
  if (browser.refreshing != 0) {
    return;
  }
  int i = 0;
  // Entries are filled from the front, so the first free place ends the search, and a server
  // already listed is not added again.
  for (; i < LOCAL_CAPACITY; i++) {
    browserentry_t& entry = browser.local[i];
    if (!InUse(entry.address)) {
      break;
    }
    if (NET_CompareAdrAndPort(entry.address, from)) {
      return;
    }
  }
  if (i == LOCAL_CAPACITY) {
    Com_DevPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
    return;
  }
  browserentry_t& entry = browser.local[i];
  browser.localCount = i + 1;
  const int32_t visible = entry.visible;
  memset(&entry, 0, sizeof(entry));
  entry.visible = visible;
  entry.address = from;
  entry.netType = from.addrType;
  // Marks the new server for a ping by BRW_PingVisible, whose answer then fills in its name, map
  // and players.
  entry.ping = -1;
  const char* text = MSG_ReadText(message);
  if (text[0]) {
    const size_t length = strlen(text);
    Com_Print("%s: %s%s", NET_AdrToTextWithPort(from), text, text[length - 1] == '\n' ? "" : "\n");
  }
}

void CL_HandleStatusResponse(const netaddress_t& from, msg_t* message) {
  statusslot_t* slot = nullptr;
  for (statusslot_t& s : browser.status) {
    if (NET_CompareAdrAndPort(s.address, from)) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    return;
  }
  // Text is stored either way; this decides about the console output and, at the end, whether the
  // slot is released.
  const bool print = slot->print;
  char info[MAX_INFO_STRING];
  Y_strncpyz(info, MSG_ReadTextLine(message), sizeof(info));
  Y_strncpyz(slot->text, info, sizeof(slot->text));
  if (print) {
    Com_Print("Server settings:\n");
    const char* cursor = info;
    char key[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    while (*cursor) {
      Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
      // An empty key ends the loop even if text is left, so a malformed string cannot hold it
      // here.
      if (!key[0]) {
        break;
      }
      Com_Print("%-24s%s\n", key, value);
    }
  }
  Y_strcat(slot->text, sizeof(slot->text), "\\");
  if (print) {
    Com_Print("\nPlayers:\n");
    Com_Print("num: score: ping: name:\n");
  }
  for (int player = 0;; player++) {
    const char* line = MSG_ReadTextLine(message);
    if (!line[0]) {
      break;
    }
    Y_strcat(slot->text, sizeof(slot->text), "\\");
    Y_strcat(slot->text, sizeof(slot->text), line);
    if (print) {
      // Both stay 0 if the line does not start with numbers.
      int score = 0;
      int ping = 0;
      sscanf(line, "%d %d", &score, &ping);
      // The name is what follows the second space: in 12 48 "Bob" the score is 12, the ping 48 and
      // the name "Bob" with its quotes.
      const char* name = strchr(line, ' ');
      name = name ? strchr(name + 1, ' ') : nullptr;
      Com_Print("%-2d   %-3d    %-3d   %s\n", player, score, ping, name ? name + 1 : "unknown");
    }
  }
  Y_strcat(slot->text, sizeof(slot->text), "\\");
  slot->answerTime = Com_EventClock();
  slot->address = from;
  slot->pending = 0;
  if (print) {
    // Nobody will fetch a printed answer, so its slot is free for reuse at once. Other answers
    // wait for BRW_QueryStatus.
    slot->retrieved = 1;
  }
}

void CL_PingCommand() {
  if (Cmd_ArgumentCount() < 2 || Cmd_ArgumentCount() > 3) {
    Com_Print("usage: ping [-4|-6] server\n");
    return;
  }
  int addressArgument;
  const netaddrtype_t family = FamilyArgument(&addressArgument);
  netaddress_t to;
  if (!NET_TextToAdr(Cmd_Argument(addressArgument), &to, family)) {
    return;
  }
  if (!to.port) {
    to.port = Com_SwapBytes16(PORT_SERVER);
  }
  // A free slot is best. Next comes one whose ping or age has reached 500 ms, and last the one
  // sent earliest, whose ping is given up.
  int slot = FreePingSlot();
  if (slot < 0) {
    for (int i = 0; i < PING_SLOTS && slot < 0; i++) {
      const pingslot_t& s = browser.pings[i];
      if (s.ping >= 500 || Com_ClockDelta(cls.realTime, s.sendTime) >= 500) {
        slot = i;
      }
    }
  }
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < PING_SLOTS; i++) {
      if (browser.pings[i].sendTime < browser.pings[slot].sendTime) {
        slot = i;
      }
    }
  }
  pingslot_t& s = browser.pings[slot];
  memset(&s, 0, sizeof(s));
  s.address = to;
  s.sendTime = cls.realTime;
  // Sets the ping of entries with this address to 0 and leaves the rest of them alone, as there is
  // no info yet.
  FillRecordsForAddress(to, nullptr, 0);
  SendGetInfo(to);
}

void CL_ServerStatusCommand() {
  netaddress_t to;
  if (Cmd_ArgumentCount() < 2) {
    // Without an argument the current server is asked, which takes an active connection that is
    // not a demo.
    if (cls.state != CLST_ACTIVE || clconn.demoPlaying) {
      Com_Print("Not connected to a server.\n");
      Com_Print("usage: serverstatus [-4|-6] server\n");
      return;
    }
    to = clconn.serverAddress;
  } else {
    int addressArgument;
    const netaddrtype_t family = FamilyArgument(&addressArgument);
    if (!NET_TextToAdr(Cmd_Argument(addressArgument), &to, family)) {
      return;
    }
    if (!to.port) {
      to.port = Com_SwapBytes16(PORT_SERVER);
    }
  }
  statusslot_t& slot = browser.status[StatusSlotFor(to)];
  slot.address = to;
  // Makes CL_HandleStatusResponse print the answer and release the slot afterwards.
  slot.print = 1;
  slot.pending = 1;
  SendGetStatus(to);
}

void CL_ShowIpCommand() { NET_PrintLocalAddresses(); }

int BRW_CountPings() {
  int used = 0;
  for (const pingslot_t& slot : browser.pings) {
    used += InUse(slot.address);
  }
  return used;
}

// Clearing the port is enough to free the slot, since the next ping overwrites the rest. A late
// answer then finds no slot.
void BRW_ClearPing(int slot) {
  if (slot >= 0 && slot < PING_SLOTS) {
    browser.pings[slot].address.port = 0;
  }
}

// Gives the address and the ping of a slot, where 0 means still waiting or an unused slot. The
// buffer must hold at least one character.
void BRW_ReadPing(int slot, char* buffer, int size, int* ping) {
  buffer[0] = '\0';
  *ping = 0;
  if (slot < 0 || slot >= PING_SLOTS || !InUse(browser.pings[slot].address)) {
    return;
  }
  pingslot_t& s = browser.pings[slot];
  Y_strncpyz(buffer, NET_AdrToTextWithPort(s.address), size);
  int result = s.ping;
  if (!result) {
    const int waited = Com_ClockDelta(cls.realTime, s.sendTime);
    // An unanswered ping reports 0 up to the limit and the time waited after it. With a limit of
    // 800, 300 ms give 0 and 950 ms give 950, which tells the caller to stop waiting.
    result = waited < MaxPingMsec() ? 0 : waited;
  }
  *ping = result;
  // The entries get the slot's own ping, so a timeout appears there as 0 and not as the time
  // waited.
  FillRecordsForAddress(s.address, s.info, s.ping);
}

void BRW_ReadPingInfo(int slot, char* buffer, int size) {
  if (size <= 0) {
    return;
  }
  buffer[0] = '\0';
  if (slot >= 0 && slot < PING_SLOTS && InUse(browser.pings[slot].address)) {
    Y_strncpyz(buffer, browser.pings[slot].info, size);
  }
}

int BRW_ServerCount(int source) {
  int capacity;
  int32_t* count;
  // Can be -1 for the global list, while a master's first reply is awaited.
  return List(source, &capacity, &count) ? *count : 0;
}

void BRW_AddressText(int source, int index, char* buffer, int size) {
  const browserentry_t* entry = Entry(source, index);
  Y_strncpyz(buffer, entry ? NET_AdrToTextWithPort(entry->address) : "", size);
}

void BRW_InfoText(int source, int index, char* buffer, int size) {
  const browserentry_t* entry = Entry(source, index);
  buffer[0] = '\0';
  if (!entry) {
    return;
  }
  // Built at full size first and cut to the caller's size only at the end.
  char info[MAX_INFO_STRING] = "";
  Info_SetValueForKey(info, "hostname", entry->hostName);
  Info_SetValueForKey(info, "mapname", entry->mapName);
  Info_SetValueForKey(info, "clients", Com_TempFormat("%i", entry->clients));
  Info_SetValueForKey(info, "sv_maxclients", Com_TempFormat("%i", entry->maxClients));
  Info_SetValueForKey(info, "ping", Com_TempFormat("%i", entry->ping));
  Info_SetValueForKey(info, "minping", Com_TempFormat("%i", entry->minPing));
  Info_SetValueForKey(info, "maxping", Com_TempFormat("%i", entry->maxPing));
  Info_SetValueForKey(info, "game", entry->game);
  Info_SetValueForKey(info, "gametype", Com_TempFormat("%i", entry->gameType));
  Info_SetValueForKey(info, "nettype", Com_TempFormat("%i", entry->netType));
  Info_SetValueForKey(info, "addr", NET_AdrToText(entry->address));
  Info_SetValueForKey(info, "punkbuster", Com_TempFormat("%i", entry->punkbuster));
  Y_strncpyz(buffer, info, size);
}

void BRW_SetVisible(int source, int index, int visible) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  if (!list) {
    return;
  }
  // Index -1 marks every place up to the capacity, used or not, so servers added to the list later
  // have the mark already.
  if (index == -1) {
    for (int i = 0; i < capacity; i++) {
      list[i].visible = visible;
    }
  } else if (index >= 0 && index < capacity) {
    list[index].visible = visible;
  }
}

// One step of a refresh, to be called again while it returns 1. It starts pings for visible
// entries as far as slots allow, then looks at every slot in use and frees those that were
// answered or timed out.
int BRW_PingVisible(int source) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  if (!list) {
    return 0;
  }
  browser.refreshing = source;
  bool working = false;
  if (BRW_CountPings() < PING_SLOTS) {
    if (source == 1) {
      return 0;
    }
    // A global count of -1 leaves the loop below without a turn.
    const int used = *count < capacity ? *count : capacity;
    for (int i = 0; i < used; i++) {
      browserentry_t& entry = list[i];
      if (!entry.visible) {
        continue;
      }
      // An entry with ping 0 gives its place to a waiting address. The reset sets its ping to -1,
      // so it passes the next test and is pinged in this same call.
      if (entry.ping == 0 && source == 2 && browser.pendingCount > 0) {
        ResetGlobalEntry(&entry, browser.pending[--browser.pendingCount]);
      }
      if (entry.ping != -1) {
        continue;
      }
      bool already = false;
      // An address already in a slot is not asked again, also when it got there through the ping
      // command.
      for (const pingslot_t& slot : browser.pings) {
        already = already || (InUse(slot.address) && NET_CompareAdrAndPort(slot.address, entry.address));
      }
      if (already) {
        continue;
      }
      const int slot = FreePingSlot();
      // No slot is left; the remaining entries have their turn in later calls.
      if (slot < 0) {
        break;
      }
      pingslot_t& s = browser.pings[slot];
      memset(&s, 0, sizeof(s));
      s.address = entry.address;
      s.sendTime = cls.realTime;
      SendGetInfo(entry.address);
      working = true;
    }
  }
  for (int i = 0; i < PING_SLOTS; i++) {
    if (!InUse(browser.pings[i].address)) {
      continue;
    }
    // Counts a slot that is freed below as well, so the last answer still gives 1 and the call
    // after it 0.
    working = true;
    char text[NET_ADDRESS_TEXT_SIZE];
    int ping;
    BRW_ReadPing(i, text, sizeof(text), &ping);
    if (ping) {
      browser.pings[i].address.port = 0;
    }
  }
  return working ? 1 : 0;
}

void BRW_ForgetPings(int source) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  // Covers the whole capacity; -1 makes BRW_PingVisible query the servers again.
  for (int i = 0; list && i < capacity; i++) {
    list[i].ping = -1;
  }
}

void BRW_LoadCache() {
  // The counts are 0 before anything can fail, so each early return leaves empty lists.
  browser.globalCount = 0;
  browser.favouriteCount = 0;
  browser.pendingCount = 0;
  if (!FS_IsRunning()) {
    return;
  }
  fshandle_t file = 0;
  const int length = FS_SV_FOpenFileRead(CACHE_FILE, &file);
  if (!file) {
    return;
  }
  int32_t header[3] = {};
  // The length must match exactly, 12 + 675840 = 675852 bytes, before the header is looked at.
  const bool whole = length == 12 + CACHE_MARKER && FS_Read(header, sizeof(header), file) == sizeof(header);
  // Counts outside the lists would have every later walk leave them.
  if (!whole || header[2] != CACHE_MARKER || header[0] < 0 || header[0] > GLOBAL_CAPACITY || header[1] < 0 ||
      header[1] > FAVOURITE_CAPACITY) {
    FS_CloseHandle(file);
    return;
  }
  const bool read = FS_Read(browser.global, sizeof(browser.global), file) == sizeof(browser.global) &&
                    FS_Read(browser.favourites, sizeof(browser.favourites), file) == sizeof(browser.favourites);
  FS_CloseHandle(file);
  if (!read) {
    // The first list may have been read when the second failed, so both are cleared.
    memset(browser.global, 0, sizeof(browser.global));
    memset(browser.favourites, 0, sizeof(browser.favourites));
    return;
  }
  // Set only after both lists are in memory, so the counts do not cover entries that were not
  // read.
  browser.globalCount = header[0];
  browser.favouriteCount = header[1];
}

void BRW_SaveCache() {
  if (!FS_IsRunning()) {
    return;
  }
  const fshandle_t file = FS_SV_FOpenFileWrite(CACHE_FILE);
  if (!file) {
    return;
  }
  // A count of -1 is saved as 0, because BRW_LoadCache rejects a file with a negative one.
  const int32_t header[3] = {browser.globalCount < 0 ? 0 : browser.globalCount, browser.favouriteCount, CACHE_MARKER};
  FS_Write(header, sizeof(header), file);
  // Whole arrays are written, unused places included, which gives the file its fixed length. The
  // order must match BRW_LoadCache.
  FS_Write(browser.global, sizeof(browser.global), file);
  FS_Write(browser.favourites, sizeof(browser.favourites), file);
  FS_CloseHandle(file);
}

// Returns 1 when the server was added, 0 when the address does not resolve as IPv4 or is listed
// already, and -1 for an unknown source or a full list.
int BRW_AddServer(int source, const char* name, const char* addressText) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  if (!list) {
    return -1;
  }
  if (*count >= capacity) {
    return -1;
  }
  netaddress_t address;
  if (!NET_TextToAdr(addressText, &address, ADDR_IPV4)) {
    return 0;
  }
  // A list still waiting for its master, with count -1, is filled from the start.
  const int used = *count < 0 ? 0 : *count;
  for (int i = 0; i < used; i++) {
    if (NET_CompareAdrAndPort(list[i].address, address)) {
      return 0;
    }
  }
  browserentry_t& entry = list[used];
  entry.address = address;
  Y_strncpyz(entry.hostName, name, sizeof(entry.hostName));
  entry.visible = 1;
  *count = used + 1;
  return 1;
}

void BRW_RemoveServer(int source, const char* addressText) {
  int capacity;
  int32_t* count;
  browserentry_t* list = List(source, &capacity, &count);
  netaddress_t address;
  if (!list || !NET_TextToAdr(addressText, &address, ADDR_IPV4)) {
    return;
  }
  const int used = *count < 0 ? 0 : (*count < capacity ? *count : capacity);
  for (int i = 0; i < used; i++) {
    if (NET_CompareAdrAndPort(list[i].address, address)) {
      // Closes the gap and keeps the order: with 5 servers and i = 2, two entries move down and
      // place 4 is cleared. The indexes of the later servers change.
      memmove(&list[i], &list[i + 1], (used - i - 1) * sizeof(browserentry_t));
      memset(&list[used - 1], 0, sizeof(browserentry_t));
      (*count)--;
      return;
    }
  }
}

// Meant to be called repeatedly: the first call sends the request and returns 0, and a later one
// returns 1 with the text once the answer is in.
int BRW_QueryStatus(const char* addressText, char* buffer, int size) {
  if (!addressText) {
    // A null address gives up all queries. With the ports cleared, answers still on their way
    // match no slot.
    for (statusslot_t& slot : browser.status) {
      slot.retrieved = 1;
      slot.address.port = 0;
    }
    return 0;
  }
  netaddress_t to;
  if (!NET_TextToAdr(addressText, &to, ADDR_ANYFAMILY)) {
    return 0;
  }
  statusslot_t& slot = browser.status[StatusSlotFor(to)];
  // A null buffer asks for no text and only marks the slot as reusable.
  if (!buffer) {
    slot.retrieved = 1;
    return 0;
  }
  buffer[0] = '\0';
  if (NET_CompareAdrAndPort(slot.address, to)) {
    if (!slot.pending) {
      Y_strncpyz(buffer, slot.text, size);
      slot.retrieved = 1;
      // Time 0 also makes this slot the first choice when StatusSlotFor looks for the oldest
      // request.
      slot.requestTime = 0;
      return 1;
    }
    // Still waiting; the request is repeated only after cl_serverStatusResendTime has passed since
    // the last one.
    if (slot.requestTime >= cls.realTime - Cvar_ReadInteger("cl_serverStatusResendTime")) {
      return 0;
    }
    slot.requestTime = Com_EventClock();
    SendGetStatus(to);
    return 0;
  }
  // The slot had another address and is taken over only if its text was retrieved. Otherwise
  // nothing is sent, and the caller has to try again.
  if (slot.retrieved) {
    slot.address = to;
    slot.print = 0;
    slot.pending = 1;
    slot.retrieved = 0;
    slot.answerTime = 0;
    slot.requestTime = Com_EventClock();
    SendGetStatus(to);
  }
  return 0;
}

// An invalid source or index gives -1, the same as a server not pinged yet.
int BRW_Ping(int source, int index) {
  const browserentry_t* entry = Entry(source, index);
  return entry ? entry->ping : -1;
}

int BRW_IsVisible(int source, int index) {
  const browserentry_t* entry = Entry(source, index);
  return entry ? entry->visible : 0;
}

int BRW_Compare(int source, int sortKey, int descending, int first, int second) {
  const browserentry_t* a = Entry(source, first);
  const browserentry_t* b = Entry(source, second);
  // Places outside the list compare as equal, and so does an unknown sort key.
  if (!a || !b) {
    return 0;
  }
  int result = 0;
  // Compares instead of subtracting, since a difference could overflow with extreme values.
  auto numbers = [](int x, int y) { return x < y ? -1 : (x > y ? 1 : 0); };
  switch (sortKey) {
    case 0:
      result = Y_CompareNoCase(a->hostName, b->hostName);
      break;
    case 1:
      result = Y_CompareNoCase(a->mapName, b->mapName);
      break;
    case 2:
      result = numbers(a->clients, b->clients);
      break;
    case 3:
      result = numbers(a->gameType, b->gameType);
      break;
    case 4:
      result = numbers(a->ping, b->ping);
      break;
    default:
      break;
  }
  // Text comparisons may give other values than -1, 0 and 1; they are reduced here before the sign
  // is turned for descending order.
  result = result < 0 ? -1 : (result > 0 ? 1 : 0);
  return descending ? -result : result;
}
