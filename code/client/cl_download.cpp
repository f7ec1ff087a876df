// What follows a game state: the check for paks the server references that this client
// lacks, then the level load. (Fetching them is not built yet: a missing pak is reported and
// the level loads without it.)
#include "client/cl_local.h"
#include "common/files/files.h"
#include "common/print.h"

namespace {

constexpr int DOWNLOAD_LIST_CHARS = 1024;

}  // namespace

void CL_StartDownloads() {
  char missing[DOWNLOAD_LIST_CHARS];
  if (FS_ListMissingPaks(missing, sizeof(missing), false)) {
    Com_Print("\nWARNING: You are missing some files referenced by the server:\n%s"
              "You might not be able to join the game\n"
              "Go to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
              missing);
  }
  CL_FinishPendingDownloads();
}

void CL_ParseDownload(msg_t*) {
  Com_Print("Server sending download, but no download was requested\n");
  CL_QueueReliableCommand("stopdl");
}
