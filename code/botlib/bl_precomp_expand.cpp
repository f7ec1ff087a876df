// Expanding a define: reading its arguments, substituting parameters, stringizing with #,
// pasting with ##, the builtins, and placing the result in front of the pending tokens.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "botlib/bl_memory.h"
#include "botlib/bl_precomp_local.h"

static bool IsPunct(const lex_token_t* token, const char* text) {
  return token->type == TOKEN_PUNCT && !strcmp(token->text, text);
}

// Each slot is cleared after its list is freed, so no pointer to a freed list stays behind.
static void FreeArgs(lex_token_t** args, int count) {
  for (int i = 0; i < count; i++) {
    Precomp_FreeTokenList(args[i]);
    args[i] = nullptr;
  }
}

// Reads "(" and one token list per parameter; commas inside inner parentheses belong to
// the argument.
static int ReadDefineArgs(precomp_source_t* source, const precomp_define_t* define, lex_token_t** args) {
  // args and tails hold MAX_DEFINE_PARMS entries, so a larger count has to stop before anything is
  // stored.
  if (define->numParms > MAX_DEFINE_PARMS) {
    Precomp_Error(source, "define with more than %d parameters", MAX_DEFINE_PARMS);
    return 0;
  }
  lex_token_t token;
  if (!Precomp_ReadSourceToken(source, &token)) {
    Precomp_Error(source, "define %s missing parms", define->name);
    return 0;
  }
  // A define with parameters needs its "(" at every use; the token found instead goes back to the
  // source before the error.
  if (!IsPunct(&token, "(")) {
    Precomp_UnreadSourceToken(source, &token);
    Precomp_Error(source, "define %s missing parms", define->name);
    return 0;
  }
  // Each entry is the last token of the matching list in args, so an append does not have to walk
  // the list.
  lex_token_t* tails[MAX_DEFINE_PARMS] = {};
  int arg = 0;
  int depth = 0;
  for (;;) {
    if (!Precomp_ReadSourceToken(source, &token)) {
      Precomp_Error(source, "define %s incomplete", define->name);
      FreeArgs(args, define->numParms);
      return 0;
    }
    // Only a comma at depth 0 separates arguments. For F(a, (b, c)) the first list is a and the
    // second is ( b , c ), inner parentheses included.
    if (depth == 0 && IsPunct(&token, ",")) {
      if (!args[arg]) {
        Precomp_Warning(source, "too many comma's");
      }
      // Checked before arg moves on, which keeps arg below numParms and inside both arrays.
      if (arg + 1 >= define->numParms) {
        Precomp_Warning(source, "define %s has too many parms", define->name);
        FreeArgs(args, define->numParms);
        return 0;
      }
      arg++;
      continue;
    }
    if (IsPunct(&token, "(")) {
      depth++;
    } else if (IsPunct(&token, ")")) {
      if (depth == 0) {
        // numParms is at least 1 here, as ExpandDefine calls this only for defines with
        // parameters. An empty argument merely warns; its null list later substitutes nothing.
        if (!args[define->numParms - 1]) {
          Precomp_Warning(source, "too few define parms");
        }
        return 1;
      }
      depth--;
    }
    lex_token_t* copy = Precomp_CopyToken(&token);
    if (tails[arg]) {
      tails[arg]->next = copy;
    } else {
      args[arg] = copy;
    }
    tails[arg] = copy;
  }
}

// One string token holding the argument's texts written one after another.
static int Stringize(const lex_token_t* tokens, lex_token_t* out) {
  memset(out, 0, sizeof(*out));
  out->type = TOKEN_STRING;
  size_t length = 0;
  out->text[length++] = '"';
  for (const lex_token_t* t = tokens; t; t = t->next) {
    const size_t n = strlen(t->text);
    // Room is kept for the closing quote and the terminator. The tokens a, + and b become "a+b"
    // without spaces, and subtype is then 5, the length with both quotes.
    if (length + n + 1 > MAX_TOKEN - 1) {
      return 0;
    }
    memcpy(out->text + length, t->text, n);
    length += n;
  }
  out->text[length++] = '"';
  out->text[length] = '\0';
  out->subtype = static_cast<int>(length);
  return 1;
}

