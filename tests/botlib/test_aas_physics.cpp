// Movement prediction held against an independent frame-by-frame calculation in Python
// (tests/botlib/predict_reference.py) on levels of the navigation-file writer, and the
// physics helpers and debug lines around it.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "nav_fixture.h"

namespace test {
namespace {

struct Move {
  float origin[3];
  int presence;
  int onGround;
  float velocity[3];
  float cmd[3];
  int cmdFrames;
  int maxFrames;
  float frameTime;
  int stopEvent;
  int stopArea;
};

struct Outcome {
  float end[3] = {0, 0, 0};
  int frames = -1;
  int event = -1;
  float velocity[3] = {0, 0, 0};
  int result = -1;
};

class BotLibPrediction : public BotLibNavTest {
 protected:
  void Level(const std::string& name, const std::string& description) {
    LoadReady(name, description);
    descriptionPath = dir.Path() + "/" + name + ".desc";
  }

  Outcome Library(const Move& m) {
    aas_movepredict_t move;
    Outcome o;
    o.result = api->aas.AAS_SimulateClientMove(&move, -1, m.origin, m.presence, m.onGround, m.velocity, m.cmd,
                                                m.cmdFrames, m.maxFrames, m.frameTime, m.stopEvent, m.stopArea, 0);
    memcpy(o.end, move.end, sizeof(o.end));
    memcpy(o.velocity, move.velocity, sizeof(o.velocity));
    o.frames = move.frames;
    o.event = move.stopEvent;
    return o;
  }

  Outcome Reference(const Move& m) {
    std::ostringstream command;
    command << "python3 " TAZU_SOURCE_DIR "/tests/botlib/predict_reference.py " << descriptionPath;
    for (float v : m.origin) command << " " << v;
    command << " " << m.presence << " " << m.onGround;
    for (float v : m.velocity) command << " " << v;
    for (float v : m.cmd) command << " " << v;
    command << " " << m.cmdFrames << " " << m.maxFrames << " " << m.frameTime << " " << m.stopEvent << " "
            << m.stopArea;
    Outcome o;
    FILE* pipe = popen(command.str().c_str(), "r");
    if (!pipe) {
      return o;
    }
    const int got = fscanf(pipe, "end %f %f %f\nframes %d\nevent %d\nvelocity %f %f %f\nresult %d", &o.end[0],
                           &o.end[1], &o.end[2], &o.frames, &o.event, &o.velocity[0], &o.velocity[1],
                           &o.velocity[2], &o.result);
    pclose(pipe);
    EXPECT_EQ(got, 9) << "the reference did not answer";
    return o;
  }

  // Both calculations, which must agree; answers the library's.
  Outcome Both(const Move& m, const char* what) {
    const Outcome lib = Library(m);
    const Outcome ref = Reference(m);
    EXPECT_EQ(lib.result, ref.result) << what;
    EXPECT_EQ(lib.frames, ref.frames) << what;
    EXPECT_EQ(lib.event, ref.event) << what;
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(lib.end[i], ref.end[i], 0.02f) << what << " end " << i;
      EXPECT_NEAR(lib.velocity[i], ref.velocity[i], 0.5f) << what << " velocity " << i;
    }
    return lib;
  }

