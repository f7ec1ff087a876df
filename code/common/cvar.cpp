// Console variables: the record table and its name hash, the one setter with every flag
// rule, the readers, the cvar commands ("print", "toggle", "set" and its variants, "reset",
// "cvarlist", "cvar_restart"), the archive lines of the config file, the info strings built
// from cvars and the mirrors that game modules refresh by handle.
#include "common/cvar.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/cmd.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/info.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"

int cvar_changedFlags;

namespace {

// What listings show of a value: secrets only as a mask, so a glance at the console or a
// console log never gives them away.
const char* ShownValue(const cvarrec_t* cvar, const char* text) {
  return (cvar->flags & CVF_SECRET) && text[0] ? "********" : text;
}


// Slots are handed out in creation order and never reused, so a handle stays meaningful.
cvarrec_t slots[MAX_CVARS];
int slotsUsed;
// Slots that "cvar_restart" took out of the lists; mirrors of them are left as they are.
bool slotRemoved[MAX_CVARS];
// changeCount at which a too-long value was last reported for the slot's mirrors.
int slotCutWarned[MAX_CVARS];

cvarrec_t* createdList;  // newest first
cvarrec_t* buckets[CVAR_HASH_SIZE];
cvarrec_t* svCheats;
bool ready;

int SlotOf(const cvarrec_t* cvar) { return static_cast<int>(cvar - slots); }

int NameHash(const char* name) {
  unsigned sum = 0;
  for (int i = 0; name[i]; i++) {
    sum += static_cast<unsigned>(tolower(static_cast<unsigned char>(name[i]))) * static_cast<unsigned>(i + 119);
  }
  return static_cast<int>(sum & (CVAR_HASH_SIZE - 1));
}

const char* ValidName(const char* name) {
  if (Cvar_NameIsValid(name)) {
    return name;
  }
  Com_Print("invalid cvar name string: %s\n", name ? name : "");
  return "BADNAME";
}

void StoreValue(cvarrec_t* cvar, const char* value) {
  char* copy = Z_DupString(value);
  Z_Free(cvar->valueText);
  cvar->valueText = copy;
  cvar->valueFloat = static_cast<float>(atof(copy));
  cvar->valueInt = atoi(copy);
}

void DropLatched(cvarrec_t* cvar) {
  if (cvar->latchedText) {
    Z_Free(cvar->latchedText);
    cvar->latchedText = nullptr;
  }
}

cvarrec_t* Create(const char* name, const char* defaultValue, int flags) {
  if (slotsUsed >= MAX_CVARS) {
    Com_RaiseError(ERRC_FATAL, "MAX_CVARS");
  }
  cvarrec_t* cvar = &slots[slotsUsed++];
  cvar->name = Z_DupString(name);
  cvar->valueText = Z_DupString(defaultValue);
  cvar->defaultText = Z_DupString(defaultValue);
  cvar->latchedText = nullptr;
  cvar->flags = flags;
  cvar->changed = 1;
  cvar->changeCount = 1;
  cvar->valueFloat = static_cast<float>(atof(defaultValue));
  cvar->valueInt = atoi(defaultValue);
  cvar_changedFlags |= flags;
  cvar->nextCreated = createdList;
  createdList = cvar;
  const int hash = NameHash(name);
  cvar->nextInBucket = buckets[hash];
  buckets[hash] = cvar;
  return cvar;
}

void UnlinkFromBucket(cvarrec_t* cvar) {
  for (cvarrec_t** link = &buckets[NameHash(cvar->name)]; *link; link = &(*link)->nextInBucket) {
    if (*link == cvar) {
      *link = cvar->nextInBucket;
      return;
    }
  }
}

// "cvar_restart" of a cvar made by a set command: it can no longer be found, but its
// record keeps valid (empty) texts, so that code still holding it never reads a null text.
void RemoveUserCvar(cvarrec_t* cvar) {
  UnlinkFromBucket(cvar);
  for (char** text : {&cvar->name, &cvar->valueText, &cvar->defaultText}) {
    Z_Free(*text);
    *text = Z_DupString("");
  }
  DropLatched(cvar);
  cvar->valueFloat = 0.0f;
  cvar->valueInt = 0;
  slotRemoved[SlotOf(cvar)] = true;
}

bool ExactlyOneArgument(const char* usage) {
  if (Cmd_ArgumentCount() == 2) {
    return true;
  }
  Com_Print("%s", usage);
  return false;
}

void PrintCommand() {
  if (!ExactlyOneArgument("usage: print <variable>\n")) {
    return;
  }
  const cvarrec_t* cvar = Cvar_Lookup(Cmd_Argument(1));
  if (cvar) {
    Cvar_ShowValue(cvar);
  } else {
    Com_Print("Cvar %s does not exist.\n", Cmd_Argument(1));
  }
}

void ToggleCommand() {
  if (!ExactlyOneArgument("usage: toggle <variable>\n")) {
    return;
  }
  char name[MAX_STRING_CHARS];
  Cmd_CopyArgument(1, name, sizeof(name));
  Cvar_SetChecked(name, static_cast<int>(Cvar_ReadFloat(name)) ? "0" : "1");
}

// "set", "sets", "setu", "seta": the fourth letter of the command as typed (lower case
// only) adds the info or archive flag.
void SetCommand() {
  const char* command = Cmd_Argument(0);
  if (Cmd_ArgumentCount() < 2) {
    Com_Print("usage: %.4s <variable> <value>\n", command);
    return;
  }
  if (Cmd_ArgumentCount() == 2) {
    PrintCommand();
    return;
  }
  // Tokens 2 on, joined by blanks. Each token counts with one more character for its blank;
  // joining stops before a token that would bring that count to 1022.
  char value[MAX_STRING_CHARS];
  int used = 0;
  int counted = 0;
  value[0] = '\0';
  for (int i = 2; i < Cmd_ArgumentCount(); i++) {
    const char* token = Cmd_Argument(i);
    const int length = static_cast<int>(strlen(token));
    if (counted + length + 1 >= MAX_STRING_CHARS - 2) {
      break;
    }
    counted += length + 1;
    if (i > 2) {
      value[used++] = ' ';
    }
    memcpy(value + used, token, static_cast<size_t>(length) + 1);
    used += length;
  }
  char name[MAX_STRING_CHARS];
  Cmd_CopyArgument(1, name, sizeof(name));
  cvarrec_t* cvar = Cvar_Assign(name, value, false);
  if (!cvar) {
    return;
  }
  int extra = 0;
  switch (command[3]) {
    case 'a':
      extra = CVF_CONFIG;
      break;
    case 's':
      extra = CVF_SERVER_INFO;
      break;
    case 'u':
      extra = CVF_USER_INFO;
      break;
    default:
      break;
  }
  if (cvar->flags & CVF_SECRET) {
    extra = 0;
  }
  if (extra & ~cvar->flags) {
    cvar->flags |= extra;
    // A cvar that just became archived must reach the config file even when its value
    // did not change.
    cvar_changedFlags |= extra;
  }
}

void ResetCommand() {
  if (!ExactlyOneArgument("usage: reset <variable>\n")) {
    return;
  }
  Cvar_ResetChecked(Cmd_Argument(1));
}

void CvarListCommand() {
  const char* filter = Cmd_ArgumentCount() > 1 ? Cmd_Argument(1) : nullptr;
  static constexpr struct {
    int flag;
    char letter;
  } columns[] = {{CVF_SERVER_INFO, 'S'}, {CVF_USER_INFO, 'U'}, {CVF_READ_ONLY, 'R'}, {CVF_WRITE_PROTECTED, 'I'},
                 {CVF_CONFIG, 'A'},      {CVF_LATCHED, 'L'},   {CVF_CHEAT, 'C'}};
  int total = 0;
  for (const cvarrec_t* cvar = createdList; cvar; cvar = cvar->nextCreated) {
    total++;
    if (filter && !Com_WildcardMatch(filter, cvar->name, false)) {
      continue;
    }
    char flags[8];
    for (int i = 0; i < 7; i++) {
      flags[i] = (cvar->flags & columns[i].flag) ? columns[i].letter : ' ';
    }
    flags[7] = '\0';
    Com_Print("%s %s \"%s\"\n", flags, cvar->name, ShownValue(cvar, cvar->valueText));
  }
  Com_Print("\n%i total cvars\n", total);
  Com_Print("%i cvar indexes\n", slotsUsed);
}

void CvarRestartCommand() {
  for (cvarrec_t** link = &createdList; *link;) {
    cvarrec_t* cvar = *link;
    if (cvar->flags & (CVF_KEEP_ON_RESTART | CVF_READ_ONLY | CVF_WRITE_PROTECTED)) {
      link = &cvar->nextCreated;
      continue;
    }
    if (cvar->flags & CVF_USER_CREATED) {
      *link = cvar->nextCreated;
      RemoveUserCvar(cvar);
      continue;
    }
    Cvar_Assign(cvar->name, nullptr, true);
    link = &cvar->nextCreated;
  }
}

// Whether a value can be written back as one quoted argument of a "seta" line.
bool NameWritable(const char* name) {
  for (; *name; name++) {
    if (static_cast<unsigned char>(*name) <= ' ') {
      return false;
    }
  }
  return true;
}

// A value with a quote or a line break would end the quoted argument early and run the
// rest as commands at the next start; those characters are left out.
void CopyArchiveValue(char* dest, const char* value, int size) {
  int used = 0;
  for (; *value && used < size - 1; value++) {
    if (*value != '"' && *value != '\n' && *value != '\r') {
      dest[used++] = *value;
    }
  }
  dest[used] = '\0';
}

const char* CollectInfo(int bits, char* buffer, void (*set)(char*, const char*, const char*)) {
  buffer[0] = '\0';
  for (const cvarrec_t* cvar = createdList; cvar; cvar = cvar->nextCreated) {
    if ((cvar->flags & bits) && !(cvar->flags & CVF_SECRET)) {
      set(buffer, cvar->name, cvar->valueText);
    }
  }
  return buffer;
}

}  // namespace

