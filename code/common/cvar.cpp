// Console variables. (Interim: the record table, setters and the set commands, without the
// full flag rules, mirrors and listings that land with the cvar system.)
#include "cvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/error.h"
#include "common/files.h"
#include "common/print.h"
#include "common/text.h"
#include "common/zone.h"

int cvar_changedFlags;

namespace {

cvarrec_t slots[MAX_CVARS];
int slotsUsed;
cvarrec_t* createdList;
bool ready;

void SetValue(cvarrec_t* cvar, const char* value) {
  Z_Free(cvar->valueText);
  cvar->valueText = Z_DupString(value);
  cvar->valueFloat = static_cast<float>(atof(value));
  cvar->valueInt = atoi(value);
  cvar->changed = 1;
  cvar->changeCount++;
  cvar_changedFlags |= cvar->flags;
}

void SetCommand(int extraFlags) {
  if (Cmd_ArgumentCount() < 3) {
    Com_Print("usage: set <variable> <value>\n");
    return;
  }
  char name[MAX_STRING_CHARS];
  Cmd_CopyArgument(1, name, sizeof(name));
  cvarrec_t* cvar = Cvar_Assign(name, Cmd_JoinArgumentsFrom(2), false);
  if (cvar) {
    cvar->flags |= extraFlags;
  }
}

void SetPlain() { SetCommand(0); }
void SetArchived() { SetCommand(CVF_CONFIG); }

}  // namespace

bool Cvar_Ready() { return ready; }

cvarrec_t* Cvar_Lookup(const char* name) {
  if (!name) {
    return nullptr;
  }
  for (cvarrec_t* c = createdList; c; c = c->nextCreated) {
    if (!Y_CompareNoCase(name, c->name)) {
      return c;
    }
  }
  return nullptr;
}

cvarrec_t* Cvar_Get(const char* name, const char* defaultValue, int flags) {
  cvarrec_t* cvar = Cvar_Lookup(name);
  if (cvar) {
    if (defaultValue[0] && (cvar->flags & CVF_USER_CREATED)) {
      cvar->flags &= ~CVF_USER_CREATED;
      Z_Free(cvar->defaultText);
      cvar->defaultText = Z_DupString(defaultValue);
    }
    cvar->flags |= flags;
    if (cvar->latchedText) {
      char* latched = cvar->latchedText;
      cvar->latchedText = nullptr;
      SetValue(cvar, latched);
      Z_Free(latched);
    }
    return cvar;
  }
  if (slotsUsed >= MAX_CVARS) {
    Com_RaiseError(ERRC_FATAL, "Cvar_Get: MAX_CVARS");
  }
  cvar = &slots[slotsUsed++];
  cvar->name = Z_DupString(name);
  cvar->valueText = Z_DupString(defaultValue);
  cvar->defaultText = Z_DupString(defaultValue);
  cvar->flags = flags;
  cvar->changed = 1;
  cvar->changeCount = 1;
  cvar->valueFloat = static_cast<float>(atof(defaultValue));
  cvar->valueInt = atoi(defaultValue);
  cvar->nextCreated = createdList;
  createdList = cvar;
  cvar_changedFlags |= flags;
  return cvar;
}

cvarrec_t* Cvar_Assign(const char* name, const char* value, bool force) {
  cvarrec_t* cvar = Cvar_Lookup(name);
  if (!cvar) {
    if (!value) {
      return nullptr;
    }
    return Cvar_Get(name, value, force ? 0 : CVF_USER_CREATED);
  }
  if (!value) {
    value = cvar->defaultText;
  }
  if (!strcmp(value, cvar->latchedText ? cvar->latchedText : cvar->valueText)) {
    return cvar;
  }
  cvar_changedFlags |= cvar->flags;
  if (!force) {
    if (cvar->flags & CVF_READ_ONLY) {
      Com_Print("%s is read only.\n", name);
      return cvar;
    }
    if (cvar->flags & CVF_WRITE_PROTECTED) {
      Com_Print("%s is write protected.\n", name);
      return cvar;
    }
    if (cvar->flags & CVF_LATCHED) {
      if (strcmp(value, cvar->valueText) != 0) {
        Z_Free(cvar->latchedText);
        cvar->latchedText = Z_DupString(value);
        cvar->changed = 1;
        cvar->changeCount++;
        Com_Print("%s will be changed upon restarting.\n", name);
      }
      return cvar;
    }
  } else if (cvar->latchedText) {
    Z_Free(cvar->latchedText);
    cvar->latchedText = nullptr;
  }
  if (strcmp(value, cvar->valueText) != 0) {
    SetValue(cvar, value);
  }
  return cvar;
}

void Cvar_SetForced(const char* name, const char* value) { Cvar_Assign(name, value, true); }
void Cvar_SetChecked(const char* name, const char* value) { Cvar_Assign(name, value, false); }
void Cvar_ResetForced(const char* name) { Cvar_Assign(name, nullptr, true); }
void Cvar_ResetChecked(const char* name) { Cvar_Assign(name, nullptr, false); }

void Cvar_SetNumber(const char* name, float value) {
  char text[32];
  if (value == static_cast<float>(static_cast<int>(value))) {
    snprintf(text, sizeof(text), "%i", static_cast<int>(value));
  } else {
    snprintf(text, sizeof(text), "%f", value);
  }
  Cvar_SetForced(name, text);
}

float Cvar_ReadFloat(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->valueFloat : 0.0f;
}

int Cvar_ReadInteger(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->valueInt : 0;
}

const char* Cvar_ReadString(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->valueText : "";
}

void Cvar_CopyString(const char* name, char* buffer, int size) { Y_strncpyz(buffer, Cvar_ReadString(name), size); }

int Cvar_ReadFlags(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  return cvar ? cvar->flags : -1;
}

bool Cvar_TryCommand() {
  cvarrec_t* cvar = Cvar_Lookup(Cmd_Argument(0));
  if (!cvar) {
    return false;
  }
  if (Cmd_ArgumentCount() == 1) {
    Com_Print("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", cvar->name, cvar->valueText, cvar->defaultText);
    return true;
  }
  Cvar_SetChecked(cvar->name, Cmd_JoinArguments());
  return true;
}

void Cvar_WriteArchiveLines(fshandle_t file) {
  for (cvarrec_t* c = createdList; c; c = c->nextCreated) {
    if (c->flags & CVF_CONFIG) {
      FS_Printf(file, "seta %s \"%s\"\n", c->name, c->latchedText ? c->latchedText : c->valueText);
    }
  }
}

void Cvar_Setup() {
  ready = true;
  Cvar_Get("sv_cheats", "1", CVF_READ_ONLY | CVF_SYSTEM_INFO);
  Cmd_AddCommand("set", SetPlain);
  Cmd_AddCommand("seta", SetArchived);
}
