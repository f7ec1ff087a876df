// Input start-up and the per-frame pump: SDL's key symbols become engine key codes through a
// fixed table, typed characters travel separately, mouse motion is summed into one event a
// frame, and the mouse grab and key repeat follow the key catchers.
#include "sdl/sdl_input.h"

#include "client/cl_keys.h"
#include "client/client.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/print.h"
#include "shared/client_records.h"
#include "sys/sys.h"

namespace {

// Turns SDL input into engine events once a frame. IN_RunInputFrame polls the joystick, settles
// whether the mouse is grabbed and then empties SDL's queue, with the results going out through
// Com_QueueEvent. The file-level state remembers what was last reported or set, so that events and
// device calls are made on changes. IN_Init must run first, with video already up, because it
// registers cvars that the later steps read without a null test.
constexpr int REPEAT_DELAY_MSEC = 500;
constexpr int REPEAT_INTERVAL_MSEC = 30;
constexpr int JOYSTICK_BUTTONS = 16;
constexpr int JOYSTICK_HATS = 4;
// Two mask bits per axis make 16 axes fill the 32-bit axisMask exactly; more axes would need a
// wider mask.
constexpr int JOYSTICK_AXES = 16;

// Null stands for SDL's own device, see Device().
const inputdevice_t* device;

// Taken from in_mouse in IN_Init, so a later change of the cvar has no effect until input starts
// again.
bool mouseAvailable;
// True also when in_nograb leaves the pointer free: it says that the game is using the mouse, and
// motion is counted by it.
bool mouseGrabbed;
bool keyRepeatOn;
void* joystick;
// The joystick as last reported; IN_PollJoystick compares each new reading with it and queues only
// the differences.
struct {
  int buttons[JOYSTICK_BUTTONS];
  uint32_t axisMask;  // bit 2i: axis i beyond the negative threshold, 2i+1: the positive
  uint8_t hats[JOYSTICK_HATS];
} stick;

cvarrec_t* in_mouse;
cvarrec_t* in_nograb;
cvarrec_t* in_joystick;
cvarrec_t* in_joystickThreshold;
cvarrec_t* in_joystickNo;

const inputdevice_t* Device() { return device ? device : IN_SdlDevice(); }

void QueueKey(int key, int down) { Com_QueueEvent(0, SYSEV_KEY, key, down, 0, nullptr); }

// Symbols outside printable ASCII, from 256 on (the keypad to UNDO).
const int keysFrom256[] = {
    K_KP_INS, K_KP_END, K_KP_DOWNARROW, K_KP_PGDN, K_KP_LEFTARROW, K_KP_5, K_KP_RIGHTARROW, K_KP_HOME,  // 256-263
    K_KP_UPARROW, K_KP_PGUP, K_KP_DEL, K_KP_SLASH, K_KP_STAR, K_KP_MINUS, K_KP_PLUS, K_KP_ENTER,      // 264-271
    0, K_UPARROW, K_DOWNARROW, K_RIGHTARROW, K_LEFTARROW, K_INS, K_HOME, K_END,                       // 272-279
    K_PGUP, K_PGDN, K_F1, K_F1 + 1, K_F1 + 2, K_F1 + 3, K_F1 + 4, K_F1 + 5,                          // 280-287
    K_F1 + 6, K_F1 + 7, K_F1 + 8, K_F1 + 9, K_F1 + 10, K_F1 + 11, K_F1 + 12, K_F1 + 13,              // 288-295
    K_F1 + 14, 0, 0, 0, K_KP_NUMLOCK, K_CAPSLOCK, K_SCROLLOCK, K_SHIFT,                              // 296-303
    K_SHIFT, K_CTRL, K_CTRL, K_ALT, K_ALT, K_ALT, K_ALT, K_WINDOWS,                                  // 304-311
    K_WINDOWS, K_MODE, K_COMPOSE, K_HELP, K_PRINT, K_SYSREQ, K_BREAK, K_MENU,                        // 312-319
    K_POWER, K_EURO, K_UNDO,                                                                         // 320-322
};

// Printable ASCII keeps its own value, so 'a' is 97. The others go through the switch, the WORLD
// range or the table, and 0 means the engine has no key for the symbol.
int SymbolToKey(int symbol) {
  if (symbol >= 32 && symbol <= 126) {
    return symbol;
  }
  switch (symbol) {
    case SDLK_BACKSPACE:
      return K_BACKSPACE;
    case SDLK_TAB:
      return K_TAB;
    case SDLK_RETURN:
      return K_ENTER;
    case SDLK_PAUSE:
      return K_PAUSE;
    case SDLK_ESCAPE:
      return K_ESCAPE;
    case SDLK_DELETE:
      return K_DEL;
    default:
      break;
  }
  if (symbol >= SDLK_WORLD_0 && symbol <= SDLK_WORLD_95) {
    return symbol - SDLK_WORLD_0 + K_WORLD_0;
  }
  // SDL's up arrow, 273, gives index 17 and so K_UPARROW. Symbols below 256 that got this far make
  // a negative index and fall through to 0.
  const int index = symbol - 256;
  if (index >= 0 && index < static_cast<int>(sizeof(keysFrom256) / sizeof(keysFrom256[0]))) {
    return keysFrom256[index];
  }
  return 0;
}

// SDL counts the middle button as 2 and the right one as 3, while the engine has them the other
// way round. The wheel arrives as buttons 4 and 5.
int MouseButtonToKey(int button) {
  switch (button) {
    case 1:
      return K_MOUSE1;
    case 2:
      return K_MOUSE3;
    case 3:
      return K_MOUSE2;
    case 4:
      return K_MWHEELUP;
    case 5:
      return K_MWHEELDOWN;
    case 6:
      return K_MOUSE4;
    case 7:
      return K_MOUSE5;
    default:
      break;
  }
  // Buttons from 8 on share 16 AUX keys: 8 is K_AUX1, 23 is K_AUX1 + 15, and 24 wraps round to
  // K_AUX1.
  return button >= 8 ? K_AUX1 + (button - 8) % 16 : 0;
}

// Hat keys (up, right, down, left), hat 0 first.
const int hatKeys[JOYSTICK_HATS][4] = {
    {213, 214, 215, 216}, {209, 210, 211, 212}, {205, 206, 207, 208}, {201, 202, 203, 204}};

// The keys of a hat direction, in the order they are pressed or released.
void HatDirectionKeys(int hat, int value, int down) {
  // The hat must be 0 to 3. A diagonal yields two keys, and a centred hat matches no case and
  // yields none.
  const int* keys = hatKeys[hat];
  switch (value) {
    case SDL_HAT_UP:
      QueueKey(keys[0], down);
      break;
    case SDL_HAT_RIGHT:
      QueueKey(keys[1], down);
      break;
    case SDL_HAT_DOWN:
      QueueKey(keys[2], down);
      break;
    case SDL_HAT_LEFT:
      QueueKey(keys[3], down);
      break;
    case SDL_HAT_RIGHTUP:
      QueueKey(keys[0], down);
      QueueKey(keys[1], down);
      break;
    case SDL_HAT_RIGHTDOWN:
      QueueKey(keys[2], down);
      QueueKey(keys[1], down);
      break;
    case SDL_HAT_LEFTUP:
      QueueKey(keys[0], down);
      QueueKey(keys[3], down);
      break;
    case SDL_HAT_LEFTDOWN:
      QueueKey(keys[2], down);
      QueueKey(keys[3], down);
      break;
    default:
      break;
  }
}

// Axis keys (negative, positive) for axes 0-7; the axes after them make no events.
const int axisKeys[16] = {K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, 200, 201, 202, 203,
                          204,         205,          206,       207,         208, 209, 210, 211};

bool VideoReady() { return Device()->videoReady() != 0; }

}  // namespace