  std::string descriptionPath;
};

const char* StepLevel(int height) {
  static std::string text;
  text = "area low 0 0 0  128 128 128\narea high 128 0 " + std::to_string(height) + "  256 128 " +
         std::to_string(128 + height) + "\nentity classname=worldspawn\n";
  return text.c_str();
}

TEST_F(BotLibPrediction, AFallOntoTheFloor) {
  Level("flat2", kFlat2);
  const Move m = {{64, 64, 100}, PRESENCE_NORMAL, 0, {0, 0, 0}, {0, 0, 0}, 0, 40, 0.1f, MOVESTOP_HITGROUND, 0};
  const Outcome o = Both(m, "fall");
  EXPECT_EQ(o.event, MOVESTOP_HITGROUND);
  EXPECT_NEAR(o.end[2], 0.25f, 0.01f);
  EXPECT_GT(o.frames, 3);
}

TEST_F(BotLibPrediction, AWallSlide) {
  Level("flat2", kFlat2);
  // In the air, well above the floor: where a wall and the floor are met in the same frame,
  // which of them stops the trace first depends on the order of the tree's planes.
  const Move m = {{64, 64, 80}, PRESENCE_NORMAL, 0, {200, 400, 0}, {0, 0, 0}, 0, 4, 0.1f, 0, 0};
  const Outcome o = Both(m, "slide");
  EXPECT_EQ(o.event, 0);
  EXPECT_NEAR(o.end[1], 127.75f, 0.2f) << "along the wall at y = 128";
  EXPECT_GT(o.end[0], 130) << "sliding on into the second room";
  EXPECT_EQ(o.velocity[1], 0);
}

TEST_F(BotLibPrediction, StepsUpToTheStepHeight) {
  // The approach is at an angle: a body stopped square against the riser backs off exactly
  // onto the area boundary, where the step test cannot see the step.
  Level("step18", StepLevel(18));
  const Move m = {{64, 40, 0}, PRESENCE_NORMAL, 1, {250, 80, 0}, {400, 130, 0}, 10, 10, 0.1f, 0, 0};
  Outcome o = Both(m, "step 18");
  EXPECT_GT(o.end[0], 140);
  EXPECT_NEAR(o.end[2], 18.25f, 0.05f);
  Level("step20", StepLevel(20));
  o = Both(m, "step 20");
  EXPECT_LT(o.end[0], 128);
  EXPECT_NEAR(o.end[2], 0.25f, 0.05f);
}

TEST_F(BotLibPrediction, AJump) {
  Level("flat2", kFlat2);
  const Move m = {{32, 64, 0}, PRESENCE_NORMAL, 1, {100, 0, 0}, {0, 0, 400}, 1, 40, 0.1f, MOVESTOP_HITGROUND, 0};
  const Outcome o = Both(m, "jump");
  EXPECT_EQ(o.event, MOVESTOP_HITGROUND);
  EXPECT_GT(o.frames, 2);
}

TEST_F(BotLibPrediction, EnteringWater) {
  Level("water2", R"(
area dry 0 0 0  128 128 128
area pool 128 0 0  256 128 128  water
entity classname=worldspawn
)");
  const Move m = {{64, 64, 0}, PRESENCE_NORMAL, 1, {300, 0, 0}, {400, 0, 0}, 20, 20, 0.1f,
                  MOVESTOP_ENTERWATER | MOVESTOP_ENTERLAVA, 0};
  const Outcome o = Both(m, "water");
  EXPECT_EQ(o.event, MOVESTOP_ENTERWATER);
  EXPECT_GT(o.end[0], 128);
  aas_movepredict_t move;
  api->aas.AAS_SimulateClientMove(&move, -1, m.origin, m.presence, m.onGround, m.velocity, m.cmd, m.cmdFrames,
                                  m.maxFrames, m.frameTime, m.stopEvent, 0, 0);
  EXPECT_EQ(move.endContents & 0x20, 0x20);
  EXPECT_EQ(move.endArea, 2);
  const float wet[3] = {200, 64, 64};
  const float dry[3] = {64, 64, 64};
  EXPECT_EQ(api->aas.AAS_InLiquid(wet), 1);
  EXPECT_EQ(api->aas.AAS_InLiquid(dry), 0);
}

TEST_F(BotLibPrediction, LandingDamage) {
  Level("flat2", kFlat2);
  // Per frame -52 and gravity's -8: landing at -60 a frame gives (600)^2 x 0.0001 = 36, no
  // stop; at -70, 49 and a stop.
  Move m = {{64, 64, 30}, PRESENCE_NORMAL, 0, {0, 0, -520}, {0, 0, 0}, 0, 3, 0.1f, MOVESTOP_GROUNDDAMAGE, 0};
  Outcome o = Both(m, "delta 36");
  EXPECT_EQ(o.event, 0);
  m.velocity[2] = -620;
  o = Both(m, "delta 49");
  EXPECT_EQ(o.event, MOVESTOP_GROUNDDAMAGE);
  EXPECT_EQ(o.frames, 0);
}

TEST_F(BotLibPrediction, MoreThanTwentyBouncesGivesNothing) {
  // A staircase of 24 risers of 8 units, run up at a speed that meets them all in one frame.
  std::string stairs;
  for (int i = 0; i < 24; i++) {
    stairs += "area s" + std::to_string(i) + " " + std::to_string(i * 16) + " 0 " + std::to_string(i * 8) + "  " +
              std::to_string(i * 16 + 16) + " 128 " + std::to_string(i * 8 + 96) + "\n";
  }
  LoadReady("stairs", stairs + "entity classname=worldspawn\n");
  aas_movepredict_t move;
  memset(&move, 0x55, sizeof(move));
  const float origin[3] = {8, 50, 0};
  const float velocity[3] = {6000, 1200, 0};
  const float cmd[3] = {0, 0, 0};
  EXPECT_EQ(api->aas.AAS_SimulateClientMove(&move, -1, origin, PRESENCE_NORMAL, 1, velocity, cmd, 0, 1, 0.1f, 0, 0, 0),
            0);
  const aas_movepredict_t cleared = {};
  EXPECT_EQ(memcmp(&move, &cleared, sizeof(move)), 0);
}

TEST_F(BotLibPrediction, EdgesOfThePrediction) {
  Level("flat2", kFlat2);
  // No frames: the start raised by 0.25.
  Move m = {{64, 64, 10}, PRESENCE_NORMAL, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0.1f, MOVESTOP_HITGROUND, 0};
  Outcome o = Library(m);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.frames, 0);
  EXPECT_EQ(o.event, 0);
  EXPECT_FLOAT_EQ(o.end[2], 10.25f);
  // The stop box event has no box through the game's call: it never stops.
  m.maxFrames = 5;
  m.stopEvent = MOVESTOP_HITBOX;
  o = Library(m);
  EXPECT_EQ(o.event, 0);
  EXPECT_EQ(o.frames, 5);
  // With a box, the move stops where it touches it.
  aas_movepredict_t move;
  const float velocity[3] = {300, 0, 0};
  const float mins[3] = {150, 0, 0};
  const float maxs[3] = {160, 128, 128};
  ASSERT_EQ(AAS_PredictMovementToBox(&move, -1, m.origin, PRESENCE_NORMAL, 0, velocity, m.cmd, 0, 10, 0.1f, mins,
                                     maxs, 0),
            1);
  EXPECT_EQ(move.stopEvent, MOVESTOP_HITBOX);
  EXPECT_NEAR(move.end[0], 150 - 15, 0.01f);
  // Entering a given area.
  m = {{64, 64, 0}, PRESENCE_NORMAL, 1, {300, 0, 0}, {400, 0, 0}, 10, 10, 0.1f, MOVESTOP_ENTERAREA, 2};
  o = Both(m, "enter area");
  EXPECT_EQ(o.event, MOVESTOP_ENTERAREA);
  EXPECT_NEAR(o.end[0], 128, 0.01f) << "where the move enters the area";
  // Leaving the ground.
  m = {{64, 64, 50}, PRESENCE_NORMAL, 0, {0, 0, 0}, {0, 0, 0}, 0, 5, 0.1f, MOVESTOP_LEAVEGROUND, 0};
  o = Both(m, "leave ground");
  EXPECT_EQ(o.event, MOVESTOP_LEAVEGROUND);
  EXPECT_EQ(o.frames, 0);
}

