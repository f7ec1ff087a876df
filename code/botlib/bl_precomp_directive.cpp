// The directives after # and $: conditional blocks, #include, #eval and $evalint with the
// number tokens they push back, and the collection of an expression's tokens.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "botlib/bl_memory.h"
#include "botlib/bl_precomp_local.h"
#include "common/lib/text.h"

// ---- conditions

static void PushCondition(precomp_source_t* source, int kind, int skip) {
  // The record goes on top of the source's condition list, which owns it until PopCondition frees
  // it.
  precomp_cond_t* cond = static_cast<precomp_cond_t*>(BotMem_AllocCleared(sizeof(precomp_cond_t)));
  cond->kind = kind;
  cond->skip = skip;
  // Remembering the script that opened the block lets PopCondition refuse an #elif, #else or
  // #endif that stands in a different script from its #if.
  cond->script = source->scripts;
  cond->next = source->conditions;
  source->conditions = cond;
  // source->skip is the sum of the skip values of the open conditions, so text is passed over
  // while any enclosing block is false. With #if 1 inside #if 0 the sum is 0 + 1 = 1; with #if 0
  // inside #if 0 it is 2, and the inner #endif brings it back to 1, not 0.
  source->skip += skip;
}

// Pops the newest condition when the current script opened it; the kind is 0 otherwise.
static void PopCondition(precomp_source_t* source, int* kind, int* skip) {
  *kind = 0;
  *skip = 0;
  precomp_cond_t* cond = source->conditions;
  // An empty list and a condition from another script both leave the kind at 0, which the callers
  // report as misplaced. The COND_ kinds must therefore be non-zero.
  if (!cond || cond->script != source->scripts) {
    return;
  }
  *kind = cond->kind;
  *skip = cond->skip;
  source->conditions = cond->next;
  // Taking off exactly what PushCondition added keeps the sum right at any nesting.
  source->skip -= cond->skip;
  BotMem_Free(cond);
}

// ---- expressions

struct collected_t {
  // The list owns its token copies, and the evaluating functions free it through first, after an
  // error too. Keeping last makes an append independent of the list's length.
  lex_token_t* first = nullptr;
  lex_token_t* last = nullptr;
  int afterDefined = 0;  // 1 after "defined", 2 after "defined ("
};

// A copy is stored, so the caller can use the same token variable for its next read.
static void Keep(collected_t* c, const lex_token_t* token) {
  lex_token_t* copy = Precomp_CopyToken(token);
  if (c->last) {
    c->last->next = copy;
  } else {
    c->first = copy;
  }
  c->last = copy;
}

// Takes one token into an expression: the name after "defined" stays as written, other
// names are expanded as defines into the pending tokens. 0 after an error.
static int Collect(precomp_source_t* source, collected_t* c, const lex_token_t* token) {
  if (token->type == TOKEN_NAME) {
    // Expanding this name would replace the very name whose existence is being asked about, so it
    // is kept whether or not it is defined.
    if (c->afterDefined) {
      c->afterDefined = 0;
      Keep(c, token);
      return 1;
    }
    if (!strcmp(token->text, "defined")) {
      c->afterDefined = 1;
      Keep(c, token);
      return 1;
    }
    // A name has to be a define here; an undefined one is an error and does not count as 0.
    precomp_define_t* define = Precomp_FindHashedDefine(source->defineHash, token->text);
    if (!define) {
      Precomp_Error(source, "can't evaluate %s, not defined", token->text);
      return 0;
    }
    // Nothing is kept yet: the expansion goes in front of the pending tokens and the caller's loop
    // feeds it through Collect again, so defines inside it are expanded in turn. With A defined as
    // B + 1 and B as 2, the collected list ends up as 2 + 1.
    return Precomp_ExpandDefineIntoSource(source, token, define);
  }
  if (token->type == TOKEN_NUMBER || token->type == TOKEN_PUNCT) {
    // Only a "(" directly after "defined" keeps the state alive; other numbers and punctuation end
    // it. In defined(A) && B the state goes 1, 2, 0, so A stays as written and B is expanded.
    if (c->afterDefined == 1 && !strcmp(token->text, "(")) {
      c->afterDefined = 2;
    } else {
      c->afterDefined = 0;
    }
    Keep(c, token);
    return 1;
  }
  // Strings and the remaining token types have no value in an expression.
  Precomp_Error(source, "can't evaluate %s", token->text);
  return 0;
}

