// Reliable server commands (each slot's ring of texts repeated in every message until the
// client acknowledges them), the level's configstrings and how their changes reach clients,
// and the game's access to user info.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

constexpr int MAX_RELIABLE_TEXT = 1022;  // longer formatted commands are dropped
// With MAX_RELIABLE_TEXT at 1022, a piece of 999 characters leaves 23 for the command word, the
// index, the quotes and the newline. A piece that outgrew this would be dropped without notice by
// SV_SendReliableCommand.
constexpr int CONFIGSTRING_PIECE = 999;  // texts of 1000 characters or more go in pieces
constexpr int svc_serverCommand = 5;

// The index is used unguarded after the check, so this relies on Com_RaiseError not returning.
// `call` puts the caller's name into the error text.
svclient_t* Slot(int number, const char* call) {
  if (number < 0 || number >= svs.clientCount) {
    Com_RaiseError(ERRC_DROP, "%s: bad index %i\n", call, number);
  }
  return &svs.clients[number];
}

// A slot that has no game entity yet does not skip the server info.
bool SkipsServerInfo(const svclient_t* client) {
  return client->gameEntity && (client->gameEntity->serverFlags & SVF_SKIP_SERVERINFO);
}

}  // namespace

// The ring holds the commands from commandAcknowledge + 1 to commandSequence. Slots below
// CS_PRIMED are passed over, so callers may hand in any slot without testing its state.
void SV_QueueReliableCommand(svclient_t* client, const char* text) {
  if (client->state < CS_PRIMED) {
    return;
  }
  // A full ring: the slot is dropped, and so that the drop's own commands cannot overwrite
  // commands still unacknowledged, the ring is given up first; the disconnect goes out alone.
  if (client->commandSequence - client->commandAcknowledge >= MAX_RELIABLE_COMMANDS) {
    Com_Print("===== pending server commands =====\n");
    int sequence = client->commandAcknowledge + 1;
    for (; sequence <= client->commandSequence; sequence++) {
      Com_Print("cmd %5d: %s\n", sequence, client->commandRing[sequence & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    Com_Print("cmd %5d: %s\n", sequence, text);
    // With the difference back at 0, what the drop queues passes the full-ring test instead of
    // entering this branch again.
    client->commandAcknowledge = client->commandSequence;
    SV_DropClientSlot(client, "Server command overflow");
    return;
  }
  // Counted up before the store, so command N lies at N & (MAX_RELIABLE_COMMANDS - 1), where
  // SV_WriteReliableCommands looks for it. The mask works as a modulo as long as the ring's length
  // is a power of two.
  client->commandSequence++;
  Y_strncpyz(client->commandRing[client->commandSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

// A null client means a broadcast to all slots.
void SV_SendReliableCommand(svclient_t* client, const char* format, ...) {
  char text[16384];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a text cut off at the buffer's
  // end is caught here too.
  if (length < 0 || length > MAX_RELIABLE_TEXT) {
    return;
  }
  if (client) {
    SV_QueueReliableCommand(client, text);
    return;
  }
  if (com_dedicated && com_dedicated->valueInt && !strncmp(text, "print", 5)) {
    char shown[MAX_STRING_CHARS];
    int n = 0;
    // On entry n is at most MAX_STRING_CHARS - 4, which leaves room for the two characters of an
    // escaped newline and the terminator.
    for (const char* p = text; *p && n < MAX_STRING_CHARS - 3; p++) {
      if (*p == '\n') {
        shown[n++] = '\\';
        shown[n++] = 'n';
      } else {
        shown[n++] = *p;
      }
    }
    shown[n] = '\0';
    Com_Print("broadcast: %s\n", shown);
  }
  for (int i = 0; i < svs.clientCount; i++) {
    SV_QueueReliableCommand(&svs.clients[i], text);
  }
}

// Nothing leaves the ring here: the same commands are written again, under the same numbers, until
// commandAcknowledge moves past them.
void SV_WriteReliableCommands(svclient_t* client, msg_t* message) {
  for (int sequence = client->commandAcknowledge + 1; sequence <= client->commandSequence; sequence++) {
    MSG_WriteUInt8(message, svc_serverCommand);
    MSG_WriteInt32(message, sequence);
    MSG_WriteString(message, client->commandRing[sequence & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  client->commandsWritten = client->commandSequence;
}

// The text must already be set, as it is read without a null check. A text of 2500 characters goes
// as bcs0 (0 to 998), bcs1 (from 999, 1501 remaining) and bcs2 (from 1998, 502 remaining). The
// shortest split text, 1000 characters, gives bcs0 and a bcs2 of one character, so a series has
// both a first and a last piece.
void SV_SendConfigstringToClient(svclient_t* client, int index) {
  const char* text = sv.configstrings[index];
  const int length = static_cast<int>(strlen(text));
  if (length < CONFIGSTRING_PIECE + 1) {
    SV_SendReliableCommand(client, "cs %i \"%s\"\n", index, text);
    return;
  }
  for (int sent = 0; sent < length; sent += CONFIGSTRING_PIECE) {
    char piece[CONFIGSTRING_PIECE + 1];
    Y_strncpyz(piece, text + sent, sizeof(piece));
    // Counted from the piece's start: a piece with 1000 or more characters from there on
    // is a middle one.
    const int remaining = length - sent;
    const char* word = sent == 0 ? "bcs0" : remaining >= CONFIGSTRING_PIECE + 1 ? "bcs1" : "bcs2";
    SV_SendReliableCommand(client, "%s %i \"%s\"\n", word, index, piece);
  }
}

void SV_SetConfigstring(int index, const char* text) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRC_DROP, "SV_SetConfigstring: bad index %i\n", index);
  }
  if (!text) {
    text = "";
  }
  // An unchanged text stops here, so setting the same value repeatedly costs no traffic.
  if (sv.configstrings[index] && !strcmp(text, sv.configstrings[index])) {
    return;
  }
  if (sv.configstrings[index]) {
    Z_Free(sv.configstrings[index]);
  }
  sv.configstrings[index] = Z_DupString(text);

  // Outside a running level or a restart the text is just stored; no client is told or marked.
  if (sv.state != LEVEL_RUNNING && !sv.restarting) {
    return;
  }
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state == CS_ACTIVE) {
      if (index == CS_SERVERINFO && SkipsServerInfo(client)) {
        continue;
      }
      SV_SendConfigstringToClient(client, index);
    } else if (client->state == CS_PRIMED) {
      // A primed client gets a mark instead of the text. SV_FlushPendingConfigstrings sends
      // whatever is current by then, so several changes in between cost one send.
      client->configstringPending[index] = 1;
    }
  }
}

void SV_GetConfigstring(int index, char* buffer, int size) {
  if (size < 1) {
    Com_RaiseError(ERRC_DROP, "SV_GetConfigstring: bufferSize == %i", size);
  }
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRC_DROP, "SV_GetConfigstring: bad index %i\n", index);
  }
  Y_strncpyz(buffer, sv.configstrings[index] ? sv.configstrings[index] : "", size);
}

void SV_FlushPendingConfigstrings(svclient_t* client) {
  for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
    if (!client->configstringPending[index]) {
      continue;
    }
    if (index == CS_SERVERINFO && SkipsServerInfo(client)) {
      // The mark stays set, so the string is still due if a later flush finds the flag gone.
      continue;
    }
    SV_SendConfigstringToClient(client, index);
    client->configstringPending[index] = 0;
  }
}

void SV_SetUserinfo(int number, const char* text) {
  svclient_t* client = Slot(number, "SV_SetUserinfo");
  Y_strncpyz(client->userinfo, text ? text : "", sizeof(client->userinfo));
  // The name is read from the stored copy, so it matches the userinfo as cut to the slot's size.
  SV_SetClientName(client, Info_ValueForKey(client->userinfo, "name"));
}

void SV_GetUserinfo(int number, char* buffer, int size) {
  if (size < 1) {
    Com_RaiseError(ERRC_DROP, "SV_GetUserinfo: bufferSize == %i", size);
  }
  const svclient_t* client = Slot(number, "SV_GetUserinfo");
  Y_strncpyz(buffer, client->userinfo, size);
}
