// Library variables: the bot library's own configuration store, texts with a number parsed
// from them, set by the host (before or after set-up) and registered with defaults by the
// library's parts the first time they read one. Names compare without regard to case.
#pragma once

struct botlib_var_t {
  char* name;
  char* string;
  int modified;  // 1 after creation or any set, until cleared on request
  float value;
  botlib_var_t* next;
};

// Digits with at most one point; anything else (a sign, a letter, a space) gives 0.
float BotLibVar_ParseValue(const char* text);

botlib_var_t* BotLibVar_Find(const char* name);
const char* BotLibVar_String(const char* name);  // "" when absent
float BotLibVar_Value(const char* name);  // 0 when absent
// An existing variable is returned unchanged: a value the host set wins over the default.
botlib_var_t* BotLibVar_Register(const char* name, const char* defaultText);
const char* BotLibVar_RegisterString(const char* name, const char* defaultText);
float BotLibVar_RegisterValue(const char* name, const char* defaultText);
void BotLibVar_Set(const char* name, const char* text);
int BotLibVar_Changed(const char* name);
void BotLibVar_ClearChanged(const char* name);
botlib_var_t* BotLibVar_Alloc(const char* name);
void BotLibVar_Free(botlib_var_t* var);
void BotLibVar_FreeAll();