// The rest of the line after #if, #elif or #eval.
static int EvaluateLine(precomp_source_t* source, int64_t* intValue, double* floatValue, int integer) {
  collected_t c;
  lex_token_t token;
  int ok = 1;
  while (ok && Precomp_ReadLineToken(source, &token)) {
    ok = Collect(source, &c, &token);
  }
  // An empty line is caught here to get its own message; Precomp_EvaluateTokens would report it as
  // a trailing operator.
  if (ok && !c.first) {
    Precomp_Error(source, "no value after #if/#elif");
    ok = 0;
  }
  if (ok) {
    ok = Precomp_EvaluateTokens(source, c.first, intValue, floatValue, integer);
  }
  // One release serves success and failure, since the evaluator only reads the list.
  Precomp_FreeTokenList(c.first);
  return ok;
}

// A parenthesised expression after $evalint or $evalfloat, which may span lines.
static int EvaluateParenthesized(precomp_source_t* source, int64_t* intValue, double* floatValue,
                                 int integer) {
  lex_token_t token;
  if (!Precomp_ReadSourceToken(source, &token) || strcmp(token.text, "(")) {
    Precomp_Error(source, "no leading ( after $evalint/$evalfloat");
    return 0;
  }
  if (!Precomp_ReadSourceToken(source, &token)) {
    Precomp_Error(source, "nothing to evaluate");
    return 0;
  }
  collected_t c;
  // The "(" already read counts as depth 1, so the loop ends at its match and that last ")" is not
  // kept. In $evalint((1 + 2) * 3) the depth goes 1, 2, 1, 0 and the kept tokens are (1 + 2) * 3.
  int depth = 1;
  int ok = 1;
  do {
    if (token.type == TOKEN_PUNCT && !strcmp(token.text, "(")) {
      depth++;
    } else if (token.type == TOKEN_PUNCT && !strcmp(token.text, ")")) {
      if (--depth <= 0) {
        break;
      }
    }
    ok = Collect(source, &c, &token);
  } while (ok && Precomp_ReadSourceToken(source, &token));
  if (ok) {
    // With empty parentheses the list is null here, and the evaluator's parse refuses it because
    // it saw no value.
    ok = Precomp_EvaluateTokens(source, c.first, intValue, floatValue, integer);
  }
  Precomp_FreeTokenList(c.first);
  return ok;
}

// Pushes back the number (and a "-" in front of it for a negative value).
static void UnreadValue(precomp_source_t* source, int64_t intValue, double floatValue, int integer) {
  const int line = source->scripts ? source->scripts->line : 0;
  lex_token_t token;
  // Clearing also sets linesCrossed to 0, so the result counts as standing on the same line as the
  // text before it.
  memset(&token, 0, sizeof(token));
  token.type = TOKEN_NUMBER;
  token.line = line;
  bool negative;
  if (integer) {
    negative = intValue < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t defined: its magnitude,
    // 9223372036854775808, has no int64_t form.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(intValue) : static_cast<uint64_t>(intValue);
    snprintf(token.text, sizeof(token.text), "%" PRIu64, magnitude);
    token.subtype = NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_LONG;
    // The text holds the full 64-bit magnitude, while intValue takes its low 32 bits.
    token.intValue = static_cast<uint32_t>(magnitude);
    token.floatValue = static_cast<float>(magnitude);
  } else {
    negative = floatValue < 0;
    const double magnitude = std::fabs(floatValue);
    // The text is rounded to two decimals while floatValue keeps float precision: 2.0 / 3 gives
    // the text 0.67 and a floatValue near 0.6667.
    snprintf(token.text, sizeof(token.text), "%1.2f", magnitude);
    token.subtype = NUMBER_DECIMAL | NUMBER_FLOAT | NUMBER_LONG;
    token.floatValue = static_cast<float>(magnitude);
    // Converting a double beyond the range of uint32_t is undefined, so larger values are capped;
    // a NaN fails the comparison and takes the cap too.
    token.intValue = magnitude < 4294967296.0 ? static_cast<uint32_t>(magnitude) : 0xFFFFFFFFu;
  }
  Precomp_UnreadSourceToken(source, &token);
  // The sign is pushed after the number because the token pushed back last is read first: -7 comes
  // back as "-" and then "7".
  if (negative) {
    memset(&token, 0, sizeof(token));
    snprintf(token.text, sizeof(token.text), "-");
    token.type = TOKEN_PUNCT;
    token.subtype = P_SUB;
    token.line = line;
    Precomp_UnreadSourceToken(source, &token);
  }
}

