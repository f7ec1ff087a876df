// The level as the navigation sees it: world traces, contents and model bounds passed to
// the host, and the level's entity text parsed into numbered entities with key/value pairs.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_lexer.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

namespace {

// Slot 0 is not used for an entity, so at most 2047 entities are kept.
constexpr int MAX_MAPENTITIES = 2048;

// One key and value of an entity. New links go to the head, so a list runs in the reverse order of
// the text.
struct epair_t {
  char* key;
  char* value;
  epair_t* next;
};

// A count of 0 (nothing parsed) and of 1 (a text without entities) both make the range checks
// refuse every entity number.
struct mapentities_t {
  int loaded;
  char* text;
  int textLength;
  int count;  // entities are 1..count - 1
  epair_t* pairs[MAX_MAPENTITIES];
};

mapentities_t mapEntities;

char* HunkCopy(const char* text) {
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(BotMem_HunkAlloc(static_cast<int>(length + 1)));
  memcpy(copy, text, length + 1);
  return copy;
}

// Pairs live in the hunk: dropping them is forgetting them.
void ForgetEntities() {
  for (epair_t*& head : mapEntities.pairs) {
    head = nullptr;
  }
  mapEntities.count = 0;
}

// Expects the opening brace to be consumed already and reads up to the closing one. On false, the
// pairs read so far are still in the list; ParseMapEntities then drops them with all the others.
bool ReadEntityPairs(lex_script_t* script, epair_t** list) {
  lex_token_t token;
  for (;;) {
    if (!Lex_ReadToken(script, &token)) {
      Lex_Error(script, "missing }\n");
      return false;
    }
    if (!strcmp(token.text, "}")) {
      return true;
    }
    if (token.type != TOKEN_STRING) {
      Lex_Error(script, "invalid %s\n", token.text);
      return false;
    }
    Lex_StripDoubleQuotes(token.text);
    epair_t* pair = static_cast<epair_t*>(BotMem_HunkAllocCleared(sizeof(epair_t)));
    pair->key = HunkCopy(token.text);
    if (!Lex_ExpectType(script, TOKEN_STRING, 0, &token)) {
      return false;
    }
    Lex_StripDoubleQuotes(token.text);
    pair->value = HunkCopy(token.text);
    // Prepending lets the later of two equal keys win in FindPair: after "angle" "90" and then
    // "angle" "180" it finds 180.
    pair->next = *list;
    *list = pair;
  }
}

// Malformed text discards all entities, even those already read, while too many entities only end
// the parse and keep the earlier ones. Numbering starts at 1 so that 0 can mean no entity.
void ParseMapEntities() {
  lex_script_t* script = Lex_LoadMemory(mapEntities.text, mapEntities.textLength, "entdata");
  if (!script) {
    return;
  }
  Lex_SetFlags(script, LEX_NO_STRING_JOIN | LEX_NO_ESCAPES);
  mapEntities.count = 1;
  lex_token_t token;
  while (Lex_ReadToken(script, &token)) {
    if (strcmp(token.text, "{")) {
      Lex_Error(script, "invalid %s\n", token.text);
      ForgetEntities();
      break;
    }
    if (mapEntities.count >= MAX_MAPENTITIES) {
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "too many entities in BSP file\n");
      break;
    }
    const int entity = mapEntities.count++;
    mapEntities.pairs[entity] = nullptr;
    if (!ReadEntityPairs(script, &mapEntities.pairs[entity])) {
      ForgetEntities();
      break;
    }
  }
  Lex_Free(script);
}

const epair_t* FindPair(int entity, const char* key) {
  for (const epair_t* pair = mapEntities.pairs[entity]; pair; pair = pair->next) {
    if (!strcmp(pair->key, key)) {
      return pair;
    }
  }
  return nullptr;
}

}  // namespace

// ---- world queries through the host

void AAS_MapTrace(botlib_trace_t* result, const float start[3], const float mins[3], const float maxs[3],
                  const float end[3], int passEntity, int contentMask) {
  bl_host.Trace(result, start, mins, maxs, end, passEntity, contentMask);
}

int AAS_MapPointContents(const float point[3]) { return bl_host.PointContents(point); }

// Replaces trace only for an earlier hit, so a caller can go through several entities and keep the
// nearest. trace->fraction must hold a value before the first call, and on a tie the older hit
// stays.
int AAS_MapEntityTrace(int entNum, const float start[3], const float mins[3], const float maxs[3],
                       const float end[3], int contentMask, botlib_trace_t* trace) {
  botlib_trace_t local = {};
  bl_host.EntityTrace(&local, start, mins, maxs, end, entNum, contentMask);
  if (local.fraction < trace->fraction) {
    *trace = local;
    return 1;
  }
  return 0;
}

