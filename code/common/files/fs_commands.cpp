// The filesystem's console commands: path, dir, fdir and touchFile.
#include <cstring>

#include "common/cmd.h"
#include "common/files/fs_local.h"
#include "common/print.h"

namespace {

// Shows on the console what the filesystem sees: the search list with the open handles, two kinds
// of listing and a trial open. The handlers are private and are reached through the command table,
// so FS_RegisterCommands has to run before they can be typed, and FS_RemoveCommands takes the same
// names out again. Each listing borrows an array from FS_ListFiltered and must hand it back with
// FS_ReleaseFileList once it is printed.
void PathCommand() { FS_PrintSearchPath(); }

void DirCommand() {
  if (Cmd_ArgumentCount() < 2 || Cmd_ArgumentCount() > 3) {
    Com_Print("usage: dir <directory> [extension]\n");
    return;
  }
  char folder[FS_NAME_SIZE];
  char extension[FS_NAME_SIZE];
  Cmd_CopyArgument(1, folder, sizeof(folder));
  Cmd_CopyArgument(2, extension, sizeof(extension));
  Com_Print("Directory of %s %s\n", folder, extension);
  Com_Print("---------------\n");
  int count = 0;
  char** names = FS_ListFiltered(folder, extension, nullptr, &count);
  for (int i = 0; i < count; i++) {
    Com_Print("%s\n", names[i]);
  }
  FS_ReleaseFileList(names);
}

void FdirCommand() {
  if (Cmd_ArgumentCount() < 2) {
    Com_Print("usage: fdir <filter>\n");
    Com_Print("example: fdir *kvdm*.bsp\n");
    return;
  }
  char filter[FS_NAME_SIZE];
  Cmd_CopyArgument(1, filter, sizeof(filter));
  Com_Print("---------------\n");
  int count = 0;
  char** names = FS_ListFiltered("", "", filter, &count);
  FS_SortNames(names, count);
  for (int i = 0; i < count; i++) {
    // Rewrites the separators inside the listed strings themselves, so maps\kvdm1.bsp prints as
    // maps/kvdm1.bsp.
    for (char* p = names[i]; *p; p++) {
      if (*p == '\\' || *p == ':') {
        *p = '/';
      }
    }
    Com_Print("%s\n", names[i]);
  }
  Com_Print("%d files listed\n", count);
  FS_ReleaseFileList(names);
}

void TouchFileCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("Usage: touchFile <file>\n");
    return;
  }
  char name[FS_NAME_SIZE];
  Cmd_CopyArgument(1, name, sizeof(name));
  // Starts at 0 so that a failed open leaves nothing to close; a missing file passes without a
  // message from here.
  fshandle_t handle = 0;
  FS_FOpenFileRead(name, &handle, false);
  if (handle) {
    FS_CloseHandle(handle);
  }
}

}  // namespace

void FS_PrintSearchPath() {
  Com_Print("Current search path:\n");
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak) {
      Com_Print("%s (%i files)\n", m->pak->pakPath, m->pak->memberCount);
      // Without server paks there is no pure list to compare with, so the extra line is left out.
      if (fs_serverPakCount) {
        Com_Print("%s", FS_PakAllowed(m->pak) ? "    on the pure list\n" : "    not on the pure list\n");
      }
    } else {
      Com_Print("%s/%s\n", m->folder->basePath, m->folder->gameFolder);
    }
  }
  Com_Print("\n");
  // Starts at 1 because handle 0 stands for no file.
  for (int i = 1; i < FS_MAX_HANDLES; i++) {
    if (fs_slots[i].file || fs_slots[i].zip) {
      Com_Print("handle %i: %s\n", i, fs_slots[i].fileName);
    }
  }
}

void FS_RegisterCommands() {
  Cmd_AddCommand("path", PathCommand);
  Cmd_AddCommand("dir", DirCommand);
  Cmd_AddCommand("fdir", FdirCommand);
  Cmd_AddCommand("touchFile", TouchFileCommand);
}

void FS_RemoveCommands() {
  Cmd_DeleteCommand("path");
  Cmd_DeleteCommand("dir");
  Cmd_DeleteCommand("fdir");
  Cmd_DeleteCommand("touchFile");
}
