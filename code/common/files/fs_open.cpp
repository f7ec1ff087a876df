// The one open that walks the search list: paks by their hash tables, folders on disk,
// with the pure-server restrictions and the pak reference flags.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"

int32_t fs_fakeChecksum;

namespace {

// Kinds of file that a folder still serves to a client of a pure server, and that never
// count as loose game data.
bool IsExemptFromPure(const char* name) {
  char demoExtension[16];
  snprintf(demoExtension, sizeof(demoExtension), ".dm_%d", FS_PROTOCOL_VERSION);
  return FS_EndsWithNoCase(name, ".cfg") || FS_EndsWithNoCase(name, ".menu") || FS_EndsWithNoCase(name, ".game") ||
         FS_EndsWithNoCase(name, demoExtension) || FS_EndsWithNoCase(name, ".dat");
}

int ReferenceFlagsFor(const char* name) {
  static const char* const notGeneral[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};
  int flags = PAKREF_GENERAL;
  for (const char* extension : notGeneral) {
    if (FS_EndsWithNoCase(name, extension)) {
      flags = 0;
    }
  }
  if (strstr(name, "levelshots")) {
    flags = 0;
  }
  if (strstr(name, "yagame.yvm")) {
    flags |= PAKREF_GAME;
  }
  if (strstr(name, "cgame.yvm")) {
    flags |= PAKREF_CGAME;
  }
  if (strstr(name, "ui.yvm")) {
    flags |= PAKREF_UI;
  }
  return flags;
}

// The folder's part of the paths FS_BuildOSPath makes for it, or 0 when it is not plain.
size_t FolderPathLength(const fsfolder_t* folder) {
  return folder->gameFolder[0] ? strlen(folder->basePath) + 1 + strlen(folder->gameFolder) : 0;
}

// Whether the file could be there, by the folder's listing, before the system is asked.
bool FolderMayHold(const fsfolder_t* folder, const char* path) {
  const size_t rootLength = FolderPathLength(folder);
  return !rootLength || FS_FolderMayHold(path, rootLength);
}

// Whether the file would open for reading (asked of the system without opening it).
bool FolderHasFile(const fsfolder_t* folder, const char* name) {
  char path[FS_NAME_SIZE];
  return FS_BuildOSPath(path, sizeof(path), folder->basePath, folder->gameFolder, name) &&
         FolderMayHold(folder, path) && access(path, R_OK) == 0;
}

// Opens a found member on the slot; the member's size, or -1 when it cannot be read.
int OpenMember(fshandle_t handle, fspak_t* pak, const fspakentry_t* entry, const char* name, bool ownReader) {
  fsslot_t& slot = fs_slots[handle];
  // The pak's own reader serves one member at a time; while another handle reads through
  // it, this one gets a reader of its own rather than ending that handle's member.
  if (!ownReader && pak->readerUser && pak->readerUser != handle) {
    ownReader = true;
  }
  zipreader_t* zip = pak->zip;
  if (ownReader) {
    zip = Zip_Reopen(pak->pakPath, pak->zip);
    if (!zip) {
      Com_RaiseError(ERRC_FATAL, "Couldn't reopen %s", pak->pakPath);
    }
  }
  if (Zip_SetDirPos(zip, static_cast<uint32_t>(entry->dirPos)) != ZIP_OK || Zip_OpenMember(zip) != ZIP_OK ||
      zip->memberInfo.uncompressedSize > INT32_MAX) {
    Com_DevPrint("FS_FOpenFileRead: %s in %s cannot be read\n", name, pak->pakPath);
    if (ownReader) {
      Zip_Close(zip);
    } else {
      Zip_CloseMember(zip);
    }
    return -1;
  }
  slot.zip = zip;
  slot.ownsZip = ownReader;
  slot.inPak = 1;
  slot.memberPos = entry->dirPos;
  if (!ownReader) {
    slot.sharedPak = pak;
    pak->readerUser = handle;
  }
  Y_strncpyz(slot.fileName, name, sizeof(slot.fileName));
  if (FS_DebugOn()) {
    Com_Print("FS_FOpenFileRead: %s (found in '%s')\n", name, pak->pakPath);
  }
  return static_cast<int>(zip->memberInfo.uncompressedSize);
}

int OpenLooseFile(fshandle_t handle, const fsfolder_t* folder, const char* name) {
  char path[FS_NAME_SIZE];
  if (!FS_BuildOSPath(path, sizeof(path), folder->basePath, folder->gameFolder, name) || !FolderMayHold(folder, path)) {
    return -1;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    return -1;
  }
  fseeko(file, 0, SEEK_END);
  const off_t length = ftello(file);
  fseeko(file, 0, SEEK_SET);
  if (length < 0 || length > INT32_MAX) {
    fclose(file);
    return -1;
  }
  if (!IsExemptFromPure(name)) {
    fs_fakeChecksum = static_cast<int32_t>((rand() & 0x7FFF) / 32767.0);
  }
  fsslot_t& slot = fs_slots[handle];
  slot.file = file;
  slot.inPak = 0;
  Y_strncpyz(slot.fileName, name, sizeof(slot.fileName));
  if (FS_DebugOn()) {
    Com_Print("FS_FOpenFileRead: %s (found in '%s/%s')\n", name, folder->basePath, folder->gameFolder);
  }
  return static_cast<int>(length);
}

// The name after one leading slash, made ready for the index in key; null when it could
// climb out of its folder.
const char* CheckedName(const char* name, fsnamekey_t* key) {
  if (!name) {
    Com_RaiseError(ERRC_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
  }
  if (name[0] == '/' || name[0] == '\\') {
    name++;
  }
  FS_MakeNameKey(name, key);
  return key->unsafe ? nullptr : name;
}

}  // namespace

int FS_FOpenFileRead(const char* name, fshandle_t* handle, bool ownReader) {
  FS_CheckRunning();
  if (handle) {
    *handle = 0;
  }
  fsnamekey_t key;
  name = CheckedName(name, &key);
  if (!name) {
    return handle ? -1 : 0;
  }
  // The search list in order is its paks' members that the index gives for the name, with
  // the folders among them by their places.
  int folderCount;
  const fsindexfolder_t* folders = FS_IndexFolders(&folderCount);

  if (!handle) {
    const int32_t position = FS_IndexFirstPosition(&key);
    for (int f = 0; f < folderCount && (position < 0 || folders[f].position < position); f++) {
      if (FolderHasFile(folders[f].folder, name)) {
        return 1;
      }
    }
    return position >= 0 ? 1 : 0;
  }

  const fsindexmember_t* member = FS_IndexFirst(&key);
  const fshandle_t slot = FS_HandleForFile();
  int f = 0;
  for (;;) {
    if (member && (f == folderCount || member->position < folders[f].position)) {
      fspak_t* pak = member->pak;
      if (!FS_PakAllowed(pak)) {
        member = FS_IndexNext(member);
        continue;
      }
      pak->refFlags |= ReferenceFlagsFor(name);
      const int length = OpenMember(slot, pak, member->entry, name, ownReader);
      if (length >= 0) {
        *handle = slot;
      }
      return length;
    }
    if (f == folderCount) {
      return -1;
    }
    const fsfolder_t* folder = folders[f++].folder;
    if (fs_serverPakCount > 0 && !IsExemptFromPure(name)) {
      continue;
    }
    const int length = OpenLooseFile(slot, folder, name);
    if (length >= 0) {
      *handle = slot;
      return length;
    }
  }
}

int FS_LocateInPak(const char* name, int* pureChecksum) {
  FS_CheckRunning();
  fsnamekey_t key;
  name = CheckedName(name, &key);
  if (!name) {
    return -1;
  }
  for (const fsindexmember_t* member = FS_IndexFirst(&key); member; member = FS_IndexNext(member)) {
    if (FS_PakAllowed(member->pak)) {
      if (pureChecksum) {
        *pureChecksum = member->pak->pureChecksum;
      }
      return 1;
    }
  }
  return -1;
}