// The pointer is kept, not copied, so the table must outlive its use. Null goes back to SDL's own
// device.
void IN_SetDevice(const inputdevice_t* replacement) { device = replacement; }
bool IN_MouseGrabbed() { return mouseGrabbed; }
bool IN_KeyRepeatOn() { return keyRepeatOn; }

// Gives the key code through key and the typed character as the returned text, which is empty when
// there is none. The text sits in one static buffer that the next call overwrites.
const char* IN_KeysymToKey(int symbol, int unicode, int* key) {
  static char text[2];
  text[0] = '\0';
  *key = SymbolToKey(symbol);
  // Characters beyond ASCII produce no text, but the key code set above still stands.
  if (unicode > 127) {
    return text;
  }
  const int c = unicode & 0xff;
  if (c == '~') {
    // Whatever key types it opens the console, on every layout.
    *key = K_TILDE;
    text[0] = '~';
  } else if (c == 127 && symbol != SDLK_DELETE) {
    *key = 8;
    // Character 127 from a key other than Delete is treated as a backspace, code 8, both as key
    // and as text.
    text[0] = 8;
  } else {
    // A key that types nothing has unicode 0, which leaves the text empty.
    text[0] = static_cast<char>(c);
  }
  text[1] = '\0';
  return text;
}

void IN_Init() {
  if (!VideoReady()) {
    Com_RaiseError(ERRC_FATAL, "IN_Init called before SDL_Init( SDL_INIT_VIDEO )\n");
  }
  Com_DevPrint("\n------- Input Initialization -------\n");
  in_mouse = Cvar_Get("in_mouse", "1", CVF_CONFIG);
  in_nograb = Cvar_Get("in_nograb", "0", CVF_CONFIG);
  in_joystick = Cvar_Get("in_joystick", "0", CVF_CONFIG | CVF_LATCHED);
  Cvar_Get("in_debugjoystick", "0", CVF_TEMPORARY);
  in_joystickThreshold = Cvar_Get("in_joystickThreshold", "0.15", CVF_CONFIG);
  Cvar_SetForced("cl_platformSensitivity", "1.0");
  // SDL 1.2 fills keysym.unicode only after this call; IN_KeysymToKey needs it for typed text.
  Device()->enableUnicode(1);
  Device()->enableKeyRepeat(REPEAT_DELAY_MSEC, REPEAT_INTERVAL_MSEC);
  // Must agree with the call above, as IN_PumpEvents switches repeat only when this differs from
  // what it wants.
  keyRepeatOn = true;
  mouseAvailable = in_mouse->valueInt != 0;
  IN_OpenJoystick();
  Com_DevPrint("------------------------------------\n");
}

