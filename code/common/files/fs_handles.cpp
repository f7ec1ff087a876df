// The table of open files behind small integer handles: the opens that bypass the search
// list (files the engine writes, server-side files, downloads), the module open modes,
// and reading, writing, seeking and closing plain files and pk3 members alike.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"

// Keeps open files in one fixed table where a handle is the index of its slot and 0 means no file.
// The opens here check and build an OS path, pick a free slot and fill it. Reading, seeking and
// closing then look at inPak to choose between the pk3 reader and the stdio stream, while writing
// accepts plain files only. FSH_FOpenFile adds the module's owner and mode to the slot after the
// open, and the ownership test and the close by owner depend on that. Closing resets the slot,
// which frees its number for the next open.
fsslot_t fs_slots[FS_MAX_HANDLES];

namespace {

// Size of the buffer that forward seeks in a pk3 member read into, and so the largest single skip.
constexpr int SEEK_STEP = 65536;

// Null until a client installs it, and FS_ClearOutput then does nothing.
void (*outputClearHook)();

// Lets 0 through, so a caller that needs an open file must also look at the slot.
bool InRange(fshandle_t handle) { return handle >= 0 && handle < FS_MAX_HANDLES; }

bool SlotInUse(const fsslot_t& slot) { return slot.file || slot.zip; }

// Takes a slot for a plain file that the given OS path names; 0 when the path is refused
// or does not open.
fshandle_t OpenPlain(const char* osPath, const char* name, const char* mode, bool createFolders) {
  if (createFolders && FS_EnsurePath(osPath)) {
    return 0;
  }
  // The slot is only picked here and stays free until its file is set, so a failed fopen has
  // nothing to undo. Picking it first also means that a full table raises its error before a
  // stream is open.
  const fshandle_t handle = FS_HandleForFile();
  FILE* file = fopen(osPath, mode);
  if (!file) {
    return 0;
  }
  fsslot_t& slot = fs_slots[handle];
  // Resets the whole slot so that no flag, owner or write error from an earlier file carries over.
  slot = fsslot_t{};
  slot.file = file;
  Y_strncpyz(slot.fileName, name, sizeof(slot.fileName));
  return handle;
}

// Opens a file of the current game folder under the home path for writing or appending
// (FS_EnsurePath refuses names that climb out).
fshandle_t OpenInHomeGame(const char* name, const char* mode, const char* what) {
  char path[FS_NAME_SIZE];
  if (!name || !name[0] || !FS_BuildOSPath(path, sizeof(path), fs_homepath->valueText, nullptr, name)) {
    return 0;
  }
  if (FS_DebugOn()) {
    Com_Print("%s: %s\n", what, path);
  }
  return OpenPlain(path, name, mode, true);
}

// A path under a root for reading, or null for a name that must not reach the disk.
const char* RootPath(const char* base, const char* name, char* path, int size) {
  if (!name || !name[0] || FS_HasUnsafePath(name) || !FS_BuildRootPath(path, size, base, name)) {
    return nullptr;
  }
  return path;
}

// Measures by seeking to the end and then restores the position, so it can be called in the middle
// of a read. A length above INT32_MAX gives -1, because lengths are passed around as int.
int FileLength(FILE* file) {
  const off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  const off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return end < 0 || end > INT32_MAX ? -1 : static_cast<int>(end);
}

// A module may write its own files, but never something the engine would later load as
// native code or mount as an archive.
bool ModuleMayWrite(const char* name) {
  // The endings are compared without regard to case, so maps.PK3 is refused like maps.pk3.
  return !FS_EndsWithNoCase(name, ".so") && !FS_EndsWithNoCase(name, ".dll") && !FS_EndsWithNoCase(name, ".pk3");
}

}  // namespace

void FS_SetOutputClearHook(void (*clear)()) { outputClearHook = clear; }

void FS_ClearOutput() {
  if (outputClearHook) {
    outputClearHook();
  }
}

// Returns the lowest free slot without reserving it: until the caller stores a file or reader
// there, a second call gives the same number. A full table raises an error instead of returning 0.
fshandle_t FS_HandleForFile() {
  for (fshandle_t i = 1; i < FS_MAX_HANDLES; i++) {
    if (!SlotInUse(fs_slots[i])) {
      return i;
    }
  }
  Com_RaiseError(ERRC_DROP, "FS_HandleForFile: none free");
}

