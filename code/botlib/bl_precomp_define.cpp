// Defines: the hash of a source, #define and #undef, defines made from text (the global
// list copied into every new source), and the four builtins.
#include <cstring>

#include "botlib/bl_log.h"
#include "botlib/bl_memory.h"
#include "botlib/bl_precomp_local.h"

// Keeps the defines that the token reader expands. Each source owns a hash of them, linked through
// hashNext and filled from #define lines, copies of the global list and the builtins; a new entry
// goes to the front of its bucket and is found first. Defines made from text run through the same
// #define code on a temporary source, then join one source's hash or the global list, which is
// linked through next. Sources copy the global list when they are created, so later changes to it
// do not reach them.
static precomp_define_t* globalDefines;

// Weights each character by its position so that "ab" and "ba" differ, then folds higher bits into
// the low ten. For "ab": 97 * 119 + 98 * 120 = 23303, XORed with 22 and 0 and masked to 1023,
// gives bucket 785. The sum is unsigned so that long names wrap in a defined way.
int Precomp_NameHash(const char* name) {
  uint32_t sum = 0;
  for (int i = 0; name[i]; i++) {
    sum += static_cast<uint32_t>(static_cast<int8_t>(name[i]) * (i + 119));
  }
  const int32_t h = static_cast<int32_t>(sum);
  return (h ^ (h >> 10) ^ (h >> 20)) & (DEFINE_HASH_SIZE - 1);
}

precomp_define_t* Precomp_FindHashedDefine(precomp_define_t* const* hash, const char* name) {
  for (precomp_define_t* d = hash[Precomp_NameHash(name)]; d; d = d->hashNext) {
    if (!strcmp(d->name, name)) {
      return d;
    }
  }
  return nullptr;
}

// The hash takes over the define. No check is made for an older one of the same name; the lookup
// simply meets the newer one first.
void Precomp_AddDefineToHash(precomp_define_t** hash, precomp_define_t* define) {
  const int bucket = Precomp_NameHash(define->name);
  define->hashNext = hash[bucket];
  hash[bucket] = define;
}

static precomp_define_t* NewDefine(const char* name) {
  precomp_define_t* define = static_cast<precomp_define_t*>(BotMem_AllocCleared(sizeof(precomp_define_t)));
  const size_t length = strlen(name);
  define->name = static_cast<char*>(BotMem_Alloc(static_cast<int>(length + 1)));
  memcpy(define->name, name, length + 1);
  return define;
}

// The define must already be out of its hash bucket or the global list, since neither is touched
// here.
void Precomp_FreeDefine(precomp_define_t* define) {
  Precomp_FreeTokenList(define->parms);
  Precomp_FreeTokenList(define->tokens);
  BotMem_Free(define->name);
  BotMem_Free(define);
}

static lex_token_t* CopyTokenList(const lex_token_t* list) {
  lex_token_t* first = nullptr;
  // tail points at the link to fill next, so the copy keeps the order of the original and an empty
  // list gives null.
  lex_token_t** tail = &first;
  for (; list; list = list->next) {
    *tail = Precomp_CopyToken(list);
    tail = &(*tail)->next;
  }
  return first;
}

// Copies the parameters and the body token by token, so each owner can free its define
// independently. Both list links stay null from the cleared block.
static precomp_define_t* CopyDefine(const precomp_define_t* define) {
  precomp_define_t* copy = NewDefine(define->name);
  copy->flags = define->flags;
  copy->builtin = define->builtin;
  copy->numParms = define->numParms;
  copy->parms = CopyTokenList(define->parms);
  copy->tokens = CopyTokenList(define->tokens);
  return copy;
}

// Gives the parameter's position counted from 0: in "F(a, b)" the name b is 1. An unknown name
// gives -1.
int Precomp_FindDefineParm(const precomp_define_t* define, const char* name) {
  int i = 0;
  for (const lex_token_t* p = define->parms; p; p = p->next, i++) {
    if (!strcmp(p->text, name)) {
      return i;
    }
  }
  return -1;
}

// ---- #undef and #define

// Takes a define out of the hash (and frees it) unless it is fixed.
static void Undefine(precomp_source_t* source, const char* name) {
  // link is the address of the pointer that leads to the current define, so taking one out works
  // the same at the head of the bucket and further along it.
  precomp_define_t** link = &source->defineHash[Precomp_NameHash(name)];
  for (; *link; link = &(*link)->hashNext) {
    precomp_define_t* define = *link;
    if (strcmp(define->name, name)) {
      continue;
    }
    if (define->flags & DEFINE_LOCKED) {
      Precomp_Warning(source, "can't undef %s", name);
      return;
    }
    *link = define->hashNext;
    Precomp_FreeDefine(define);
    return;
  }
}