bool Cvar_Ready() { return ready; }
int Cvar_SlotsUsed() { return slotsUsed; }

bool Cvar_NameIsValid(const char* name) { return name && !strpbrk(name, "\\\";"); }

cvarrec_t* Cvar_Lookup(const char* name) {
  if (!name) {
    return nullptr;
  }
  for (cvarrec_t* cvar = buckets[NameHash(name)]; cvar; cvar = cvar->nextInBucket) {
    if (!Y_CompareNoCase(name, cvar->name)) {
      return cvar;
    }
  }
  return nullptr;
}

cvarrec_t* Cvar_Get(const char* name, const char* defaultValue, int flags) {
  if (!name || !defaultValue) {
    Com_RaiseError(ERRC_FATAL, "Cvar_Get: NULL parameter");
  }
  name = ValidName(name);
  cvarrec_t* cvar = Cvar_Lookup(name);
  if (!cvar) {
    return Create(name, defaultValue, flags);
  }
  // Registration by a subsystem makes the cvar the subsystem's, also with an empty
  // default, so that "cvar_restart" never takes it away from under its owner.
  if ((cvar->flags & CVF_USER_CREATED) && !(flags & CVF_USER_CREATED)) {
    cvar->flags &= ~CVF_USER_CREATED;
    if (defaultValue[0]) {
      Z_Free(cvar->defaultText);
      cvar->defaultText = Z_DupString(defaultValue);
      if (flags & CVF_READ_ONLY) {
        DropLatched(cvar);
        cvar->latchedText = Z_DupString(defaultValue);
      }
    }
    cvar_changedFlags |= flags;
  }
  cvar->flags |= flags;
  if (cvar->flags & CVF_SECRET) {
    // A script may have made it an archived or info cvar before its owner registered it.
    cvar->flags &= ~(CVF_CONFIG | CVF_USER_INFO | CVF_SERVER_INFO | CVF_SYSTEM_INFO);
  }
  if (!cvar->defaultText[0]) {
    Z_Free(cvar->defaultText);
    cvar->defaultText = Z_DupString(defaultValue);
  } else if (defaultValue[0] && strcmp(cvar->defaultText, defaultValue) != 0) {
    Com_DevPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", name, cvar->defaultText,
                 defaultValue);
  }
  if (cvar->latchedText) {
    char* latched = cvar->latchedText;
    cvar->latchedText = nullptr;
    Cvar_Assign(name, latched, true);
    Z_Free(latched);
  }
  return cvar;
}

