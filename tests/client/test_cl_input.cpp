// User commands from the player's input: key sequences on the button commands, the mouse
// and the joystick, turned into the fields of the command built each frame.
#include <cmath>
#include <cstring>

#include "client/cl_keys.h"
#include "client/session_fixture.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"

namespace {

constexpr int kStart = 1000;  // the frame before the command
constexpr int kFrame = 50;    // the command's frame time

class UserCommands : public cltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    cl.cgameSensitivity = 1.0f;
    Build(kStart);
  }
  const usercommand_t& Build(int frameStart) {
    com_frameStartTime = frameStart;
    cls.frameMsec = kFrame;
    CL_BuildUserCommand();
    return cl.commands[cl.commandNumber & 63];
  }
  // Runs "command key time" lines, then builds the command of the frame ending at kStart +
  // kFrame.
  const usercommand_t& Play(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Cmd_ExecuteLine(line.c_str());
    return Build(kStart + kFrame);
  }
};

TEST_F(UserCommands, KeySequences) {
  struct keycase_t {
    const char* name;
    std::vector<std::string> lines;
    int run;  // cl_run
    int forward, side, up, buttons;
  };
  const keycase_t cases[] = {
      {"held all frame", {"+forward 30 990"}, 1, 127, 0, 0, 0},
      {"speed held walks", {"+forward 30 990", "+speed 31 990"}, 1, 64, 0, 0, 16},
      {"cl_run 0 walks", {"+forward 30 990"}, 0, 64, 0, 0, 16},
      {"cl_run 0 and speed runs", {"+forward 30 990", "+speed 31 990"}, 0, 127, 0, 0, 0},
      {"half the frame", {"+forward 30 1025"}, 1, 63, 0, 0, 0},
      {"tapped within the frame", {"+back 30 1010", "-back 30 1020"}, 1, -25, 0, 0, 0},
      {"both directions", {"+forward 30 990", "+back 31 990"}, 1, 0, 0, 0, 0},
      {"sideways and up", {"+moveleft 30 990", "+moveup 31 990"}, 1, 0, -127, 127, 0},
      {"strafing turns into side moves", {"+strafe 30 990", "+right 31 990"}, 1, 0, 127, 0, 0},
      {"a tap sets the button", {"+attack 32 1010", "-attack 32 1020"}, 1, 0, 0, 0, 1},
      {"buttons 1 and 14", {"+button1 33 990", "+button14 34 990"}, 1, 0, 0, 0, 2 | (1 << 14)},
      {"two keys hold a button", {"+forward 30 990", "+forward 31 990", "-forward 30 1010"}, 1, 127, 0, 0, 0},
      {"released from the console", {"+forward 30 990", "+forward 31 990", "-forward"}, 1, 0, 0, 0, 0},
      {"a key repeat is no second key", {"+forward 30 1000", "+forward 30 1005", "-forward 30 1025"}, 1, 63, 0, 0, 0},
  };
  for (const keycase_t& c : cases) {
    CL_ResetInputForTests();
    Cvar_SetForced("cl_run", c.run ? "1" : "0");
    Build(kStart);
    const usercommand_t& command = Play(c.lines);
    EXPECT_EQ(command.moveForward, c.forward) << c.name;
    EXPECT_EQ(command.moveRight, c.side) << c.name;
    EXPECT_EQ(command.moveUp, c.up) << c.name;
    EXPECT_EQ(command.buttonBits, c.buttons) << c.name;
    // Every button up for the next case.
    for (const char* button : {"forward", "back", "moveleft", "moveup", "strafe", "right", "speed", "attack",
                               "button1", "button14"}) {
      Cmd_ExecuteLine((std::string("-") + button).c_str());
    }
  }
}

TEST_F(UserCommands, AThirdKeyIsRefused) {
  test::PrintCapture capture;
  Play({"+forward 30 990", "+forward 31 990", "+forward 32 990", "-forward 30 1000", "-forward 31 1000"});
  EXPECT_NE(capture.Text().find("Three keys down for a button!\n"), std::string::npos);
  const usercommand_t& next = Build(kStart + 2 * kFrame);
  EXPECT_EQ(next.moveForward, 0);  // key 32 never held it
}

TEST_F(UserCommands, KeysTurnTheView) {
  Play({"+left 30 990"});
  // 0.001 x 50 ms x 140 degrees per second.
  EXPECT_NEAR(cl.viewAngles[1], 7.0f, 1e-4);
  Cmd_ExecuteLine("-left");
  Cmd_ExecuteLine("+lookdown 31 1040");
  Cmd_ExecuteLine("+speed 32 1040");
  Build(kStart + 2 * kFrame);
  EXPECT_NEAR(cl.viewAngles[0], 7.0f * 1.5f, 1e-4);
}

