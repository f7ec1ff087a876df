// What the rest of the engine calls in the client.
#pragma once

#include "common/shared.h"
#include "renderer/renderer_api.h"

struct netaddress_t;
struct msg_t;

// The renderer the client starts: its entry point, handed down by the start-up.
void CL_SetRendererEntry(rendererentryfn_t entry);
// Where the client's modules find the bot library's script precompiler: the operation
// record of the library the server has bound, or null while none is.
struct botlib_api_t;
using botlibaccessfn_t = const botlib_api_t* (*)();
void CL_SetBotLibraryAccess(botlibaccessfn_t access);
// The engine services the client lends the renderer.
void CL_FillRendererImports(renderimports_t* imports);
// What the client asks of a server running in the same process, handed down by the
// start-up; null members (tests, a client without a server) are skipped.
struct clserverhooks_t {
  void (*shutdownServer)(const char* reason);
  void (*runServerFrame)(int msec);
};
void CL_SetServerHooks(const clserverhooks_t& hooks);
// The server's calls around a level spawn.
void CL_PrepareLocalMapLoad();
void CL_StopSubsystems();
void CL_InitClient();
// For tests: the client's records, settings, buttons and hooks as before CL_InitClient.
void CL_ResetForTests();
void CL_Shutdown();
void CL_DisconnectFromServer(bool showMainMenu);
void CL_ResetMemory();
void CL_RunClientFrame(int msec);
void CL_StartSubsystems(int flags);
void CL_PrintToConsole(const char* text);
void CL_RegisterKeyCommands();
void CL_WriteKeyBindings(fshandle_t file);
// Calls the callback with every key name (tab completion).
void CL_ForEachKeyName(void (*callback)(const char* name));
void CL_PassCommandToServer();
void CL_CloseCGame();
void CL_CloseUI();
void CIN_StopAllCinematics();
void IN_RunInputFrame();
void IN_ShutdownDevices();
void IN_Init();

// Event handlers of the event loop.
void CL_HandleKeyEvent(int key, bool down, unsigned time);
void CL_HandleCharEvent(int character);
void CL_HandleMouseMotion(int dx, int dy);
void CL_JoystickEvent(int axis, int position);
void CL_HandlePacket(const netaddress_t* from, msg_t* message);

// Command-buffer consumers that the modules provide; false when not taken.
bool CL_TryCGameCommand();
bool CL_TryUICommand();
