// The precompiler's sources and its token layers: loading and freeing a source, pending
// tokens over the script stack, line tokens for directives, and the main read that runs
// directives, joins strings, skips conditional blocks and expands defines.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"
#include "botlib/bl_precomp_local.h"
#include "common/error.h"

static void Report(const precomp_source_t* source, int level, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  const lex_script_t* script = source->scripts;
  BotLib_Print(level, "file %s, line %d: %s\n", script ? script->name : source->fileName,
               script ? script->line : 0, text);
}

void Precomp_Error(const precomp_source_t* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(source, BOTLIB_PRINT_ERROR, format, args);
  va_end(args);
}

void Precomp_Warning(const precomp_source_t* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(source, BOTLIB_PRINT_WARNING, format, args);
  va_end(args);
}

// ---- heap tokens

lex_token_t* Precomp_CopyToken(const lex_token_t* token) {
  lex_token_t* copy = static_cast<lex_token_t*>(BotMem_Alloc(sizeof(lex_token_t)));
  if (!copy) {
    Com_RaiseError(0, "out of token space\n");
  }
  Lex_CopyToken(copy, token);
  // A copy stands alone until its caller links it; a next taken over from the original would lead
  // into the original's list.
  copy->next = nullptr;
  return copy;
}

void Precomp_FreeToken(lex_token_t* token) { BotMem_Free(token); }

void Precomp_FreeTokenList(lex_token_t* list) {
  while (list) {
    // Read before the token is freed, since the link is part of the freed block.
    lex_token_t* next = list->next;
    Precomp_FreeToken(list);
    list = next;
  }
}

// ---- sources

static precomp_source_t* NewSource(lex_script_t* script, const char* name) {
  // The cleared block starts the source with no pending tokens, no conditions and skip at 0. The
  // source owns the script from here on and frees it.
  precomp_source_t* source = static_cast<precomp_source_t*>(BotMem_AllocCleared(sizeof(precomp_source_t)));
  snprintf(source->fileName, LEX_PATH_CHARS, "%s", name);
  source->scripts = script;
  source->defineHash = static_cast<precomp_define_t**>(
      BotMem_AllocCleared(DEFINE_HASH_SIZE * sizeof(precomp_define_t*)));
  // The source gets copies of its own, so removing a global define later does not disturb a source
  // that is already open.
  Precomp_CopyGlobalDefines(source);
  return source;
}

precomp_source_t* Precomp_LoadSourceFile(const char* name) {
  lex_script_t* script = Lex_LoadFile(name);
  return script ? NewSource(script, name) : nullptr;
}

precomp_source_t* Precomp_LoadSourceMemory(const char* text, int length, const char* name) {
  lex_script_t* script = Lex_LoadMemory(text, length, name);
  return script ? NewSource(script, name) : nullptr;
}

// Releases what the source owns: its scripts, pending tokens, defines and open conditions. The
// hash array goes after the defines reached through it, and the source itself last.
void Precomp_FreeSource(precomp_source_t* source) {
  while (lex_script_t* script = source->scripts) {
    source->scripts = script->next;
    Lex_Free(script);
  }
  Precomp_FreeTokenList(source->tokens);
  for (int i = 0; i < DEFINE_HASH_SIZE; i++) {
    while (precomp_define_t* define = source->defineHash[i]) {
      source->defineHash[i] = define->hashNext;
      Precomp_FreeDefine(define);
    }
  }
  while (precomp_cond_t* cond = source->conditions) {
    source->conditions = cond->next;
    BotMem_Free(cond);
  }
  BotMem_Free(source->defineHash);
  BotMem_Free(source);
}

void Precomp_SetBaseFolder(const char* folder) { Lex_SetBaseFolder(folder); }

void Precomp_SetIncludePath(precomp_source_t* source, const char* path) {
  snprintf(source->includePath, LEX_PATH_CHARS, "%s", path);
  const size_t length = strlen(source->includePath);
  // Makes sure a file name can be appended directly: "scripts" becomes "scripts/". An empty path
  // stays empty, and a path that already fills the limit is left without the slash.
  if (length && source->includePath[length - 1] != '/' && source->includePath[length - 1] != '\\' &&
      length + 1 < LEX_PATH_CHARS) {
    source->includePath[length] = '/';
    source->includePath[length + 1] = '\0';
  }
}

