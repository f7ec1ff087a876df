// The player's input turned into user commands: the buttons that bound keys and typed
// commands hold ("+forward" and "-forward"), the mouse and joystick sums, and the command
// built from them once a frame into the ring of 64.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/text.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "shared/cgame_api.h"
#include "shared/ui_api.h"

cvarrec_t* cl_nodelta;
cvarrec_t* cl_debugMove;
cvarrec_t* cl_yawspeed;
cvarrec_t* cl_pitchspeed;
cvarrec_t* cl_anglespeedkey;
cvarrec_t* cl_maxpackets;
cvarrec_t* cl_packetdup;
cvarrec_t* cl_run;
cvarrec_t* cl_sensitivity;
cvarrec_t* cl_platformSensitivity;
cvarrec_t* cl_mouseAccel;
cvarrec_t* cl_freelook;
cvarrec_t* cl_showMouseRate;
cvarrec_t* m_pitch;
cvarrec_t* m_yaw;
cvarrec_t* m_forward;
cvarrec_t* m_side;
cvarrec_t* m_filter;
cvarrec_t* cl_lanForcePackets;

namespace {

// One button: up to two keys hold it (-1 for a press typed at the console).
struct inputbutton_t {
  // 0 marks a free slot.
  int32_t heldBy[2];
  uint32_t pressTime;  // event time of the press, or when the held time was last collected
  uint32_t heldMsec;   // held time collected since the last command
  int32_t active;
  int32_t wasPressed;  // went down since the last command
};

// The values index buttons[]. The action buttons must stay last and consecutive, because
// ReadButtons reaches them as BTN_ACTION0 + i.
enum buttonid_t : int {
  BTN_UP,
  BTN_DOWN,
  BTN_LEFT,
  BTN_RIGHT,
  BTN_FORWARD,
  BTN_BACK,
  BTN_LOOKUP,
  BTN_LOOKDOWN,
  BTN_MOVELEFT,
  BTN_MOVERIGHT,
  BTN_SPEED,
  BTN_STRAFE,
  BTN_ACTION0,  // action buttons 0-15 follow
  BUTTON_COUNT = BTN_ACTION0 + 16,
};

// Bits of buttonBits set besides the action buttons.
constexpr int BUTTONBIT_TALK = 2;
// 16 is 1 << 4, the bit ReadButtons also sets for action button 4; in the same way 2 is the bit of
// button 1 and 0x800 that of button 11.
constexpr int BUTTONBIT_WALKING = 16;
constexpr int BUTTONBIT_ANYKEY = 0x800;
constexpr int SENT_ACTION_BUTTONS = 15;  // action button 15 has no command and is never sent
// A longer gap between commands counts as this much, which bounds the frame time that KeyState
// divides by.
constexpr uint32_t MAX_COMMAND_MSEC = 200;

inputbutton_t buttons[BUTTON_COUNT];
int mouseLook;
uint32_t frameMsec;           // the command frame time
uint32_t previousFrameStart;  // the common frame time of the previous command

// Argument 1 is the key number and argument 2 the event time. Without a key number the press
// counts as typed and takes the key -1.
void PressButton(inputbutton_t* button) {
  const char* keyText = Cmd_Argument(1);
  const int key = keyText[0] ? atoi(keyText) : -1;
  if (key == button->heldBy[0] || key == button->heldBy[1]) {
    return;  // a key repeat
  }
  if (!button->heldBy[0]) {
    button->heldBy[0] = key;
  } else if (!button->heldBy[1]) {
    button->heldBy[1] = key;
  } else {
    Com_Print("Three keys down for a button!\n");
    return;
  }
  // A second key joining a held button leaves the press time alone, so the held time still runs
  // from the first key.
  if (button->active) {
    return;
  }
  // A press without a time stores 0, which KeyState takes to mean that the start is unknown.
  button->pressTime = static_cast<uint32_t>(atoi(Cmd_Argument(2)));
  button->active = 1;
  button->wasPressed = 1;
}

void ReleaseButton(inputbutton_t* button) {
  const char* keyText = Cmd_Argument(1);
  if (!keyText[0]) {
    // Typed at the console: let go whatever holds it.
    button->heldBy[0] = button->heldBy[1] = 0;
    button->active = 0;
    return;
  }
  const int key = atoi(keyText);
  if (button->heldBy[0] == key) {
    button->heldBy[0] = 0;
  } else if (button->heldBy[1] == key) {
    button->heldBy[1] = 0;
  } else {
    // This key does not hold the button, so its release changes nothing.
    return;
  }
  // The other key still holds the button, so it stays down and its time keeps running.
  if (button->heldBy[0] || button->heldBy[1]) {
    return;
  }
  // wasPressed stays set, so a tap that starts and ends between two commands still reaches
  // ReadButtons.
  button->active = 0;
  const uint32_t releaseTime = static_cast<uint32_t>(atoi(Cmd_Argument(2)));
  // Adds the time since the press, or since KeyState last collected it: pressed at 1000 and
  // released at 1012 adds 12. A release without a time is credited with half a command frame.
  button->heldMsec += releaseTime ? releaseTime - button->pressTime : frameMsec / 2;
}

// The fraction of the command frame the button was down, 0 to 1.
float KeyState(inputbutton_t* button) {
  // Reading empties the collected time, so a second call for the same button in one command would
  // find almost nothing. A button held through the call restarts its clock at now. Pressed 4 ms
  // before the end of a 16 ms frame, it gives 4 / 16 = 0.25.
  uint32_t msec = button->heldMsec;
  button->heldMsec = 0;
  const uint32_t now = static_cast<uint32_t>(com_frameStartTime);
  if (button->active) {
    // With no known press time, the clock value itself stands in for the held time; once it
    // exceeds the frame, the clamp below makes it a full 1.
    msec = button->pressTime ? msec + (now - button->pressTime) : now;
    button->pressTime = now;
  }
  // A frame of no time: the button counts as wholly down or up.
  if (frameMsec == 0) {
    return button->active ? 1.0f : 0.0f;
  }
  const float fraction = static_cast<float>(msec) / static_cast<float>(frameMsec);
  // The upper limit matters after a long frame: a key held for 500 ms against a frame capped at
  // 200 gives 2.5, which becomes 1.
  return fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
}

bool Held(int id) { return buttons[id].active != 0; }

// Takes 64 bits so that callers can add a joystick position to a move without overflow before it
// is cut to the int8 range.
int8_t ClampMoveInt(int64_t value) { return static_cast<int8_t>(value < -128 ? -128 : (value > 127 ? 127 : value)); }

// Truncated toward zero and clamped: clamping first gives the same result and keeps the
// conversion defined for any mouse or joystick sum.
int8_t ClampMove(float value) {
  // The limit is -129 and not -128 because truncation brings -128.5 to -128, which still fits.
  if (!(value > -129.0f)) {
    return -128;  // NaN as well
  }
  return static_cast<int8_t>(value < 128.0f ? static_cast<int>(value) : 127);
}

// The player walks when the speed button and cl_run agree.
bool Walking() { return Held(BTN_SPEED) == (cl_run->valueInt != 0); }

// Seconds in the client frame, scaled up by the speed button. A 16 ms frame gives 0.016, so at 140
// degrees a second a held key turns 2.24 degrees, or 3.36 with the default cl_anglespeedkey of
// 1.5.
float AngleSpeed() {
  float speed = 0.001f * static_cast<float>(cls.frameMsec);
  if (Held(BTN_SPEED)) {
    speed *= cl_anglespeedkey->valueFloat;
  }
  return speed;
}

void TurnByKeys() {
  const float speed = AngleSpeed();
  // While strafing, left and right must not be read here: KeyState would use up the held time that
  // MoveByKeys needs for the sideways move.
  if (!Held(BTN_STRAFE)) {
    cl.viewAngles[1] -= speed * cl_yawspeed->valueFloat * KeyState(&buttons[BTN_RIGHT]);
    cl.viewAngles[1] += speed * cl_yawspeed->valueFloat * KeyState(&buttons[BTN_LEFT]);
  }
  cl.viewAngles[0] -= speed * cl_pitchspeed->valueFloat * KeyState(&buttons[BTN_LOOKUP]);
  cl.viewAngles[0] += speed * cl_pitchspeed->valueFloat * KeyState(&buttons[BTN_LOOKDOWN]);
}

bool AnyKeyDown() {
  for (int key = 0; key < MAX_KEYS; key++) {
    if (CL_KeyIsDown(key)) {
      return true;
    }
  }
  return false;
}

void ReadButtons(usercommand_t* command) {
  for (int i = 0; i < SENT_ACTION_BUTTONS; i++) {
    const inputbutton_t& button = buttons[BTN_ACTION0 + i];
    // wasPressed catches a button that went down and up again since the last command.
    if (button.active || button.wasPressed) {
      command->buttonBits |= 1 << i;
    }
  }
  // Clears all 16, including the button that is not sent, so that each press is reported as new in
  // one command.
  for (int i = 0; i < 16; i++) {
    buttons[BTN_ACTION0 + i].wasPressed = 0;
  }
  // While something catches the keys, the talk bit is sent and the any-key bit is left out.
  if (CL_GetKeyCatchers()) {
    command->buttonBits |= BUTTONBIT_TALK;
  } else if (AnyKeyDown()) {
    command->buttonBits |= BUTTONBIT_ANYKEY;
  }
}

void MoveByKeys(usercommand_t* command) {
  float speed = 127.0f;
  // With the default cl_run of 1, holding the speed button walks, at 64 instead of 127.
  if (Walking()) {
    command->buttonBits |= BUTTONBIT_WALKING;
    speed = 64.0f;
  }
  int side = 0;
  if (Held(BTN_STRAFE)) {
    // Each step is truncated to an integer, so a key down for half the frame at 127 gives 63.
    // Opposite keys cancel out, and two keys for one direction can reach 254, which the clamp
    // below cuts to 127.
    side = static_cast<int>(speed * KeyState(&buttons[BTN_RIGHT]));
    side = static_cast<int>(static_cast<float>(side) - speed * KeyState(&buttons[BTN_LEFT]));
  }
  side = static_cast<int>(static_cast<float>(side) + speed * KeyState(&buttons[BTN_MOVERIGHT]));
  side = static_cast<int>(static_cast<float>(side) - speed * KeyState(&buttons[BTN_MOVELEFT]));
  int up = static_cast<int>(speed * KeyState(&buttons[BTN_UP]));
  up = static_cast<int>(static_cast<float>(up) - speed * KeyState(&buttons[BTN_DOWN]));
  int forward = static_cast<int>(speed * KeyState(&buttons[BTN_FORWARD]));
  forward = static_cast<int>(static_cast<float>(forward) - speed * KeyState(&buttons[BTN_BACK]));
  command->moveRight = ClampMoveInt(side);
  command->moveUp = ClampMoveInt(up);
  command->moveForward = ClampMoveInt(forward);
}

void MoveByMouse(usercommand_t* command) {
  float x;
  float y;
  // Of the two slots, this one has been filled by CL_HandleMouseMotion since the last command; the
  // other still holds the motion of the command before.
  const int filling = cl.mouseIndex & 1;
  // The filter averages this command's motion with the previous one: 10 and 4 give 7. The sum is
  // made in 64 bits because each slot may hold any int32.
  if (m_filter->valueInt) {
    x = static_cast<float>(static_cast<int64_t>(cl.mouseDx[0]) + cl.mouseDx[1]) * 0.5f;
    y = static_cast<float>(static_cast<int64_t>(cl.mouseDy[0]) + cl.mouseDy[1]) * 0.5f;
  } else {
    x = static_cast<float>(cl.mouseDx[filling]);
    y = static_cast<float>(cl.mouseDy[filling]);
  }
  // Swaps the slots and clears the new one, so the motion just used survives for one more command
  // as the filter's second sample.
  cl.mouseIndex = filling ^ 1;
  cl.mouseDx[cl.mouseIndex] = 0;
  cl.mouseDy[cl.mouseIndex] = 0;

  // Mouse counts per millisecond. A frame of no time gives 0 instead of dividing by zero.
  const float rate = frameMsec ? std::sqrt(x * x + y * y) / static_cast<float>(frameMsec) : 0.0f;
  // Acceleration adds to the base sensitivity in proportion to the rate, and the cgame's factor
  // scales the sum. For motion (30, 40) in 16 ms the rate is 3.125; with cl_mouseAccel 0.2 and the
  // other defaults, 5 becomes 5.625 before that factor.
  const float sensitivity =
      (cl_platformSensitivity->valueFloat * cl_sensitivity->valueFloat + cl_mouseAccel->valueFloat * rate) *
      cl.cgameSensitivity;
  if (rate != 0.0f && cl_showMouseRate->valueInt) {
    Com_Print("%f : %f\n", rate, sensitivity);
  }
  x *= sensitivity;
  y *= sensitivity;
  if (x == 0.0f && y == 0.0f) {
    return;
  }
  // Sideways motion strafes or turns, not both. At the default settings and a cgame factor of 1,
  // 10 counts to the right lower the yaw by 1.1 degrees.
  if (Held(BTN_STRAFE)) {
    command->moveRight = ClampMove(static_cast<float>(command->moveRight) + m_side->valueFloat * x);
  } else {
    cl.viewAngles[1] -= m_yaw->valueFloat * x;
  }
  // Holding strafe sends vertical motion to forward movement even with mouse look on.
  if ((mouseLook || cl_freelook->valueInt) && !Held(BTN_STRAFE)) {
    cl.viewAngles[0] += m_pitch->valueFloat * y;
  } else {
    command->moveForward = ClampMove(static_cast<float>(command->moveForward) - m_forward->valueFloat * y);
  }
}

void MoveByJoystick(usercommand_t* command) {
  if (Walking()) {
    command->buttonBits |= BUTTONBIT_WALKING;
  }
  const float speed = AngleSpeed();
  // Axes are positions rather than sums: they are not cleared here, so a stick held still keeps
  // acting on each command.
  const int* axes = cl.joystickAxes;
  if (Held(BTN_STRAFE)) {
    command->moveRight = ClampMoveInt(static_cast<int64_t>(command->moveRight) + axes[0]);
  } else {
    cl.viewAngles[1] += speed * cl_yawspeed->valueFloat * static_cast<float>(axes[0]);
  }
  // Here +mlook alone decides; cl_freelook, which MoveByMouse also accepts, is not consulted.
  if (mouseLook) {
    cl.viewAngles[0] += speed * cl_pitchspeed->valueFloat * static_cast<float>(axes[1]);
  } else {
    command->moveForward = ClampMoveInt(static_cast<int64_t>(command->moveForward) + axes[1]);
  }
  command->moveUp = ClampMoveInt(static_cast<int64_t>(command->moveUp) + axes[2]);
}

// 1/65536 of a turn, truncated toward zero; an angle beyond any int64 (or NaN) gives 0.
int AngleToShort(float degrees) {
  const float units = degrees * 65536.0f / 360.0f;
  // Converting a float outside the int64 range is undefined, so such values are turned away first.
  // NaN fails both comparisons and lands here too.
  if (!(units > -9.2e18f && units < 9.2e18f)) {
    return 0;
  }
  // The mask wraps any angle into one turn: 90 degrees gives 16384, and -90 gives 49152, the same
  // direction as 270.
  return static_cast<int>(static_cast<int64_t>(units) & 0xFFFF);
}

// ---- the button commands

struct buttoncommand_t {
  const char* name;  // without its '+' or '-'
  int button;
};

// In registration order.
const buttoncommand_t buttonCommands[] = {
    {"moveup", BTN_UP},           {"movedown", BTN_DOWN},      {"left", BTN_LEFT},
    {"right", BTN_RIGHT},         {"forward", BTN_FORWARD},    {"back", BTN_BACK},
    {"lookup", BTN_LOOKUP},       {"lookdown", BTN_LOOKDOWN},  {"strafe", BTN_STRAFE},
    {"moveleft", BTN_MOVELEFT},   {"moveright", BTN_MOVERIGHT}, {"speed", BTN_SPEED},
    {"attack", BTN_ACTION0},      {"button0", BTN_ACTION0},    {"button1", BTN_ACTION0 + 1},
    {"button2", BTN_ACTION0 + 2}, {"button3", BTN_ACTION0 + 3}, {"button4", BTN_ACTION0 + 4},
    {"button5", BTN_ACTION0 + 5}, {"button6", BTN_ACTION0 + 6}, {"button7", BTN_ACTION0 + 7},
    {"button8", BTN_ACTION0 + 8}, {"button9", BTN_ACTION0 + 9}, {"button10", BTN_ACTION0 + 10},
    {"button11", BTN_ACTION0 + 11}, {"button12", BTN_ACTION0 + 12}, {"button13", BTN_ACTION0 + 13},
    {"button14", BTN_ACTION0 + 14},
};
constexpr int BUTTON_COMMAND_COUNT = sizeof(buttonCommands) / sizeof(buttonCommands[0]);

// One press and one release handler per table row: the command table takes plain functions.
template <int Row>
void PressRow() {
  // The attack and button0 rows name the same button, so keys bound to either share its two holder
  // slots.
  PressButton(&buttons[buttonCommands[Row].button]);
}
template <int Row>
void ReleaseRow() {
  ReleaseButton(&buttons[buttonCommands[Row].button]);
}

// The comma fold runs left to right, adding the + and then the - command of each row in table
// order.
template <int... Rows>
void RegisterRows(std::integer_sequence<int, Rows...>) {
  ((Cmd_AddCommand(Com_TempFormat("+%s", buttonCommands[Rows].name), PressRow<Rows>),
    Cmd_AddCommand(Com_TempFormat("-%s", buttonCommands[Rows].name), ReleaseRow<Rows>)),
   ...);
}

void CenterViewCommand() {
  // Minus the snapshot's pitch delta, turned from 1/65536 turns into degrees, so that the two add
  // up to zero: a delta of 8192 gives -45.
  cl.viewAngles[0] = -static_cast<float>(cl.snap.playerState.delta_angles[0]) * (360.0f / 65536.0f);
}

void MouseLookDown() { mouseLook = 1; }

void MouseLookUp() {
  mouseLook = 0;
  // With free look on, the mouse still controls pitch after the release, so the view is left where
  // it is.
  if (!cl_freelook->valueInt) {
    CenterViewCommand();
  }
}

// One row ties a global pointer to its cvar, so CL_RegisterInputCvars and CL_ForgetInputSettings
// walk the same list and a new setting needs one entry.
struct inputcvar_t {
  cvarrec_t** cvar;
  const char* name;
  const char* defaultValue;
  int flags;
};

// Registered with the client's other cvars, in this order.
const inputcvar_t inputCvars[] = {
    {&cl_yawspeed, "cl_yawspeed", "140", CVF_CONFIG},
    {&cl_pitchspeed, "cl_pitchspeed", "140", CVF_CONFIG},
    {&cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&cl_maxpackets, "cl_maxpackets", "30", CVF_CONFIG},
    {&cl_packetdup, "cl_packetdup", "1", CVF_CONFIG},
    {&cl_run, "cl_run", "1", CVF_CONFIG},
    {&cl_sensitivity, "sensitivity", "5", CVF_CONFIG},
    {&cl_platformSensitivity, "cl_platformSensitivity", "1.0", CVF_READ_ONLY},
    {&cl_mouseAccel, "cl_mouseAccel", "0", CVF_CONFIG},
    {&cl_freelook, "cl_freelook", "1", CVF_CONFIG},
    {&cl_showMouseRate, "cl_showmouserate", "0", 0},
    {&m_pitch, "m_pitch", "0.022", CVF_CONFIG},
    {&m_yaw, "m_yaw", "0.022", CVF_CONFIG},
    {&m_forward, "m_forward", "0.25", CVF_CONFIG},
    {&m_side, "m_side", "0.25", CVF_CONFIG},
    {&m_filter, "m_filter", "0", CVF_CONFIG},
    {&cl_lanForcePackets, "cl_lanForcePackets", "1", CVF_CONFIG},
};

}  // namespace

