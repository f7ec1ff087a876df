// Downloads to clients through the game channel: the client's download commands, and the
// numbered blocks of up to 2048 bytes that ride in its messages, eight at a time, each
// acknowledged, with a resend after a second of silence. Only paks the level references
// and that are not base paks may be fetched.
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/msg/huffman.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

constexpr int svc_download = 6;
// These are bits of sv_allowDownload. Downloads through the game channel need bit 1 set and bit 4
// clear, so a value of 1 permits them while 0, 4 and 5 refuse them.
constexpr int DOWNLOAD_ENABLED = 1;
constexpr int DOWNLOAD_NO_CHANNEL = 4;
constexpr int RESEND_MSEC = 1000;
constexpr const char* EXPANSION_FOLDER = "expansion";
// Clients read block numbers as signed 16-bit values: the end marker of a file must still
// have a positive number.
constexpr int64_t MAX_DOWNLOAD_BLOCKS = 32767;

// kUnavailable covers both a file that would not open and downloading being switched off.
// WriteRefusal tells the two apart by testing sv_allowDownload again.
enum class Refusal { kNone, kUnreferenced, kBasePak, kTooLarge, kUnavailable };

// The server's own spelling of a referenced pak the name asks for ("folder/pak.pk3"), or
// false when the name is not one.
bool ReferencedPak(const char* name, char* pak, int size) {
  const char* extension = Y_FindLastChar(name, '.');
  // Only the last dot counts: "maps/a.b.pk3" gives the stem "maps/a.b", and a name with no dot is
  // refused.
  if (!extension || Y_CompareNoCase(extension + 1, "pk3")) {
    return false;
  }
  char stem[MAX_YPATH];
  const int stemLength = static_cast<int>(extension - name);
  if (stemLength >= MAX_YPATH) {
    return false;
  }
  memcpy(stem, name, static_cast<size_t>(stemLength));
  stem[stemLength] = '\0';
  for (const char* p = FS_ReferencedNameList(); *p;) {
    while (*p == ' ') {
      p++;
    }
    const char* end = p;
    while (*end && *end != ' ') {
      end++;
    }
    char candidate[MAX_YPATH];
    const int length = static_cast<int>(end - p);
    // Trailing spaces leave an empty entry, which is skipped. An overlong entry is skipped too
    // rather than cut, since a cut name could match the wrong pak.
    if (length > 0 && length < MAX_YPATH) {
      memcpy(candidate, p, static_cast<size_t>(length));
      candidate[length] = '\0';
      if (!FS_PathsDiffer(candidate, stem)) {
        Com_sprintf(pak, size, "%s.pk3", candidate);
        return true;
      }
    }
    p = end;
  }
  return false;
}

// The counters are running block numbers, not slots, and keep blockAcked <= blockSent <=
// blockLoaded. A block's slot is its number modulo the window size. Buffers are left allocated
// here; SV_FreeClientDownload releases them.
void ResetBlocks(svclient_t* client) {
  client->blockSent = 0;
  client->blockAcked = 0;
  client->blockLoaded = 0;
  client->downloadRead = 0;
  client->lastBlockQueued = 0;
}