TEST_F(BotLibPrediction, NoNavigationFileNoPrediction) {
  // The game may ask on a level without a navigation file: nothing moves, and nothing is read
  // from a world that is not there.
  ASSERT_EQ(api->BotLibInitialize(), 0);
  const Move m = {{64, 64, 10}, PRESENCE_NORMAL, 0, {300, 0, 0}, {400, 0, 0}, 10, 10, 0.1f, MOVESTOP_HITGROUND, 0};
  const Outcome o = Library(m);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.frames, 0);
  EXPECT_EQ(o.event, 0);
  EXPECT_EQ(o.end[0], 64);
  EXPECT_EQ(o.end[2], 10);
}

TEST_F(BotLibPrediction, JumpPadsStopOnlyAfterTheFirstFrame) {
  LoadReady("pad", R"(
area start 0 0 0  128 128 128
area pad 128 0 0  256 128 128  jumppad
entity classname=worldspawn
)");
  aas_movepredict_t move;
  const float cmd[3] = {0, 0, 0};
  const float inFrameZero[3] = {120, 64, 10};
  const float fast[3] = {200, 0, 0};
  ASSERT_EQ(api->aas.AAS_SimulateClientMove(&move, -1, inFrameZero, PRESENCE_NORMAL, 0, fast, cmd, 0, 3, 0.1f,
                                            MOVESTOP_JUMPPAD, 0, 0),
            1);
  EXPECT_EQ(move.stopEvent, MOVESTOP_JUMPPAD);
  EXPECT_EQ(move.frames, 1) << "the pad crossed in frame 0 does not count";
  EXPECT_EQ(move.endArea, 2);
}