int AAS_MapInPVS(const float p1[3], const float p2[3]) { return bl_host.InPVS(p1, p2); }

int AAS_MapInPHS(const float*, const float*) { return 1; }

void AAS_MapModelBounds(int model, const float angles[3], float mins[3], float maxs[3], float origin[3]) {
  bl_host.ModelBounds(model, angles, mins, maxs, origin);
}

void AAS_MapUnlinkLeaves(void*) {}

void* AAS_MapLinkLeaves(const float*, const float*, int, int) { return nullptr; }

int AAS_MapBoxEntities(const float*, const float*, int*, int) { return 0; }

int AAS_MapQueryNone() { return 0; }

// ---- map entities

int AAS_LoadMapEntities() {
  AAS_FreeMapEntities();
  mapEntities.text = nullptr;
  const char* text = bl_host.EntityString();
  // A host without entity text is treated like one with an empty text: no entities, and the load
  // still returns 0.
  if (!text) {
    text = "";
  }
  mapEntities.textLength = static_cast<int>(strlen(text));
  // The extra byte, zero from the cleared allocation, terminates the copy, since the memcpy brings
  // no terminator.
  mapEntities.text = static_cast<char*>(BotMem_HunkAllocCleared(mapEntities.textLength + 1));
  memcpy(mapEntities.text, text, static_cast<size_t>(mapEntities.textLength));
  ParseMapEntities();
  mapEntities.loaded = 1;
  return 0;
}

void AAS_FreeMapEntities() { ForgetEntities(); }

// Also clears the text pointer and loaded, which AAS_FreeMapEntities leaves as they are.
void AAS_DumpMapData() {
  ForgetEntities();
  memset(&mapEntities, 0, sizeof(mapEntities));
}

// Start with 0 and go on until 0 comes back: with a count of 3 the calls give 1, 2 and then 0.
int AAS_NextMapEntity(int entity) {
  const int next = entity + 1;
  return next >= 1 && next < mapEntities.count ? next : 0;
}

int AAS_MapEntityInRange(int entity) {
  if (entity < 1 || entity >= mapEntities.count) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "bsp entity out of range\n");
    return 0;
  }
  return 1;
}

// With a positive size, value becomes an empty string on failure, and a long text is cut to size -
// 1 characters yet still counts as found. With size 0 the call only tests for the key and leaves
// value alone.
int AAS_MapEntityValue(int entity, const char* key, char* value, int size) {
  if (size > 0) {
    value[0] = '\0';
  }
  if (!AAS_MapEntityInRange(entity)) {
    return 0;
  }
  const epair_t* pair = FindPair(entity, key);
  if (!pair) {
    return 0;
  }
  if (size > 0) {
    snprintf(value, static_cast<size_t>(size), "%s", pair->value);
  }
  return 1;
}

// Returns 0 and a zero vector when the key is missing. Too few numbers still return 1, with the
// rest zero: "16 32" reads as (16, 32, 0).
int AAS_MapEntityVector(int entity, const char* key, float v[3]) {
  v[0] = v[1] = v[2] = 0;
  char text[128];
  if (!AAS_MapEntityValue(entity, key, text, sizeof(text))) {
    return 0;
  }
  double d[3] = {0, 0, 0};
  sscanf(text, "%lf %lf %lf", &d[0], &d[1], &d[2]);
  for (int i = 0; i < 3; i++) {
    v[i] = static_cast<float>(d[i]);
  }
  return 1;
}

// The return value tells whether the key exists, not whether its text is a number: a text that
// does not begin with one reads as 0 and still returns 1.
int AAS_MapEntityFloat(int entity, const char* key, float* value) {
  *value = 0;
  char text[128];
  if (!AAS_MapEntityValue(entity, key, text, sizeof(text))) {
    return 0;
  }
  *value = static_cast<float>(atof(text));
  return 1;
}

// Reading stops at the first character that is not part of a whole number, so "12.9" gives 12.
int AAS_MapEntityInt(int entity, const char* key, int* value) {
  *value = 0;
  char text[128];
  if (!AAS_MapEntityValue(entity, key, text, sizeof(text))) {
    return 0;
  }
  // As atoi reads it, but a number past the int range is clamped rather than undefined.
  const long number = strtol(text, nullptr, 10);
  *value = static_cast<int>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
  return 1;
}