// Gives the stdio stream of a plain file and raises an error for a pk3 member or a slot without a
// file. Handle 0 passes the range check and is left to the last test.
FILE* FS_FileForHandle(fshandle_t handle) {
  if (!InRange(handle)) {
    Com_RaiseError(ERRC_DROP, "FS_FileForHandle: out of reange");
  }
  if (fs_slots[handle].inPak) {
    Com_RaiseError(ERRC_DROP, "FS_FileForHandle: can't get FILE on zip file");
  }
  if (!fs_slots[handle].file) {
    Com_RaiseError(ERRC_DROP, "FS_FileForHandle: NULL");
  }
  return fs_slots[handle].file;
}

fshandle_t FS_FOpenFileWrite(const char* name) {
  FS_CheckRunning();
  return OpenInHomeGame(name, "wb", "FS_FOpenFileWrite");
}

fshandle_t FS_FOpenFileAppend(const char* name) {
  FS_CheckRunning();
  FS_ClearOutput();
  return OpenInHomeGame(name, "ab", "FS_FOpenFileAppend");
}

fshandle_t FS_SV_FOpenFileWrite(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  if (!name || !name[0] || !FS_BuildRootPath(path, sizeof(path), fs_homepath->valueText, name)) {
    return 0;
  }
  if (FS_DebugOn()) {
    Com_Print("FS_SV_FOpenFileWrite: %s\n", path);
  }
  // The folders are made before the developer message, so a refused path is never announced as
  // being written. OpenPlain is therefore told not to make them again.
  if (FS_EnsurePath(path)) {
    return 0;
  }
  Com_DevPrint("writing to: %s\n", path);
  return OpenPlain(path, name, "wb", false);
}

// Tries the home path first, and the base path only when that open fails and the two roots differ.
// An empty file gives length 0 with a valid handle, so callers must test the handle, not the
// length, to see whether it opened.
int FS_SV_FOpenFileRead(const char* name, fshandle_t* handle) {
  FS_CheckRunning();
  FS_ClearOutput();
  *handle = 0;
  char path[FS_NAME_SIZE];
  if (RootPath(fs_homepath->valueText, name, path, sizeof(path))) {
    if (FS_DebugOn()) {
      Com_Print("FS_SV_FOpenFileRead (fs_homepath): %s\n", path);
    }
    *handle = OpenPlain(path, name, "rb", false);
    if (!*handle && Y_CompareNoCase(fs_homepath->valueText, fs_basepath->valueText) &&
        RootPath(fs_basepath->valueText, name, path, sizeof(path))) {
      if (FS_DebugOn()) {
        Com_Print("FS_SV_FOpenFileRead (fs_basepath): %s\n", path);
      }
      *handle = OpenPlain(path, name, "rb", false);
    }
  }
  if (!*handle) {
    return -1;
  }
  const int length = FileLength(fs_slots[*handle].file);
  // A file whose length cannot be given as an int is closed again, so that -1 goes together with
  // handle 0.
  if (length < 0) {
    FS_CloseHandle(*handle);
    *handle = 0;
  }
  return length;
}

// Opens the file by mode and then records in the slot what the module asked for. A read returns
// the file's length, a write or append returns 0, and failure returns -1. A null handle pointer is
// accepted only for reading, where it asks whether the file exists.
int FSH_FOpenFile(const char* name, fshandle_t* handle, int mode, int owner) {
  int result;
  switch (mode) {
    case FSMODE_READ:
      result = FS_FOpenFileRead(name, handle, true);
      break;
    case FSMODE_WRITE:
    case FSMODE_APPEND:
    case FSMODE_APPEND_FLUSH:
      if (!handle) {
        return -1;
      }
      *handle = 0;
      if (name && ModuleMayWrite(name)) {
        *handle = mode == FSMODE_WRITE ? FS_FOpenFileWrite(name) : FS_FOpenFileAppend(name);
      } else if (name) {
        Com_Print("WARNING: refusing to write %s\n", name);
      }
      result = *handle ? 0 : -1;
      break;
    default:
      Com_RaiseError(ERRC_FATAL, "FSH_FOpenFile: bad mode");
  }
  if (!handle || !*handle) {
    return result;
  }
  fsslot_t& slot = fs_slots[*handle];
  // A pk3 member has no FILE, so its position has to come from the archive reader.
  slot.openOffset = slot.inPak ? Zip_MemberTell(slot.zip) : static_cast<int32_t>(ftello(slot.file));
  slot.openLength = result;
  slot.streaming = mode == FSMODE_READ;
  slot.flushEachWrite = mode == FSMODE_APPEND_FLUSH;
  slot.owner = owner;
  return result;
}

