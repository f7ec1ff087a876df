// The calls that the core services make into the layers above them (server, client),
// each an entry of com_hooks that the top layer fills at start-up, so that the core never
// names them. An empty entry does nothing: a program built on the core alone (a unit test,
// a fuzz target, a tool) runs with no server and no client.
#pragma once

#include "common/shared.h"

struct netaddress_t;
struct msg_t;

struct comhooks_t {
  // The error, quit and signal paths: stopping the server with a reason, stopping the
  // client, leaving a game (to the main menu when asked), and freeing the client's level
  // memory.
  void (*shutdownServer)(const char* reason);
  void (*shutdownClient)();
  void (*disconnectClient)(bool showMainMenu);
  void (*resetClientMemory)();
  // Hunk_Clear: closes the modules and cinematics whose memory lies in the hunk.
  void (*closeHunkUsers)();
  // The event loop's consumers of input and of packets, for the client and the server.
  void (*keyEvent)(int key, bool down, unsigned time);
  void (*charEvent)(int character);
  void (*mouseEvent)(int dx, int dy);
  void (*joystickEvent)(int axis, int position);
  void (*clientPacket)(const netaddress_t* from, msg_t* message);
  void (*serverPacket)(const netaddress_t* from, msg_t* message);
  // A console command that no handler and no cvar took (the modules' commands, then the
  // server's): it is in the tokenizer.
  void (*unhandledCommand)();
  // The key bindings' lines of the config file.
  void (*writeKeyBindings)(fshandle_t file);
  // Calls back with every key name, for tab completion.
  void (*forEachKeyName)(void (*callback)(const char* name));
  // The in-game console's copy of every printed text.
  void (*consolePrint)(const char* text);
};
extern comhooks_t com_hooks;

// Lends the OS layer the core's print path, zone memory and path matcher (sys_hooks), so
// that its messages and directory lists go where the engine's do. Once, before the OS
// layer prints or lists.
void Com_LendServicesToSys();
