// Error levels: what each sets, where it goes, and the escalation of repeats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/cvar.h"
#include "common/error.h"
#include "common/hooks.h"
#include "common/print.h"
#include "support/engine_fixture.h"

namespace {

// The history of recent errors is global and quick repeats turn fatal, so it is cleared before
// each test. Otherwise drops from one test would count towards the limit in the next.
class Errors : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Com_ResetErrorHistory();
  }
};

}  // namespace

TEST_F(Errors, DropUnwindsToTheRecoveryPointWithItsBanner) {
  test::PrintCapture capture;
  // CatchError provides the recovery point and returns the level that unwound to it.
  EXPECT_EQ(test::CatchError([] { Com_RaiseError(ERRC_DROP, "bad %s", "thing"); }), ERRC_DROP);
  EXPECT_EQ(capture.Text(), "********************\nERROR: bad thing\n********************\n");
  EXPECT_STREQ(Cvar_ReadString("com_errorCode"), "1");
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "bad thing");
  // The handling mark has to be gone after the unwinding, or the next ordinary drop would count as
  // an error within an error and end the program.
  EXPECT_FALSE(Com_InError());
}

TEST_F(Errors, DisconnectLevelsSetTheirCodes) {
  EXPECT_EQ(test::CatchError([] { Com_RaiseError(ERRC_SERVER_CLOSED, "closed"); }), ERRC_SERVER_CLOSED);
  EXPECT_STREQ(Cvar_ReadString("com_errorCode"), "2");
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "closed");
  // The pause keeps the second error from counting as a quick repeat of the first.
  usleep(120000);
  test::PrintCapture capture;
  EXPECT_EQ(test::CatchError([] { Com_RaiseError(ERRC_USER_DISCONNECT, "left"); }), ERRC_USER_DISCONNECT);
  EXPECT_STREQ(Cvar_ReadString("com_errorCode"), "3");
  // A user's own disconnect changes the code but leaves the earlier message in place, and it
  // prints nothing.
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "closed");
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(Errors, TheFifthQuickRepeatIsFatal) {
  // The five drops run in a child process, so the history here stays empty for the loop below.
  // Counting starts at 0, so "repeat 4" is the fifth error.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 5; i++) {
          test::CatchError([i] { Com_RaiseError(ERRC_DROP, "repeat %d", i); });
        }
      },
      ::testing::ExitedWithCode(1), "repeat 4");
  // Four quick drops are still drops.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(test::CatchError([] { Com_RaiseError(ERRC_DROP, "again"); }), ERRC_DROP);
  }
}

TEST_F(Errors, PausedRepeatsNeverEscalate) {
  // Six errors would be one more than the fatal fifth, but the 150 ms between them keep each one a
  // plain drop.
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(test::CatchError([] { Com_RaiseError(ERRC_DROP, "slow"); }), ERRC_DROP);
    usleep(150000);
  }
}

TEST_F(Errors, BuildScriptMakesEveryErrorFatal) {
  Cvar_SetForced("com_buildScript", "1");
  EXPECT_EXIT(test::CatchError([] { Com_RaiseError(ERRC_DROP, "scripted"); }), ::testing::ExitedWithCode(1),
              "scripted");
  // The exit happened in the child, but the cvar was set in this process. Left at "1", it would
  // make the drops of later tests fatal.
  Cvar_SetForced("com_buildScript", "0");
}

TEST_F(Errors, WithoutARecoveryPointEveryErrorIsFatal) {
  // Called without CatchError, so there is nowhere to unwind to and even a drop has to exit.
  EXPECT_EXIT(Com_RaiseError(ERRC_DROP, "too early"), ::testing::ExitedWithCode(1), "too early");
  EXPECT_EXIT(Com_RaiseError(ERRC_FATAL, "fatal"), ::testing::ExitedWithCode(1), "fatal");
}

