// Input from SDL: keyboard, mouse and one joystick become the engine's key, character and
// mouse events on the common event queue; the mouse is grabbed and key repeat switched by
// the key catchers. Every SDL call goes through an inputdevice_t, so that tests can feed a
// device of their own.
#pragma once

#include <SDL.h>

#include <cstdint>

// The SDL services input uses. The real one calls SDL; a test's fake records and answers.
struct inputdevice_t {
  int (*videoReady)();                               // SDL_WasInit(SDL_INIT_VIDEO) != 0
  int (*enableUnicode)(int enable);
  int (*enableKeyRepeat)(int delay, int interval);
  int (*pollEvent)(SDL_Event* event);                // 1 with an event, 0 when none is left
  int (*grabInput)(int on);                          // 1 grab, 0 release
  int (*showCursor)(int show);
  int (*joystickSubsystemReady)();
  int (*initJoystickSubsystem)();                    // 0 on success
  void (*quitJoystickSubsystem)();
  const char* (*errorText)();
  int (*joystickCount)();
  const char* (*joystickName)(int index);
  void* (*openJoystick)(int index);                  // null on failure
  void (*closeJoystick)(void* joystick);
  void (*updateJoysticks)();
  int (*joystickAxes)(void* joystick);
  int (*joystickHats)(void* joystick);
  int (*joystickButtons)(void* joystick);
  int (*joystickBalls)(void* joystick);
  int (*joystickBall)(void* joystick, int ball, int* dx, int* dy);
  int (*joystickButton)(void* joystick, int button);
  int (*joystickHat)(void* joystick, int hat);
  int (*joystickAxis)(void* joystick, int axis);
  int (*joystickEventState)(int state);
};

// The device in use: SDL itself unless a test put its own.
const inputdevice_t* IN_SdlDevice();
void IN_SetDevice(const inputdevice_t* device);

// Translates an SDL key symbol and its 16-bit Unicode character: the engine key code (0 for
// none) into key, and the character text (empty or one character) as the result.
const char* IN_KeysymToKey(int symbol, int unicode, int* key);

void IN_Init();
void IN_ShutdownDevices();
void IN_RunInputFrame();
void IN_OpenJoystick();
void IN_PollJoystick();
void IN_GrabMouse();
void IN_ReleaseMouse();
void IN_PumpEvents();
// For tests: whether the pointer is grabbed and key repeat on.
bool IN_MouseGrabbed();
bool IN_KeyRepeatOn();
