// Whole-file loads into temporary hunk blocks, with config scripts recorded into the
// journal's data file or replayed from it.
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/files/fs_local.h"
#include "common/memory/hunk.h"
#include "common/print.h"

namespace {

int outstandingBuffers;

bool IsJournaled(const char* name) { return strstr(name, ".cfg") != nullptr; }

void JournalRecord(int32_t length, const void* data) {
  if (!Com_JournalWriteFileData(length, data)) {
    Com_RaiseError(ERRC_FATAL, "Error writing to journal file");
  }
}

int ReplayFromJournal(const char* name, void** buffer) {
  Com_DevPrint("Loading %s from journal file.\n", name);
  int length = 0;
  // A short read, a recorded missing file (0) or a negative length all read as missing.
  if (!Com_JournalReadFileLength(&length, false) || length <= 0) {
    return -1;
  }
  if (!buffer) {
    return length;
  }
  // Refuse a length the rest of the journal cannot hold before allocating for it.
  if (length > Com_JournalFileDataLeft()) {
    Com_RaiseError(ERRC_FATAL, "Read from journalDataFile failed");
  }
  auto* data = static_cast<char*>(Hunk_AllocateTempMemory(static_cast<size_t>(length) + 1));
  if (!Com_JournalReadFileData(data, length)) {
    Com_RaiseError(ERRC_FATAL, "Read from journalDataFile failed");
  }
  outstandingBuffers++;
  data[length] = '\0';
  *buffer = data;
  return length;
}

}  // namespace

int FS_ReadFile(const char* name, void** buffer) {
  FS_CheckRunning();
  if (!name || !name[0]) {
    Com_RaiseError(ERRC_FATAL, "FS_ReadFile with empty name\n");
  }
  if (buffer) {
    *buffer = nullptr;
  }
  const bool journaled = IsJournaled(name);
  if (journaled && Com_JournalReplaying()) {
    return ReplayFromJournal(name, buffer);
  }
  const bool recording = journaled && Com_JournalRecording();

  fshandle_t handle = 0;
  const int length = FS_FOpenFileRead(name, &handle, false);
  if (!handle) {
    if (recording) {
      Com_DevPrint("Writing zero for %s to journal file.\n", name);
      JournalRecord(0, nullptr);
    }
    return -1;
  }
  if (!buffer) {
    FS_CloseHandle(handle);
    if (recording) {
      Com_DevPrint("Writing len for %s to journal file.\n", name);
      JournalRecord(length, nullptr);
    }
    return length;
  }

  auto* data = static_cast<char*>(Hunk_AllocateTempMemory(static_cast<size_t>(length) + 1));
  const int got = FS_Read(data, length, handle);
  FS_CloseHandle(handle);
  // A damaged member or a file cut short must not pass for its first bytes.
  if (got != length) {
    Hunk_FreeTempMemory(data);
    Com_Print("WARNING: couldn't read all of %s\n", name);
    if (recording) {
      JournalRecord(0, nullptr);
    }
    return -1;
  }
  outstandingBuffers++;
  data[length] = '\0';
  *buffer = data;
  if (recording) {
    Com_DevPrint("Writing %s to journal file.\n", name);
    JournalRecord(length, data);
  }
  return length;
}

void FS_FreeFile(void* buffer) {
  FS_CheckRunning();
  if (!buffer) {
    Com_RaiseError(ERRC_FATAL, "FS_FreeFile( NULL )");
  }
  outstandingBuffers--;
  Hunk_FreeTempMemory(buffer);
  if (outstandingBuffers == 0) {
    Hunk_DropTemp();
  }
}

int FS_BuffersOutstanding() { return outstandingBuffers; }