cvarrec_t* Cvar_Assign(const char* name, const char* value, bool force) {
  name = ValidName(name);
  cvarrec_t* cvar = Cvar_Lookup(name);
  if (!cvar) {
    if (!value) {
      return nullptr;
    }
    return Create(name, value, force ? 0 : CVF_USER_CREATED);
  }
  if (!value) {
    value = cvar->defaultText;
  }
  const bool hasLatched = (cvar->flags & CVF_LATCHED) && cvar->latchedText;
  if (!strcmp(value, hasLatched ? cvar->latchedText : cvar->valueText)) {
    return cvar;
  }
  // Refused changes still count, so that the config and info strings are looked at again.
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
      if (cvar->latchedText) {
        DropLatched(cvar);
      } else if (!strcmp(value, cvar->valueText)) {
        return cvar;
      }
      Com_Print("%s will be changed upon restarting.\n", name);
      cvar->latchedText = Z_DupString(value);
      cvar->changed = 1;
      cvar->changeCount++;
      return cvar;
    }
    if ((cvar->flags & CVF_CHEAT) && svCheats && !svCheats->valueInt) {
      Com_Print("%s is cheat protected.\n", name);
      return cvar;
    }
  } else {
    DropLatched(cvar);
  }
  if (!strcmp(value, cvar->valueText)) {
    return cvar;
  }
  cvar->changed = 1;
  cvar->changeCount++;
  StoreValue(cvar, value);
  return cvar;
}

