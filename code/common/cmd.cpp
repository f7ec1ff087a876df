// The command buffer that every script, binding and console line goes through, the
// tokenizer that splits one line into arguments, the table of registered commands and the
// built-in commands "cmdlist", "exec", "vstr", "echo" and "wait".
#include "common/cmd.h"

#include <cstdlib>
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"

namespace {

// The buffer holds text without a terminator: cbufUsed bytes from cbufStart on. Executed
// lines advance the start instead of moving the rest of the text down each time.
char cbufText[CBUF_SIZE];
int cbufStart;
int cbufUsed;
int pauseCount;  // "wait": passes left to skip

// The one tokenizer; every tokenize call replaces all of this.
char rawLine[CMD_RAW_LINE_SIZE];
char tokenArea[CMD_TOKEN_AREA_SIZE];
char* tokens[MAX_STRING_TOKENS];
int tokenCount;

// Scripts that "exec" and "vstr" put in the buffer. A script run from inside another runs
// before the rest of the outer one, so the active scripts nest: each is the part of the
// buffer in front of the text that was behind it when it went in (tailBytes, which grows
// when text is appended). A script file larger than the room in the buffer keeps what is
// not in yet and feeds it in pieces, whole lines each, as the buffer drains.
struct cbufscript_t {
  int tailBytes;
  char* rest;  // zone copy of the file, or null when all of it is in the buffer
  int restOffset;
  int restLength;
  char name[MAX_YPATH];
};
cbufscript_t scripts[MAX_SCRIPT_DEPTH];
int scriptCount;

// Limits of one execution pass: scripts started (a script that runs itself twice would
// otherwise double until the frame never ends) and whether each limit has been reported.
int passDepth;
int scriptsThisPass;
bool depthReported;
bool budgetReported;

struct cmdnode_t {
  cmdnode_t* next;
  char* name;
  cmdhandler_t handler;
};
// Most recently registered or executed first.
cmdnode_t* commandList;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Skips blanks and comments; null at the end of the text or at a "//" comment.
const char* SkipToToken(const char* p) {
  for (;;) {
    while (*p && IsBlank(*p)) {
      p++;
    }
    if (!*p || (p[0] == '/' && p[1] == '/')) {
      return nullptr;
    }
    if (p[0] != '/' || p[1] != '*') {
      return p;
    }
    p += 2;
    while (*p && !(p[0] == '*' && p[1] == '/')) {
      p++;
    }
    if (!*p) {
      return nullptr;
    }
    p += 2;
  }
}

// The token area cannot overflow: the raw line holds at most 8191 characters, each lands
// in at most one token, and each of the at most 1024 tokens adds one terminator.
void Tokenize(const char* text, bool grouping) {
  tokenCount = 0;
  if (!text) {
    rawLine[0] = '\0';
    return;
  }
  // A bounded copy; zero-filling all 8 KB on every line would cost more than the parsing.
  const size_t length = strnlen(text, sizeof(rawLine) - 1);
  memcpy(rawLine, text, length);
  rawLine[length] = '\0';
  const char* p = rawLine;
  char* out = tokenArea;
  while (tokenCount < MAX_STRING_TOKENS) {
    p = SkipToToken(p);
    if (!p) {
      return;
    }
    tokens[tokenCount++] = out;
    if (grouping && *p == '"') {
      p++;
      while (*p && *p != '"') {
        *out++ = *p++;
      }
      *out++ = '\0';
      if (!*p) {
        return;
      }
      p++;
      continue;
    }
    while (!IsBlank(*p)) {
      if ((grouping && *p == '"') || (p[0] == '/' && (p[1] == '/' || p[1] == '*'))) {
        break;
      }
      *out++ = *p++;
    }
    *out++ = '\0';
    if (!*p) {
      return;
    }
  }
}

// Tokens first..count-1 joined by single blanks, cut to fit the buffer.
const char* JoinTokens(int first, char* buffer, int size) {
  int used = 0;
  buffer[0] = '\0';
  const int start = first < 0 ? 0 : first;
  for (int i = start; i < tokenCount; i++) {
    if (i > start && used < size - 1) {
      buffer[used++] = ' ';
    }
    for (const char* t = tokens[i]; *t && used < size - 1; t++) {
      buffer[used++] = *t;
    }
  }
  buffer[used] = '\0';
  return buffer;
}

// The length of the first line of the buffer: up to a ';' outside quotes, a line break or
// the end of the text.
int FirstLineLength() {
  const char* text = cbufText + cbufStart;
  int quotes = 0;
  for (int i = 0; i < cbufUsed; i++) {
    const char c = text[i];
    if (c == '"') {
      quotes++;
    }
    if ((c == ';' && !(quotes & 1)) || c == '\n' || c == '\r') {
      return i;
    }
  }
  return cbufUsed;
}

void CmdListCommand() {
  const char* filter = Cmd_ArgumentCount() > 1 ? Cmd_Argument(1) : nullptr;
  int printed = 0;
  for (const cmdnode_t* node = commandList; node; node = node->next) {
    if (filter && !Com_WildcardMatch(filter, node->name, false)) {
      continue;
    }
    Com_Print("%s\n", node->name);
    printed++;
  }
  Com_Print("%i commands\n", printed);
}

void ReleaseScript(cbufscript_t* script) {
  if (script->rest) {
    Z_Free(script->rest);
    script->rest = nullptr;
  }
}

// Puts length bytes of text and a line break at the front of the buffer, which has room.
void InsertAtFront(const char* text, int length) {
  if (cbufStart >= length + 1) {
    cbufStart -= length + 1;
  } else {
    memmove(cbufText + length + 1, cbufText + cbufStart, static_cast<size_t>(cbufUsed));
    cbufStart = 0;
  }
  memcpy(cbufText + cbufStart, text, static_cast<size_t>(length));
  cbufText[cbufStart + length] = '\n';
  cbufUsed += length + 1;
}

int LineEnd(const char* text, int from, int length) {
  while (from < length && text[from] != '\n' && text[from] != '\r') {
    from++;
  }
  return from;
}

// Moves the next piece of a large script into the buffer: as many whole lines as fit. A
// line longer than a command line may be is cut as the buffer cuts it (the rest of it
// never runs on its own). False when nothing more fits: the rest is dropped.
bool FeedScriptPiece(cbufscript_t* script) {
  const char* text = script->rest + script->restOffset;
  const int left = script->restLength - script->restOffset;
  const int room = CBUF_SIZE - cbufUsed - 1;
  int piece = left;
  int skip = 0;
  if (left > room) {
    piece = 0;
    for (int i = room - 1; i >= 0; i--) {
      if (text[i] == '\n' || text[i] == '\r') {
        piece = i + 1;
        break;
      }
    }
    if (piece == 0 && room > CMD_LINE_CHARS) {
      piece = room;
      skip = LineEnd(text, room, left) - room;
    }
  }
  if (piece == 0) {
    Com_Print("Cbuf_InsertScript: no room in the command buffer for the rest of %s (%i bytes dropped)\n",
              script->name, left);
    ReleaseScript(script);
    return false;
  }
  InsertAtFront(text, piece);
  script->restOffset += piece + skip;
  if (script->restOffset >= script->restLength) {
    ReleaseScript(script);
  }
  return true;
}

// Before each line: scripts whose text has run are done, and a large script whose piece
// has run gets its next piece.
void AdvanceScripts() {
  while (scriptCount > 0) {
    cbufscript_t* top = &scripts[scriptCount - 1];
    if (cbufUsed > top->tailBytes) {
      return;
    }
    if (top->rest && FeedScriptPiece(top)) {
      return;
    }
    ReleaseScript(top);
    scriptCount--;
  }
}

// Scripts nest at most MAX_SCRIPT_DEPTH deep; a deeper one is refused (reported once a
// pass, since a script that runs itself refuses itself many times over).
bool ScriptDepthAllows(const char* name) {
  if (scriptCount < MAX_SCRIPT_DEPTH) {
    return true;
  }
  if (!depthReported) {
    Com_Print("Cbuf_InsertScript: %s not run: scripts nested more than %i deep\n", name, MAX_SCRIPT_DEPTH);
    depthReported = true;
  }
  return false;
}

// Puts a script's text in front of the buffer, in pieces when it is larger than the room
// there (ScriptDepthAllows has said yes). It counts against the pass's scripts.
void Cbuf_InsertScript(const char* text, const char* name) {
  const int length = static_cast<int>(strlen(text));
  cbufscript_t* script = &scripts[scriptCount];
  *script = cbufscript_t{};
  script->tailBytes = cbufUsed;
  Y_strncpyz(script->name, name, sizeof(script->name));
  if (length + 1 <= CBUF_SIZE - cbufUsed) {
    InsertAtFront(text, length);
  } else {
    script->rest = static_cast<char*>(Z_Malloc(static_cast<size_t>(length) + 1));
    memcpy(script->rest, text, static_cast<size_t>(length));
    script->restLength = length;
    if (!FeedScriptPiece(script)) {
      return;
    }
  }
  scriptCount++;
  scriptsThisPass++;
}

// The pass's limits, counted from the outermost pass (a command may run a pass of its own).
struct executionpass_t {
  executionpass_t() {
    if (passDepth++ == 0) {
      scriptsThisPass = 0;
      depthReported = false;
    }
  }
  ~executionpass_t() { passDepth--; }
  executionpass_t(const executionpass_t&) = delete;
  executionpass_t& operator=(const executionpass_t&) = delete;
};

void ExecCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("exec <filename> : execute a script file\n");
    return;
  }
  char name[MAX_YPATH];
  Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
  Com_EnsureExtension(name, sizeof(name), ".cfg");
  if (!ScriptDepthAllows(name)) {
    return;
  }
  void* text = nullptr;
  FS_ReadFile(name, &text);
  if (!text) {
    Com_Print("couldn't exec %s\n", Cmd_Argument(1));
    return;
  }
  Com_Print("execing %s\n", Cmd_Argument(1));
  Cbuf_InsertScript(static_cast<const char*>(text), name);
  FS_FreeFile(text);
}

void VstrCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("vstr <variablename> : execute a variable command\n");
    return;
  }
  char name[MAX_YPATH];
  Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
  if (ScriptDepthAllows(name)) {
    Cbuf_InsertScript(Cvar_ReadString(name), name);
  }
}

void EchoCommand() {
  for (int i = 1; i < tokenCount; i++) {
    Com_Print("%s ", tokens[i]);
  }
  Com_Print("\n");
}

void WaitCommand() { pauseCount = Cmd_ArgumentCount() == 2 ? atoi(Cmd_Argument(1)) : 1; }

}  // namespace

void Cbuf_Setup() {
  cbufStart = 0;
  cbufUsed = 0;
  pauseCount = 0;
  for (int i = 0; i < scriptCount; i++) {
    ReleaseScript(&scripts[i]);
  }
  scriptCount = 0;
}

int Cbuf_PendingLength() { return cbufUsed; }

void Cbuf_AddText(const char* text) {
  const int length = static_cast<int>(strlen(text));
  if (cbufUsed + length >= CBUF_SIZE) {
    Com_Print("Cbuf_AddText: overflow\n");
    return;
  }
  if (cbufStart + cbufUsed + length > CBUF_SIZE) {
    memmove(cbufText, cbufText + cbufStart, static_cast<size_t>(cbufUsed));
    cbufStart = 0;
  }
  memcpy(cbufText + cbufStart + cbufUsed, text, static_cast<size_t>(length));
  cbufUsed += length;
  // Appended text comes after every script in the buffer.
  for (int i = 0; i < scriptCount; i++) {
    scripts[i].tailBytes += length;
  }
}

