// The input device that calls SDL 1.2 itself.
#include "sdl/sdl_input.h"

namespace {

// Fills the input device table with SDL 1.2. Functions whose signatures already fit go into the
// table directly, and the small wrappers here adapt the rest: they turn subsystem masks into yes
// or no, map a plain on/off to SDL's grab constants, and hide SDL's joystick type behind a void
// pointer. Nothing is cached, so a call through the table asks SDL afresh.
int VideoReady() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
int GrabInput(int on) { return SDL_WM_GrabInput(on ? SDL_GRAB_ON : SDL_GRAB_OFF); }
int JoystickSubsystemReady() { return SDL_WasInit(SDL_INIT_JOYSTICK) != 0; }
int InitJoystickSubsystem() { return SDL_Init(SDL_INIT_JOYSTICK); }
void QuitJoystickSubsystem() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }
const char* ErrorText() { return SDL_GetError(); }
const char* JoystickName(int index) { return SDL_JoystickName(index); }
void* OpenJoystick(int index) { return SDL_JoystickOpen(index); }
// Undoes the conversion made by OpenJoystick; the pointer must be one that OpenJoystick returned.
SDL_Joystick* J(void* joystick) { return static_cast<SDL_Joystick*>(joystick); }
void CloseJoystick(void* joystick) { SDL_JoystickClose(J(joystick)); }
int Axes(void* joystick) { return SDL_JoystickNumAxes(J(joystick)); }
int Hats(void* joystick) { return SDL_JoystickNumHats(J(joystick)); }
int Buttons(void* joystick) { return SDL_JoystickNumButtons(J(joystick)); }
int Balls(void* joystick) { return SDL_JoystickNumBalls(J(joystick)); }
int Ball(void* joystick, int ball, int* dx, int* dy) { return SDL_JoystickGetBall(J(joystick), ball, dx, dy); }
int Button(void* joystick, int button) { return SDL_JoystickGetButton(J(joystick), button); }
int Hat(void* joystick, int hat) { return SDL_JoystickGetHat(J(joystick), hat); }
int Axis(void* joystick, int axis) { return SDL_JoystickGetAxis(J(joystick), axis); }

// Initialized by position, so the order must follow inputdevice_t exactly. Neighbours such as
// Axes, Hats, Buttons and Balls share one signature, and swapping them would still compile.
const inputdevice_t sdlDevice = {
    VideoReady, SDL_EnableUNICODE, SDL_EnableKeyRepeat, SDL_PollEvent, GrabInput, SDL_ShowCursor,
    JoystickSubsystemReady, InitJoystickSubsystem, QuitJoystickSubsystem, ErrorText, SDL_NumJoysticks,
    JoystickName, OpenJoystick, CloseJoystick, SDL_JoystickUpdate, Axes, Hats, Buttons, Balls, Ball, Button, Hat,
    Axis, SDL_JoystickEventState,
};

}  // namespace

const inputdevice_t* IN_SdlDevice() { return &sdlDevice; }