// ---- # directives

static int Directive_if(precomp_source_t* source) {
  int64_t value;
  double unused;
  if (!EvaluateLine(source, &value, &unused, 1)) {
    return 0;
  }
  // The condition is pushed inside a skipped block too, so that each #endif there closes its own
  // #if and not the outer one.
  PushCondition(source, COND_IF, value == 0);
  return 1;
}

// Shared by #ifdef and #ifndef, which differ only in the answer that skips the block. The name is
// looked up as written and must stand on the directive's own line.
static int DefinedCondition(precomp_source_t* source, int kind, const char* directive) {
  lex_token_t token;
  if (!Precomp_ReadLineToken(source, &token)) {
    Precomp_Error(source, "#%s without name", directive);
    return 0;
  }
  if (token.type != TOKEN_NAME) {
    Precomp_UnreadSourceToken(source, &token);
    Precomp_Error(source, "expected name after #%s, found %s", directive, token.text);
    return 0;
  }
  const bool defined = Precomp_FindHashedDefine(source->defineHash, token.text) != nullptr;
  // For an undefined name #ifdef pushes skip 1 and #ifndef pushes skip 0.
  PushCondition(source, kind, kind == COND_IFDEF ? !defined : defined);
  return 1;
}

static int Directive_ifdef(precomp_source_t* source) { return DefinedCondition(source, COND_IFDEF, "ifdef"); }

static int Directive_ifndef(precomp_source_t* source) {
  return DefinedCondition(source, COND_IFNDEF, "ifndef");
}

// Earlier branches are not consulted: after a true #if, a true #elif is read as well.
static int Directive_elif(precomp_source_t* source) {
  int kind;
  int skip;
  // The previous branch is closed first, so its share is out of source->skip before the new branch
  // adds its own.
  PopCondition(source, &kind, &skip);
  // Another #elif may follow, since COND_ELIF is accepted here, but nothing except #endif may
  // follow #else.
  if (!kind || kind == COND_ELSE) {
    Precomp_Error(source, "misplaced #elif");
    return 0;
  }
  int64_t value;
  double unused;
  if (!EvaluateLine(source, &value, &unused, 1)) {
    return 0;
  }
  PushCondition(source, COND_ELIF, value == 0);
  return 1;
}

// Replaces the open branch by its opposite: after a branch with skip 1 the #else is pushed with
// skip 0, and the other way round. An enclosing skipped block still counts in the sum, so neither
// branch is read there.
static int Directive_else(precomp_source_t* source) {
  int kind;
  int skip;
  PopCondition(source, &kind, &skip);
  if (!kind) {
    Precomp_Error(source, "misplaced #else");
    return 0;
  }
  if (kind == COND_ELSE) {
    Precomp_Error(source, "#else after #else");
    return 0;
  }
  PushCondition(source, COND_ELSE, !skip);
  return 1;
}

// Popping is all the work: it takes the block's share out of source->skip, and the kind shows
// whether this script had a block to close.
static int Directive_endif(precomp_source_t* source) {
  int kind;
  int skip;
  PopCondition(source, &kind, &skip);
  if (!kind) {
    Precomp_Error(source, "misplaced #endif");
    return 0;
  }
  return 1;
}

// Include names use '/' between folders: doubled separators collapse and backslashes turn.
static void NormalizePath(char* path) {
  // The rewrite is done in place, as out never gets ahead of in. The text a\b//c becomes a/b/c,
  // and a doubled separator at the very start collapses as well.
  char* out = path;
  for (const char* in = path; *in; in++) {
    const char c = *in == '\\' ? '/' : *in;
    if (c == '/' && out > path && out[-1] == '/') {
      continue;
    }
    *out++ = c;
  }
  *out = '\0';
}

// Joins two texts into out; false (out unchanged) when they do not fit.
static bool JoinText(char* out, size_t size, const char* a, const char* b) {
  const size_t la = strlen(a);
  const size_t lb = strlen(b);
  // The sum must leave room for the terminator: texts of 3 and 4 characters need a size of at
  // least 8.
  if (la + lb >= size) {
    return false;
  }
  // The tail is moved first and both moves allow overlap, so out may be the same buffer as a or b.
  memmove(out + la, b, lb + 1);
  memmove(out, a, la);
  return true;
}

