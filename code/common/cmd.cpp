// The command buffer, tokenizer and command table. (Interim: the buffer, a plain tokenizer
// and the built-ins, until the full command system lands.)
#include "cmd.h"

#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files.h"
#include "common/print.h"
#include "common/text.h"
#include "common/zone.h"
#include "server/server.h"

namespace {

constexpr int CBUF_SIZE = 16384;
char cbufText[CBUF_SIZE];
int cbufUsed;
int pauseCount;

char rawLine[8192];
char tokenText[8192 + 1024];
char* tokens[MAX_STRING_TOKENS];
int tokenCount;

struct cmdnode_t {
  cmdnode_t* next;
  char* name;
  cmdhandler_t handler;
};
cmdnode_t* commands;

void Tokenize(const char* text, bool keepQuotes) {
  tokenCount = 0;
  if (!text) {
    rawLine[0] = '\0';
    return;
  }
  Y_strncpyz(rawLine, text, sizeof(rawLine));
  const char* p = rawLine;
  char* out = tokenText;
  char* const end = tokenText + sizeof(tokenText);
  while (tokenCount < MAX_STRING_TOKENS) {
    while (*p && static_cast<unsigned char>(*p) <= ' ') {
      p++;
    }
    if (!*p || (p[0] == '/' && p[1] == '/')) {
      return;
    }
    tokens[tokenCount++] = out;
    if (*p == '"') {
      if (keepQuotes && out < end - 1) *out++ = '"';
      p++;
      while (*p && *p != '"' && out < end - 1) {
        *out++ = *p++;
      }
      if (*p == '"') {
        if (keepQuotes && out < end - 1) *out++ = '"';
        p++;
      }
    } else {
      while (static_cast<unsigned char>(*p) > ' ' && *p != '"' && out < end - 1) {
        *out++ = *p++;
      }
    }
    *out++ = '\0';
    if (out >= end) {
      return;
    }
  }
}

void ExecCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("exec <filename> : execute a script file\n");
    return;
  }
  char name[MAX_YPATH];
  Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
  Com_EnsureExtension(name, sizeof(name), ".cfg");
  void* text = nullptr;
  FS_ReadFile(name, &text);
  if (!text) {
    Com_Print("couldn't exec %s\n", Cmd_Argument(1));
    return;
  }
  Com_Print("execing %s\n", Cmd_Argument(1));
  Cbuf_InsertText(static_cast<const char*>(text));
  FS_FreeFile(text);
}

void EchoCommand() { Com_Print("%s\n", Cmd_JoinArguments()); }

void WaitCommand() { pauseCount = Cmd_ArgumentCount() == 2 ? atoi(Cmd_Argument(1)) : 1; }

void VstrCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("vstr <variablename> : execute a variable command\n");
    return;
  }
  Cbuf_InsertText(Cvar_ReadString(Cmd_Argument(1)));
}

void CmdListCommand() {
  int n = 0;
  for (cmdnode_t* c = commands; c; c = c->next, n++) {
    Com_Print("%s\n", c->name);
  }
  Com_Print("%i commands\n", n);
}

}  // namespace

void Cbuf_Setup() { cbufUsed = 0; }

void Cbuf_AddText(const char* text) {
  const int len = static_cast<int>(strlen(text));
  if (cbufUsed + len >= CBUF_SIZE) {
    Com_Print("Cbuf_AddText: overflow\n");
    return;
  }
  memcpy(cbufText + cbufUsed, text, len);
  cbufUsed += len;
}

void Cbuf_InsertText(const char* text) {
  const int len = static_cast<int>(strlen(text));
  if (cbufUsed + len + 1 > CBUF_SIZE) {
    Com_Print("Cbuf_InsertText overflowed\n");
    return;
  }
  memmove(cbufText + len + 1, cbufText, cbufUsed);
  memcpy(cbufText, text, len);
  cbufText[len] = '\n';
  cbufUsed += len + 1;
}

