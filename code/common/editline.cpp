// Edit lines and Tab completion: the word being typed at the end of a line is extended to
// the longest common prefix of the candidates (commands, cvars, files or key names, chosen
// by the command the line starts with), and several candidates are listed.
#include "common/editline.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/lib/parse.h"
#include "common/print.h"
#include "common/lib/text.h"

namespace {

enum completionsource_t : int {
  SOURCE_COMMANDS = 1,
  SOURCE_CVARS = 2,
  SOURCE_BOTH = SOURCE_COMMANDS | SOURCE_CVARS,
};

// One completion at a time; rebuilt by every call.
struct completion_t {
  editline_t* field;
  char word[MAX_STRING_CHARS];  // what is typed of the name so far
  int matchCount;
  char prefix[MAX_STRING_CHARS];  // common prefix of the matches
  const char* folder;             // file completion: where and which files
  const char* extension;
  bool stripExtension;
};
completion_t state;

bool IsSlash(char c) { return c == '\\' || c == '/'; }

void CollectCandidate(const char* name) {
  const int typed = static_cast<int>(strlen(state.word));
  if (Y_CompareNoCaseN(name, state.word, typed)) {
    return;
  }
  if (state.matchCount++ == 0) {
    Y_strncpyz(state.prefix, name, sizeof(state.prefix));
    return;
  }
  int i = 0;
  while (state.prefix[i] && name[i] &&
         tolower(static_cast<unsigned char>(state.prefix[i])) == tolower(static_cast<unsigned char>(name[i]))) {
    i++;
  }
  state.prefix[i] = '\0';
}

bool ExtendsPrefix(const char* name) {
  return !Y_CompareNoCaseN(name, state.prefix, static_cast<int>(strlen(state.prefix)));
}

void ListName(const char* name) {
  if (ExtendsPrefix(name)) {
    Com_Print("    %s\n", name);
  }
}

void ListCvar(const char* name) {
  if (!ExtendsPrefix(name)) {
    return;
  }
  const char* value = Cvar_ReadString(name);
  char shown[TRUNCATED_FIELD_SIZE];
  if (strlen(value) > sizeof(shown)) {
    Com_TruncateMiddle(shown, value);
    value = shown;
  }
  Com_Print("    %s = \"%s\"\n", name, value);
}

// Replaces the typed word at the end of the field by the common prefix. True when there
// are several matches to list.
bool ApplyResult() {
  if (!state.matchCount) {
    return false;
  }
  char* text = state.field->text;
  const int length = static_cast<int>(strlen(text));
  const int typed = static_cast<int>(strlen(state.word));
  const int at = length - typed;
  if (at < 0 || Y_CompareNoCaseN(text + at, state.word, typed)) {
    return false;  // the word is not where the line ends (a trailing comment, say)
  }
  Y_strncpyz(text + at, state.prefix, EDITLINE_TEXT_SIZE - at);
  int end = static_cast<int>(strlen(text));
  if (state.matchCount == 1) {
    if (end < EDITLINE_TEXT_SIZE - 1) {
      text[end++] = ' ';
      text[end] = '\0';
    }
    state.field->cursor = end;
    return false;
  }
  state.field->cursor = end;
  Com_Print("]%s\n", text);
  return true;
}

void CompleteNames(int sources) {
  state.matchCount = 0;
  if (sources & SOURCE_COMMANDS) {
    Cmd_VisitNames(CollectCandidate);
  }
  if (sources & SOURCE_CVARS) {
    Cvar_VisitNames(CollectCandidate);
  }
  if (!ApplyResult()) {
    return;
  }
  if (sources & SOURCE_COMMANDS) {
    Cmd_VisitNames(ListName);
  }
  if (sources & SOURCE_CVARS) {
    Cvar_VisitNames(ListCvar);
  }
}

void VisitFiles(void (*callback)(const char* name)) {
  FS_CompleteFileName(state.folder, state.extension, state.stripExtension, callback);
}

void VisitKeyNames(void (*callback)(const char* name)) {
  if (com_hooks.forEachKeyName) {
    com_hooks.forEachKeyName(callback);
  }
}

void CompleteFrom(void (*visit)(void (*)(const char*))) {
  state.matchCount = 0;
  visit(CollectCandidate);
  if (ApplyResult()) {
    visit(ListName);
  }
}

void CompleteFiles(const char* folder, const char* extension, bool stripExtension) {
  state.folder = folder;
  state.extension = extension;
  state.stripExtension = stripExtension;
  CompleteFrom(VisitFiles);
}

bool IsOneOf(const char* word, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!Y_CompareNoCase(word, name)) {
      return true;
    }
  }
  return false;
}