TEST_F(BotLibPrediction, PhysicsHelpers) {
  Level("flat2", kFlat2);
  EXPECT_EQ(aassettings.gravity, 800);
  EXPECT_FLOAT_EQ(aassettings.maxSteepness, 0.7f);
  EXPECT_EQ(aassettings.rsMaxJumpFallHeight, 450);
  const float standing[3] = {64, 64, 0.25f};
  const float floating[3] = {64, 64, 60};
  EXPECT_EQ(AAS_StandingOnGround(standing, PRESENCE_NORMAL, -1), 1);
  EXPECT_EQ(AAS_StandingOnGround(floating, PRESENCE_NORMAL, -1), 0);
  float speed;
  const float low[3] = {0, 0, 0};
  const float high[3] = {100, 0, 200};
  EXPECT_EQ(AAS_JumpHorizontalSpeed(270, low, high, &speed), 0) << "the top of the jump is below the end";
  EXPECT_EQ(speed, aassettings.maxVelocity);
  const float near[3] = {100, 0, 0};
  EXPECT_EQ(AAS_JumpHorizontalSpeed(270, low, near, &speed), 1);
  EXPECT_NEAR(speed, 100 / (2 * 270.0f / 800), 0.01f);
}

// ---- debug lines

using BotLibDebugLines = BotLibNavTest;

TEST_F(BotLibDebugLines, APoolOf1024ShownLines) {
  ASSERT_EQ(api->BotLibInitialize(), 0);
  const float a[3] = {0, 0, 0};
  const float b[3] = {1, 1, 1};
  for (int i = 0; i < 1025; i++) {
    AAS_DrawDebugLine(a, b, 1);
  }
  EXPECT_EQ(host.shownLines.size(), 1024u) << "the 1025th is dropped";
  AAS_DrawPermanentLine(a, b, 2);
  EXPECT_EQ(host.shownLines.size(), 1025u);
  api->BotLibShutdown();

  // A host with no line free answers 0, and nothing is shown through line 0.
  host.shownLines.clear();
  host.freeLines = 0;
  ASSERT_EQ(api->BotLibInitialize(), 0);
  AAS_DrawDebugLine(a, b, 1);
  AAS_DrawPermanentLine(a, b, 1);
  EXPECT_TRUE(host.shownLines.empty());
  host.freeLines = 1;
  AAS_DrawDebugLine(a, b, 3);
  ASSERT_EQ(host.shownLines.size(), 1u);
  EXPECT_EQ(host.shownLines.begin()->second.color, 3);
}

TEST_F(BotLibDebugLines, PredictionsShowTheirTraces) {
  LoadReady("flat2", kFlat2);
  aas_movepredict_t move;
  // Three frames of falling that meet nothing: one trace, and one line, a frame.
  const float origin[3] = {64, 64, 100};
  const float zero[3] = {0, 0, 0};
  api->aas.AAS_SimulateClientMove(&move, -1, origin, PRESENCE_NORMAL, 0, zero, zero, 0, 3, 0.1f, 0, 0, 1);
  EXPECT_EQ(host.shownLines.size(), 3u);
  for (const auto& [line, shown] : host.shownLines) {
    EXPECT_EQ(shown.color, 1);
  }
}

}  // namespace
}  // namespace test
