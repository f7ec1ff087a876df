// What a connected client sends: its acknowledgements, its reliable commands with their
// order and flood rules, the pure-server test ("cp"), and the batches of user commands that
// drive its player. Every number a client supplies that indexes something or decides what
// is sent is checked against the window an honest client can produce.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

// Decodes a client's message and applies it to its slot. SV_ReadClientMessage stores the two
// acknowledgements, compares the server id, and then reads records: reliable commands may follow
// one another, while a batch of moves ends the message. The acknowledgements have to be stored
// first, because SV_ReadUserMoves builds its decoding key from them. The pure test sets
// pureAnswered and pureVerified, and SV_ReadUserMoves later reads both to decide whether moves are
// run, the gamestate is sent again or the client is dropped.
constexpr int clc_userMoves = 2;
constexpr int clc_userMovesNoDelta = 3;
constexpr int clc_reliableCommand = 4;
constexpr int clc_end = 5;
constexpr int clc_extension = 6;
constexpr int clc_stop = 7;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int MOVE_KEY_CHARS = 32;  // characters of the acknowledged command that key the moves
constexpr int MAX_PURE_VALUES = 1024;

bool ClientRunsHere() { return com_clRunning && com_clRunning->valueInt; }

// The acknowledged server command as the client holds it: its text reader turns '%' and
// bytes above 127 into '.', so the key is made from that spelling.
int MoveKeyHash(const svclient_t* client) {
  // The mask wraps the running command number into the ring, which needs MAX_RELIABLE_COMMANDS to
  // be a power of two.
  const char* text = client->commandRing[client->commandAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
  char seen[MOVE_KEY_CHARS + 1];
  int n = 0;
  for (; n < MOVE_KEY_CHARS && text[n]; n++) {
    const auto c = static_cast<uint8_t>(text[n]);
    seen[n] = c > 127 || c == '%' ? '.' : static_cast<char>(c);
  }
  seen[n] = '\0';
  return Com_HashText(seen, MOVE_KEY_CHARS);
}

// Reads the blank-separated numbers of a list into values (sorted); returns the count.
int ReadNumberList(const char* text, int32_t* values, int maxCount) {
  int count = 0;
  const char* p = text;
  while (*p && count < maxCount) {
    while (*p == ' ') {
      p++;
    }
    if (!*p) {
      break;
    }
    values[count++] = static_cast<int32_t>(atoi(p));
    while (*p && *p != ' ') {
      p++;
    }
  }
  // PureAnswerPasses searches the list with std::binary_search, which needs this order. "12 -5 7"
  // gives -5, 7, 12 and the count 3.
  std::sort(values, values + count);
  return count;
}

// The pure test of a "cp" command's arguments; true when the client's paks pass.
bool PureAnswerPasses(int cgameChecksum, int uiChecksum) {
  const int argc = Cmd_ArgumentCount();
  // The words are the command, a server id, the cgame and ui checksums, "@", the pak checksums and
  // last a check value over them.
  if (argc < 6) {
    return false;
  }
  const char* cgame = Cmd_Argument(2);
  const char* ui = Cmd_Argument(3);
  // atoi reads empty text and "@" as 0, so both are refused before they could equal a checksum of
  // 0.
  if (!cgame[0] || cgame[0] == '@' || atoi(cgame) != cgameChecksum) {
    return false;
  }
  if (!ui[0] || ui[0] == '@' || atoi(ui) != uiChecksum) {
    return false;
  }
  if (Cmd_Argument(4)[0] != '@') {
    return false;
  }
  static int32_t claimed[MAX_PURE_VALUES];
  int n = 0;
  for (int i = 5; i < argc - 1; i++) {
    if (n == MAX_PURE_VALUES) {
      return false;
    }
    claimed[n++] = static_cast<int32_t>(atoi(Cmd_Argument(i)));
  }
  const int32_t check = static_cast<int32_t>(atoi(Cmd_Argument(argc - 1)));

  int32_t expected = sv.checksumBase;
  for (int i = 0; i < n; i++) {
    expected ^= claimed[i];
  }
  // The check value is the base XORed with the claimed checksums and their count. With base 100
  // and claims 5 and 9: 100 ^ 5 = 97, 97 ^ 9 = 104, 104 ^ 2 = 106.
  expected ^= n;

  std::sort(claimed, claimed + n);
  for (int i = 1; i < n; i++) {
    // Two equal checksums cancel out in the XOR above, so repeats need their own test; sorting has
    // made them neighbours.
    if (claimed[i] == claimed[i - 1]) {
      return false;
    }
  }
  static int32_t loaded[MAX_PURE_VALUES];
  const int loadedCount = ReadNumberList(FS_LoadedPureList(), loaded, MAX_PURE_VALUES);
  if (!loadedCount) {
    return false;
  }
  for (int i = 0; i < n; i++) {
    if (!std::binary_search(loaded, loaded + loadedCount, claimed[i])) {
      return false;
    }
  }
  return expected == check;
}

}  // namespace

