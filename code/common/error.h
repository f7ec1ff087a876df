// Error levels, the recovery point that errors unwind to, quitting, and random bytes.
#pragma once

#include "common/shared.h"

enum errcode_t : int {
  ERRC_FATAL = 0,            // unrecoverable: shut down and exit
  ERRC_DROP = 1,             // the game ends: server shut down, client back to its main menu
  ERRC_SERVER_CLOSED = 2,    // the server ended the connection
  ERRC_USER_DISCONNECT = 3,  // the local side disconnected
};

// What Com_RaiseError throws to the innermost recovery point. Only recovery points catch
// it (and the compiled-code gate, which hands it on); nothing else may.
struct ComErrorUnwind {
  int level;
};

NO_RETURN void Com_RaiseError(int level, const char* format, ...) PRINTF_LIKE(2, 3);

// True while an error is being handled (between its raise and the jump back).
bool Com_InError();

// Runs body under a recovery point: returns true when body finished, false when an error
// of a non-fatal level unwound to it. Without any recovery point an error is fatal.
// How many recovery points are active; Com_RaiseError treats an error as fatal at zero.
extern int com_recoveryDepth;

template <class Body>
bool Com_WithRecoveryPoint(Body&& body) {
  ++com_recoveryDepth;
  try {
    body();
  } catch (const ComErrorUnwind&) {
    --com_recoveryDepth;
    return false;
  }
  --com_recoveryDepth;
  return true;
}

void Com_QuitCommand();
void Com_ErrorCommand();
void Com_FreezeCommand();
void Com_CrashCommand();

// Fills the buffer from the system's secure source. Returns false (and leaves the buffer
// unspecified) when no secure source answers: callers that make keys or challenges refuse.
bool Com_RandomBytes(void* buffer, int length);

// For tests: forget the repeat history so that errors start counting afresh.
void Com_ResetErrorHistory();
