// The key table: down flags, repeat counts and bindings of the 340 key codes, the key
// catchers and the fields' typing mode.
#include "client/cl_keys.h"

#include <cstdio>
#include <cstring>

#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"

namespace {

struct keyrec_t {
  int down;
  int repeats;  // presses since the last release
  char* binding;  // zone text, or null when never bound
};

keyrec_t keys[MAX_KEYS];
int keysDown;
int keyCatchers;
int overstrike;

bool ValidKey(int key) { return key >= 0 && key < MAX_KEYS; }

}  // namespace

int CL_GetKeyCatchers() { return keyCatchers; }

void CL_SetKeyCatchers(int catchers) {
  if (catchers != keyCatchers) {
    CL_ReleaseAllKeys();
  }
  keyCatchers = catchers;
}

int CL_KeyIsDown(int key) { return ValidKey(key) ? keys[key].down : 0; }

void CL_ReleaseAllKeys() {
  keysDown = 0;
  for (keyrec_t& key : keys) {
    key.down = 0;
    key.repeats = 0;
  }
}

const char* CL_KeyCodeToName(int key) {
  if (key == -1) {
    return "<KEY NOT FOUND>";
  }
  if (!ValidKey(key)) {
    return "<OUT OF RANGE>";
  }
  static char name[8];
  if (key > 32 && key < 127 && key != '"' && key != ';') {
    name[0] = static_cast<char>(key);
    name[1] = '\0';
  } else {
    snprintf(name, sizeof(name), "0x%02x", key);
  }
  return name;
}

void CL_SetBinding(int key, const char* text) {
  if (!ValidKey(key) || !text) {
    return;
  }
  if (keys[key].binding) {
    Z_Free(keys[key].binding);
  }
  keys[key].binding = Z_DupString(text);
  cvar_changedFlags |= CVF_CONFIG;
}

const char* CL_GetBinding(int key) {
  if (!ValidKey(key) || !keys[key].binding) {
    return "";
  }
  return keys[key].binding;
}

int CL_KeyForBinding(const char* text) {
  for (int key = 0; key < MAX_KEYS; key++) {
    if (keys[key].binding && !Y_CompareNoCase(keys[key].binding, text)) {
      return key;
    }
  }
  return -1;
}

int CL_GetOverstrike() { return overstrike; }
void CL_SetOverstrike(int mode) { overstrike = mode; }

void CL_ClearKeys() {
  for (keyrec_t& key : keys) {
    if (key.binding) {
      Z_Free(key.binding);
    }
    key = keyrec_t{};
  }
  keysDown = 0;
  keyCatchers = 0;
  overstrike = 0;
}
