// Connectionless packets (challenge, info, status, connect and remote-console requests) and
// the heartbeats to the master servers. Queries are answered only within a rate per source
// address and a rate in total, and the remote console's throttle is kept per source, so
// that neither a forged sender nor an outsider can use the server against others.
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/msg/huffman.h"
#include "common/print.h"
#include "server/sv_local.h"

// Answers packets that arrive outside a client's channel and tells the master servers that this
// server is up. SV_ConnectionlessPacket tokenizes a packet's line and picks a handler by its first
// word. The handlers read their arguments from that shared tokenized command, so no other line may
// be tokenized before they have done so. Info, status and challenge requests must pass
// QueryAllowed first, while the remote console applies its own limit inside its handler. Challenge
// slots, the console's reply address and the heartbeat time live in svs.
cvarrec_t* sv_querySourceRate;
cvarrec_t* sv_queryRate;

namespace {

constexpr int HEARTBEAT_MSEC = 300 * 1000;
// In host byte order; swapped before it goes into an address.
constexpr int PORT_MASTER = 27950;
constexpr const char* HEARTBEAT_GAME = "Kelvor-1";
constexpr int RCON_THROTTLE_MSEC = 500;
constexpr int RCON_CAPTURE_SIZE = 1008;
constexpr int MAX_INFO_CHALLENGE = 128;  // a longer info challenge gets no answer
constexpr int MAX_STATUS_PLAYERS = 16384;

// The remote console has its own buckets, so a source that has used up its queries can still reach
// it.
ratelimit_t querySources;
ratelimit_t queryTotal;
ratelimit_t rconSources;
bool randomFailureReported;

// Queries from one source: sv_querySourceRate a second, in bursts of twice as many.
// Queries in total: sv_queryRate a second, in bursts of twice as many. 0 turns a limit off.
bool QueryAllowed(const netaddress_t& from) {
  // A cvar not yet registered counts as 0, which means no limit.
  const int perSource = sv_querySourceRate ? sv_querySourceRate->valueInt : 0;
  const int total = sv_queryRate ? sv_queryRate->valueInt : 0;
  if (perSource > 0) {
    // The bounds are set again on each query, so a changed cvar takes effect at once. A rate of 10
    // gives a burst of 20 and a token every 100 ms. Rates above 1000 would divide to 0 and are
    // held at 1 ms.
    SV_RateLimitSet(&querySources, perSource * 2, 1000 / perSource > 0 ? 1000 / perSource : 1);
    if (!SV_RateLimitSource(&querySources, from, svs.time)) {
      return false;
    }
  }
  // Checked after the source's own limit, so a source that is over its limit is turned away before
  // it can draw on the total.
  if (total > 0) {
    SV_RateLimitSet(&queryTotal, total * 2, 1000 / total > 0 ? 1000 / total : 1);
    if (!SV_RateLimitTotal(&queryTotal, svs.time)) {
      return false;
    }
  }
  return true;
}

bool SinglePlayerActive() { return Cvar_ReadInteger("ui_singlePlayerActive") != 0; }

// A challenge text travels inside an info string only when the info setter would take it:
// checked here so that a peer's text never reaches the setter's refusal message.
bool FitsInfoValue(const char* info, const char* key, const char* value, int limit) {
  // A backslash separates the fields of an info string, so a value holding one would split into
  // further fields.
  if (strpbrk(value, "\\;\"")) {
    return false;
  }
  // The 2 stands for the backslashes before the key and before the value.
  return static_cast<int>(strlen(info) + strlen(key) + strlen(value)) + 2 <= limit;
}

void AnswerChallengeRequest(const netaddress_t& from) {
  if (sv_gametype->valueInt == 2 || SinglePlayerActive()) {
    return;
  }
  challengeslot_t* oldest = nullptr;
  challengeslot_t* slot = nullptr;
  for (challengeslot_t& candidate : svs.challenges) {
    // A peer that asks again gets the same challenge and takes no second slot. A slot already
    // marked used is not matched, so its peer gets a new challenge.
    if (!candidate.used && NET_CompareAdrAndPort(candidate.address, from)) {
      slot = &candidate;
      break;
    }
    // Used slots compete here too, so the table never runs full: the slot created longest ago is
    // overwritten.
    if (!oldest || candidate.createdTime < oldest->createdTime) {
      oldest = &candidate;
    }
  }
  if (!slot) {
    // The challenge is all a peer has to prove it receives what is sent to its address, so
    // it comes from the secure source; without one there is no answer.
    uint32_t value = 0;
    if (!Com_RandomBytes(&value, sizeof(value))) {
      if (!randomFailureReported) {
        Com_Print("WARNING: no secure random source: challenge requests go unanswered\n");
        randomFailureReported = true;
      }
      return;
    }
    slot = oldest;
    slot->challenge = static_cast<int32_t>(value);
    slot->address = from;
    // Set only when a slot is filled. Repeated requests move answeredTime alone, so they don't
    // keep a slot from becoming the oldest.
    slot->createdTime = svs.time;
    slot->used = 0;
  }
  slot->answeredTime = svs.time;
  NET_SendOutOfBandText(SIDE_SERVER, from, "challengeResponse %i", slot->challenge);
}

void AnswerInfoRequest(const netaddress_t& from) {
  if (sv_gametype->valueInt == 2 || SinglePlayerActive()) {
    return;
  }
  const char* challenge = Cmd_Argument(1);
  if (strlen(challenge) > MAX_INFO_CHALLENGE) {
    return;
  }
  int count = 0;
  // Counting starts behind the private slots, matching the sv_maxclients value sent below: with 20
  // slots of which 4 are private, slots 4 to 19 are counted and 16 is reported.
  for (int i = sv_privateClients->valueInt; i < sv_maxclients->valueInt && i < svs.clientCount; i++) {
    // The index is tested because a negative sv_privateClients would start the loop below the
    // array.
    if (i >= 0 && svs.clients[i].state >= CS_CONNECTED) {
      count++;
    }
  }
  char info[MAX_INFO_STRING];
  info[0] = '\0';
  // A challenge that doesn't fit is left out, but the rest of the answer still goes out.
  if (FitsInfoValue(info, "challenge", challenge, MAX_INFO_STRING - 1)) {
    Info_SetValueForKey(info, "challenge", challenge);
  }
  Info_SetValueForKey(info, "protocol", Com_TempFormat("%i", PROTOCOL_VERSION));
  Info_SetValueForKey(info, "hostname", sv_hostname->valueText);
  Info_SetValueForKey(info, "mapname", sv_mapname->valueText);
  Info_SetValueForKey(info, "clients", Com_TempFormat("%i", count));
  Info_SetValueForKey(info, "sv_maxclients",
                      Com_TempFormat("%i", sv_maxclients->valueInt - sv_privateClients->valueInt));
  Info_SetValueForKey(info, "gametype", Com_TempFormat("%i", sv_gametype->valueInt));
  Info_SetValueForKey(info, "pure", Com_TempFormat("%i", sv_pure->valueInt));
  if (sv_minPing->valueInt) {
    Info_SetValueForKey(info, "minPing", Com_TempFormat("%i", sv_minPing->valueInt));
  }
  if (sv_maxPing->valueInt) {
    Info_SetValueForKey(info, "maxPing", Com_TempFormat("%i", sv_maxPing->valueInt));
  }
  const char* game = Cvar_ReadString("fs_game");
  if (game[0]) {
    Info_SetValueForKey(info, "game", game);
  }
  NET_SendOutOfBandText(SIDE_SERVER, from, "infoResponse\n%s", info);
}

void AnswerStatusRequest(const netaddress_t& from) {
  if (sv_gametype->valueInt == 2) {
    return;
  }
  char info[MAX_INFO_STRING];
  Y_strncpyz(info, Cvar_CollectInfo(CVF_SERVER_INFO), sizeof(info));
  const char* challenge = Cmd_Argument(1);
  if (FitsInfoValue(info, "challenge", challenge, MAX_INFO_STRING - 1)) {
    Info_SetValueForKey(info, "challenge", challenge);
  }

  static char players[MAX_STATUS_PLAYERS];
  // The buffer is static and still holds the previous answer's lines.
  players[0] = '\0';
  int length = 0;
  for (int i = 0; i < svs.clientCount; i++) {
    const svclient_t* client = &svs.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    // The score lies in the game module's player array, which may not be set yet; 0 is shown until
    // then.
    const int score = sv.gamePlayers && i < MAX_CLIENTS ? SV_GamePlayerAt(i)->persistant[0] : 0;
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", score, client->ping, client->name);
    const int lineLength = static_cast<int>(strlen(line));
    // Keeps a byte for the terminator: after 16370 characters a line of 13 still fits and one of
    // 14 ends the list. Lines go in whole or not at all.
    if (length + lineLength >= MAX_STATUS_PLAYERS) {
      break;
    }
    memcpy(players + length, line, static_cast<size_t>(lineLength) + 1);
    length += lineLength;
  }
  NET_SendOutOfBandText(SIDE_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

// The print capture calls this with nothing but the text, so the destination has to be in
// svs.rconReplyAddress beforehand.
void FlushRemoteConsole(char* text) {
  NET_SendOutOfBandText(SIDE_SERVER, svs.rconReplyAddress, "print\n%s", text);
}

// Compares every byte, so the time taken says nothing about how much of a guess was right.
bool PasswordMatches(const char* given, const char* password) {
  const size_t givenLength = strlen(given);
  const size_t length = strlen(password);
  // Starts at 1 when the lengths differ, so a guess that merely begins with the password fails.
  // Two empty texts would match; the caller rules out an empty password first.
  unsigned difference = givenLength != length;
  for (size_t i = 0; i < length; i++) {
    difference |= static_cast<unsigned>(static_cast<uint8_t>(password[i]) ^
                                         static_cast<uint8_t>(i < givenLength ? given[i] : 0));
  }
  return difference == 0;
}

// The command of an rcon line: what follows the word "rcon", the blanks, the password
// word and the blanks after it.
const char* RemoteCommandText(const char* line) {
  const size_t length = strlen(line);
  const char* p = line + (length < 4 ? length : 4);
  while (*p && static_cast<uint8_t>(*p) <= ' ') {
    p++;
  }
  while (*p && static_cast<uint8_t>(*p) > ' ') {
    p++;
  }
  while (*p && static_cast<uint8_t>(*p) <= ' ') {
    p++;
  }
  return p;
}

void RemoteConsoleCommand(const netaddress_t& from, const char* line) {
  SV_RateLimitSet(&rconSources, 1, RCON_THROTTLE_MSEC);
  // Comes before the password check, so right and wrong passwords alike are held to one request
  // per 500 ms from a source. A request over the limit gets neither an answer nor a log line.
  if (!SV_RateLimitSource(&rconSources, from, Com_EventClock())) {
    return;
  }
  const char* password = sv_rconPassword->valueText;
  const bool valid = password[0] && PasswordMatches(Cmd_Argument(1), password);
  // Printed before the capture begins, so this line isn't part of the reply.
  Com_Print(valid ? "Rcon from %s:\n%s\n" : "Bad rcon from %s:\n%s\n", NET_AdrToText(from),
            SV_PeerText(Cmd_Argument(2), 256));

  char command[MAX_STRING_CHARS];
  Y_strncpyz(command, RemoteCommandText(line), sizeof(command));

  // Must be set before the capture starts, since FlushRemoteConsole sends there.
  svs.rconReplyAddress = from;
  char capture[RCON_CAPTURE_SIZE];
  Com_BeginPrintCapture(capture, sizeof(capture), FlushRemoteConsole);
  if (!password[0]) {
    Com_Print("No rconpassword set on the server.\n");
  } else if (!valid) {
    Com_Print("Bad rconpassword.\n");
  } else {
    Cmd_ExecuteLine(command);
  }
  Com_EndPrintCapture();
}

}  // namespace

void SV_RegisterQueryCvars() {
  sv_querySourceRate = Cvar_Get("sv_querySourceRate", "10", CVF_CONFIG);
  sv_queryRate = Cvar_Get("sv_queryRate", "500", CVF_CONFIG);
}

void SV_ResetConnectionlessForTests() {
  // The query bounds given here are placeholders: QueryAllowed sets the real ones before it asks
  // either limit.
  SV_RateLimitInit(&querySources, 1, 1);
  SV_RateLimitInit(&queryTotal, 1, 1);
  SV_RateLimitInit(&rconSources, 1, RCON_THROTTLE_MSEC);
  randomFailureReported = false;
  sv_querySourceRate = nullptr;
  sv_queryRate = nullptr;
}

const char* SV_PeerText(const char* text, int maxLength) {
  // Room for MAX_STRING_CHARS - 1 characters plus the three dots and the terminator. The two
  // buffers take turns, so a third call overwrites the first result.
  static char shown[2][MAX_STRING_CHARS + 4];
  static int which;
  which ^= 1;
  char* out = shown[which];
  if (maxLength > MAX_STRING_CHARS - 1) {
    maxLength = MAX_STRING_CHARS - 1;
  }
  int n = 0;
  for (; text[n] && n < maxLength; n++) {
    const auto c = static_cast<uint8_t>(text[n]);
    out[n] = c < ' ' || c == 127 ? '.' : static_cast<char>(c);
  }
  // Text left over means it was cut: with maxLength 4, "abcdef" becomes "abcd...", while "abcd"
  // stays as it is.
  if (text[n]) {
    memcpy(out + n, "...", 4);
  } else {
    out[n] = '\0';
  }
  return out;
}

void SV_ConnectionlessPacket(netaddress_t from, msg_t* message) {
  MSG_StartReadingRaw(message);
  // Steps over the four bytes in front of the command word.
  MSG_ReadInt32(message);
  // Everything after "connect " is Huffman coded and must be expanded before the line is read. The
  // offset 12 is the 4 leading bytes plus those 8 characters; a size of 11 is the least that keeps
  // the comparison inside the packet.
  if (message->size >= 11 && !memcmp(message->data + 4, "connect", 7)) {
    Huffman_ExpandMessage(message, 12);
  }
  char line[MAX_STRING_CHARS];
  // Remote console commands are later cut from this copy, not from the tokens.
  Y_strncpyz(line, MSG_ReadTextLine(message), sizeof(line));
  Cmd_Tokenize(line);

  const char* command = Cmd_Argument(0);
  Com_DevPrint("SV packet %s : %s\n", NET_AdrToTextWithPort(from), SV_PeerText(command, 64));

  if (!Y_CompareNoCase(command, "getstatus")) {
    if (QueryAllowed(from)) {
      AnswerStatusRequest(from);
    }
  } else if (!Y_CompareNoCase(command, "getinfo")) {
    if (QueryAllowed(from)) {
      AnswerInfoRequest(from);
    }
  } else if (!Y_CompareNoCase(command, "getchallenge")) {
    if (QueryAllowed(from)) {
      AnswerChallengeRequest(from);
    }
  } else if (!Y_CompareNoCase(command, "connect")) {
    SVC_DirectConnect(from);
  } else if (!Y_CompareNoCase(command, "rcon")) {
    RemoteConsoleCommand(from, line);
  } else if (!Y_CompareNoCase(command, "disconnect")) {
    // A client that already left: nothing to answer.
  } else {
    Com_DevPrint("bad connectionless packet from %s:\n%s\n", NET_AdrToTextWithPort(from), SV_PeerText(line, 256));
  }
}

void SV_SendHeartbeats() {
  if (!com_dedicated || com_dedicated->valueInt != 2 || svs.time < svs.heartbeatDueTime) {
    return;
  }
  // Moved on before the masters are walked, so the next round waits 300 seconds even when none
  // could be reached.
  svs.heartbeatDueTime = svs.time + HEARTBEAT_MSEC;
  for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
    cvarrec_t* master = sv_master[i];
    if (!master || !master->valueText[0]) {
      continue;
    }
    // The name is looked up only after the cvar changed; other rounds reuse the stored address.
    if (master->changed) {
      master->changed = 0;
      Com_Print("Resolving %s\n", master->valueText);
      const int resolved = NET_TextToAdr(master->valueText, &svs.masterAddresses[i], ADDR_ANYFAMILY);
      if (!resolved) {
        Com_Print("Couldn't resolve address: %s\n", master->valueText);
        // Emptying the cvar makes later heartbeats skip this master instead of repeating a failing
        // lookup. The flag is cleared again because this set is itself a change.
        Cvar_SetForced(master->name, "");
        master->changed = 0;
        continue;
      }
      // Without a port in the text the master listens on its own well-known port.
      if (resolved == 2) {
        svs.masterAddresses[i].port = Com_SwapBytes16(PORT_MASTER);
      }
      Com_Print("%s resolved to %s\n", master->valueText, NET_AdrToTextWithPort(svs.masterAddresses[i]));
    }
    Com_Print("Sending heartbeat to %s\n", master->valueText);
    NET_SendOutOfBandText(SIDE_SERVER, svs.masterAddresses[i], "heartbeat %s\n", HEARTBEAT_GAME);
  }
}

void SV_StopHeartbeats() {
  // A time in the past makes the heartbeat due at once. Sending moves it 300 seconds ahead, so it
  // is set back again before the second send.
  svs.heartbeatDueTime = -9999;
  SV_SendHeartbeats();
  svs.heartbeatDueTime = -9999;
  SV_SendHeartbeats();
}
