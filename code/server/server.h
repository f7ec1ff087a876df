// What the rest of the engine calls in the server.
#pragma once

#include "common/shared.h"

struct netaddress_t;
struct msg_t;
struct botlib_api_t;
struct botlib_host_t;

void SV_InitServer();
void SV_ShutdownServer(const char* reason);
void SV_RunServerFrame(int msec);
void SV_PacketEvent(const netaddress_t* from, msg_t* message);
void SV_ShutdownGameVM();
// The game module's turn at a console command; false when not taken.
bool SV_TryGameCommand();
// What the server asks of a client in the same process around a spawn and a shutdown;
// null members (a dedicated server) are skipped.
struct svclienthooks_t {
  void (*prepareMapLoad)();   // before a level spawns
  void (*stopSubsystems)();   // its modules, renderer and sound, before the hunk is cleared
  void (*restartRenderer)();  // after the hunk is cleared
  void (*disconnectLocal)();  // after a shutdown, without showing the main menu
};
void SV_SetClientHooks(const svclienthooks_t* hooks);

// Forgets every server record, the bound bot library and the registered commands, as in a
// new process, without giving memory back (the core services are reset after it).
void SV_ResetForTests();

// The bot library's binding entry: the library's own unless another is handed over (tests
// bind a fake one); null runs the server with no bot library.
void SV_SetBotLibraryEntry(botlib_api_t* (*entry)(int version, const botlib_host_t* host));
// The bot library the server has bound, or null (the client's modules use its precompiler).
botlib_api_t* SV_BotLibrary();
