// What follows a game state: the paks the server references that this client lacks, fetched
// one after another over the game channel in numbered blocks, then the level load. A file
// takes its real name only when every announced byte arrived and it opens as a pak; anything
// else is deleted.
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/msg/msg.h"
#include "common/print.h"

namespace {

// Works through the missing paks listed in clconn.downloadList and goes on to
// CL_FinishPendingDownloads when none are left. CL_FetchNextPak takes one remote and local name
// off the list and tries HTTP first, then the game channel, where CL_BeginDownload sends the
// request. CL_ParseDownload takes the blocks in order, answers each accepted one with nextdl, and
// after the empty last block settles the file's fate and moves to the next pak. A non-empty
// clconn.downloadTempName marks a game channel download as asked for.
constexpr int DOWNLOAD_ENABLED = 1;
constexpr int DOWNLOAD_NO_REDIRECT = 2;
// The client bits combine: a cl_allowDownload of 5 turns downloads on but leaves HTTP as the one
// way to fetch.
constexpr int DOWNLOAD_NO_UDP = 4;
constexpr int SERVER_NO_REDIRECT = 2;
constexpr int MAX_BLOCK_BYTES = 16384;

int ClientDownloadBits() { return cl_allowDownload ? cl_allowDownload->valueInt : 0; }

// Cuts the next "@remote@local" pair off the front of the list; false when there is none.
bool TakeNextPair(char* remote, char* local) {
  // For "@a@b@c@d" this gives remote "a" and local "b" and leaves "@c@d". A name without a partner
  // empties the list.
  char* list = clconn.downloadList;
  char* cursor = list[0] == '@' ? list + 1 : list;
  char* at = strchr(cursor, '@');
  if (!at) {
    list[0] = '\0';
    return false;
  }
  const int remoteLength = static_cast<int>(at - cursor);
  // The size passed counts the terminator, so the copy stops just before the next '@'. A name too
  // long for MAX_YPATH is cut, while the list still moves on by its full length.
  Y_strncpyz(remote, cursor, remoteLength + 1 < MAX_YPATH ? remoteLength + 1 : MAX_YPATH);
  cursor = at + 1;
  at = strchr(cursor, '@');
  const int localLength = at ? static_cast<int>(at - cursor) : static_cast<int>(strlen(cursor));
  Y_strncpyz(local, cursor, localLength + 1 < MAX_YPATH ? localLength + 1 : MAX_YPATH);
  // The two ranges overlap, hence memmove, and the extra byte carries the terminator.
  memmove(list, cursor + localLength, strlen(cursor + localLength) + 1);
  return true;
}

void EndDownloadFile() {
  if (clconn.downloadFile) {
    FS_CloseHandle(clconn.downloadFile);
    clconn.downloadFile = 0;
  }
}

// Once the temporary name is empty, CL_ParseDownload answers any further block with stopdl.
void ClearDownloadNames() {
  clconn.downloadTempName[0] = '\0';
  clconn.downloadName[0] = '\0';
  Cvar_SetForced("cl_downloadName", "");
}

}  // namespace

void CL_StartDownloads() {
  char missing[DOWNLOAD_LIST_CHARS];
  if (ClientDownloadBits() & DOWNLOAD_ENABLED) {
    if (FS_ListMissingPaks(clconn.downloadList, sizeof(clconn.downloadList), true)) {
      Com_Print("Need paks: %s\n", clconn.downloadList);
      if (clconn.downloadList[0]) {
        cls.state = CLST_CONNECTED;
        CL_FetchNextPak();
        return;
      }
    }
  } else if (FS_ListMissingPaks(missing, sizeof(missing), false)) {
    Com_Print("\nWARNING: You are missing some files referenced by the server:\n%s"
              "You might not be able to join the game\n"
              "Go to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
              missing);
  }
  CL_FinishPendingDownloads();
}

void CL_FetchNextPak() {
  char remote[MAX_YPATH];
  char local[MAX_YPATH];
  if (!clconn.downloadList[0] || !TakeNextPair(remote, local)) {
    CL_FinishPendingDownloads();
    return;
  }
  const int bits = ClientDownloadBits();
  // Both warnings in this branch, and an HTTP download that does not begin, fall through to the
  // game channel below.
  if (!(bits & DOWNLOAD_NO_REDIRECT)) {
    if (clconn.serverAllowDownload & SERVER_NO_REDIRECT) {
      Com_Print("WARNING: server does not allow download redirection (sv_allowDownload is %d)\n",
                clconn.serverAllowDownload);
    } else if (!clconn.serverDownloadURL[0]) {
      Com_Print("WARNING: server allows download redirection, but does not have sv_dlURL set\n");
    } else if (CL_HttpBeginDownload(local, remote)) {
      clconn.restartFilesystem = 1;
      return;
    }
  } else if (!(clconn.serverAllowDownload & SERVER_NO_REDIRECT)) {
    Com_Print("WARNING: server allows download redirection, but it disabled by client configuration "
              "(cl_allowDownload is %d)\n",
              bits);
  }
  if (bits & DOWNLOAD_NO_UDP) {
    Com_RaiseError(ERRC_DROP, "UDP Downloads are disabled on your client. (cl_allowDownload is %d)", bits);
  }
  CL_BeginDownload(local, remote);
  clconn.restartFilesystem = 1;
}

void CL_StartDownloadProgress(const char* shownName) {
  Cvar_SetForced("cl_downloadName", shownName);
  Cvar_SetForced("cl_downloadSize", "0");
  Cvar_SetForced("cl_downloadCount", "0");
  Cvar_SetForced("cl_downloadTime", Com_TempFormat("%i", cls.realTime));
  clconn.downloadBlock = 0;
  clconn.downloadCount = 0;
}

