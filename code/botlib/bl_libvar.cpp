// Library variables: one list, newest first, every record and text a library heap block.
#include "botlib/bl_libvar.h"

#include <cstring>

#include "botlib/bl_memory.h"
#include "common/lib/text.h"

// Keeps named settings in a linked list that lookups walk from the head, comparing names without
// case. Registering creates a variable only if the lookup finds none, whereas setting replaces the
// text of an existing one or creates it. Both parse the number from the stored copy, so string and
// value stay in step. Callers receive pointers into the list's own memory, which end with the next
// set or free.
static botlib_var_t* bl_vars;

// A divisor of 0 means no point has been seen yet. For "3.25" the result goes 3, then 3 + 2/10,
// then 3.2 + 5/100. A bad character discards what was gathered, so "12a" gives 0, not 12.
float BotLibVar_ParseValue(const char* text) {
  double result = 0;
  double divisor = 0;
  for (const char* p = text; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      const int digit = *p - '0';
      if (divisor == 0) {
        result = result * 10 + digit;
      } else {
        result = result + digit / divisor;
        divisor *= 10;
      }
    } else if (*p == '.' && divisor == 0) {
      divisor = 10;
    } else {
      return 0;
    }
  }
  return static_cast<float>(result);
}

static char* CopyText(const char* text) {
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(BotMem_Alloc(static_cast<int>(length + 1)));
  memcpy(copy, text, length + 1);
  return copy;
}

botlib_var_t* BotLibVar_Find(const char* name) {
  for (botlib_var_t* v = bl_vars; v; v = v->next) {
    if (!Y_CompareNoCase(v->name, name)) {
      return v;
    }
  }
  return nullptr;
}

const char* BotLibVar_String(const char* name) {
  const botlib_var_t* v = BotLibVar_Find(name);
  return v ? v->string : "";
}

float BotLibVar_Value(const char* name) {
  const botlib_var_t* v = BotLibVar_Find(name);
  return v ? v->value : 0;
}

// Doesn't look for an existing name, so callers check first; a duplicate would hide the older
// entry. The string stays null until the caller fills it in.
botlib_var_t* BotLibVar_Alloc(const char* name) {
  botlib_var_t* v = static_cast<botlib_var_t*>(BotMem_AllocCleared(sizeof(botlib_var_t)));
  v->name = CopyText(name);
  v->next = bl_vars;
  bl_vars = v;
  return v;
}

botlib_var_t* BotLibVar_Register(const char* name, const char* defaultText) {
  if (botlib_var_t* v = BotLibVar_Find(name)) {
    return v;
  }
  botlib_var_t* v = BotLibVar_Alloc(name);
  v->string = CopyText(defaultText);
  v->value = BotLibVar_ParseValue(v->string);
  v->modified = 1;
  return v;
}

const char* BotLibVar_RegisterString(const char* name, const char* defaultText) {
  return BotLibVar_Register(name, defaultText)->string;
}

float BotLibVar_RegisterValue(const char* name, const char* defaultText) {
  return BotLibVar_Register(name, defaultText)->value;
}

// The old text is freed before the new one is copied, so text must not point to the variable's
// current string. The modified mark is set even if the text is the same.
void BotLibVar_Set(const char* name, const char* text) {
  botlib_var_t* v = BotLibVar_Find(name);
  if (!v) {
    v = BotLibVar_Alloc(name);
  } else if (v->string) {
    BotMem_Free(v->string);
  }
  v->string = CopyText(text);
  v->value = BotLibVar_ParseValue(v->string);
  v->modified = 1;
}

int BotLibVar_Changed(const char* name) {
  const botlib_var_t* v = BotLibVar_Find(name);
  return v ? v->modified : 0;
}

void BotLibVar_ClearChanged(const char* name) {
  if (botlib_var_t* v = BotLibVar_Find(name)) {
    v->modified = 0;
  }
}

// Doesn't unlink the record, so the caller must take it off the list, as BotLibVar_FreeAll does.
void BotLibVar_Free(botlib_var_t* var) {
  if (var->string) {
    BotMem_Free(var->string);
  }
  BotMem_Free(var->name);
  BotMem_Free(var);
}

void BotLibVar_FreeAll() {
  while (bl_vars) {
    // The link is read before the record that holds it is freed.
    botlib_var_t* next = bl_vars->next;
    BotLibVar_Free(bl_vars);
    bl_vars = next;
  }
}