// The text must be complete before the download is freed at the end, because freeing clears the
// name it quotes. Clearing the name also means the refusal is sent once and not with every
// following message.
void WriteRefusal(svclient_t* client, msg_t* message, Refusal why, const char* pak) {
  const int number = SV_ClientNumber(client);
  const char* shown = SV_PeerText(client->downloadFile, MAX_YPATH);
  char text[MAX_STRING_CHARS];
  switch (why) {
    case Refusal::kUnreferenced:
      Com_Print("clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n", number, shown);
      Com_sprintf(text, sizeof(text), "File \"%s\" is not referenced and cannot be downloaded.", client->downloadFile);
      break;
    case Refusal::kBasePak:
      Com_Print("clientDownload: %d : \"%s\" cannot download zov pk3 files\n", number, shown);
      if (FS_IsBasePak(pak, EXPANSION_FOLDER)) {
        Com_sprintf(text, sizeof(text),
                    "Cannot autodownload Veltrix file \"%s\"\nThe Veltrix mission pack can be found in your local game "
                    "store.",
                    client->downloadFile);
      } else {
        Com_sprintf(text, sizeof(text), "Cannot autodownload zov pk3 file \"%s\"", client->downloadFile);
      }
      break;
    case Refusal::kTooLarge:
      Com_Print("clientDownload: %d : \"%s\" is too large to download\n", number, shown);
      Com_sprintf(text, sizeof(text), "File \"%s\" is too large for autodownloading.\n", client->downloadFile);
      break;
    default: {
      const bool enabled = (sv_allowDownload->valueInt & DOWNLOAD_ENABLED) &&
                           !(sv_allowDownload->valueInt & DOWNLOAD_NO_CHANNEL);
      if (enabled) {
        Com_Print("clientDownload: %d : \"%s\" file not found on server\n", number, shown);
        Com_sprintf(text, sizeof(text), "File \"%s\" not found on server for autodownloading.\n",
                    client->downloadFile);
      } else {
        Com_Print("clientDownload: %d : \"%s\" download disabled", number, shown);
        Com_sprintf(text, sizeof(text),
                    sv_pure->valueInt
                        ? "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou will "
                          "need to get this file elsewhere before you can connect to this pure server.\n"
                        : "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe server "
                          "you are connecting to is not a pure server, set autodownload to No in your settings and "
                          "you might be able to join the game anyway.\n",
                    client->downloadFile);
      }
      break;
    }
  }
  MSG_WriteUInt8(message, svc_download);
  // A refusal has the layout of block 0, where the file length follows the number. An accepted
  // file's length is never negative, so -1 there marks the string that comes next as an error
  // text.
  MSG_WriteInt16(message, 0);
  MSG_WriteInt32(message, -1);
  MSG_WriteString(message, text);
  SV_FreeClientDownload(client);
}

// Opens the named file, or writes the refusal; false when refused.
bool OpenDownload(svclient_t* client, msg_t* message) {
  char pak[MAX_YPATH];
  const bool referenced = ReferencedPak(client->downloadFile, pak, sizeof(pak));
  char stem[MAX_YPATH];
  if (referenced) {
    Com_DropExtension(pak, stem, sizeof(stem));
  }
  const bool basePak = referenced && (FS_IsBasePak(stem, EXPANSION_FOLDER) || FS_IsBasePak(stem, BASEGAME));
  const bool enabled =
      (sv_allowDownload->valueInt & DOWNLOAD_ENABLED) && !(sv_allowDownload->valueInt & DOWNLOAD_NO_CHANNEL);
  if (!referenced) {
    WriteRefusal(client, message, Refusal::kUnreferenced, stem);
    return false;
  }
  if (basePak) {
    WriteRefusal(client, message, Refusal::kBasePak, stem);
    return false;
  }
  fshandle_t handle = 0;
  // With downloads disabled the file is never touched: the handle stays 0, and the test below
  // turns that into kUnavailable.
  const int length = enabled ? FS_SV_FOpenFileRead(pak, &handle) : -1;
  if (!handle || length < 0) {
    WriteRefusal(client, message, Refusal::kUnavailable, stem);
    return false;
  }
  // Every block, the end marker included, needs a number the client reads as positive.
  if ((static_cast<int64_t>(length) + MAX_DOWNLOAD_BLOCK - 1) / MAX_DOWNLOAD_BLOCK > MAX_DOWNLOAD_BLOCKS) {
    FS_CloseHandle(handle);
    WriteRefusal(client, message, Refusal::kTooLarge, stem);
    return false;
  }
  client->downloadHandle = handle;
  client->downloadLength = length;
  Com_Print("clientDownload: %d : beginning \"%s\"\n", SV_ClientNumber(client), SV_PeerText(client->downloadFile, MAX_YPATH));
  ResetBlocks(client);
  return true;
}