void Cbuf_InsertText(const char* text) {
  const int length = static_cast<int>(strlen(text));
  if (cbufUsed + length + 1 > CBUF_SIZE) {
    Com_Print("Cbuf_InsertText overflowed\n");
    return;
  }
  InsertAtFront(text, length);
}

void Cbuf_ExecutePending() {
  executionpass_t pass;
  for (;;) {
    AdvanceScripts();
    if (cbufUsed <= 0) {
      break;
    }
    if (pauseCount > 0) {
      pauseCount--;
      return;
    }
    // The rest waits for the next pass, so that a script that keeps starting scripts
    // cannot hold the frame forever.
    if (scriptsThisPass >= MAX_SCRIPTS_PER_PASS) {
      if (!budgetReported) {
        Com_Print("Cbuf_ExecutePending: %i scripts started in one pass, the rest waits for the next\n",
                  scriptsThisPass);
        budgetReported = true;
      }
      return;
    }
    const int length = FirstLineLength();
    char line[CMD_LINE_CHARS + 1];
    int kept = length;
    if (length > CMD_LINE_CHARS) {
      // The rest of an over-long line (a long chat text, say) must never run as a command
      // of its own: run the cut line and drop everything up to the real terminator.
      Com_Print("Cbuf_ExecutePending: line of %i characters cut to %i\n", length, CMD_LINE_CHARS);
      kept = CMD_LINE_CHARS;
    }
    memcpy(line, cbufText + cbufStart, static_cast<size_t>(kept));
    line[kept] = '\0';
    if (length >= cbufUsed) {
      cbufStart = 0;
      cbufUsed = 0;
    } else {
      cbufStart += length + 1;
      cbufUsed -= length + 1;
    }
    Cmd_ExecuteLine(line);
  }
  budgetReported = false;
}