int Precomp_Directive_undef(precomp_source_t* source) {
  // Reports success without reading the rest of the line; the reader drops those tokens because
  // skip is still above 0.
  if (source->skip > 0) {
    return 1;
  }
  lex_token_t token;
  if (!Precomp_ReadLineToken(source, &token)) {
    Precomp_Error(source, "undef without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    Precomp_UnreadSourceToken(source, &token);
    Precomp_Error(source, "expected name, found %s", token.text);
    return 0;
  }
  Undefine(source, token.text);
  return 1;
}

// The parameter list after "(": names separated by "," up to ")".
static int ReadDefineParms(precomp_source_t* source, precomp_define_t* define) {
  lex_token_t token;
  if (!Precomp_ReadLineToken(source, &token)) {
    Precomp_Error(source, "expected define parameter");
    return 0;
  }
  // An empty list "()" leaves numParms at 0 and parms null, just like a define without
  // parentheses.
  if (!strcmp(token.text, ")")) {
    return 1;
  }
  lex_token_t** tail = &define->parms;
  for (;;) {
    if (token.type != TOKEN_NAME) {
      Precomp_Error(source, "invalid define parameter");
      return 0;
    }
    // Parameters are looked up by name and the first match wins, so a second one of the same name
    // could never be reached.
    if (Precomp_FindDefineParm(define, token.text) >= 0) {
      Precomp_Error(source, "two the same define parameters");
      return 0;
    }
    *tail = Precomp_CopyToken(&token);
    tail = &(*tail)->next;
    define->numParms++;
    if (!Precomp_ReadLineToken(source, &token)) {
      Precomp_Error(source, "define parameters not terminated");
      return 0;
    }
    if (!strcmp(token.text, ")")) {
      return 1;
    }
    if (strcmp(token.text, ",")) {
      Precomp_Error(source, "define not terminated");
      return 0;
    }
    if (!Precomp_ReadLineToken(source, &token)) {
      Precomp_Error(source, "define parameters not terminated");
      return 0;
    }
  }
}

static bool IsMerge(const lex_token_t* token) {
  return token->type == TOKEN_PUNCT && !strcmp(token->text, "##");
}

int Precomp_Directive_define(precomp_source_t* source) {
  if (source->skip > 0) {
    return 1;
  }
  lex_token_t token;
  if (!Precomp_ReadLineToken(source, &token)) {
    Precomp_Error(source, "#define without name");
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    Precomp_UnreadSourceToken(source, &token);
    Precomp_Error(source, "expected name after #define, found %s", token.text);
    return 0;
  }
  if (const precomp_define_t* old = Precomp_FindHashedDefine(source->defineHash, token.text)) {
    if (old->flags & DEFINE_LOCKED) {
      Precomp_Error(source, "can't redefine %s", token.text);
      return 0;
    }
    Precomp_Warning(source, "redefinition of %s", token.text);
    // The old define is freed before the new one is made, so the warning above is the last use of
    // it.
    Undefine(source, token.text);
  }
  precomp_define_t* define = NewDefine(token.text);
  // Entered before its parameters and body are read, so a define that fails halfway is still owned
  // by the hash and is freed with it.
  Precomp_AddDefineToHash(source->defineHash, define);

  // A name with nothing after it is a valid define with an empty body.
  if (!Precomp_ReadLineToken(source, &token)) {
    return 1;
  }
  // A "(" right against the name opens the parameter list.
  if (!strcmp(token.text, "(") && token.whiteSpaceStart == token.whiteSpaceEnd) {
    if (!ReadDefineParms(source, define)) {
      return 0;
    }
    if (!Precomp_ReadLineToken(source, &token)) {
      return 1;
    }
  }
  // With "#define F (x)" the space before the parenthesis means there are no parameters, and "("
  // becomes the first body token here.
  lex_token_t** tail = &define->tokens;
  lex_token_t* last = nullptr;
  do {
    // The define's own name is left out of the body, so it cannot expand into itself directly:
    // "#define A A + 1" keeps "+ 1". The continue jumps to the loop's condition, which reads the
    // next token.
    if (token.type == TOKEN_NAME && !strcmp(token.text, define->name)) {
      Precomp_Error(source, "recursive define (removed recursion)");
      continue;
    }
    lex_token_t* t = Precomp_CopyToken(&token);
    // The body can outlive the script it was read from, as in Precomp_DefineFromText, so the white
    // space pointers are dropped. With linesCrossed at 0 the body's tokens do not look like the
    // start of a new line to Precomp_ReadLineToken.
    t->whiteSpaceStart = nullptr;
    t->whiteSpaceEnd = nullptr;
    t->linesCrossed = 0;
    *tail = t;
    tail = &t->next;
    last = t;
  } while (Precomp_ReadLineToken(source, &token));
  // "##" joins the tokens on either side of it, so it can stand neither first nor last. A non-null
  // last also guarantees that define->tokens is there to test.
  if (last && (IsMerge(define->tokens) || IsMerge(last))) {
    Precomp_Error(source, "define with misplaced ##");
    return 0;
  }
  return 1;
}

// ---- defines from text and the global list

precomp_define_t* Precomp_DefineFromText(const char* text) {
  // The text is what would follow the word #define, such as "LIMIT 4", because the directive is
  // called directly. The caller owns the define returned; null means the text could not be used.
  lex_script_t* script = Lex_LoadMemory(text, static_cast<int>(strlen(text)), "*extern");
  if (!script) {
    return nullptr;
  }
  precomp_source_t source;
  memset(&source, 0, sizeof(source));
  snprintf(source.fileName, LEX_PATH_CHARS, "*extern");
  source.scripts = script;
  precomp_define_t* hash[DEFINE_HASH_SIZE] = {};
  source.defineHash = hash;
  const int ok = Precomp_Directive_define(&source);
  precomp_define_t* result = nullptr;
  for (int i = 0; i < DEFINE_HASH_SIZE; i++) {
    while (precomp_define_t* define = hash[i]) {
      // Takes the define out of the temporary hash before that array goes out of scope. If the
      // directive failed, the half-built define is freed instead.
      hash[i] = define->hashNext;
      define->hashNext = nullptr;
      if (ok && !result) {
        result = define;
      } else {
        Precomp_FreeDefine(define);
      }
    }
  }
  Precomp_FreeTokenList(source.tokens);
  // The reader does not pop the last script, so it still has to be freed here. Precomp_FreeSource
  // would not do, as the source and its hash are on the stack.
  Lex_Free(script);
  return result;
}

int Precomp_AddDefineToSource(precomp_source_t* source, const char* text) {
  precomp_define_t* define = Precomp_DefineFromText(text);
  if (!define) {
    return 0;
  }
  Precomp_AddDefineToHash(source->defineHash, define);
  return 1;
}

// A newer global define of a name replaces the older one, so a module that adds its defines
// at every level load keeps one of each.
int Precomp_AddGlobalDefine(const char* text) {
  precomp_define_t* define = Precomp_DefineFromText(text);
  if (!define) {
    return 0;
  }
  // Done after the new text has been parsed, so text that fails leaves the older define in place.
  Precomp_RemoveGlobalDefine(define->name);
  define->next = globalDefines;
  globalDefines = define;
  return 1;
}

int Precomp_RemoveGlobalDefine(const char* name) {
  for (precomp_define_t** link = &globalDefines; *link; link = &(*link)->next) {
    if (!strcmp((*link)->name, name)) {
      precomp_define_t* define = *link;
      *link = define->next;
      Precomp_FreeDefine(define);
      return 1;
    }
  }
  return 0;
}

// Sources that are still open keep working, since they hold copies of these defines.
void Precomp_RemoveAllGlobalDefines() {
  while (globalDefines) {
    precomp_define_t* next = globalDefines->next;
    Precomp_FreeDefine(globalDefines);
    globalDefines = next;
  }
}

void Precomp_CopyGlobalDefines(precomp_source_t* source) {
  for (const precomp_define_t* d = globalDefines; d; d = d->next) {
    Precomp_AddDefineToHash(source->defineHash, CopyDefine(d));
  }
}

void Precomp_AddBuiltinDefines(precomp_source_t* source) {
  static const struct {
    const char* name;
    int builtin;
  } builtins[] = {
      {"__LINE__", BUILTIN_LINE},
      {"__FILE__", BUILTIN_FILE},
      {"__DATE__", BUILTIN_DATE},
      {"__TIME__", BUILTIN_TIME},
  };
  // These have no body; the builtin number tells which one it is. Being locked, they survive
  // #undef with a warning, and a #define of the same name is an error.
  for (const auto& b : builtins) {
    precomp_define_t* define = NewDefine(b.name);
    define->flags = DEFINE_LOCKED;
    define->builtin = b.builtin;
    Precomp_AddDefineToHash(source->defineHash, define);
  }
}

// Writes a line for each of the 1024 buckets, empty ones too, which shows how evenly the names are
// spread.
void Precomp_LogDefineHash(precomp_define_t* const* hash) {
  for (int i = 0; i < DEFINE_HASH_SIZE; i++) {
    BotLog_Print("%4d:", i);
    for (const precomp_define_t* d = hash[i]; d; d = d->hashNext) {
      BotLog_Print(" %s", d->name);
    }
    BotLog_Print("\n");
  }
}
