// The "video" and "stopvideo" commands: a capture of a demo being played back, into the
// file named on the command line or the first free "videos/videoNNNN.avi".
#include <cstdio>

#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/files/files.h"
#include "common/print.h"

void CL_VideoCommand() {
  if (!clconn.demoPlaying) {
    Com_Print("The video command can only be used when playing back demos\n");
    return;
  }
  char fileName[MAX_YPATH];
  if (Cmd_ArgumentCount() >= 2) {
    snprintf(fileName, sizeof(fileName), "videos/%s.avi", Cmd_Argument(1));
  } else {
    int number = 0;
    for (; number <= 9999; number++) {
      snprintf(fileName, sizeof(fileName), "videos/video%d%d%d%d.avi", number / 1000, number / 100 % 10,
               number / 10 % 10, number % 10);
      if (!FS_HomeFileExists(fileName)) {
        break;
      }
    }
    if (number > 9999) {
      Com_Print("^1ERROR: no free file names to create video\n");
      return;
    }
  }
  CL_AviBegin(fileName);
}

void CL_StopVideoCommand() { CL_AviFinish(); }