void IN_ShutdownDevices() {
  // Has to come before mouseAvailable is cleared, because IN_ReleaseMouse does nothing without it
  // and the pointer would stay grabbed and hidden.
  IN_ReleaseMouse();
  mouseAvailable = false;
  if (joystick) {
    // The handle is closed while the joystick subsystem still runs.
    Device()->closeJoystick(joystick);
    joystick = nullptr;
  }
  Device()->quitJoystickSubsystem();
}

void IN_RunInputFrame() {
  IN_PollJoystick();
  // An open console gives the pointer back to the desktop, but only in a window; in full screen
  // the grab stays. This is settled before the events are read, so their motion is judged by this
  // frame's state.
  if ((CL_GetKeyCatchers() & CATCH_CONSOLE) && Cvar_ReadInteger("r_fullscreen") == 0) {
    IN_ReleaseMouse();
  } else {
    IN_GrabMouse();
  }
  IN_PumpEvents();
}

// Called every frame without the console, so it touches the device only on a fresh grab or when
// in_nograb has changed.
void IN_GrabMouse() {
  if (!mouseAvailable || !VideoReady()) {
    return;
  }
  // Kept from before the grab so that a fresh one applies in_nograb even if the cvar has not
  // changed since.
  const bool wasGrabbed = mouseGrabbed;
  if (!mouseGrabbed) {
    Device()->grabInput(1);
    Device()->showCursor(0);
  }
  // In a window in_nograb leaves the pointer free (still hidden).
  if (Cvar_ReadInteger("r_fullscreen") == 0 && (in_nograb->changed || !wasGrabbed)) {
    // With in_nograb at 1 this passes 0 and undoes the grab made just above.
    Device()->grabInput(in_nograb->valueInt == 0);
    in_nograb->changed = 0;
  }
  mouseGrabbed = true;
}