void Precomp_SetPunctuations(precomp_source_t* source, const lex_punct_t* table) {
  source->punctuations = table;
}

// ---- token layers

int Precomp_ReadSourceToken(precomp_source_t* source, lex_token_t* token) {
  // Each pass tries the top script; when it yields nothing it is popped and the script that
  // included it goes on. The bottom script is not popped, so messages after the end can still name
  // it.
  while (!source->tokens) {
    lex_script_t* script = source->scripts;
    if (Lex_ReadToken(script, token)) {
      return 1;
    }
    // The conditions a script opened end with it; an included script that stopped on an
    // error ends its conditions too, since it is freed and its blocks cannot be closed.
    if (Lex_AtEnd(script) || script->next) {
      while (source->conditions && source->conditions->script == script) {
        Precomp_Warning(source, "missing #endif");
        precomp_cond_t* cond = source->conditions;
        source->conditions = cond->next;
        // Takes back what this condition added to skip; otherwise a block left open in an included
        // file would go on hiding text in the file that included it.
        source->skip -= cond->skip;
        BotMem_Free(cond);
      }
    }
    if (!script->next) {
      return 0;
    }
    source->scripts = script->next;
    Lex_Free(script);
  }
  lex_token_t* first = source->tokens;
  Lex_CopyToken(token, first);
  // The link is dropped so the caller's token does not point into the pending list.
  token->next = nullptr;
  source->tokens = first->next;
  Precomp_FreeToken(first);
  return 1;
}

// Pushes onto the front, so the token put back last is read first: to get A then B again, put back
// B and then A.
void Precomp_UnreadSourceToken(precomp_source_t* source, const lex_token_t* token) {
  lex_token_t* copy = Precomp_CopyToken(token);
  copy->next = source->tokens;
  source->tokens = copy;
}

// Reads a token only if it is on the directive's line. The first token read may not have crossed a
// line break; after a "\" one break is allowed. With "#define A 1 \" and "2" on the next line,
// both 1 and 2 are returned. A token from beyond the line is put back and 0 is returned, so 0 here
// commonly just means the end of the line.
int Precomp_ReadLineToken(precomp_source_t* source, lex_token_t* token) {
  int allowedLines = 0;
  do {
    if (!Precomp_ReadSourceToken(source, token)) {
      return 0;
    }
    if (token->linesCrossed > allowedLines) {
      Precomp_UnreadSourceToken(source, token);
      return 0;
    }
    allowedLines = 1;
  } while (!strcmp(token->text, "\\"));
  return 1;
}

// One token after directives, skipping and define expansion, without string joining.
static int ReadExpandedToken(precomp_source_t* source, lex_token_t* token) {
  for (;;) {
    if (!Precomp_ReadSourceToken(source, token)) {
      return 0;
    }
    if (token->type == TOKEN_PUNCT && token->text[0] == '#') {
      if (!Precomp_ReadHashDirective(source)) {
        return 0;
      }
      continue;
    }
    if (token->type == TOKEN_PUNCT && token->text[0] == '$') {
      if (!Precomp_ReadDollarDirective(source)) {
        return 0;
      }
      continue;
    }
    // Tested after the directives, so that an #else or #endif inside a skipped block is still seen
    // and can end the skipping.
    if (source->skip > 0) {
      continue;
    }
    if (token->type == TOKEN_NAME) {
      if (precomp_define_t* define = Precomp_FindHashedDefine(source->defineHash, token->text)) {
        if (!Precomp_ExpandDefineIntoSource(source, token, define)) {
          return 0;
        }
        // The name itself is not returned. Reading goes on from the source, so tokens the
        // expansion put there pass through the same tests and may expand further.
        continue;
      }
    }
    return 1;
  }
}

