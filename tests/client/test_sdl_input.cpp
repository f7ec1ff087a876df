// SDL input through a fake device: key symbols and characters, key repeat by the key
// catchers, mouse buttons, motion and grab rules, and the joystick's buttons, hats and
// axes; and real events pushed into SDL under its dummy video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "client/cl_keys.h"
#include "client/client_fixture.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/events.h"
#include "sdl/sdl_input.h"

namespace {

// What the fake device answers and what was asked of it.
struct FakeDevice {
  // Tests append at the back and Poll takes from the front, so events arrive in the order they
  // were queued.
  std::deque<SDL_Event> events;
  // Filled by Repeat and Grab; a change of the cursor shows in cursorShown instead.
  std::vector<std::string> calls;
  int grab = 0;
  int cursorShown = 1;
  int joysticks = 0;
  int buttons = 0, hats = 0, axes = 0, balls = 0;
  int buttonState[32] = {};
  int hatState[4] = {};
  int axisState[16] = {};
  int ballDx = 0, ballDy = 0;
  // Stays -1 until JoyOpen is called, and then holds the index asked for, even if the open failed.
  int opened = -1;
};
// The device functions get no pointer to a context, so they find the current test's device through
// this one. It must be set before the input code calls any of them.
FakeDevice* fake;

int Video() { return 1; }
int Unicode(int) { return 0; }
int Repeat(int delay, int interval) {
  fake->calls.push_back("repeat " + std::to_string(delay) + " " + std::to_string(interval));
  return 0;
}
int Poll(SDL_Event* event) {
  if (fake->events.empty()) {
    // 0 tells the caller that the queue is empty, which ends its polling.
    return 0;
  }
  *event = fake->events.front();
  fake->events.pop_front();
  return 1;
}
int Grab(int on) {
  fake->grab = on;
  fake->calls.push_back(on ? "grab" : "ungrab");
  return 0;
}
int Cursor(int show) {
  fake->cursorShown = show;
  return 0;
}
int JoyReady() { return 1; }
int JoyInit() { return 0; }
void JoyQuit() {}
const char* Error() { return "none"; }
int JoyCount() { return fake->joysticks; }
const char* JoyName(int) { return "fake stick"; }
void* JoyOpen(int index) {
  fake->opened = index;
  // The fake itself serves as the joystick handle. The other joystick functions ignore the handle,
  // so it just has to be non-null for an index that exists.
  return index < fake->joysticks ? fake : nullptr;
}
void JoyClose(void*) {}
void JoyUpdate() {}
int Axes(void*) { return fake->axes; }
int Hats(void*) { return fake->hats; }
int Buttons(void*) { return fake->buttons; }
int Balls(void*) { return fake->balls; }
int Ball(void*, int, int* dx, int* dy) {
  *dx = fake->ballDx;
  *dy = fake->ballDy;
  return 0;
}
int Button(void*, int i) { return fake->buttonState[i]; }
int Hat(void*, int i) { return fake->hatState[i]; }
int Axis(void*, int i) { return fake->axisState[i]; }
int EventState(int) { return 0; }

// The entries are matched by position. Axes, Hats, Buttons and Balls have the same signature, so a
// swapped pair would compile and give wrong counts.
const inputdevice_t fakeDevice = {Video,   Unicode,  Repeat,  Poll,    Grab,    Cursor, JoyReady, JoyInit,
                                  JoyQuit, Error,    JoyCount, JoyName, JoyOpen, JoyClose, JoyUpdate, Axes,
                                  Hats,    Buttons,  Balls,   Ball,    Button,  Hat,    Axis,     EventState};

// Tests queue SDL events or set joystick state on device_, run a pump, a frame or a joystick poll,
// and compare what reached the engine's event queue through Queued. Input and keys are global, so
// SetUp and TearDown both bring them back to a known state.
class SdlInput : public cltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    fake = &device_;
    IN_SetDevice(&fakeDevice);
    // Events and held keys are global and could be left over from an earlier test.
    Com_ClearEventQueues();
    CL_ClearKeys();
    Cvar_Get("r_fullscreen", "0", 0);
    // Cvar_Get makes sure the variable exists; this sets its value even if an earlier test left it
    // at 1.
    Cvar_SetForced("r_fullscreen", "0");
    Cvar_SetForced("in_joystick", "0");
    Cvar_SetForced("in_mouse", "1");
    Cvar_SetForced("in_nograb", "0");
  }
  void TearDown() override {
    // Shut down while the fake is still installed, because doing so may call the device, whose
    // functions follow the fake pointer.
    IN_ShutdownDevices();
    IN_SetDevice(nullptr);
    fake = nullptr;
    CL_ClearKeys();
    ClientTest::TearDown();
  }
  void KeyEvent(int type, int symbol, int unicode) {
    SDL_Event e{};
    e.type = static_cast<Uint8>(type);
    e.key.keysym.sym = static_cast<SDLKey>(symbol);
    e.key.keysym.unicode = static_cast<Uint16>(unicode);
    device_.events.push_back(e);
  }
  void Button(int type, int button) {
    SDL_Event e{};
    e.type = static_cast<Uint8>(type);
    e.button.button = static_cast<Uint8>(button);
    device_.events.push_back(e);
  }
  void Motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = static_cast<Sint16>(dx);
    e.motion.yrel = static_cast<Sint16>(dy);
    device_.events.push_back(e);
  }
  // The queued events as "key 65 1", "char 97", "mouse 3 4".
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    // Takes events until the queue is empty, so a second call reports just what came after the
    // first. Events of other types are dropped.
    for (eventrec_t e = Com_PollSystemEvent(); e.type != SYSEV_NONE; e = Com_PollSystemEvent()) {
      if (e.type == SYSEV_KEY) {
        out.push_back("key " + std::to_string(e.value) + " " + std::to_string(e.value2));
      } else if (e.type == SYSEV_CHAR) {
        out.push_back("char " + std::to_string(e.value));
      } else if (e.type == SYSEV_MOUSE) {
        out.push_back("mouse " + std::to_string(e.value) + " " + std::to_string(e.value2));
      }
    }
    return out;
  }
  FakeDevice device_;
};