// Does nothing unless the mouse is held, so it can be called every frame.
void IN_ReleaseMouse() {
  if (!mouseAvailable || !VideoReady() || !mouseGrabbed) {
    return;
  }
  Device()->showCursor(1);
  Device()->grabInput(0);
  mouseGrabbed = false;
}

void IN_OpenJoystick() {
  const inputdevice_t* dev = Device();
  if (joystick) {
    dev->closeJoystick(joystick);
    joystick = nullptr;
  }
  // Starts from nothing pressed: a button already held at this point is reported as a press by the
  // first poll.
  stick = {};
  if (!in_joystick || !in_joystick->valueInt) {
    Com_DevPrint("Joystick is not active.\n");
    return;
  }
  if (!dev->joystickSubsystemReady()) {
    Com_DevPrint("Calling SDL_Init(SDL_INIT_JOYSTICK)...\n");
    if (dev->initJoystickSubsystem() != 0) {
      Com_DevPrint("SDL_Init(SDL_INIT_JOYSTICK) failed: %s\n", dev->errorText());
      return;
    }
    Com_DevPrint("SDL_Init(SDL_INIT_JOYSTICK) passed.\n");
  }
  const int count = dev->joystickCount();
  Com_DevPrint("%d possible joysticks\n", count);
  for (int i = 0; i < count; i++) {
    const char* name = dev->joystickName(i);
    Com_DevPrint("[%d] %s\n", i, name ? name : "");
  }
  in_joystickNo = Cvar_Get("in_joystickNo", "0", CVF_CONFIG);
  // A number outside 0 to count - 1 falls back to 0. With no joysticks at all 0 fails the test
  // too, and opening it is left to report the failure.
  if (in_joystickNo->valueInt < 0 || in_joystickNo->valueInt >= count) {
    Cvar_SetForced("in_joystickNo", "0");
  }
  // Read after the correction above, so it sees the value just forced.
  const int index = in_joystickNo->valueInt;
  joystick = dev->openJoystick(index);
  if (!joystick) {
    Com_DevPrint("No joystick opened.\n");
    return;
  }
  const char* name = dev->joystickName(index);
  Com_DevPrint("Joystick %d opened\n", index);
  Com_DevPrint("Name:    %s\n", name ? name : "");
  Com_DevPrint("Axes:    %d\n", dev->joystickAxes(joystick));
  Com_DevPrint("Hats:    %d\n", dev->joystickHats(joystick));
  Com_DevPrint("Buttons: %d\n", dev->joystickButtons(joystick));
  Com_DevPrint("Balls: %d\n", dev->joystickBalls(joystick));
  dev->joystickEventState(-1);
}