void CL_RegisterInputCommands() {
  Cmd_AddCommand("centerview", CenterViewCommand);
  RegisterRows(std::make_integer_sequence<int, BUTTON_COMMAND_COUNT>());
  Cmd_AddCommand("+mlook", MouseLookDown);
  Cmd_AddCommand("-mlook", MouseLookUp);
  // These two are registered here, outside the inputCvars table, so CL_ForgetInputSettings has to
  // clear them by name.
  cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
  cl_debugMove = Cvar_Get("cl_debugMove", "0", 0);
}

// Must run, along with CL_RegisterInputCommands, before CL_BuildUserCommand, which reads through
// these pointers without testing for null.
void CL_RegisterInputCvars() {
  for (const inputcvar_t& row : inputCvars) {
    *row.cvar = Cvar_Get(row.name, row.defaultValue, row.flags);
  }
}

// After this, both registration functions have to run again before another command is built.
void CL_ForgetInputSettings() {
  for (const inputcvar_t& row : inputCvars) {
    *row.cvar = nullptr;
  }
  cl_nodelta = nullptr;
  cl_debugMove = nullptr;
}

// Resets this file's own state; the view angles, mouse sums and joystick axes in cl are left
// alone.
void CL_ResetInputForTests() {
  memset(buttons, 0, sizeof(buttons));
  mouseLook = 0;
  frameMsec = 0;
  previousFrameStart = 0;
}