namespace {

// Records the shutdown steps the error paths take, and also writes them to standard error,
// where a death test can see them.
std::string steps;
void Step(const std::string& text) {
  steps += text + "\n";
  fprintf(stderr, "%s\n", text.c_str());
}
void RecordServerShutdown(const char* reason) { Step(std::string("server: ") + reason); }
void RecordClientShutdown() { Step("client shutdown"); }
void RecordDisconnect(bool showMainMenu) { Step(showMainMenu ? "disconnect to the menu" : "disconnect"); }
void RecordClientMemoryReset() { Step("client memory reset"); }

// Replaces the four hooks with recorders, so the order of the shutdown steps can be compared as
// text. The hooks are emptied afterwards, since they are global and other tests run without them.
class ErrorSteps : public Errors {
 protected:
  void SetUp() override {
    Errors::SetUp();
    com_hooks.shutdownServer = RecordServerShutdown;
    com_hooks.shutdownClient = RecordClientShutdown;
    com_hooks.disconnectClient = RecordDisconnect;
    com_hooks.resetClientMemory = RecordClientMemoryReset;
    steps.clear();
  }
  void TearDown() override { com_hooks = comhooks_t{}; }
};

}  // namespace

TEST_F(ErrorSteps, DropLevelsStopTheServerThenLeaveTheGame) {
  test::CatchError([] { Com_RaiseError(ERRC_DROP, "bad map"); });
  // The server stops first and is told the message, then the client disconnects, and its memory is
  // reset last. The two disconnect levels below take the same steps but give the server a fixed
  // reason.
  EXPECT_EQ(steps, "server: Server crashed: bad map\ndisconnect to the menu\nclient memory reset\n");
  steps.clear();
  test::CatchError([] { Com_RaiseError(ERRC_SERVER_CLOSED, "closed"); });
  test::CatchError([] { Com_RaiseError(ERRC_USER_DISCONNECT, "left"); });
  EXPECT_EQ(steps,
            "server: Server disconnected\ndisconnect to the menu\nclient memory reset\n"
            "server: Server disconnected\ndisconnect to the menu\nclient memory reset\n");
}

TEST_F(ErrorSteps, FatalStopsTheClientThenTheServer) {
  // A fatal error takes the other order, client before server, and its message comes after both.
  EXPECT_EXIT(test::CatchError([] { Com_RaiseError(ERRC_FATAL, "boom"); }), ::testing::ExitedWithCode(1),
              "client shutdown\nserver: Server fatal crashed: boom\nboom");
}

TEST_F(ErrorSteps, QuitStopsTheServerThenTheClient) {
  // Quitting is no error, so the exit code is 0.
  EXPECT_EXIT(Com_QuitCommand(), ::testing::ExitedWithCode(0), "server: Server quit\nclient shutdown\n");
}

TEST(RandomBytes, FillFromTheSecureSource) {
  unsigned char bytes[256] = {};
  ASSERT_TRUE(Com_RandomBytes(bytes, sizeof(bytes)));
  int zeros = 0;
  for (unsigned char b : bytes) {
    zeros += b == 0;
  }
  // About one zero is expected among 256 random bytes, and 16 are practically out of the question,
  // while a buffer that was never filled would have 256.
  EXPECT_LT(zeros, 16);
}

namespace {
char nestedBuffer[64];
// The capture is told it has 8 bytes, so the banner's line of 20 stars can't fit and forces a
// flush. This raises the second error while the first is still being handled. The exit message
// names the outer error.
void RaiseWhileFlushing(char*) { Com_RaiseError(ERRC_DROP, "inner"); }
}  // namespace

TEST_F(Errors, AnErrorWhileHandlingOneIsFatal) {
  // The drop banner is printed into a capture whose flush raises again.
  EXPECT_EXIT(
      {
        Com_BeginPrintCapture(nestedBuffer, 8, RaiseWhileFlushing);
        test::CatchError([] { Com_RaiseError(ERRC_DROP, "outer"); });
      },
      ::testing::ExitedWithCode(1), "recursive error after: outer");
}