void Cvar_SetForced(const char* name, const char* value) { Cvar_Assign(name, value, true); }
void Cvar_SetChecked(const char* name, const char* value) { Cvar_Assign(name, value, false); }
void Cvar_ResetForced(const char* name) { Cvar_Assign(name, nullptr, true); }
void Cvar_ResetChecked(const char* name) { Cvar_Assign(name, nullptr, false); }

void Cvar_SetNumber(const char* name, float value) {
  char text[32];
  const bool integral = value == floorf(value) && fabsf(value) < 2147483520.0f;
  if (integral) {
    snprintf(text, sizeof(text), "%i", static_cast<int>(value));
  } else {
    snprintf(text, sizeof(text), "%f", static_cast<double>(value));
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

void Cvar_VisitNames(void (*callback)(const char* name)) {
  for (const cvarrec_t* cvar = createdList; cvar; cvar = cvar->nextCreated) {
    callback(cvar->name);
  }
}

void Cvar_ShowValue(const cvarrec_t* cvar) {
  Com_Print("\"%s\" is:\"%s^7\"", cvar->name, ShownValue(cvar, cvar->valueText));
  if (!(cvar->flags & CVF_READ_ONLY)) {
    if (Y_CompareNoCase(cvar->valueText, cvar->defaultText)) {
      Com_Print(" default:\"%s^7\"", ShownValue(cvar, cvar->defaultText));
    } else {
      Com_Print(", the default");
    }
  }
  Com_Print("\n");
  if (cvar->latchedText) {
    Com_Print("latched: \"%s\"\n", ShownValue(cvar, cvar->latchedText));
  }
}

bool Cvar_TryCommand() {
  const cvarrec_t* cvar = Cvar_Lookup(Cmd_Argument(0));
  if (!cvar) {
    return false;
  }
  if (Cmd_ArgumentCount() == 1) {
    Cvar_ShowValue(cvar);
    return true;
  }
  Cvar_SetChecked(Cmd_Argument(0), Cmd_Argument(1));
  return true;
}

const char* Cvar_CollectInfo(int bits) {
  static char info[MAX_INFO_STRING];
  return CollectInfo(bits, info, Info_SetValueForKey);
}

void Cvar_CopyInfo(int bits, char* buffer, int size) { Y_strncpyz(buffer, Cvar_CollectInfo(bits), size); }

const char* Cvar_CollectBigInfo(int bits) {
  static char info[BIG_INFO_STRING];
  return CollectInfo(bits, info, Info_SetBigValueForKey);
}

bool Cvar_WriteArchiveLines(fshandle_t file) {
  bool complete = true;
  for (const cvarrec_t* cvar = createdList; cvar; cvar = cvar->nextCreated) {
    if (!(cvar->flags & CVF_CONFIG) || (cvar->flags & CVF_SECRET) || !NameWritable(cvar->name)) {
      continue;
    }
    const char* text = cvar->latchedText ? cvar->latchedText : cvar->valueText;
    if (strlen(cvar->name) + strlen(text) >= static_cast<size_t>(CVAR_ARCHIVE_LINE_LIMIT)) {
      Com_Print("^3WARNING: value of variable \"%s\" too long to write to file\n", cvar->name);
      continue;
    }
    char value[MAX_STRING_CHARS];
    CopyArchiveValue(value, text, sizeof(value));
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof(line), "seta %s \"%s\"\n", cvar->name, value);
    const int length = static_cast<int>(strlen(line));
    if (FS_Write(line, length, file) != length) {
      complete = false;
    }
  }
  return complete;
}

void Cvar_ResetCheatVars() {
  for (cvarrec_t* cvar = createdList; cvar; cvar = cvar->nextCreated) {
    if (!(cvar->flags & CVF_CHEAT)) {
      continue;
    }
    DropLatched(cvar);
    if (strcmp(cvar->valueText, cvar->defaultText) != 0) {
      Cvar_Assign(cvar->name, cvar->defaultText, true);
    }
  }
}

void Cvar_BindMirror(cvarmirror_t* mirror, const char* name, const char* defaultValue, int flags) {
  const cvarrec_t* cvar = Cvar_Get(name, defaultValue, flags);
  if (!mirror) {
    return;
  }
  mirror->handle = SlotOf(cvar);
  mirror->changeCount = -1;
  Cvar_Update(mirror);
}

void Cvar_Update(cvarmirror_t* mirror) {
  // The handle comes from module memory: it may be anything.
  const int handle = mirror->handle;
  if (handle < 0 || handle >= slotsUsed) {
    Com_RaiseError(ERRC_DROP, "Cvar_Update: handle out of range");
  }
  const cvarrec_t* cvar = &slots[handle];
  if (cvar->changeCount == mirror->changeCount || slotRemoved[handle]) {
    return;
  }
  mirror->changeCount = cvar->changeCount;
  const size_t length = strlen(cvar->valueText);
  if (length >= MAX_CVAR_VALUE_STRING && slotCutWarned[handle] != cvar->changeCount) {
    // Refusing the value would drop the game on every refresh; the mirror gets the cut text.
    slotCutWarned[handle] = cvar->changeCount;
    Com_Print("^3WARNING: Cvar_Update: value of \"%s\" (%zu characters) cut to %i for the module\n", cvar->name,
              length, MAX_CVAR_VALUE_STRING - 1);
  }
  if (cvar->flags & CVF_SECRET) {
    mirror->valueText[0] = '\0';
    mirror->valueFloat = 0.0f;
    mirror->valueInt = 0;
    return;
  }
  Y_strncpyz(mirror->valueText, cvar->valueText, MAX_CVAR_VALUE_STRING);
  mirror->valueFloat = cvar->valueFloat;
  mirror->valueInt = cvar->valueInt;
}

void Cvar_ResetForTests() {
  memset(slots, 0, sizeof(slots));
  memset(slotRemoved, 0, sizeof(slotRemoved));
  memset(slotCutWarned, 0, sizeof(slotCutWarned));
  memset(buckets, 0, sizeof(buckets));
  slotsUsed = 0;
  createdList = nullptr;
  svCheats = nullptr;
  ready = false;
  cvar_changedFlags = 0;
}

void Cvar_Setup() {
  ready = true;
  svCheats = Cvar_Get("sv_cheats", "1", CVF_READ_ONLY | CVF_SYSTEM_INFO);
  Cmd_AddCommand("print", PrintCommand);
  Cmd_AddCommand("toggle", ToggleCommand);
  Cmd_AddCommand("set", SetCommand);
  Cmd_AddCommand("sets", SetCommand);
  Cmd_AddCommand("setu", SetCommand);
  Cmd_AddCommand("seta", SetCommand);
  Cmd_AddCommand("reset", ResetCommand);
  Cmd_AddCommand("cvarlist", CvarListCommand);
  Cmd_AddCommand("cvar_restart", CvarRestartCommand);
}
