// Keys: the state of the 340 key codes, their bound commands, the key catchers that decide
// who gets a key (console line, UI, client game, chat line, or the binding), the key-name
// table and the binding commands.
#pragma once

#include "client/cl_keycodes.h"
#include "common/shared.h"

constexpr int MAX_KEYS = 340;

int CL_GetKeyCatchers();
// A different value first releases every key.
void CL_SetKeyCatchers(int catchers);
// 0 for codes outside 0-339.
int CL_KeyIsDown(int key);
void CL_ReleaseAllKeys();
// -1 for no name or an unknown one.
int CL_KeyNameToCode(const char* name);
// "<KEY NOT FOUND>" for -1, "<OUT OF RANGE>" outside 0-339.
const char* CL_KeyCodeToName(int key);
// Codes outside 0-339 are ignored; empty text for them.
void CL_SetBinding(int key, const char* text);
const char* CL_GetBinding(int key);
// The first key whose binding equals the text without regard to case, or -1.
int CL_KeyForBinding(const char* text);
int CL_GetOverstrike();
void CL_SetOverstrike(int overstrike);
// For tests and start-up: every key up and unbound, no catchers.
void CL_ClearKeys();