using Events = std::vector<std::string>;

TEST_F(SdlInput, KeySymbolsAndCharacters) {
  // The columns are the SDL symbol, its character, the expected key code and the expected text.
  // Key 0 means that the symbol has no key code, and an empty text that no character results.
  struct {
    int symbol, unicode, key;
    const char* text;
  } cases[] = {
      {'a', 'a', 'a', "a"},
      {SDLK_BACKSPACE, 8, K_BACKSPACE, "\b"},
      {SDLK_BACKSPACE, 127, 8, "\b"},  // a DEL character from a key other than DELETE
      {SDLK_DELETE, 127, K_DEL, "\x7f"},
      {SDLK_WORLD_0, 0, K_WORLD_0, ""},
      {SDLK_WORLD_95, 0, 328, ""},
      {SDLK_KP0, 0, K_KP_INS, ""},
      {SDLK_KP_EQUALS, '=', 0, "="},
      {SDLK_F15, 0, 159, ""},
      {SDLK_LSUPER, 0, K_WINDOWS, ""},
      {SDLK_UNDO, 0, K_UNDO, ""},
      {SDLK_RMETA, 0, K_ALT, ""},
      {SDLK_1, '~', K_TILDE, "~"},  // any layout's tilde opens the console
      {SDLK_e, 0xe9, 'e', ""},      // above 127: no character
      {400, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Starts from -1, which no row expects, so a key left unwritten would be noticed.
    int key = -1;
    EXPECT_EQ(std::string(IN_KeysymToKey(c.symbol, c.unicode, &key)), c.text) << c.symbol;
    EXPECT_EQ(key, c.key) << c.symbol;
  }
}

TEST_F(SdlInput, PumpQueuesKeysCharactersButtonsAndOneMotion) {
  IN_Init();
  KeyEvent(SDL_KEYDOWN, SDLK_KP_EQUALS, '=');  // no key code: only the character
  KeyEvent(SDL_KEYUP, SDLK_KP_EQUALS, 0);      // a release of code 0 all the same
  // The character is above 127, so the key is queued without one.
  KeyEvent(SDL_KEYDOWN, SDLK_e, 0xe9);
  // Middle and right are swapped in the engine's order, so 2 gives 180 and 3 gives 179. From
  // button 8 on, the codes start at 217 and wrap after 16: 23 gives 217 + 15 = 232, and 24 is back
  // at 217.
  for (int button : {1, 2, 3, 4, 5, 6, 7, 8, 23, 24}) {
    Button(SDL_MOUSEBUTTONDOWN, button);
  }
  Button(SDL_MOUSEBUTTONUP, 1);
  Motion(3, 4);  // not grabbed yet: ignored
  IN_PumpEvents();
  EXPECT_EQ(Queued(), (Events{"char 61", "key 0 0", "key 101 1", "key 178 1", "key 180 1", "key 179 1", "key 184 1",
                              "key 183 1", "key 181 1", "key 182 1", "key 217 1", "key 232 1", "key 217 1",
                              "key 178 0"}));
  IN_GrabMouse();
  Motion(3, 4);
  // One pump adds up its motions: 3 - 1 = 2 and 4 + 2 = 6, queued as a single event.
  Motion(-1, 2);
  IN_PumpEvents();
  EXPECT_EQ(Queued(), (Events{"mouse 2 6"}));
}

TEST_F(SdlInput, KeyRepeatFollowsTheCatchersAndGrabFollowsTheConsole) {
  IN_Init();
  // Starting up may already have called the device; those calls are not what is compared below.
  device_.calls.clear();
  IN_PumpEvents();  // in game: no repeat
  CL_SetKeyCatchers(CATCH_CHAT);
  IN_PumpEvents();
  // The second pump with the same catchers adds no call, since the device is told about a change
  // and not at each pump.
  IN_PumpEvents();
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"repeat 0 0", "repeat 500 30"}));

  device_.calls.clear();
  IN_RunInputFrame();  // chat: grabbed
  EXPECT_TRUE(IN_MouseGrabbed());
  EXPECT_EQ(device_.cursorShown, 0);
  CL_SetKeyCatchers(CATCH_CONSOLE);
  IN_RunInputFrame();  // the console in a window releases the pointer
  EXPECT_FALSE(IN_MouseGrabbed());
  EXPECT_EQ(device_.cursorShown, 1);
  Cvar_SetForced("r_fullscreen", "1");
  IN_RunInputFrame();  // in full screen it stays grabbed
  EXPECT_TRUE(IN_MouseGrabbed());
  EXPECT_EQ(device_.grab, 1);

  // in_nograb in a window: hidden but free.
  Cvar_SetForced("r_fullscreen", "0");
  CL_SetKeyCatchers(0);
  Cvar_SetForced("in_nograb", "1");
  IN_RunInputFrame();
  EXPECT_EQ(device_.grab, 0);
  EXPECT_EQ(device_.cursorShown, 0);

  // in_mouse 0: never grabbed, but buttons still come.
  IN_ShutdownDevices();
  // Changed between shutdown and a new start, so that IN_Init comes up with the mouse turned off.
  Cvar_SetForced("in_mouse", "0");
  IN_Init();
  IN_RunInputFrame();
  EXPECT_FALSE(IN_MouseGrabbed());
  Button(SDL_MOUSEBUTTONDOWN, 1);
  Motion(5, 5);
  IN_PumpEvents();
  // The motion queued along with the button is dropped, because the pointer isn't grabbed.
  EXPECT_EQ(Queued(), (Events{"key 178 1"}));
}

