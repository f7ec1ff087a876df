// Console variables: the engine's named settings with their flags, change tracking, info
// strings and the mirrors that game modules keep.
#pragma once

#include <cstdio>

#include "shared.h"

enum cvarflag_t : int {
  CVF_CONFIG = 1,
  CVF_USER_INFO = 2,
  CVF_SERVER_INFO = 4,
  CVF_SYSTEM_INFO = 8,
  CVF_WRITE_PROTECTED = 16,
  CVF_LATCHED = 32,
  CVF_READ_ONLY = 64,
  CVF_USER_CREATED = 128,
  CVF_TEMPORARY = 256,
  CVF_CHEAT = 512,
  CVF_KEEP_ON_RESTART = 1024,
};

constexpr int MAX_CVARS = 1024;

struct cvarrec_t {
  char* name;
  char* valueText;
  char* defaultText;
  char* latchedText;
  int flags;
  int changed;
  int changeCount;
  float valueFloat;
  int valueInt;
  cvarrec_t* nextCreated;
  cvarrec_t* nextInBucket;
};

extern int cvar_changedFlags;

// True once Cvar_Setup has run; before that the setters must not be called.
bool Cvar_Ready();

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

bool Cvar_TryCommand();
void Cvar_WriteArchiveLines(fshandle_t file);
void Cvar_Setup();