// Merges right into left: a name takes a name or number, two strings join. Nothing longer
// than a token may come of it.
static int MergeTokens(lex_token_t* left, const lex_token_t* right) {
  const size_t l = strlen(left->text);
  const size_t r = strlen(right->text);
  // The name has to be on the left so that the result is still a name: foo and 12 give foo12,
  // while 12 and foo are refused.
  if (left->type == TOKEN_NAME && (right->type == TOKEN_NAME || right->type == TOKEN_NUMBER)) {
    if (l + r > MAX_TOKEN - 1) {
      return 0;
    }
    memcpy(left->text + l, right->text, r + 1);
    left->subtype = static_cast<int>(l + r);
    return 1;
  }
  if (left->type == TOKEN_STRING && right->type == TOKEN_STRING) {
    if (l + r - 2 > MAX_TOKEN - 1) {
      return 0;
    }
    // The copy skips right's opening quote, overwrites left's closing one and, being r characters
    // long, brings the terminator along. "ab" and "cd", 4 characters each with quotes, give "abcd"
    // with 4 + 4 - 2 = 6.
    memcpy(left->text + l - 1, right->text + 1, r);
    left->subtype = static_cast<int>(l + r - 2);
    return 1;
  }
  return 0;
}

// Takes over the token itself, not a copy, and clears its next because it now ends the list.
static void Append(lex_token_t** first, lex_token_t** last, lex_token_t* token) {
  token->next = nullptr;
  if (*last) {
    (*last)->next = token;
  } else {
    *first = token;
  }
  *last = token;
}

static int ExpandBuiltin(precomp_source_t* source, const lex_token_t* nameToken,
                         const precomp_define_t* define, lex_token_t** first, lex_token_t** last) {
  lex_token_t token;
  // Starting from the name's token keeps its position; the cases below replace its text, type and
  // subtype.
  Lex_CopyToken(&token, nameToken);
  token.intValue = 0;
  token.floatValue = 0;
  char now[32] = "";
  if (define->builtin == BUILTIN_DATE || define->builtin == BUILTIN_TIME) {
    const time_t t = time(nullptr);
    if (!ctime_r(&t, now)) {
      // The replacement has the same columns as the text of ctime_r, so the offsets used below
      // still fit.
      snprintf(now, sizeof(now), "%s", "??? ??? ?? ??:??:?? ????\n");
    }
  }
  switch (define->builtin) {
    case BUILTIN_LINE:
      snprintf(token.text, sizeof(token.text), "%d", nameToken->line);
      token.type = TOKEN_NUMBER;
      token.subtype = NUMBER_DECIMAL | NUMBER_INTEGER;
      token.intValue = static_cast<uint32_t>(nameToken->line);
      token.floatValue = static_cast<float>(nameToken->line);
      break;
    case BUILTIN_FILE:
      snprintf(token.text, sizeof(token.text), "%s", source->scripts->name);
      token.type = TOKEN_NAME;
      token.subtype = static_cast<int>(strlen(token.text));
      break;
    case BUILTIN_DATE:
      // ctime_r writes fixed columns: in "Thu Jan  1 00:00:00 1970" the 7 characters from offset 4
      // are "Jan  1 " and the 4 from offset 20 are the year. The time is the 8 characters from
      // offset 11.
      snprintf(token.text, sizeof(token.text), "\"%.7s%.4s\"", now + 4, now + 20);
      token.type = TOKEN_NAME;
      token.subtype = static_cast<int>(strlen(token.text));
      break;
    case BUILTIN_TIME:
      snprintf(token.text, sizeof(token.text), "\"%.8s\"", now + 11);
      token.type = TOKEN_NAME;
      token.subtype = static_cast<int>(strlen(token.text));
      break;
    default:
      *first = *last = nullptr;
      return 0;
  }
  *first = *last = Precomp_CopyToken(&token);
  return 1;
}

