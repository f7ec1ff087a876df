// Console variables: the engine's named settings with their flags, change tracking, info
// strings and the mirrors that game modules keep.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/shared.h"
#include "shared/service_records.h"

enum cvarflag_t : int {
  CVF_CONFIG = 1,             // written to the config file as a "seta" line
  CVF_USER_INFO = 2,          // part of the user-info string
  CVF_SERVER_INFO = 4,        // part of the server-info string
  CVF_SYSTEM_INFO = 8,        // part of the system-info string
  CVF_WRITE_PROTECTED = 16,   // forced sets only
  CVF_LATCHED = 32,           // a checked set waits for the next Cvar_Get
  CVF_READ_ONLY = 64,         // checked sets refused
  CVF_USER_CREATED = 128,     // made by a set command or the command line
  CVF_TEMPORARY = 256,        // a debugging variable
  CVF_CHEAT = 512,            // checked sets refused while sv_cheats is 0
  CVF_KEEP_ON_RESTART = 1024, // left alone by "cvar_restart"
  CVF_SET_BY_SERVER = 2048,   // made by a server's system info
  // Engine only, for credentials: never written to the config file, never part of an info
  // string, never handed to a module, and shown masked.
  CVF_SECRET = 1 << 16,
};

constexpr int MAX_CVARS = 1024;
constexpr int CVAR_HASH_SIZE = 256;
// An archive line whose name and value together reach this many characters is not written.
constexpr int CVAR_ARCHIVE_LINE_LIMIT = 1015;

struct cvarrec_t {
  char* name;
  char* valueText;
  char* defaultText;
  char* latchedText;  // pending value of a latched cvar, or null
  int flags;
  int changed;        // set on every change; whoever polls it clears it
  int changeCount;    // 1 at creation, +1 on every change
  float valueFloat;
  int valueInt;
  cvarrec_t* nextCreated;
  cvarrec_t* nextInBucket;
};

// The OR of the flags of every cvar changed since the bits were last cleared.
extern int cvar_changedFlags;

// True once Cvar_Setup has run; before that the setters must not be called.
bool Cvar_Ready();

bool Cvar_NameIsValid(const char* name);
cvarrec_t* Cvar_Get(const char* name, const char* defaultValue, int flags);
cvarrec_t* Cvar_Assign(const char* name, const char* value, bool force);
void Cvar_SetForced(const char* name, const char* value);
void Cvar_SetChecked(const char* name, const char* value);
void Cvar_ResetForced(const char* name);
void Cvar_ResetChecked(const char* name);
void Cvar_SetNumber(const char* name, float value);

cvarrec_t* Cvar_Lookup(const char* name);
float Cvar_ReadFloat(const char* name);
int Cvar_ReadInteger(const char* name);
const char* Cvar_ReadString(const char* name);
void Cvar_CopyString(const char* name, char* buffer, int size);
int Cvar_ReadFlags(const char* name);
int Cvar_SlotsUsed();

// Calls the callback with every cvar name, newest first.
void Cvar_VisitNames(void (*callback)(const char* name));
bool Cvar_TryCommand();
void Cvar_ShowValue(const cvarrec_t* cvar);

const char* Cvar_CollectInfo(int bits);
void Cvar_CopyInfo(int bits, char* buffer, int size);
const char* Cvar_CollectBigInfo(int bits);

// Writes the "seta" lines of the config file; false when a write came up short.
bool Cvar_WriteArchiveLines(fshandle_t file);
void Cvar_ResetCheatVars();

void Cvar_BindMirror(cvarmirror_t* mirror, const char* name, const char* defaultValue, int flags);
void Cvar_Update(cvarmirror_t* mirror);

void Cvar_Setup();
// For tests: forgets every cvar, as before Cvar_Setup (their texts go with the zone).
void Cvar_ResetForTests();
