// Pacing and the conversion of real frame time into game time.
#include <gtest/gtest.h>

#include "common/common.h"
#include "common/cvar.h"
#include "support/engine_fixture.h"

namespace {

// Checks how the shortest frame length follows from the frame cap, and how a measured frame time
// becomes game milliseconds. The fixture registers the cvars before each test and stores them in
// the engine's com_ globals; the tests then change values by name and call the two functions. The
// rows of a table run against the same cvars, so each row writes every cvar its table names and
// nothing carries over from the row before.
class FrameTime : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    com_dedicated = Cvar_Get("dedicated", "0", 0);
    com_maxfps = Cvar_Get("com_maxfps", "85", 0);
    com_timedemo = Cvar_Get("timedemo", "0", 0);
    com_fixedtime = Cvar_Get("fixedtime", "0", 0);
    com_timescale = Cvar_Get("timescale", "1", 0);
    com_cameraMode = Cvar_Get("com_cameraMode", "0", 0);
    com_svRunning = Cvar_Get("sv_running", "0", 0);
  }
  static void Set(const char* name, const char* value) { Cvar_SetForced(name, value); }
};

}  // namespace

TEST_F(FrameTime, MinimumFrame) {
  struct Case {
    const char *dedicated, *maxfps, *timedemo;
    int minimum;
  };
  // At 85 frames a second, 1000 / 85 = 11.76 is cut to 11. A cap of 0 or below, a dedicated server
  // and a timedemo each give 1.
  const Case cases[] = {
      {"0", "85", "0", 11}, {"0", "0", "0", 1},   {"0", "-5", "0", 1},
      {"1", "85", "0", 1},  {"0", "85", "1", 1},  {"0", "1000", "0", 1},
  };
  for (const Case& c : cases) {
    Set("dedicated", c.dedicated);
    Set("com_maxfps", c.maxfps);
    Set("timedemo", c.timedemo);
    EXPECT_EQ(Com_MinimumFrameMsec(), c.minimum) << c.dedicated << " " << c.maxfps << " " << c.timedemo;
  }
}

TEST_F(FrameTime, Scaling) {
  struct Case {
    const char *fixedtime, *timescale, *camera, *dedicated, *running;
    int in, out;
  };
  // Half of 15 is 7.5, cut to 7; a hundredth of it would be 0 but is raised to 1. A timescale of 0
  // gives 0 only in camera mode. A running server that is not dedicated caps the frame at 200, the
  // other long frames stop at 5000.
  const Case cases[] = {
      {"0", "1", "0", "0", "0", 15, 15},
      {"0", "0.5", "0", "0", "0", 15, 7},
      {"0", "0.01", "0", "0", "0", 15, 1},
      {"50", "1", "0", "0", "0", 15, 50},
      {"0", "0", "1", "0", "0", 15, 0},
      {"0", "0", "0", "0", "0", 15, 15},
      {"0", "1", "0", "0", "1", 1000, 200},
      {"0", "1", "0", "0", "0", 1000, 1000},
      {"0", "1", "0", "0", "0", 9000, 5000},
      {"0", "1", "0", "1", "1", 1000, 1000},
      {"0", "1", "0", "1", "1", 9000, 5000},
      {"0", "1", "0", "0", "0", 0, 1},
  };
  for (const Case& c : cases) {
    Set("fixedtime", c.fixedtime);
    Set("timescale", c.timescale);
    Set("com_cameraMode", c.camera);
    Set("dedicated", c.dedicated);
    Set("sv_running", c.running);
    EXPECT_EQ(Com_ScaleFrameMsec(c.in), c.out)
        << "fixedtime " << c.fixedtime << " timescale " << c.timescale << " in " << c.in;
  }
}

TEST_F(FrameTime, HitchWarningOnlyOnARunningDedicatedServer) {
  Set("dedicated", "1");
  Set("sv_running", "1");
  {
    test::PrintCapture capture;
    EXPECT_EQ(Com_ScaleFrameMsec(600), 600);
    EXPECT_EQ(capture.Text(), "Hitch warning: 600 msec frame time\n");
  }
  // sv_running is still 1, so the same 600 is now capped at 200, and without a warning.
  Set("dedicated", "0");
  test::PrintCapture capture;
  EXPECT_EQ(Com_ScaleFrameMsec(600), 200);
  EXPECT_EQ(capture.Text(), "");
}