// Reads the device's state directly and turns changes into key events; trackball motion goes out
// as mouse movement.
void IN_PollJoystick() {
  if (!joystick) {
    return;
  }
  const inputdevice_t* dev = Device();
  // Refreshes SDL's stored readings; without it the queries below would return old values.
  dev->updateJoysticks();

  int dx = 0;
  int dy = 0;
  const int balls = dev->joystickBalls(joystick);
  for (int i = 0; i < balls; i++) {
    int bx = 0;
    int by = 0;
    dev->joystickBall(joystick, i, &bx, &by);
    dx += bx;
    dy += by;
  }
  if (dx || dy) {
    // Faster motion counts double.
    if (dx > 1 || dx < -1) {
      // Each direction is judged alone: (3, 1) becomes (6, 1).
      dx *= 2;
    }
    if (dy > 1 || dy < -1) {
      dy *= 2;
    }
    Com_QueueEvent(0, SYSEV_MOUSE, dx, dy, 0, nullptr);
  }

  int buttons = dev->joystickButtons(joystick);
  // Keeps the loop inside stick.buttons when the device has more than 16.
  if (buttons > JOYSTICK_BUTTONS) {
    buttons = JOYSTICK_BUTTONS;
  }
  for (int i = 0; i < buttons; i++) {
    // Reduced to 0 or 1 so that it compares with the stored value and serves as the event's down
    // flag.
    const int pressed = dev->joystickButton(joystick, i) != 0;
    if (pressed != stick.buttons[i]) {
      QueueKey(K_JOY1 + i, pressed);
      stick.buttons[i] = pressed;
    }
  }

  const int hats = dev->joystickHats(joystick);
  // Hats the device lacks stay at 0, which is centred, so the comparison below can run over all
  // four.
  uint8_t hatValues[JOYSTICK_HATS] = {};
  for (int i = 0; i < JOYSTICK_HATS && i < hats; i++) {
    hatValues[i] = static_cast<uint8_t>(dev->joystickHat(joystick, i));
  }
  for (int i = 0; i < JOYSTICK_HATS; i++) {
    if (hatValues[i] != stick.hats[i]) {
      // Releases everything the old direction held before pressing the new one. From up to
      // right-up, the up key is released and pressed again, then right is pressed.
      HatDirectionKeys(i, stick.hats[i], 0);
      HatDirectionKeys(i, hatValues[i], 1);
      stick.hats[i] = hatValues[i];
    }
  }

  const int axes = dev->joystickAxes(joystick);
  const float threshold = in_joystickThreshold->valueFloat;
  uint32_t mask = 0;
  for (int i = 0; i < JOYSTICK_AXES && i < axes; i++) {
    // Scales a 16-bit reading to about -1 to 1. At the default threshold of 0.15, a reading of
    // 4915 is still at rest and 4916 counts. Axis 1 at 16384 is 0.5 and sets bit 3, which is
    // K_DOWNARROW.
    const float position = static_cast<float>(dev->joystickAxis(joystick, i)) / 32767.0f;
    if (position < -threshold) {
      mask |= 1u << (2 * i);
    } else if (position > threshold) {
      mask |= 1u << (2 * i + 1);
    }
  }
  if (mask != stick.axisMask) {
    for (int bit = 0; bit < 16; bit++) {
      const uint32_t one = 1u << bit;
      // Bits that changed make one event each; a stick held over makes no repeats.
      if ((mask & one) && !(stick.axisMask & one)) {
        QueueKey(axisKeys[bit], 1);
      } else if (!(mask & one) && (stick.axisMask & one)) {
        QueueKey(axisKeys[bit], 0);
      }
    }
    stick.axisMask = mask;
  }
}

void IN_PumpEvents() {
  const inputdevice_t* dev = Device();
  if (!VideoReady()) {
    return;
  }
  // Held keys repeat only while something other than the game takes the keys.
  const bool wantRepeat = CL_GetKeyCatchers() != 0;
  // Calls SDL only when the wanted state changes; a delay of 0 turns repeat off.
  if (wantRepeat != keyRepeatOn) {
    if (wantRepeat) {
      dev->enableKeyRepeat(REPEAT_DELAY_MSEC, REPEAT_INTERVAL_MSEC);
    } else {
      dev->enableKeyRepeat(0, 0);
    }
    keyRepeatOn = wantRepeat;
  }
  int motionX = 0;
  int motionY = 0;
  SDL_Event event;
  while (dev->pollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN: {
        int key = 0;
        // One press can give two events: the key for bindings and the character for text fields.
        // Arrow keys give only the first.
        const char* text = IN_KeysymToKey(event.key.keysym.sym, event.key.keysym.unicode, &key);
        if (key) {
          QueueKey(key, 1);
        }
        if (text[0]) {
          Com_QueueEvent(0, SYSEV_CHAR, static_cast<unsigned char>(text[0]), 0, 0, nullptr);
        }
        break;
      }
      case SDL_KEYUP: {
        int key = 0;
        IN_KeysymToKey(event.key.keysym.sym, event.key.keysym.unicode, &key);
        QueueKey(key, 0);
        break;
      }
      case SDL_MOUSEMOTION:
        // Motion while the pointer belongs to the desktop is dropped.
        if (mouseGrabbed) {
          motionX += event.motion.xrel;
          motionY += event.motion.yrel;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        QueueKey(MouseButtonToKey(event.button.button), event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0);
        break;
      case SDL_QUIT:
        Sys_QuitProgram();
      default:
        break;
    }
  }
  // Steps of 3, -1 and 4 go out as a single 6. Motion that cancels out on both axes sends nothing.
  if (motionX || motionY) {
    Com_QueueEvent(0, SYSEV_MOUSE, motionX, motionY, 0, nullptr);
  }
}