// The range is tested before the table is indexed, so a raw number from a module can be passed in
// as it is. Handle 0 and free slots belong to nobody.
bool FS_HandleOwnedBy(fshandle_t handle, int owner) {
  return handle > 0 && handle < FS_MAX_HANDLES && SlotInUse(fs_slots[handle]) && fs_slots[handle].owner == owner;
}

void FS_CloseOwnedHandles(int owner) {
  for (fshandle_t i = 1; i < FS_MAX_HANDLES; i++) {
    if (SlotInUse(fs_slots[i]) && fs_slots[i].owner == owner) {
      FS_CloseHandle(i);
    }
  }
}

// Returns the number of bytes read, which is below length when a plain file ends early. For a pk3
// member the archive reader's own result is passed on.
int FS_Read(void* buffer, int length, fshandle_t handle) {
  FS_CheckRunning();
  if (handle == 0 || length <= 0) {
    return 0;
  }
  if (InRange(handle) && fs_slots[handle].inPak) {
    return Zip_ReadMember(fs_slots[handle].zip, buffer, static_cast<uint32_t>(length));
  }
  FILE* file = FS_FileForHandle(handle);
  auto* out = static_cast<char*>(buffer);
  int done = 0;
  // One empty read is tried again and the second ends the call; progress in between does not renew
  // the retry. Asking for 100 bytes of a 60-byte file gets 60, then 0, then 0, and returns 60.
  bool triedAgain = false;
  while (done < length) {
    const size_t got = fread(out + done, 1, static_cast<size_t>(length - done), file);
    if (got == 0) {
      if (triedAgain) {
        return done;
      }
      triedAgain = true;
      continue;
    }
    done += static_cast<int>(got);
  }
  return length;
}

int FS_ReadUnstreamed(void* buffer, int length, fshandle_t handle) {
  FS_CheckRunning();
  // An out-of-range handle goes straight to FS_Read, because the slot must not be touched before
  // the range is known.
  if (!InRange(handle)) {
    return FS_Read(buffer, length, handle);
  }
  fsslot_t& slot = fs_slots[handle];
  const int streaming = slot.streaming;
  // Turned off only for this one read; the saved value goes back afterwards.
  slot.streaming = 0;
  const int result = FS_Read(buffer, length, handle);
  slot.streaming = streaming;
  return result;
}

// Returns length when everything was written and 0 on failure, even if part of the data had
// already gone out. The handle is checked before the length, so a bad handle raises its error even
// for an empty write.
int FS_Write(const void* buffer, int length, fshandle_t handle) {
  FS_CheckRunning();
  if (handle == 0) {
    return 0;
  }
  FILE* file = FS_FileForHandle(handle);
  if (length <= 0) {
    return 0;
  }
  const auto* in = static_cast<const char*>(buffer);
  int done = 0;
  bool triedAgain = false;
  while (done < length) {
    const size_t put = fwrite(in + done, 1, static_cast<size_t>(length - done), file);
    if (put == 0) {
      if (triedAgain) {
        fsslot_t& slot = fs_slots[handle];
        // Only the first failure is kept. An errno of 0 is stored as EIO, because 0 tells
        // FS_WriteError's caller that all went well.
        if (!slot.writeError) {
          slot.writeError = errno ? errno : EIO;
        }
        if (!slot.quietWrites) {
          Com_Print("FS_Write: 0 bytes written\n");
        }
        return 0;
      }
      triedAgain = true;
      continue;
    }
    done += static_cast<int>(put);
  }
  if (fs_slots[handle].flushEachWrite) {
    fflush(file);
  }
  return length;
}

void FS_Printf(fshandle_t handle, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The length is measured from the buffer because vsnprintf returns what the uncut text would
  // have needed, which can exceed the 4095 characters kept.
  FS_Write(text, static_cast<int>(strlen(text)), handle);
}