void SV_PureChecksumCommand(svclient_t* client) {
  if (!sv_pure->valueInt) {
    return;
  }
  int cgameChecksum = 0;
  int uiChecksum = 0;
  const bool cgameFound = FS_LocateInPak("vm/cgame.yvm", &cgameChecksum) > 0;
  const bool uiFound = FS_LocateInPak("vm/ui.yvm", &uiChecksum) > 0;

  bool passed = false;
  if (Cmd_ArgumentCount() >= 2) {
    // An answer to an earlier level says nothing about this one, so neither pure field changes.
    if (atoi(Cmd_Argument(1)) < sv.feedServerId) {
      Com_DevPrint("ignoring outdated cp command from client %s\n", client->name);
      return;
    }
    passed = cgameFound && uiFound && PureAnswerPasses(cgameChecksum, uiChecksum);
  }
  // Set on failure too: it records that an answer came, which stops SV_ReadUserMoves from
  // resending the gamestate.
  client->pureAnswered = 1;
  if (passed) {
    client->pureVerified = 1;
    return;
  }
  client->pureVerified = 0;
  client->nextSendTime = -1;
  client->state = CS_ACTIVE;
  // Sent ahead of the drop, which turns the slot into a zombie.
  SV_SendSnapshot(client);
  SV_DropClientSlot(client, "Unpure client detected. Invalid .PK3 files referenced!");
}

void SV_ReadUserMoves(svclient_t* client, msg_t* message, int delta) {
  client->deltaBaseMessage = delta ? client->lastAckedMessage : -1;
  const int count = MSG_ReadUInt8(message);
  if (count < 1) {
    Com_Print("cmdCount < 1\n");
    return;
  }
  // The count comes from the client and bounds the writes into the commands array below.
  if (count > MAX_PACKET_USERCMDS) {
    Com_Print("cmdCount > MAX_PACKET_USERCMDS\n");
    return;
  }
  // The client must have used the same three values, or the moves decode to nonsense.
  const int key = sv.checksumBase ^ client->lastAckedMessage ^ MoveKeyHash(client);
  usercommand_t commands[MAX_PACKET_USERCMDS];
  usercommand_t previous = {};
  for (int i = 0; i < count; i++) {
    // A command is coded as changes to the one before it, the first against zeros, so the batch is
    // decoded in order and whole before a move is run.
    MSG_ReadUserCmdKeyed(message, key, &previous, &commands[i]);
    previous = commands[i];
  }

  // Only a frame still in the ring can be the one acknowledged.
  if (client->lastAckedMessage > client->channel.outSequence - PACKET_BACKUP) {
    client->snapshotFrames[client->lastAckedMessage & PACKET_MASK].ackTime = svs.time;
  }

  // No "cp" has come since the last gamestate, so these moves are thrown away. An active client is
  // sent the gamestate again; one that is still primed is left to answer.
  if (sv_pure->valueInt && !client->pureVerified && !client->pureAnswered) {
    if (client->state == CS_ACTIVE) {
      Com_DevPrint("%s: didn't get cp command, resending gamestate\n", client->name);
      SV_SendClientGameState(client);
    }
    return;
  }
  if (client->state == CS_PRIMED) {
    // The first command becomes the last one run, so the loop at the end skips it and starts with
    // later ones.
    SV_ActivateClient(client, &commands[0]);
  }
  if (sv_pure->valueInt && !client->pureVerified) {
    SV_DropClientSlot(client, "Cannot validate pure client!");
    return;
  }
  if (client->state != CS_ACTIVE) {
    client->deltaBaseMessage = -1;
    return;
  }
  const int newest = commands[count - 1].cmdTime;
  for (int i = 0; i < count; i++) {
    // Batches may repeat moves that already arrived. With the last run at 1000, a batch of 950,
    // 1000, 1050 and 1100 runs the final two, and SV_RunUserCommand raises the mark as it goes.
    if (commands[i].cmdTime > newest || commands[i].cmdTime <= client->lastUserCommand.cmdTime) {
      continue;
    }
    SV_RunUserCommand(client, &commands[i]);
  }
}