// Makes the line start with a backslash, the mark of a command. False when there is no
// room for it.
bool EnsureLeadingBackslash(editline_t* field) {
  char* text = field->text;
  if (!text[0] || text[0] == '\\') {
    return true;
  }
  if (text[0] == '/') {
    text[0] = '\\';
    return true;
  }
  const size_t length = strlen(text);
  if (length + 1 >= EDITLINE_TEXT_SIZE) {
    return false;
  }
  memmove(text + 1, text, length + 1);
  text[0] = '\\';
  field->cursor++;
  return true;
}

}  // namespace

void EditLine_Clear(editline_t* field) {
  memset(field->text, 0, sizeof(field->text));
  field->cursor = 0;
  field->scroll = 0;
}

void EditLine_Complete(editline_t* field) {
  state.field = field;
  const char* start = field->text;
  int sources = SOURCE_BOTH;
  for (;;) {
    const char* p = start;
    while (*p == ' ' || *p == '"') {
      p++;
    }
    Cmd_TokenizeKeepQuotes(p);
    int count = Cmd_ArgumentCount();
    const size_t length = strlen(p);
    if (length && p[length - 1] == ' ') {
      state.word[0] = '\0';
      count++;
    } else {
      Cmd_CopyArgument(count - 1, state.word, sizeof(state.word));
    }
    char command[MAX_STRING_CHARS];
    Cmd_CopyArgument(0, command, sizeof(command));

    const bool shifts = field->text[0] && !IsSlash(field->text[0]);
    if (!EnsureLeadingBackslash(field)) {
      return;
    }
    if (shifts) {
      p++;  // the text moved one place to the right
    }

    if (count < 2) {
      if (IsSlash(state.word[0])) {
        memmove(state.word, state.word + 1, strlen(state.word));
      }
      if (state.word[0]) {
        CompleteNames(sources);
      }
      return;
    }

    const char* name = IsSlash(command[0]) ? command + 1 : command;
    int skipWords = 0;
    if (const char* semicolon = strchr(p, ';')) {
      start = semicolon + 1;
      sources = SOURCE_BOTH;
      continue;
    }
    if (count == 2) {
      if (IsOneOf(name, {"map", "devmap", "spmap", "spdevmap"})) {
        CompleteFiles("maps", "bsp", true);
      } else if (IsOneOf(name, {"exec", "writeconfig"})) {
        CompleteFiles("", "cfg", false);
      } else if (IsOneOf(name, {"condump"})) {
        CompleteFiles("", "txt", false);
      } else if (IsOneOf(name, {"demo"})) {
        CompleteFiles("demos", ".dm_68", true);
      } else if (IsOneOf(name, {"bind"})) {
        CompleteFrom(VisitKeyNames);
      } else if (IsOneOf(name, {"toggle", "vstr", "set", "seta", "setu", "sets"})) {
        skipWords = 1;
        sources = SOURCE_CVARS;
      } else if (IsOneOf(name, {"rcon"})) {
        skipWords = 1;
        sources = SOURCE_BOTH;
      }
    } else if (IsOneOf(name, {"bind"})) {
      skipWords = 2;
      sources = SOURCE_BOTH;
    }
    if (!skipWords) {
      return;
    }
    const char* next = Com_SkipSeparatedFields(p, skipWords, " ");
    if (next == p) {
      return;
    }
    start = next;
  }
}
