// The top layer, above the server and the client and the only code that calls them all:
// the common start-up in its fixed order, the frame that the main loop runs forever, the
// main loop, and the hooks through which the layers below reach the server and the client.
#pragma once

#include "common/shared.h"

// The engine's main: checks, the command line, the start-up, then frames forever.
NO_RETURN void Sys_EngineMain(int argc, char** argv);
void Com_StartUp(const char* commandLine);
void Com_RunFrame();

// Focus tracking and idle sleep, once per loop.
void Sys_TrackAppFocus();
// The OS layer's part of the start-up: "in_restart", `arch` and `username`.
void Sys_StartUp();

// Fills com_hooks and sys_hooks with the server's and the client's operations and lends the
// OS layer the core's services. The first step of the start-up.
void Com_RegisterEngineHooks();