void CL_BuildUserCommand() {
  const uint32_t now = static_cast<uint32_t>(com_frameStartTime);
  // Unsigned subtraction stays right when the millisecond clock wraps. The first command measures
  // from 0, so its frame time is usually the cap.
  frameMsec = now - previousFrameStart;
  if (frameMsec > MAX_COMMAND_MSEC) {
    frameMsec = MAX_COMMAND_MSEC;
  }
  previousFrameStart = now;

  cl.commandNumber++;
  // The mask picks a slot only while the ring size is a power of two. With 64 slots, command 65
  // lands in slot 1 and overwrites command 1.
  usercommand_t& command = cl.commands[cl.commandNumber & (USER_COMMAND_RING - 1)];
  const float oldPitch = cl.viewAngles[0];
  const float oldYaw = cl.viewAngles[1];

  TurnByKeys();
  // The slot holds an old command and must be cleared before the steps below. MoveByKeys assigns
  // the three moves, while the mouse and joystick steps add to them, so it has to come before
  // both.
  memset(&command, 0, sizeof(command));
  ReadButtons(&command);
  MoveByKeys(&command);
  MoveByMouse(&command);
  MoveByJoystick(&command);

  // Pitch may change by at most 90 degrees a command: from 10, a result of 120 becomes 100. Yaw
  // has no such limit.
  if (cl.viewAngles[0] - oldPitch > 90.0f) {
    cl.viewAngles[0] = oldPitch + 90.0f;
  } else if (oldPitch - cl.viewAngles[0] > 90.0f) {
    cl.viewAngles[0] = oldPitch - 90.0f;
  }

  if (cl_debugMove->valueInt == 1) {
    SCR_AddGraphSample(std::trunc(std::fabs(cl.viewAngles[1] - oldYaw)), 0);
  } else if (cl_debugMove->valueInt == 2) {
    SCR_AddGraphSample(std::trunc(std::fabs(cl.viewAngles[0] - oldPitch)), 0);
  }

  command.weaponNum = static_cast<uint8_t>(cl.cgameWeapon & 0xFF);
  command.cmdTime = cl.cgameTime;
  // Copied last, so that the command carries the angles after every input and the pitch limit.
  // They are absolute angles, not changes.
  for (int i = 0; i < 3; i++) {
    command.aimAngles[i] = AngleToShort(cl.viewAngles[i]);
  }
}