TEST_F(SdlInput, JoystickButtonsHatsAxesAndBalls) {
  device_.joysticks = 2;
  device_.buttons = 20;
  device_.hats = 2;
  device_.axes = 9;
  device_.balls = 1;
  Cvar_SetForced("in_joystick", "1");
  // Two devices allow 0 and 1, so 5 is out of range.
  Cvar_SetForced("in_joystickNo", "5");
  IN_Init();
  EXPECT_EQ(device_.opened, 0);  // forced back to the first device
  EXPECT_STREQ(Cvar_ReadString("in_joystickNo"), "0");

  for (int& b : device_.buttonState) {
    b = 1;
  }
  device_.hatState[0] = SDL_HAT_RIGHTUP;
  // 0.15 * 32767 is 4915.05, cut to 4915; an axis has to go beyond this value to count as pressed.
  const int threshold = static_cast<int>(0.15f * 32767.0f);
  device_.axisState[0] = -32767;
  device_.axisState[1] = 32767;
  device_.axisState[2] = threshold;  // exactly at the threshold: nothing
  device_.axisState[8] = 32767;      // axes past 7 make no events
  device_.ballDx = 3;
  device_.ballDy = 1;
  IN_PollJoystick();
  // Ball motion comes first and is doubled from 2 upwards: 3 becomes 6, while 1 stays 1.
  Events expected{"mouse 6 1"};
  // Twenty buttons are held, but just the first 16 make events, with codes 185 to 200.
  for (int i = 0; i < 16; i++) {
    expected.push_back("key " + std::to_string(185 + i) + " 1");
  }
  // The diagonal hat presses two keys, up as 213 and right as 214. Axis 0 pushed negative gives
  // 134, and axis 1 pushed positive gives 133.
  expected.insert(expected.end(), {"key 213 1", "key 214 1", "key 134 1", "key 133 1"});
  EXPECT_EQ(Queued(), expected);

  device_.ballDx = device_.ballDy = 0;
  device_.hatState[0] = SDL_HAT_UP;
  device_.axisState[0] = 0;
  IN_PollJoystick();
  // A changed hat releases both keys of its old position and then presses those of the new one, so
  // 213 goes up and down again. Axis 1 is still held and adds nothing.
  EXPECT_EQ(Queued(), (Events{"key 213 0", "key 214 0", "key 213 1", "key 134 0"}));
  // Nothing has moved since the last poll, and held buttons, hats and axes are not queued again.
  IN_PollJoystick();
  EXPECT_EQ(Queued(), Events{});
}