// Takes ownership of the script and makes it the current one, or frees it when a script on the
// stack has the same name, ignoring case. That case is reported but still returns 1, so reading
// goes on after the dropped include.
static int PushScript(precomp_source_t* source, lex_script_t* script) {
  for (const lex_script_t* s = source->scripts; s; s = s->next) {
    if (!Y_CompareNoCase(s->name, script->name)) {
      Precomp_Error(source, "%s recursively included", script->name);
      Lex_Free(script);
      return 1;
    }
  }
  script->next = source->scripts;
  source->scripts = script;
  return 1;
}

// A quoted name is tried as written and then behind source->includePath; a name in < > is looked
// for behind includePath only. The loaded file becomes the current script, with the including one
// beneath it.
static int Directive_include(precomp_source_t* source) {
  if (source->skip > 0) {
    return 1;
  }
  lex_token_t token;
  if (!Precomp_ReadSourceToken(source, &token)) {
    Precomp_Error(source, "#include without file name");
    return 0;
  }
  // A token from a later line belongs to the text that follows, so it is given back before the
  // error.
  if (token.linesCrossed > 0) {
    Precomp_UnreadSourceToken(source, &token);
    Precomp_Error(source, "#include without file name");
    return 0;
  }
  char path[MAX_TOKEN];
  lex_script_t* script = nullptr;
  if (token.type == TOKEN_STRING) {
    Lex_StripDoubleQuotes(token.text);
    NormalizePath(token.text);
    JoinText(path, sizeof(path), "", token.text);
    script = Lex_LoadFile(path);
    // JoinText adds no separator, so includePath has to end in one for the folder and the name to
    // stay apart. When the joined path does not fit, the second attempt is left out.
    if (!script && source->includePath[0] && JoinText(path, sizeof(path), source->includePath, token.text)) {
      NormalizePath(path);
      script = Lex_LoadFile(path);
    }
  } else if (token.type == TOKEN_PUNCT && !strcmp(token.text, "<")) {
    // The path begins with the folder, and the tokens up to ">" are appended one by one, so white
    // space between them is lost.
    JoinText(path, sizeof(path), "", source->includePath);
    bool closed = false;
    while (Precomp_ReadSourceToken(source, &token)) {
      if (token.linesCrossed > 0) {
        Precomp_UnreadSourceToken(source, &token);
        break;
      }
      if (token.type == TOKEN_PUNCT && !strcmp(token.text, ">")) {
        closed = true;
        break;
      }
      const size_t used = strlen(path);
      // Each piece is limited to 63 characters and to the room left in path, so a long name is cut
      // instead of running past the end.
      snprintf(path + used, sizeof(path) - used, "%.63s", token.text);
    }
    // A missing ">" only warns; what was gathered on the line is still tried as a file name.
    if (!closed) {
      Precomp_Warning(source, "#include missing trailing >");
    }
    if (!path[0]) {
      Precomp_Error(source, "#include without file name between < >");
      return 0;
    }
    NormalizePath(path);
    script = Lex_LoadFile(path);
  } else {
    Precomp_Error(source, "#include without file name");
    return 0;
  }
  if (!script) {
    Precomp_Error(source, "file %s not found", path);
    return 0;
  }
  return PushScript(source, script);
}

static int Directive_line(precomp_source_t* source) {
  Precomp_Error(source, "#line directive not supported");
  return 0;
}

// Shows the first token after the directive and returns 0 in every case; with nothing left to
// read, the message ends after the colon.
static int Directive_error(precomp_source_t* source) {
  lex_token_t token;
  if (!Precomp_ReadSourceToken(source, &token)) {
    token.text[0] = '\0';
  }
  Precomp_Error(source, "#error directive: %s", token.text);
  return 0;
}

// Unlike #line this only warns and returns 1. The rest of the line is read away so that it does
// not turn up as text.
static int Directive_pragma(precomp_source_t* source) {
  Precomp_Warning(source, "#pragma directive not supported");
  lex_token_t token;
  while (Precomp_ReadLineToken(source, &token)) {
  }
  return 1;
}

// The rest of the line is replaced by its integer value, which the next read returns: #eval 2 * 3
// reads as the number 6.
static int Directive_eval(precomp_source_t* source) {
  int64_t value;
  double unused;
  if (!EvaluateLine(source, &value, &unused, 1)) {
    return 0;
  }
  UnreadValue(source, value, 0, 1);
  return 1;
}

// Passing 0 for integer makes the evaluator refuse operators such as % and <<, and makes
// UnreadValue write a float token.
static int Directive_evalfloat(precomp_source_t* source) {
  int64_t unused;
  double value;
  if (!EvaluateLine(source, &unused, &value, 0)) {
    return 0;
  }
  UnreadValue(source, 0, value, 0);
  return 1;
}

