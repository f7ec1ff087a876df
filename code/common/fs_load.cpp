// Whole-file loads into temporary hunk blocks, with config scripts recorded into the
// journal's data file or replayed from it.
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/fs_local.h"
#include "common/hunk.h"
#include "common/print.h"

namespace {

int outstandingBuffers;

// The journal's data file as the journal handed it over (mode 0 until it does).
int journalMode;
fshandle_t journalData;

bool IsJournaled(const char* name) { return strstr(name, ".cfg") != nullptr; }

void JournalRecord(int32_t length, const void* data) {
  const uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  FS_Write(word, 4, journalData);
  if (data && length > 0) {
    FS_Write(data, length, journalData);
  }
  FS_FlushHandle(journalData);
}

int ReplayFromJournal(const char* name, void** buffer) {
  Com_DevPrint("Loading %s from journal file.\n", name);
  uint8_t word[4];
  if (FS_Read(word, 4, journalData) != 4) {
    return -1;
  }
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                                           static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24);
  // A missing file was recorded as 0; a negative length is a damaged journal.
  if (length <= 0) {
    return -1;
  }
  if (!buffer) {
    return length;
  }
  // Refuse a length the rest of the journal cannot hold before allocating for it.
  if (length > FS_StreamLength(journalData) - FS_GetPosition(journalData)) {
    Com_RaiseError(ERRC_FATAL, "Read from journalDataFile failed");
  }
  auto* data = static_cast<char*>(Hunk_AllocateTempMemory(static_cast<size_t>(length) + 1));
  if (FS_Read(data, length, journalData) != length) {
    Com_RaiseError(ERRC_FATAL, "Read from journalDataFile failed");
  }
  outstandingBuffers++;
  data[length] = '\0';
  *buffer = data;
  return length;
}

}  // namespace

void FS_SetJournalDataFile(int mode, fshandle_t handle) {
  journalMode = handle ? mode : 0;
  journalData = handle;
}

int FS_ReadFile(const char* name, void** buffer) {
  FS_CheckRunning();
  if (!name || !name[0]) {
    Com_RaiseError(ERRC_FATAL, "FS_ReadFile with empty name\n");
  }
  if (buffer) {
    *buffer = nullptr;
  }
  const bool journaled = IsJournaled(name) && journalData;
  if (journaled && journalMode == 2) {
    return ReplayFromJournal(name, buffer);
  }
  const bool recording = journaled && journalMode == 1;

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