// Reads blocks into the window; false when the file could not be read as far as it is long.
bool FillWindow(svclient_t* client) {
  // Blocks stay in their slots until acknowledged because they may have to be sent again, so
  // reading stops once a full window is unacknowledged.
  while (client->blockLoaded - client->blockAcked < MAX_DOWNLOAD_WINDOW &&
         client->downloadRead != client->downloadLength) {
    // The mask works as a modulo only while the window size is a power of two. With eight slots,
    // block 9 goes into slot 1, which block 1 has left by then.
    const int slot = client->blockLoaded & (MAX_DOWNLOAD_WINDOW - 1);
    // Buffers are allocated on first use and then reused as the window moves on, so a short file
    // takes only as many as it has blocks.
    if (!client->blockBuffers[slot]) {
      client->blockBuffers[slot] = static_cast<uint8_t*>(Z_Malloc(MAX_DOWNLOAD_BLOCK));
    }
    int want = client->downloadLength - client->downloadRead;
    if (want > MAX_DOWNLOAD_BLOCK) {
      want = MAX_DOWNLOAD_BLOCK;
    }
    const int got = FS_Read(client->blockBuffers[slot], want, client->downloadHandle);
    // A failed or short read would hand the client a cut file that it takes as whole.
    if (got != want) {
      return false;
    }
    client->blockLengths[slot] = got;
    client->downloadRead += got;
    client->blockLoaded++;
  }
  // The end marker is a block of length 0 and needs a window place of its own; if the window is
  // full, a later call queues it. A file of 4096 bytes becomes blocks 0 and 1 plus marker 2, and
  // an empty file is the marker alone.
  if (client->downloadRead == client->downloadLength && !client->lastBlockQueued &&
      client->blockLoaded - client->blockAcked < MAX_DOWNLOAD_WINDOW) {
    client->blockLengths[client->blockLoaded & (MAX_DOWNLOAD_WINDOW - 1)] = 0;
    client->blockLoaded++;
    client->lastBlockQueued = 1;
  }
  return true;
}

// Turns the client's rate into blocks per snapshot. Adding a whole block before dividing gives at
// least one: 25000 bytes a second at 50 ms is 1250 bytes, so one block, while 100000 gives 5000
// bytes and three blocks.
int BlocksPerMessage(const svclient_t* client) {
  const int rate = SV_BoundedRate(client);
  if (!rate) {
    return 1;
  }
  const int64_t blocks =
      (static_cast<int64_t>(rate) * client->snapshotInterval / 1000 + MAX_DOWNLOAD_BLOCK) / MAX_DOWNLOAD_BLOCK;
  if (blocks < 0) {
    return 1;
  }
  return blocks > MAX_DOWNLOAD_WINDOW ? MAX_DOWNLOAD_WINDOW : static_cast<int>(blocks);
}

// The most bytes a block and its record head can take once coded.
int CodedSizeBound(int length) { return (length + 16) * Huff_StaticTables()->longest / 8 + 16; }

}  // namespace

// Can be called with no download running, since a zero handle and null buffers are skipped. The
// emptied name is what makes SV_WriteDownloadBlocks do nothing afterwards.
void SV_FreeClientDownload(svclient_t* client) {
  if (client->downloadHandle) {
    FS_CloseHandle(client->downloadHandle);
  }
  client->downloadHandle = 0;
  client->downloadFile[0] = '\0';
  for (uint8_t*& block : client->blockBuffers) {
    if (block) {
      Z_Free(block);
    }
    block = nullptr;
  }
  ResetBlocks(client);
}