// Builds a new list that the caller owns: parameters and # are resolved first, then ## joins
// neighbours. On failure nothing is handed out and first and last are null.
static int ExpandDefine(precomp_source_t* source, const lex_token_t* nameToken, const precomp_define_t* define,
                        lex_token_t** first, lex_token_t** last) {
  *first = *last = nullptr;
  if (define->builtin) {
    return ExpandBuiltin(source, nameToken, define, first, last);
  }
  lex_token_t* args[MAX_DEFINE_PARMS] = {};
  // ReadDefineArgs frees what it gathered before it returns 0, so nothing is left to release here.
  if (define->numParms && !ReadDefineArgs(source, define, args)) {
    return 0;
  }
  for (const lex_token_t* dt = define->tokens; dt; dt = dt->next) {
    const int parm = dt->type == TOKEN_NAME ? Precomp_FindDefineParm(define, dt->text) : -1;
    if (parm >= 0) {
      // The argument is copied because its parameter may occur several times in the body. Defines
      // inside it are not expanded here but when the result is read again.
      for (const lex_token_t* a = args[parm]; a; a = a->next) {
        Append(first, last, Precomp_CopyToken(a));
      }
      continue;
    }
    if (IsPunct(dt, "#")) {
      const int named = dt->next && dt->next->type == TOKEN_NAME ? Precomp_FindDefineParm(define, dt->next->text) : -1;
      // A # without a parameter after it is dropped, and the following token is handled as usual
      // in the next round.
      if (named < 0) {
        Precomp_Warning(source, "stringizing operator without define parameter");
        continue;
      }
      // Moves onto the parameter's name, so that the loop passes it and does not substitute it as
      // well.
      dt = dt->next;
      lex_token_t text;
      if (!Stringize(args[named], &text)) {
        Precomp_Error(source, "can't stringize tokens");
        FreeArgs(args, define->numParms);
        Precomp_FreeTokenList(*first);
        *first = *last = nullptr;
        return 0;
      }
      text.line = dt->line;
      Append(first, last, Precomp_CopyToken(&text));
      continue;
    }
    Append(first, last, Precomp_CopyToken(dt));
  }
  FreeArgs(args, define->numParms);

  // Pasting after substitution joins what the parameters stand for: with foo for p, p ## 1 becomes
  // foo1. t stays in place after a merge, so a ## b ## c ends up as one token.
  for (lex_token_t* t = *first; t;) {
    lex_token_t* merge = t->next;
    if (merge && IsPunct(merge, "##") && merge->next) {
      lex_token_t* right = merge->next;
      if (!MergeTokens(t, right)) {
        Precomp_Error(source, "can't merge %s with %s", t->text, right->text);
        Precomp_FreeTokenList(*first);
        *first = *last = nullptr;
        return 0;
      }
      t->next = right->next;
      // right is about to be freed, so last has to move back to t; the caller links the pending
      // tokens behind last.
      if (*last == right) {
        *last = t;
      }
      Precomp_FreeToken(merge);
      Precomp_FreeToken(right);
      continue;
    }
    t = t->next;
  }
  return 1;
}

// Each token of an expansion is one expansion deeper than the name it came from: defines
// that expand each other (A to B to A) reach the limit instead of growing without end.
int Precomp_ExpandDefineIntoSource(precomp_source_t* source, const lex_token_t* nameToken,
                                   precomp_define_t* define) {
  if (nameToken->expansionDepth >= MAX_EXPANSION_DEPTH) {
    Precomp_Error(source, "recursive define");
    return 0;
  }
  lex_token_t* first;
  lex_token_t* last;
  if (!ExpandDefine(source, nameToken, define, &first, &last) || !first) {
    return 0;
  }
  // The expansion stands where the name stood.
  for (lex_token_t* t = first; t; t = t->next) {
    t->expansionDepth = nameToken->expansionDepth + 1;
    t->line = nameToken->line;
    // The first token takes over the line break in front of the name and the others have none, so
    // reading by line sees the whole expansion on the line of the name.
    t->linesCrossed = t == first ? nameToken->linesCrossed : 0;
    t->whiteSpaceStart = nullptr;
    t->whiteSpaceEnd = nullptr;
  }
  // The source takes over the list and returns its tokens on the next reads, which is how names
  // inside an expansion come to be expanded themselves.
  last->next = source->tokens;
  source->tokens = first;
  return 1;
}