int SV_ReadClientCommand(msg_t* message, svclient_t* client) {
  const int sequence = MSG_ReadInt32(message);
  char text[MAX_STRING_CHARS];
  Y_strncpyz(text, MSG_ReadText(message), sizeof(text));
  // A repeat is skipped only after its text has been read, so that the reader stands at the next
  // record.
  if (client->lastCommandSequence >= sequence) {
    return 1;
  }
  Com_DevPrint("clientCommand: %s : %i : %s\n", client->name, sequence, SV_PeerText(text, 256));
  if (sequence > client->lastCommandSequence + 1) {
    // Unsigned arithmetic, since a sequence number chosen by the client could overflow a signed
    // difference.
    const int lost = static_cast<int>(static_cast<uint32_t>(sequence) - static_cast<uint32_t>(client->lastCommandSequence) + 1u);
    Com_Print("Client %s lost %i clientCommands\n", client->name, lost);
    SV_DropClientSlot(client, "Lost reliable commands");
    return 0;
  }
  const bool flooding = !ClientRunsHere() && client->state == CS_ACTIVE && sv_floodProtect->valueInt &&
                        svs.time < client->floodUntil;
  // Refused commands renew the wait as well. One at 5000 sets 6000; another at 5500 is flooding
  // and moves it to 6500, so a third at 6200 is still refused.
  client->floodUntil = svs.time + 1000;
  SV_RunClientCommand(client, text, !flooding);
  client->lastCommandSequence = sequence;
  Y_strncpyz(client->lastCommandText, text, sizeof(client->lastCommandText));
  return 1;
}

void SV_ReadClientMessage(svclient_t* client, msg_t* message) {
  MSG_SetBitMode(message);
  const int serverId = MSG_ReadInt32(message);
  const int messageAck = MSG_ReadInt32(message);
  // An acknowledgement of a message never sent would become a delta base and a ping.
  if (messageAck < 0 || messageAck >= client->channel.outSequence) {
    return;
  }
  client->lastAckedMessage = messageAck;
  const int commandAck = MSG_ReadInt32(message);
  // The ring has already overwritten commands this client says it lacks, so they cannot be sent
  // again; the rest of the message is left unread.
  if (commandAck < client->commandSequence - MAX_RELIABLE_COMMANDS) {
    client->commandAcknowledge = client->commandSequence;
    return;
  }
  // Acknowledging commands never queued would turn the ring's overflow test off.
  if (commandAck > client->commandSequence) {
    return;
  }
  client->commandAcknowledge = commandAck;

  const bool current = serverId == sv.serverId;
  // A message for another server id is still read while a download is open or was just being asked
  // for.
  if (current || client->downloadFile[0] || strstr(client->lastCommandText, "nextdl")) {
    if (client->timeOffset && current) {
      Com_DevPrint("%s acknowledged gamestate\n", client->name);
      client->timeOffset = 0;
    }
    for (;;) {
      int record = MSG_ReadUInt8(message);
      if (record == clc_end) {
        // The end byte is final unless an extension byte follows. Peeking leaves any other byte
        // unread; after an extension byte the next record is handled as usual, and -1 means the
        // data ran out.
        if (MSG_PeekUInt8(message) != clc_extension) {
          return;
        }
        MSG_ReadUInt8(message);
        record = MSG_ReadUInt8(message);
        if (record == -1 || record == clc_end) {
          return;
        }
      }
      switch (record) {
        case clc_reliableCommand:
          // A "disconnect" or an overlong user info reports success yet leaves a zombie, hence the
          // second test.
          if (!SV_ReadClientCommand(message, client) || client->state == CS_ZOMBIE) {
            return;
          }
          continue;
        case clc_userMoves:
          SV_ReadUserMoves(client, message, 1);
          return;
        case clc_userMovesNoDelta:
          SV_ReadUserMoves(client, message, 0);
          return;
        case clc_stop:
          return;
        default:
          Com_Print("WARNING: bad command byte for client %i\n", SV_ClientNumber(client));
          return;
      }
    }
  }
  if (sv.previousServerId <= serverId && serverId < sv.serverId) {
    Com_DevPrint("%s : ignoring pre map_restart / outdated client message\n", client->name);
    return;
  }
  // The client has seen a message later than its gamestate but still names another level, so the
  // gamestate was lost. With the gamestate in message 40, acknowledging 41 resends it and 40 does
  // not. After a connect gamestateMessage is -1, so the first acknowledgement, even of message 0,
  // brings the first gamestate.
  if (client->lastAckedMessage > client->gamestateMessage) {
    Com_DevPrint("%s : dropped gamestate, resending\n", client->name);
    SV_SendClientGameState(client);
  }
}
