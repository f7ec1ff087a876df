// The module manager: the three game-module slots, created from native libraries or
// bytecode files, entered through VM_Call.
#pragma once

#include "shared.h"

void VM_Startup();
void VM_FreeAll();
void VM_BeginForcedUnload();
void VM_EndForcedUnload();

// The system-call entry handed to native modules through their dllEntry.
intptr_t VM_DllSystemCall(intptr_t number, ...);