// Adds to one outgoing message whatever the rate, the window and the remaining room allow. The
// file is opened here, on the first message after the download command, so a refusal can go into
// that same message.
void SV_WriteDownloadBlocks(svclient_t* client, msg_t* message) {
  if (!client->downloadFile[0]) {
    return;
  }
  if (!client->downloadHandle && !OpenDownload(client, message)) {
    return;
  }
  if (!FillWindow(client)) {
    Com_Print("clientDownload: %d : \"%s\" could not be read\n", SV_ClientNumber(client),
              SV_PeerText(client->downloadFile, MAX_YPATH));
    SV_FreeClientDownload(client);
    SV_DropClientSlot(client, "the server could not read the file being downloaded");
    return;
  }
  const int count = BlocksPerMessage(client);
  for (int i = 0; i < count; i++) {
    if (client->blockAcked == client->blockLoaded) {
      break;
    }
    // Everything loaded has been sent, so only silence can cause more sending. After the wait,
    // sending goes back to the oldest unacknowledged block: with 3 acknowledged and 11 loaded,
    // blocks 3 to 10 go out again.
    if (client->blockSent == client->blockLoaded) {
      if (svs.time - client->blockSentTime <= RESEND_MSEC) {
        break;
      }
      client->blockSent = client->blockAcked;
    }
    const int slot = client->blockSent & (MAX_DOWNLOAD_WINDOW - 1);
    // A block that might not fit waits for the next message: an overflow would empty this one.
    if (message->maxsize - message->size < CodedSizeBound(client->blockLengths[slot])) {
      break;
    }
    MSG_WriteUInt8(message, svc_download);
    MSG_WriteInt16(message, client->blockSent);
    // The length travels only with block 0, and is repeated when that block is resent.
    if (client->blockSent == 0) {
      MSG_WriteInt32(message, client->downloadLength);
    }
    MSG_WriteInt16(message, client->blockLengths[slot]);
    if (client->blockLengths[slot]) {
      MSG_WriteBytes(message, client->blockBuffers[slot], client->blockLengths[slot]);
    }
    Com_DevPrint("clientDownload: %d : writing block %d\n", SV_ClientNumber(client), client->blockSent);
    client->blockSent++;
    client->blockSentTime = svs.time;
  }
}

// Drops any download still running before storing the new name; the other order would wipe the
// name. Nothing is checked here, as OpenDownload does that when the next message is written.
void SV_DownloadCommand(svclient_t* client) {
  SV_FreeClientDownload(client);
  Y_strncpyz(client->downloadFile, Cmd_Argument(1), sizeof(client->downloadFile));
}

void SV_NextDownloadCommand(svclient_t* client) {
  const int block = atoi(Cmd_Argument(1));
  // Only the oldest block in flight may be acknowledged.
  if (block != client->blockAcked || block >= client->blockSent) {
    SV_DropClientSlot(client, "broken download");
    return;
  }
  const int number = SV_ClientNumber(client);
  Com_DevPrint("clientDownload: %d : client acknowledge of block %d\n", number, block);
  // Length 0 belongs to the end marker alone. Since blocks are acknowledged in order, its
  // acknowledgement means the client has the whole file.
  if (!client->blockLengths[block & (MAX_DOWNLOAD_WINDOW - 1)]) {
    Com_Print("clientDownload: %d : file \"%s\" completed\n", number, SV_PeerText(client->downloadFile, MAX_YPATH));
    SV_FreeClientDownload(client);
    return;
  }
  // An acknowledgement restarts the resend wait for the blocks still in flight, and raising
  // blockAcked frees a slot that FillWindow loads on the next message.
  client->blockSentTime = svs.time;
  client->blockAcked++;
}

void SV_StopDownloadCommand(svclient_t* client) {
  if (client->downloadFile[0]) {
    Com_DevPrint("clientDownload: %d : file \"%s\" aborted\n", SV_ClientNumber(client),
                 SV_PeerText(client->downloadFile, MAX_YPATH));
  }
  SV_FreeClientDownload(client);
}

// Sends the game state again so the client can go on joining with its new files. The download
// fields are not touched here.
void SV_DownloadDoneCommand(svclient_t* client) {
  Com_DevPrint("clientDownload: %s Done\n", client->name);
  SV_SendClientGameState(client);
}