// Adjacent strings (also across directives and define expansions) are joined here, in a
// loop rather than by recursion, so a long run of them cannot exhaust the stack; a string
// inside a skipped block is never joined to one after it.
int Precomp_ReadToken(precomp_source_t* source, lex_token_t* token) {
  if (!ReadExpandedToken(source, token)) {
    return 0;
  }
  if (token->type == TOKEN_STRING) {
    lex_token_t next;
    // End of input or a failed directive here just ends the joining; the string read so far is
    // still returned.
    while (ReadExpandedToken(source, &next)) {
      if (next.type != TOKEN_STRING) {
        Precomp_UnreadSourceToken(source, &next);
        break;
      }
      const size_t left = strlen(token->text) - 1;  // without the closing quote
      const size_t right = strlen(next.text) - 1;  // without the opening quote
      if (left + right >= MAX_TOKEN - 1) {
        Precomp_Error(source, "string longer than MAX_TOKEN %d\n", MAX_TOKEN);
        return 0;
      }
      // String tokens keep their quotes. For "ab" and "cd", left and right are both 3: the bytes
      // cd, the closing quote and the terminator are copied over the first closing quote, giving
      // "abcd" with its quotes, length 6, which also becomes the subtype.
      memcpy(token->text + left, next.text + 1, right + 1);
      token->subtype = static_cast<int>(left + right);
    }
  }
  // Remembered after the joining, so Precomp_UnreadLastToken puts back the whole joined string.
  Lex_CopyToken(&source->token, token);
  return 1;
}

// ---- checking readers

int Precomp_ExpectTokenString(precomp_source_t* source, const char* text) {
  lex_token_t token;
  if (!Precomp_ReadToken(source, &token)) {
    Precomp_Error(source, "couldn't find expected %s", text);
    return 0;
  }
  // Only the text is compared. A quoted "{" does not match {, because its quotes are part of the
  // text. A token that does not match stays consumed.
  if (strcmp(token.text, text)) {
    Precomp_Error(source, "expected %s, found %s", text, token.text);
    return 0;
  }
  return 1;
}

int Precomp_ExpectTokenType(precomp_source_t* source, int type, int subtype, lex_token_t* token) {
  if (!Precomp_ReadToken(source, token)) {
    Precomp_Error(source, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    Precomp_Error(source, "expected a %s, found %s", Lex_TypeWord(type), token->text);
    return 0;
  }
  // For a number, each requested bit must be set: asking for 3 accepts a subtype of 7 but not 1.
  // Punctuation must match its subtype exactly, and for other types the subtype is ignored.
  if (token->type == TOKEN_NUMBER && (token->subtype & subtype) != subtype) {
    char words[128];
    Lex_NumberWords(subtype, words, sizeof(words));
    Precomp_Error(source, "expected %s, found %s", words, token->text);
    return 0;
  }
  if (token->type == TOKEN_PUNCT && token->subtype != subtype) {
    Precomp_Error(source, "found %s", token->text);
    return 0;
  }
  return 1;
}

int Precomp_ExpectAnyToken(precomp_source_t* source, lex_token_t* token) {
  if (!Precomp_ReadToken(source, token)) {
    Precomp_Error(source, "couldn't read expected token");
    return 0;
  }
  return 1;
}

// An optional token: it is consumed if it matches and put back if not, and neither case prints a
// message of its own.
int Precomp_CheckTokenString(precomp_source_t* source, const char* text) {
  lex_token_t token;
  if (!Precomp_ReadToken(source, &token)) {
    return 0;
  }
  if (!strcmp(token.text, text)) {
    return 1;
  }
  Precomp_UnreadSourceToken(source, &token);
  return 0;
}

int Precomp_CheckTokenType(precomp_source_t* source, int type, int subtype, lex_token_t* token) {
  lex_token_t read;
  if (!Precomp_ReadToken(source, &read)) {
    return 0;
  }
  // Here the bit test applies to whatever type is asked for, punctuation included, and a subtype
  // of 0 accepts any. The caller's token is written only on a match.
  if (read.type == type && (read.subtype & subtype) == subtype) {
    Lex_CopyToken(token, &read);
    return 1;
  }
  Precomp_UnreadSourceToken(source, &read);
  return 0;
}

// Consumes tokens up to and including the match. Directives still run and defines still expand on
// the way, so the text is compared with expanded tokens.
int Precomp_SkipUntilString(precomp_source_t* source, const char* text) {
  lex_token_t token;
  while (Precomp_ReadToken(source, &token)) {
    if (!strcmp(token.text, text)) {
      return 1;
    }
  }
  return 0;
}

// The remembered token is not cleared, so this should be called once per read; a second call would
// queue the same token twice.
void Precomp_UnreadLastToken(precomp_source_t* source) { Precomp_UnreadSourceToken(source, &source->token); }

void Precomp_UnreadToken(precomp_source_t* source, const lex_token_t* token) {
  Precomp_UnreadSourceToken(source, token);
}