void CL_HandleMouseMotion(int dx, int dy) {
  const int catchers = CL_GetKeyCatchers();
  // The UI comes before the cgame when both catch input. Motion that is caught does not reach the
  // sums, even when the module is not loaded.
  if (catchers & CATCH_UI) {
    if (CL_UIModule()) {
      VM_Call(CL_UIModule(), UICALL_MOUSE_EVENT, dx, dy);
    }
    return;
  }
  if (catchers & CATCH_CGAME) {
    if (CL_CGameModule()) {
      VM_Call(CL_CGameModule(), CGCALL_MOUSE_EVENT, dx, dy);
    }
    return;
  }
  // Sums wrap rather than overflow.
  int32_t& sumX = cl.mouseDx[cl.mouseIndex & 1];
  // Several events between two commands add up in the slot that MoveByMouse reads next.
  int32_t& sumY = cl.mouseDy[cl.mouseIndex & 1];
  sumX = static_cast<int32_t>(static_cast<uint32_t>(sumX) + static_cast<uint32_t>(dx));
  sumY = static_cast<int32_t>(static_cast<uint32_t>(sumY) + static_cast<uint32_t>(dy));
}

void CL_JoystickEvent(int axis, int position) {
  if (axis < 0 || axis >= JOYSTICK_AXES) {
    Com_RaiseError(ERRC_DROP, "CL_JoystickEvent: bad axis %i", axis);
  }
  // The latest position replaces the earlier one, and stays until the next event for that axis.
  cl.joystickAxes[axis] = position;
}