// For a plain file the result is that of fseek, 0 on success; for a pk3 member it is the offset
// that was asked for. Callers cannot test both in the same way.
int FS_Seek(fshandle_t handle, int offset, int origin) {
  FS_CheckRunning();
  if (InRange(handle) && fs_slots[handle].inPak) {
    fsslot_t& slot = fs_slots[handle];
    if (offset < 0 || origin == FS_SEEK_END) {
      Com_RaiseError(ERRC_FATAL, "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents\n");
    }
    if (origin != FS_SEEK_START && origin != FS_SEEK_CURRENT) {
      Com_RaiseError(ERRC_FATAL, "Bad origin in FS_Seek\n");
    }
    // A member can only be read forward: a place at or after the current one is reached
    // by reading on, and only a place behind it restarts the member from its beginning.
    int left = offset;
    if (origin == FS_SEEK_START) {
      const int position = Zip_MemberTell(slot.zip);
      // From position 1000, a seek to 1500 reads on over 500 bytes, while a seek to 200 reopens
      // the member and skips 200 from its start.
      if (position >= 0 && offset >= position) {
        left = offset - position;
      } else {
        Zip_SetDirPos(slot.zip, static_cast<uint32_t>(slot.memberPos));
        Zip_OpenMember(slot.zip);
      }
    }
    // Static to keep 64 KB off the stack; the bytes read into it are never looked at.
    static char skipped[SEEK_STEP];
    while (left > 0) {
      const int step = left < SEEK_STEP ? left : SEEK_STEP;
      if (FS_Read(skipped, step, handle) <= 0) {
        break;  // the member ended (or is damaged): nothing more to skip
      }
      left -= step;
    }
    return offset;
  }
  FILE* file = FS_FileForHandle(handle);
  switch (origin) {
    case FS_SEEK_CURRENT:
      return fseek(file, offset, SEEK_CUR);
    case FS_SEEK_END:
      return fseek(file, offset, SEEK_END);
    case FS_SEEK_START:
      return fseek(file, offset, SEEK_SET);
    default:
      Com_RaiseError(ERRC_FATAL, "Bad origin in FS_Seek\n");
  }
}

int FS_GetPosition(fshandle_t handle) {
  if (InRange(handle) && fs_slots[handle].inPak) {
    return Zip_MemberTell(fs_slots[handle].zip);
  }
  return static_cast<int>(ftell(FS_FileForHandle(handle)));
}

// For plain files only, since FS_FileForHandle raises an error for a pk3 member.
int FS_StreamLength(fshandle_t handle) { return FileLength(FS_FileForHandle(handle)); }

void FS_FlushHandle(fshandle_t handle) { fflush(FS_FileForHandle(handle)); }

// Call this right after the open: setvbuf must come before any other operation on the stream.
void FS_MakeUnbuffered(fshandle_t handle) { setvbuf(FS_FileForHandle(handle), nullptr, _IONBF, 0); }

void FS_QuietWrites(fshandle_t handle) {
  FS_FileForHandle(handle);  // the handle checks
  fs_slots[handle].quietWrites = 1;
}

// Ask before closing, because FS_CloseHandle resets the slot and the stored error with it.
int FS_WriteError(fshandle_t handle) { return InRange(handle) ? fs_slots[handle].writeError : 0; }

namespace {

// Ends the member before its reader. A reader the slot owns is closed with it, while a shared one
// stays with its pak and is only marked as unused. That happens only if this handle is still noted
// as its user, so closing an older handle cannot release a reader that a newer one holds.
void CloseSlot(fshandle_t handle) {
  fsslot_t& slot = fs_slots[handle];
  if (slot.inPak) {
    Zip_CloseMember(slot.zip);
    if (slot.ownsZip) {
      Zip_Close(slot.zip);
    } else if (slot.sharedPak && slot.sharedPak->readerUser == handle) {
      slot.sharedPak->readerUser = 0;
    }
  } else if (slot.file) {
    fclose(slot.file);
  }
  slot = fsslot_t{};
}

}  // namespace

void FS_CloseHandle(fshandle_t handle) {
  FS_CheckRunning();
  if (!InRange(handle)) {
    Com_RaiseError(ERRC_DROP, "FS_FileForHandle: out of reange");
  }
  CloseSlot(handle);
}

// Uses CloseSlot directly and so, unlike FS_CloseHandle, does not check that the filesystem is
// running.
void FS_CloseEveryHandle() {
  for (fshandle_t i = 1; i < FS_MAX_HANDLES; i++) {
    if (SlotInUse(fs_slots[i])) {
      CloseSlot(i);
    }
  }
}

// Must run before the unmount frees the archive readers, because closing a member still uses its
// reader.
void FS_CloseHandlesForUnmount() {
  for (fshandle_t i = 1; i < FS_MAX_HANDLES; i++) {
    // Members hold readers that the unmount frees; module handles end with the restart.
    // Plain files the engine opened (log, journal) do not depend on the search list.
    if (SlotInUse(fs_slots[i]) && (fs_slots[i].openLength != 0 || fs_slots[i].inPak)) {
      FS_CloseHandle(i);
    }
  }
}