void Cbuf_ExecuteText(int mode, const char* text) {
  switch (mode) {
    case EXEC_NOW:
      if (text && text[0]) {
        Com_DevPrint("^3EXEC_NOW %s\n", text);
        Cmd_ExecuteLine(text);
      } else {
        Cbuf_ExecutePending();
        Com_DevPrint("^3EXEC_NOW %.*s\n", cbufUsed, cbufText + cbufStart);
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

void Cmd_Tokenize(const char* text) { Tokenize(text, true); }
void Cmd_TokenizeKeepQuotes(const char* text) { Tokenize(text, false); }
int Cmd_ArgumentCount() { return tokenCount; }
const char* Cmd_Argument(int i) { return i >= 0 && i < tokenCount ? tokens[i] : ""; }
void Cmd_CopyArgument(int i, char* buffer, int size) { Y_strncpyz(buffer, Cmd_Argument(i), size); }
const char* Cmd_RawLine() { return rawLine; }

const char* Cmd_JoinArguments() {
  static char joined[MAX_STRING_CHARS];
  return JoinTokens(1, joined, sizeof(joined));
}

const char* Cmd_JoinArgumentsFrom(int n) {
  static char joined[BIG_INFO_STRING];
  return JoinTokens(n, joined, sizeof(joined));
}

void Cmd_CopyJoinedArguments(char* buffer, int size) { Y_strncpyz(buffer, Cmd_JoinArguments(), size); }

void Cmd_AddCommand(const char* name, cmdhandler_t handler) {
  for (const cmdnode_t* node = commandList; node; node = node->next) {
    if (!strcmp(name, node->name)) {
      if (handler) {
        Com_Print("Cmd_AddCommand: %s already defined\n", name);
      }
      return;
    }
  }
  auto* node = static_cast<cmdnode_t*>(Z_SmallAlloc(sizeof(cmdnode_t)));
  node->name = Z_DupString(name);
  node->handler = handler;
  node->next = commandList;
  commandList = node;
}

void Cmd_DeleteCommand(const char* name) {
  for (cmdnode_t** link = &commandList; *link; link = &(*link)->next) {
    cmdnode_t* node = *link;
    if (!strcmp(name, node->name)) {
      *link = node->next;
      Z_Free(node->name);
      Z_Free(node);
      return;
    }
  }
}

void Cmd_VisitNames(namecallback_t callback) {
  for (const cmdnode_t* node = commandList; node; node = node->next) {
    callback(node->name);
  }
}

void Cmd_ExecuteLine(const char* text) {
  Cmd_Tokenize(text);
  if (!tokenCount) {
    return;
  }
  for (cmdnode_t** link = &commandList; *link; link = &(*link)->next) {
    cmdnode_t* node = *link;
    if (Y_CompareNoCase(tokens[0], node->name)) {
      continue;
    }
    *link = node->next;
    node->next = commandList;
    commandList = node;
    if (node->handler) {
      node->handler();
      return;
    }
    break;
  }
  if (Cvar_TryCommand()) {
    return;
  }
  if (com_hooks.unhandledCommand) {
    com_hooks.unhandledCommand();
  }
}

void Cmd_ResetForTests() {
  commandList = nullptr;
  cbufStart = cbufUsed = pauseCount = 0;
  tokenCount = 0;
  scriptCount = 0;  // their zone copies go with the zone
  passDepth = scriptsThisPass = 0;
  depthReported = budgetReported = false;
}

void Cmd_RegisterBuiltins() {
  Cmd_AddCommand("cmdlist", CmdListCommand);
  Cmd_AddCommand("exec", ExecCommand);
  Cmd_AddCommand("vstr", VstrCommand);
  Cmd_AddCommand("echo", EchoCommand);
  Cmd_AddCommand("wait", WaitCommand);
}