void CL_BeginDownload(const char* localName, const char* remoteName) {
  Com_DevPrint("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n",
               localName, remoteName);
  Y_strncpyz(clconn.downloadName, localName, sizeof(clconn.downloadName));
  // With "x.pk3" the blocks go into "x.pk3.tmp". The name must be set before the first block
  // comes, as CL_ParseDownload tests it.
  Com_sprintf(clconn.downloadTempName, sizeof(clconn.downloadTempName), "%s.tmp", localName);
  CL_StartDownloadProgress(remoteName);
  clconn.downloadSize = 0;
  CL_QueueReliableCommand(Com_TempFormat("download %s", remoteName));
}

void CL_ParseDownload(msg_t* message) {
  if (!clconn.downloadTempName[0]) {
    Com_Print("Server sending download, but no download was requested\n");
    CL_QueueReliableCommand("stopdl");
    return;
  }
  const int block = MSG_ReadInt16(message);
  if (block == 0) {
    // Block 0 also carries the total size; a negative one means that an error text from the server
    // follows in place of data.
    const int size = MSG_ReadInt32(message);
    if (size < 0) {
      Com_RaiseError(ERRC_DROP, "%s", MSG_ReadText(message));
    }
    clconn.downloadSize = size;
    Cvar_SetForced("cl_downloadSize", Com_TempFormat("%i", size));
  }
  const int count = MSG_ReadInt16(message);
  if (count < 0 || count > MAX_BLOCK_BYTES) {
    Com_RaiseError(ERRC_DROP, "CL_ParseDownload: Invalid size %d for download chunk.", count);
  }
  static uint8_t data[MAX_BLOCK_BYTES];
  // The bytes are read before the block number is judged, so a repeated or early block still
  // leaves the message positioned at what follows it. Such a block is dropped without a nextdl.
  MSG_ReadBytes(message, data, count);
  // Block numbers travel as 16 bits; the server never sends more than 32767 blocks, and both
  // ends compare them in that width.
  if ((block & 0xFFFF) != (clconn.downloadBlock & 0xFFFF)) {
    Com_DevPrint("CL_ParseDownload: Expected block %d, got %d\n", clconn.downloadBlock, block);
    return;
  }
  if (!clconn.downloadFile) {
    clconn.downloadFile = FS_SV_FOpenFileWrite(clconn.downloadTempName);
    if (!clconn.downloadFile) {
      Com_Print("Could not create %s\n", clconn.downloadTempName);
      CL_QueueReliableCommand("stopdl");
      ClearDownloadNames();
      CL_FetchNextPak();
      return;
    }
    // Unbuffered, so that a block the disk refuses shows in its own write.
    FS_MakeUnbuffered(clconn.downloadFile);
    FS_QuietWrites(clconn.downloadFile);
  }
  if (count > 0) {
    // A failed write is noted and the transfer runs on; the verdict falls at the empty block.
    if (FS_Write(data, count, clconn.downloadFile) != count) {
      clconn.downloadWriteFailed = 1;
    }
  }
  CL_QueueReliableCommand(Com_TempFormat("nextdl %d", block));
  clconn.downloadCount += count;
  clconn.downloadBlock++;
  Cvar_SetForced("cl_downloadCount", Com_TempFormat("%i", clconn.downloadCount));
  // An empty block ends the file. 40000 bytes sent as 16384, 16384 and 7232 finish with a fourth
  // block of 0, and downloadCount must then equal downloadSize.
  if (count > 0) {
    return;
  }

  // The end of the file: it takes its name only when it is whole.
  FS_FlushHandle(clconn.downloadFile);
  // Asked after the flush, which can bring out a late error, and before the handle is closed.
  const bool failed = clconn.downloadWriteFailed || FS_WriteError(clconn.downloadFile);
  EndDownloadFile();
  if (failed || clconn.downloadCount != clconn.downloadSize) {
    Com_Print("Download of %s failed: %d of %d bytes %s; the partial file is deleted\n", clconn.downloadName,
              clconn.downloadCount, clconn.downloadSize, failed ? "written" : "received");
    FS_SV_DeleteFile(clconn.downloadTempName);
  } else if (!CL_KeepDownloadedPak(clconn.downloadTempName, clconn.downloadName)) {
    CL_UnreadablePakError(clconn.downloadName);
  }
  clconn.downloadWriteFailed = 0;
  ClearDownloadNames();
  // Gets the nextdl queued above on its way before CL_FetchNextPak, which goes straight on to
  // finishing when the list is empty.
  CL_BuildAndSendPacket();
  CL_BuildAndSendPacket();
  CL_FetchNextPak();
}

void CL_AbandonDownload() {
  EndDownloadFile();
  ClearDownloadNames();
}

bool CL_KeepDownloadedPak(const char* tempName, const char* localName) {
  // The pak is tested under its temporary name, so a bad file does not get the real one. When the
  // result is false the file has already been deleted.
  if (FS_SV_OpensAsPak(tempName)) {
    FS_SV_Rename(tempName, localName);
    return true;
  }
  FS_SV_DeleteFile(tempName);
  return false;
}

// Meant to follow a false from CL_KeepDownloadedPak, since the text says the file is deleted.
void CL_UnreadablePakError(const char* localName) {
  Com_RaiseError(ERRC_DROP, "Download of %s failed: the server's file is not a readable pak; it is deleted and not fetched again",
                 localName);
}