TEST_F(UserCommands, TheMouseTurnsAndLooks) {
  CL_HandleMouseMotion(100, 0);
  const usercommand_t& command = Play({});
  // 100 units x sensitivity 5 x 0.022 degrees.
  EXPECT_NEAR(cl.viewAngles[1], -11.0f, 1e-4);
  EXPECT_EQ(command.aimAngles[1], static_cast<int>(-11.0f * 65536.0f / 360.0f) & 0xFFFF);
  // Without free look the mouse moves forward and back.
  Cvar_SetForced("cl_freelook", "0");
  CL_HandleMouseMotion(0, 10);
  EXPECT_EQ(Build(kStart + 2 * kFrame).moveForward, static_cast<int>(-0.25f * 10 * 5));
  // The filter averages the last two samples.
  Cvar_SetForced("cl_freelook", "1");
  Cvar_SetForced("m_filter", "1");
  const float yaw = cl.viewAngles[1];
  CL_HandleMouseMotion(40, 0);
  Build(kStart + 3 * kFrame);
  EXPECT_NEAR(cl.viewAngles[1], yaw - 0.022f * 5 * 20, 1e-3);
}

TEST_F(UserCommands, ThePitchMovesAtMostNinetyDegreesACommand) {
  CL_HandleMouseMotion(0, 5000);  // 5000 x 5 x 0.022 = 550 degrees
  Play({});
  EXPECT_FLOAT_EQ(cl.viewAngles[0], 90.0f);
  CL_HandleMouseMotion(0, -5000);
  Build(kStart + 2 * kFrame);
  EXPECT_FLOAT_EQ(cl.viewAngles[0], 0.0f);
}

TEST_F(UserCommands, TheJoystickAddsItsAxes) {
  CL_JoystickEvent(0, 10);
  CL_JoystickEvent(1, 40);
  CL_JoystickEvent(2, -20);
  const usercommand_t& command = Play({"+forward 30 990"});
  EXPECT_EQ(command.moveForward, 127);  // 127 + 40, clamped
  EXPECT_EQ(command.moveUp, -20);
  EXPECT_NEAR(cl.viewAngles[1], 0.05f * 140 * 10, 1e-3);
  EXPECT_EQ(ErrorOf([] { CL_JoystickEvent(6, 1); }), ERRC_DROP);
  EXPECT_EQ(ErrorOf([] { CL_JoystickEvent(-1, 1); }), ERRC_DROP);
}

TEST_F(UserCommands, AFrameOfNoTimeDividesNothing) {
  Cmd_ExecuteLine("+forward 30 990");
  Build(kStart);  // the same frame time again: 0 ms
  CL_HandleMouseMotion(10, 0);
  Cvar_SetForced("cl_mouseAccel", "1");
  const usercommand_t& command = Build(kStart);
  EXPECT_EQ(command.moveForward, 127);  // a held button counts as held all the frame
  EXPECT_TRUE(std::isfinite(cl.viewAngles[1]));
  EXPECT_NEAR(cl.viewAngles[1], -0.022f * 10 * 5, 1e-4);  // no acceleration without a rate
}

TEST_F(UserCommands, HugeInputStaysInRange) {
  for (int i = 0; i < 4; i++) CL_HandleMouseMotion(2000000000, -2000000000);
  CL_JoystickEvent(1, 2147483647);
  Cvar_SetForced("cl_freelook", "0");
  const usercommand_t& command = Play({});
  EXPECT_EQ(command.moveForward, 127);
  EXPECT_GE(command.aimAngles[1], 0);
  EXPECT_LE(command.aimAngles[1], 0xFFFF);
}

TEST_F(UserCommands, FieldsFromTheGameAndTheClock) {
  cl.cgameWeapon = 0x1207;
  cl.cgameTime = 4321;
  CL_SetKeyCatchers(CATCH_CONSOLE);
  const usercommand_t& command = Play({});
  EXPECT_EQ(command.weaponNum, 7);
  EXPECT_EQ(command.cmdTime, 4321);
  EXPECT_EQ(command.buttonBits, 2);  // talking while a catcher holds the keys
  CL_SetKeyCatchers(0);
  cl.snap.playerState.delta_angles[0] = 0x2000;  // 45 degrees
  Cmd_ExecuteLine("centerview");
  EXPECT_FLOAT_EQ(cl.viewAngles[0], -45.0f);
}

}  // namespace