void Cbuf_ExecutePending() {
  while (cbufUsed > 0) {
    if (pauseCount > 0) {
      pauseCount--;
      break;
    }
    int quotes = 0;
    int i = 0;
    for (; i < cbufUsed; i++) {
      if (cbufText[i] == '"') quotes++;
      if ((!(quotes & 1) && cbufText[i] == ';') || cbufText[i] == '\n' || cbufText[i] == '\r') break;
    }
    char line[MAX_STRING_CHARS];
    const int copy = i < MAX_STRING_CHARS - 1 ? i : MAX_STRING_CHARS - 1;
    memcpy(line, cbufText, copy);
    line[copy] = '\0';
    const int consumed = i < cbufUsed ? i + 1 : i;
    cbufUsed -= consumed;
    memmove(cbufText, cbufText + consumed, cbufUsed);
    Cmd_ExecuteLine(line);
  }
}

void Cbuf_ExecuteText(int mode, const char* text) {
  switch (mode) {
    case EXEC_NOW:
      if (text && text[0]) {
        Cmd_ExecuteLine(text);
      } else {
        Cbuf_ExecutePending();
      }
      break;
    case EXEC_INSERT:
      Cbuf_InsertText(text);
      break;
    case EXEC_LATER:
      Cbuf_AddText(text);
      break;
    default:
      Com_RaiseError(ERRC_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

void Cmd_Tokenize(const char* text) { Tokenize(text, false); }
void Cmd_TokenizeKeepQuotes(const char* text) { Tokenize(text, true); }
int Cmd_ArgumentCount() { return tokenCount; }
const char* Cmd_Argument(int i) { return i >= 0 && i < tokenCount ? tokens[i] : ""; }
void Cmd_CopyArgument(int i, char* buffer, int size) { Y_strncpyz(buffer, Cmd_Argument(i), size); }
const char* Cmd_RawLine() { return rawLine; }

const char* Cmd_JoinArgumentsFrom(int n) {
  static char joined[8192];
  joined[0] = '\0';
  for (int i = n < 0 ? 0 : n; i < tokenCount; i++) {
    Y_strcat(joined, sizeof(joined), tokens[i]);
    if (i != tokenCount - 1) Y_strcat(joined, sizeof(joined), " ");
  }
  return joined;
}

const char* Cmd_JoinArguments() {
  static char joined[MAX_STRING_CHARS];
  Y_strncpyz(joined, tokenCount < 2 ? "" : Cmd_JoinArgumentsFrom(1), sizeof(joined));
  return joined;
}

void Cmd_AddCommand(const char* name, cmdhandler_t handler) {
  for (cmdnode_t* c = commands; c; c = c->next) {
    if (!strcmp(name, c->name)) {
      if (handler) Com_Print("Cmd_AddCommand: %s already defined\n", name);
      return;
    }
  }
  auto* node = static_cast<cmdnode_t*>(Z_SmallAlloc(sizeof(cmdnode_t)));
  node->name = Z_DupString(name);
  node->handler = handler;
  node->next = commands;
  commands = node;
}

void Cmd_DeleteCommand(const char* name) {
  for (cmdnode_t** link = &commands; *link; link = &(*link)->next) {
    if (!strcmp(name, (*link)->name)) {
      cmdnode_t* node = *link;
      *link = node->next;
      Z_Free(node->name);
      Z_Free(node);
      return;
    }
  }
}

void Cmd_ExecuteLine(const char* text) {
  Cmd_Tokenize(text);
  if (!Cmd_ArgumentCount()) {
    return;
  }
  for (cmdnode_t** link = &commands; *link; link = &(*link)->next) {
    cmdnode_t* node = *link;
    if (!Y_CompareNoCase(Cmd_Argument(0), node->name)) {
      // Most recently used commands move to the front.
      *link = node->next;
      node->next = commands;
      commands = node;
      if (node->handler) {
        node->handler();
        return;
      }
      break;
    }
  }
  if (Cvar_TryCommand() || CL_TryCGameCommand() || SV_TryGameCommand() || CL_TryUICommand()) {
    return;
  }
  CL_PassCommandToServer();
}

void Cmd_RegisterBuiltins() {
  Cmd_AddCommand("cmdlist", CmdListCommand);
  Cmd_AddCommand("exec", ExecCommand);
  Cmd_AddCommand("vstr", VstrCommand);
  Cmd_AddCommand("echo", EchoCommand);
  Cmd_AddCommand("wait", WaitCommand);
}