// One row of the table below. run is called with the directive's name already read, and returns 1
// to go on reading or 0 after an error.
struct directive_t {
  const char* name;
  int (*run)(precomp_source_t* source);
  bool whileSkipping;  // runs inside a skipped block too
};

// Conditions are evaluated inside skipped blocks as well (they nest); the directives that
// act on the text do nothing there.
static const directive_t hashDirectives[] = {
    {"if", Directive_if, true},
    {"ifdef", Directive_ifdef, true},
    {"ifndef", Directive_ifndef, true},
    {"elif", Directive_elif, true},
    {"else", Directive_else, true},
    {"endif", Directive_endif, true},
    {"include", Directive_include, false},
    {"define", Precomp_Directive_define, false},
    {"undef", Precomp_Directive_undef, false},
    {"line", Directive_line, false},
    {"error", Directive_error, false},
    {"pragma", Directive_pragma, false},
    {"eval", Directive_eval, false},
    {"evalfloat", Directive_evalfloat, false},
};

// Reads the directive's name on the # line: 1 to go on reading, 0 to stop.
static int ReadDirectiveName(precomp_source_t* source, lex_token_t* token, char mark) {
  if (!Precomp_ReadSourceToken(source, token)) {
    Precomp_Error(source, "found %c without name", mark);
    return 0;
  }
  // The name must stand on the same line as the mark; a token from a later line is ordinary text
  // and goes back to the source.
  if (token->linesCrossed > 0) {
    Precomp_UnreadSourceToken(source, token);
    Precomp_Error(source, "found %c at end of line", mark);
    return 0;
  }
  return 1;
}

static void SkipRestOfLine(precomp_source_t* source) {
  lex_token_t token;
  while (Precomp_ReadLineToken(source, &token)) {
  }
}

// Inside a skipped block only the conditions run; any other directive line is passed over
// whole, so that a "#" in a skipped define body is not taken for a directive.
int Precomp_ReadHashDirective(precomp_source_t* source) {
  lex_token_t token;
  // A lone "#" is no error in a skipped block, so the name is read here without the messages of
  // ReadDirectiveName.
  if (source->skip > 0) {
    if (!Precomp_ReadSourceToken(source, &token)) {
      return 1;
    }
    if (token.linesCrossed > 0) {
      Precomp_UnreadSourceToken(source, &token);
      return 1;
    }
  } else if (!ReadDirectiveName(source, &token, '#')) {
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    for (const directive_t& d : hashDirectives) {
      if (!strcmp(d.name, token.text)) {
        if (source->skip > 0 && !d.whileSkipping) {
          SkipRestOfLine(source);
          return 1;
        }
        return d.run(source);
      }
    }
  }
  // Unknown names, and tokens that are no names, are errors only in text that is really read; in a
  // skipped block they go with their line.
  if (source->skip > 0) {
    SkipRestOfLine(source);
    return 1;
  }
  Precomp_Error(source, "unknown precompiler directive %s", token.text);
  return 0;
}

// ---- $ directives

static int Dollar_evalint(precomp_source_t* source) {
  int64_t value;
  double unused;
  // The parentheses bound the expression, so text after it on the line survives: x $evalint(1 + 2)
  // y reads as x 3 y, whereas #eval takes the whole line.
  if (!EvaluateParenthesized(source, &value, &unused, 1)) {
    return 0;
  }
  UnreadValue(source, value, 0, 1);
  return 1;
}

static int Dollar_evalfloat(precomp_source_t* source) {
  int64_t unused;
  double value;
  if (!EvaluateParenthesized(source, &unused, &value, 0)) {
    return 0;
  }
  UnreadValue(source, 0, value, 0);
  return 1;
}

// Inside a skipped block a $ directive and its expression are skipped with the block.
int Precomp_ReadDollarDirective(precomp_source_t* source) {
  if (source->skip > 0) {
    return 1;
  }
  lex_token_t token;
  if (!ReadDirectiveName(source, &token, '$')) {
    return 0;
  }
  if (token.type == TOKEN_NAME) {
    if (!strcmp(token.text, "evalint")) {
      return Dollar_evalint(source);
    }
    if (!strcmp(token.text, "evalfloat")) {
      return Dollar_evalfloat(source);
    }
  }
  Precomp_UnreadSourceToken(source, &token);
  Precomp_Error(source, "unknown precompiler directive %s", token.text);
  return 0;
}