TEST_F(SdlInput, RealEventsFromSdlsDummyVideoDriver) {
  // Null puts the real SDL functions back in place of the fake.
  IN_SetDevice(nullptr);
  // SDL picks its video driver during SDL_Init, so the variable has to be set before that.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_NE(SDL_SetVideoMode(64, 48, 0, 0), nullptr) << SDL_GetError();
  IN_Init();
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_F1;
  e.key.keysym.unicode = 0;
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_a;
  e.key.keysym.unicode = 'a';
  SDL_PushEvent(&e);
  // SDL_Event is a union, so it is cleared before the button fields are written over the key
  // fields.
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = 3;
  SDL_PushEvent(&e);
  IN_PumpEvents();
  // F1 has no character and gives a key alone, while "a" gives the key first and then its
  // character.
  EXPECT_EQ(Queued(), (Events{"key 145 1", "key 97 1", "char 97", "key 179 0"}));
  // Input lets go of its devices while SDL is still running; SDL_Quit comes after.
  IN_ShutdownDevices();
  SDL_Quit();
}

TEST_F(SdlInput, StartingWithoutVideoIsFatal) {
  IN_SetDevice(nullptr);
  // Runs in a child process with the real SDL functions, where video hasn't been started. This
  // depends on the test above having called SDL_Quit if it ran earlier in the same process.
  EXPECT_EXIT(IN_Init(), ::testing::ExitedWithCode(1), "IN_Init called before SDL_Init");
}

}  // namespace
