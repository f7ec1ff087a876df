// The client-game host beyond the system-call table: loading and closing the module, the
// server commands it fetches (with long configuration strings in pieces), the snapshot and
// user-command windows, and the game clock.
#include <climits>
#include <cstring>

#include "client/cl_keys.h"
#include "client/client_fixture.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "shared/cgame_api.h"
#include "support/services.h"
#include "yvmasm.h"

namespace {

using yvm::Op;

// A module that keeps its last entry call (command and three arguments) and how many it
// had, and answers every call with `answer`.
struct Recorder {
  yvm::Module module;
  // Reads the label's word straight from the data image of the running vm, so it shows what vmMain
  // stored during its latest call. The vm must have been loaded from this recorder's own file,
  // because the offset comes from its label table; `at` throws for a label that BuildRecorder did
  // not define.
  int32_t Word(vm_t* vm, const char* label) const {
    int32_t value;
    memcpy(&value, vm->dataImage + module.labels.at(label), 4);
    return value;
  }
};

// Assembles a vmMain that adds one to `count`, stores its first four arguments in last0 to last3
// and returns `answer`. The code uses the labels before the data section defines them, so their
// addresses are not settled until Build.
Recorder BuildRecorder(int answer) {
  yvm::Assembler a;
  a.Proc("vmMain", 0, 16);
  // The address of `count` is pushed twice: Read32 uses up the upper one to fetch the old value,
  // and the lower one waits on the stack as the target of Write32.
  a.LitAddr("count").LitAddr("count").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  for (int i = 0; i < 4; i++) {
    a.LitAddr("last" + std::to_string(i)).Arg(i).Emit(Op::Write32);
  }
  a.Lit(answer).RetValue();
  a.In(yvm::Section::Data).Label("count").Word(0);
  for (int i = 0; i < 4; i++) {
    a.Label("last" + std::to_string(i)).Word(0);
  }
  a.In(yvm::Section::Bss).Stack(4096);
  return Recorder{a.Build()};
}

// Each test starts with an empty game state, no local server and the interpreted module form, and
// then changes just the part it is about.
class CGameHost : public cltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartRenderer();
    CL_ClearKeys();
    // Cvar_Get makes sure the variable exists, and the forced set then replaces a value that an
    // earlier test may have left in it.
    Cvar_Get("sv_running", "0", 0);
    Cvar_SetForced("sv_running", "0");
    Cvar_Get("vm_cgame", "1", 0);
    Cvar_SetForced("vm_cgame", "1");
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    // Byte 0 of the text stays the zero that memset put there, so appended strings start at 1 and
    // an offset of 0 still reads as an empty string.
    cl.gameState.textUsed = 1;
    cl_connectedToPureServer = 0;
    cl_connectedToCheatServer = 1;
  }
  void TearDown() override {
    // The module is closed while the client state and its file are still in place. Tests that
    // loaded nothing, or closed it themselves, can end here too, because closing twice is
    // harmless.
    CL_CloseCGame();
    test::ClearModuleFiles();
    CL_ClearKeys();
    ClientTest::TearDown();
  }

  // Puts server command `number` into the ring and raises the sequence to it.
  void Receive(int number, const char* text) {
    // One slot is written and no more, so a test may jump straight to number 70; the numbers
    // skipped keep whatever their slots held before.
    clconn.serverCommandSequence = number;
    strcpy(clconn.serverCommands[number % SERVER_COMMAND_RING], text);
  }
};

TEST_F(CGameHost, LoadsTheModuleAndHandsItTheConnection) {
  const Recorder recorder = BuildRecorder(0);
  test::PutModuleFile("vm/cgame.yvm", recorder.module.file);
  CL_AppendConfigString(&cl.gameState, CFGSTR_SERVERINFO, "\\mapname\\arena1\\sv_hostname\\test");
  // These three values are told apart by being different: they must come back below as arguments
  // 1, 2 and 3 of the init call, in this order.
  clconn.serverMessageSequence = 40;
  clconn.lastExecutedServerCommand = 7;
  clconn.clientNum = 3;
  // Two catchers are set so that closing the module can be seen to take away its own bit and leave
  // the console's.
  CL_SetKeyCatchers(CATCH_CGAME | CATCH_CONSOLE);
  {
    test::PrintCapture capture;
    CL_InitCGame();
    EXPECT_NE(capture.Text().find("CL_InitCGame: "), std::string::npos);
  }
  vm_t* vm = CL_CGameModule();
  ASSERT_NE(vm, nullptr);
  EXPECT_STREQ(cl.mapName, "maps/arena1.bsp");
  EXPECT_EQ(cls.state, CLST_PRIMED);
  EXPECT_FALSE(vm->isCompiled);  // vm_cgame 1
  EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_INIT);
  EXPECT_EQ(recorder.Word(vm, "last1"), 40);
  EXPECT_EQ(recorder.Word(vm, "last2"), 7);
  EXPECT_EQ(recorder.Word(vm, "last3"), 3);
  // Registration has to be finished after the module's init call, since that call is where a
  // module registers its media.
  EXPECT_EQ(renderer_.Calls().back(), "finishRegistration");

  cl.cgameTime = 12345;
  clconn.demoPlaying = 1;
  // The frame call passes the game time, then the argument given here, then the demo flag, which
  // is why each of the three gets its own value.
  CL_DrawCGameFrame(2);
  EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_DRAW_ACTIVE_FRAME);
  EXPECT_EQ(recorder.Word(vm, "last1"), 12345);
  EXPECT_EQ(recorder.Word(vm, "last2"), 2);
  EXPECT_EQ(recorder.Word(vm, "last3"), 1);
  EXPECT_FALSE(CL_CGameConsoleCommand());  // the module answers 0
  EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_CONSOLE_COMMAND);

  // Set by hand, as this module never gets the client to set it, so that the reset in
  // CL_CloseCGame has something to clear.
  cls.cgameStarted = 1;
  CL_CloseCGame();
  EXPECT_EQ(CL_CGameModule(), nullptr);
  EXPECT_EQ(cls.cgameStarted, 0);
  EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);
  // With the module gone the answer must come from the host alone. `vm` is stale from here on, so
  // the recorder's words are no longer read.
  EXPECT_FALSE(CL_CGameConsoleCommand());
  CL_CloseCGame();  // closing again does nothing
}

TEST_F(CGameHost, EveryEntryCallReachesTheModule) {
  EXPECT_EQ(CL_CGameCrosshairPlayer(), -1);  // no module: nobody, and nothing else happens
  CL_CGameKeyEvent(13, true);
  // The answers sit around the limit of 64 players: 5 and 63 are passed on, 64 is the first that
  // has to turn into -1, and -1 stays as it is.
  for (int answer : {5, 63, 64, -1}) {
    SCOPED_TRACE(answer);
    const Recorder recorder = BuildRecorder(answer);
    test::PutModuleFile("vm/cgame.yvm", recorder.module.file);
    CL_InitCGame();
    vm_t* vm = CL_CGameModule();
    ASSERT_NE(vm, nullptr);
    const int player = answer >= 0 && answer < 64 ? answer : -1;
    EXPECT_EQ(CL_CGameCrosshairPlayer(), player);
    EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_CROSSHAIR_PLAYER);
    EXPECT_EQ(CL_CGameLastAttacker(), player);
    EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_LAST_ATTACKER);
    // The module sees the key and then the down flag, with `true` arriving as the word 1.
    CL_CGameKeyEvent(178, true);
    EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_KEY_EVENT);
    EXPECT_EQ(recorder.Word(vm, "last1"), 178);
    EXPECT_EQ(recorder.Word(vm, "last2"), 1);
    // A negative movement must keep its sign on the way into the module's 32-bit words.
    CL_CGameMouseEvent(-3, 7);
    EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_MOUSE_EVENT);
    EXPECT_EQ(recorder.Word(vm, "last1"), -3);
    EXPECT_EQ(recorder.Word(vm, "last2"), 7);
    CL_CGameEventHandling();
    EXPECT_EQ(recorder.Word(vm, "last0"), CGCALL_EVENT_HANDLING);
    EXPECT_EQ(recorder.Word(vm, "last1"), 0);
    // Each pass needs a fresh load, since the answer is built into the module file; closing here
    // lets the next CL_InitCGame start from nothing.
    CL_CloseCGame();
  }
}

TEST_F(CGameHost, APureServerGetsCompiledBytecodeAndAMissingModuleIsADropError) {
  test::PutModuleFile("vm/cgame.yvm", BuildRecorder(0).module.file);
  // The fixture forces vm_cgame to 1, which gave an interpreted module in the first test, so a
  // compiled one here shows that the pure flag outweighs the variable.
  cl_connectedToPureServer = 1;
  CL_InitCGame();
  ASSERT_NE(CL_CGameModule(), nullptr);
  EXPECT_TRUE(CL_CGameModule()->isCompiled);
  CL_CloseCGame();

  // The earlier module has to be closed and its file removed, so that CL_InitCGame finds nothing
  // to load.
  test::ClearModuleFiles();
  std::string message;
  EXPECT_EQ(ErrorOf([] { CL_InitCGame(); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM_Create on cgame failed");
}

TEST_F(CGameHost, ServerCommandsComeInOrderAndOldOnesAreGone) {
  Receive(70, "print first");
  EXPECT_EQ(CL_GetServerCommand(70), 1);
  EXPECT_EQ(CL_GetServerCommand(70), 1);  // asked twice, the same text
  EXPECT_STREQ(Cmd_Argument(1), "first");
  EXPECT_EQ(clconn.lastExecutedServerCommand, 70);

  std::string message;
  // Number 6 is 64 behind 70 and shares its slot, which now holds "print first". The host must
  // refuse by number, or the module would get the text of command 70 under the wrong number.
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(6); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_GetServerCommand: a reliable command was cycled out");
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(71); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_GetServerCommand: requested a command not received");
  // Subtracting INT_MIN from the sequence does not fit an int, so the window check has to give the
  // right answer at both ends of the range.
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(INT_MIN); }, &message), ERRC_DROP);
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(INT_MAX); }, &message), ERRC_DROP);
  EXPECT_EQ(CL_GetServerCommand(7), 1);  // 63 behind is still kept

  // While a demo plays, a command that has left the ring is answered with 0 instead of ending the
  // game.
  clconn.demoPlaying = 1;
  EXPECT_EQ(CL_GetServerCommand(6), 0);
}

TEST_F(CGameHost, LongConfigurationStringsArriveInPieces) {
  // The first two pieces return 0, so the module is told of nothing until bcs2 completes the
  // string. The spaces inside the quotes belong to the text and must survive the joining.
  Receive(1, "bcs0 5 \"first piece \"");
  EXPECT_EQ(CL_GetServerCommand(1), 0);
  Receive(2, "bcs1 5 \"second piece \"");
  EXPECT_EQ(CL_GetServerCommand(2), 0);
  Receive(3, "bcs2 5 \"third piece\"");
  EXPECT_EQ(CL_GetServerCommand(3), 1);
  // The finished string is tokenized again as a plain `cs` command, and the same text is stored as
  // configuration string 5, so the module and the client agree on it.
  EXPECT_EQ(Cmd_ArgumentCount(), 3);
  EXPECT_STREQ(Cmd_Argument(0), "cs");
  EXPECT_STREQ(Cmd_Argument(1), "5");
  EXPECT_STREQ(Cmd_Argument(2), "first piece second piece third piece");
  EXPECT_STREQ(CL_ConfigString(5), "first piece second piece third piece");

  // Too long for a big info string.
  const std::string big(5000, 'b');
  // These calls stand outside ErrorOf, so they must all be accepted: 5000 + 3 * 1000 makes 8000
  // characters. The closing piece would bring it to 9000, and that is the one that must raise the
  // error.
  Receive(4, ("bcs0 6 \"" + big + "\"").c_str());
  CL_GetServerCommand(4);
  Receive(5, ("bcs1 6 \"" + std::string(1000, 'c') + "\"").c_str());
  CL_GetServerCommand(5);
  Receive(6, ("bcs1 6 \"" + std::string(1000, 'c') + "\"").c_str());
  CL_GetServerCommand(6);
  Receive(7, ("bcs1 6 \"" + std::string(1000, 'c') + "\"").c_str());
  CL_GetServerCommand(7);
  Receive(8, ("bcs2 6 \"" + std::string(1000, 'c') + "\"").c_str());
  std::string message;
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(8); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "bcs exceeded BIG_INFO_STRING");
}

TEST_F(CGameHost, ServerCommandsTheClientActsOn) {
  // Configuration string 1 carries the server's id, which the client takes for itself before it
  // passes the command on.
  Receive(1, "cs 1 \"\\sv_serverid\\1234\\sv_cheats\\1\"");
  EXPECT_EQ(CL_GetServerCommand(1), 1);
  EXPECT_EQ(cl.serverId, 1234);
  EXPECT_STREQ(Cmd_Argument(0), "cs");  // the module sees the command itself

  // A mark in one stored user command, to show that map_restart wipes them.
  cl.commands[3].cmdTime = 99;
  Receive(2, "map_restart");
  EXPECT_EQ(CL_GetServerCommand(2), 1);
  EXPECT_EQ(cl.commands[3].cmdTime, 0);

  Receive(3, "clientLevelShot");
  // Without a local server the command is swallowed. The same number is asked for again once
  // sv_running is 1, and then it is passed on and the screenshot text is queued.
  EXPECT_EQ(CL_GetServerCommand(3), 0);
  // The growth of the buffer is compared, not its whole length, so text already waiting there does
  // not matter.
  const int pending = Cbuf_PendingLength();
  Cvar_SetForced("sv_running", "1");
  EXPECT_EQ(CL_GetServerCommand(3), 1);
  EXPECT_EQ(Cbuf_PendingLength() - pending,
            static_cast<int>(strlen("wait ; wait ; wait ; wait ; screenshot levelshot\n")));
  Cbuf_ExecutePending();

  std::string message;
  Receive(4, "disconnect \"server quit\"");
  // A reason given by the server is appended to the message; without one, as in command 5, the
  // message is the bare line with its newline.
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(4); }, &message), ERRC_SERVER_CLOSED);
  EXPECT_EQ(message, "Server disconnected - server quit");
  Receive(5, "disconnect");
  EXPECT_EQ(ErrorOf([] { CL_GetServerCommand(5); }, &message), ERRC_SERVER_CLOSED);
  EXPECT_EQ(message, "Server disconnected\n");

  // A command the host has no use for goes to the module unchanged.
  Receive(6, "scores 1 2 3");
  EXPECT_EQ(CL_GetServerCommand(6), 1);
}

TEST_F(CGameHost, SnapshotsAreKeptForThirtyTwoMessages) {
  // Static storage lets the lambda without captures below use it.
  static cgamesnapshot_t out;
  cl.parseEntitiesNum = 5000;
  // These 41 snapshots go through a ring of 32, so 69 to 100 remain at the end and the slot of 68
  // now holds 100.
  for (int number = 60; number <= 100; number++) {
    clientsnap_t& snap = cl.snapshots[number % SNAPSHOT_RING];
    snap = clientsnap_t{};
    snap.valid = number != 90;
    snap.messageNum = number;
    snap.serverTime = number * 50;
    // For 95 the first entity lies a whole ring behind parseEntitiesNum, so its place counts as
    // reused. The others start only 100 entities back, at 4900.
    snap.firstEntity = number == 95 ? 5000 - PARSE_ENTITY_RING : 4900;
    snap.entityCount = 2;
  }
  // The newest number is taken from cl.snap, not from the ring, so the copy must be made before
  // the first request.
  cl.snap = cl.snapshots[100 % SNAPSHOT_RING];
  EXPECT_EQ(CL_GetSnapshot(100, &out), 1);
  EXPECT_EQ(out.serverTime, 5000);
  EXPECT_EQ(CL_GetSnapshot(69, &out), 1);
  EXPECT_EQ(CL_GetSnapshot(68, &out), 0);  // 32 behind
  EXPECT_EQ(CL_GetSnapshot(90, &out), 0);  // not valid
  EXPECT_EQ(CL_GetSnapshot(95, &out), 0);  // its entities were overwritten
  EXPECT_EQ(CL_GetSnapshot(INT_MIN, &out), 0);
  std::string message;
  EXPECT_EQ(ErrorOf([] { CL_GetSnapshot(101, &out); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_GetSnapshot: snapshotNumber > cl.snap.messageNum");

  // More entities than the module's record holds.
  Cvar_SetForced("developer", "1");
  // The count is raised in the ring slot as well as in cl.snap, so that the stored snapshot 100
  // really asks for 300. The notice of the cut is checked with `developer` on.
  cl.snap.entityCount = 300;
  cl.snapshots[100 % SNAPSHOT_RING].entityCount = 300;
  test::PrintCapture capture;
  EXPECT_EQ(CL_GetSnapshot(100, &out), 1);
  EXPECT_EQ(out.entityCount, 256);
  EXPECT_EQ(capture.Text(), "CL_GetSnapshot: truncated 300 entities to 256\n");
}

TEST_F(CGameHost, UserCommandsAreKeptForSixtyFour) {
  usercommand_t out;
  cl.commandNumber = 100;
  cl.commands[100 % USER_COMMAND_RING].cmdTime = 777;
  EXPECT_EQ(CL_GetUserCmd(100, &out), 1);
  EXPECT_EQ(out.cmdTime, 777);
  // 37 is 63 behind the newest command and still kept, 36 is 64 behind and gone. A number that is
  // too old gives 0, while one not yet made, such as 101, is an error.
  EXPECT_EQ(CL_GetUserCmd(37, &out), 1);
  EXPECT_EQ(CL_GetUserCmd(36, &out), 0);
  EXPECT_EQ(CL_GetUserCmd(INT_MIN, &out), 0);
  std::string message;
  EXPECT_EQ(ErrorOf([&] { CL_GetUserCmd(101, &out); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_GetUserCmd: 101 >= 100");
}

class CGameClock : public CGameHost {
 protected:
  void SetUp() override {
    CGameHost::SetUp();
    // Variables that steer the clock start at 0, so each test turns on just the ones it needs.
    for (const char* name : {"cl_timeNudge", "cl_showTimeDelta", "cl_freezeDemo", "timedemo", "sv_paused", "cl_paused"}) {
      Cvar_Get(name, "0", 0);
      Cvar_SetForced(name, "0");
    }
    Cvar_Get("activeAction", "", 0);
    Cvar_SetForced("activeAction", "");
    cls.state = CLST_PRIMED;
  }

  // A new snapshot at serverTime arriving now.
  void Arrive(int serverTime, int flags = 0) {
    // The arrival time is whatever cls.realTime holds, so set that first. newSnapshots is the mark
    // that makes the next CL_SetCGameTime take this snapshot into account.
    cl.snap.valid = 1;
    cl.snap.serverTime = serverTime;
    cl.snap.snapshotFlags = flags;
    cl.snap.messageNum++;
    cl.newSnapshots = 1;
  }
};

TEST_F(CGameClock, FirstActiveSnapshotStartsTheGame) {
  Cvar_SetForced("activeAction", "set cl_clocktest 5\n");
  cls.realTime = 1000;
  // A snapshot flagged as not active leaves the client waiting. The next one, without the flag,
  // sets the offset to 20050 - 1000 = 19050.
  Arrive(20000, SNAPF_NOT_ACTIVE);
  CL_SetCGameTime();
  EXPECT_EQ(cls.state, CLST_PRIMED);
  Arrive(20050);
  CL_SetCGameTime();
  EXPECT_EQ(cls.state, CLST_ACTIVE);
  EXPECT_EQ(cl.serverClockOffset, 19050);
  EXPECT_EQ(cl.cgameTime, 20050);
  EXPECT_STREQ(Cvar_ReadString("activeAction"), "");
  // activeAction has only been moved to the command buffer and emptied, so its text takes effect
  // when the buffer runs.
  Cbuf_ExecutePending();
  EXPECT_STREQ(Cvar_ReadString("cl_clocktest"), "5");
}

TEST_F(CGameClock, TheDeltaCreepsForwardUntilAFrameRunsAhead) {
  cls.realTime = 0;
  Arrive(10000);
  CL_SetCGameTime();
  ASSERT_EQ(cls.state, CLST_ACTIVE);
  const int start = cl.serverClockOffset;
  // Snapshots every 50 ms, frames every 50 ms: each snapshot nudges the delta by 1 until the
  // clock catches up with a snapshot, then it falls back by 2.
  int creeps = 0;
  int fallbacks = 0;
  int previous = start;
  for (int i = 1; i <= 12; i++) {
    cls.realTime += 50;
    Arrive(10000 + 50 * i);
    CL_SetCGameTime();
    const int step = cl.serverClockOffset - previous;
    previous = cl.serverClockOffset;
    // The exact sequence of steps is left open: each must be one of the two sizes, and both sizes
    // must turn up within twelve frames.
    EXPECT_TRUE(step == 1 || step == -2) << step;
    (step == 1 ? creeps : fallbacks)++;
  }
  EXPECT_GT(creeps, 0);
  EXPECT_GT(fallbacks, 0);
}

TEST_F(CGameClock, LargeJumpsResetAndNudgeIsClamped) {
  cls.realTime = 0;
  Arrive(10000);
  CL_SetCGameTime();
  cls.realTime = 50;
  // The offset of 10000 puts the clock at 10050. So large a gap is not smoothed: the offset
  // becomes 10700 - 50 = 10650 at once.
  Arrive(10700);  // 650 ms ahead of the clock
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverClockOffset, 10650);
  EXPECT_EQ(cl.cgameTime, 10700);

  Cvar_SetForced("cl_showTimeDelta", "1");
  cls.realTime = 100;
  // The new offset would be 10950 - 100 = 10850 against 10650 now, so the middle, 10750, is taken
  // and printed.
  Arrive(10950);  // 200 ms ahead: halfway
  {
    test::PrintCapture capture;
    CL_SetCGameTime();
    EXPECT_EQ(capture.Text(), "<FAST> 10750 ");
  }
  Cvar_SetForced("cl_showTimeDelta", "0");

  // No snapshot arrives for this frame, so the nudge works alone: 100 is cut down to 30 before it
  // is subtracted.
  Cvar_SetForced("cl_timeNudge", "100");
  cls.realTime = 150;
  CL_SetCGameTime();
  EXPECT_EQ(cl.cgameTime, 150 + cl.serverClockOffset - 30);
}

TEST_F(CGameClock, ServerTimesAtTheEndsOfTheClockWrapAround) {
  // A server whose clock is near the top of the range, and a local clock that has run for
  // weeks and wrapped: the offsets between them wrap too.
  cls.realTime = -2147483000;
  Arrive(2147483000);
  CL_SetCGameTime();
  ASSERT_EQ(cls.state, CLST_ACTIVE);
  EXPECT_EQ(cl.serverClockOffset, -1296);
  EXPECT_EQ(cl.cgameTime, 2147483000);
  cls.realTime += 50;
  Arrive(2147483600);  // 550 ms ahead: reset
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverClockOffset, -746);
  EXPECT_EQ(cl.cgameTime, 2147483600);
  // A local clock far from the last one forces another reset, here without wrapping: 2147483647 -
  // 2000000000 = 147483647.
  cls.realTime = 2000000000;
  Arrive(2147483647);
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverClockOffset, 147483647);
}

TEST_F(CGameClock, BrokenSnapshotsAreDropErrors) {
  cls.state = CLST_ACTIVE;
  std::string message;
  EXPECT_EQ(ErrorOf([] { CL_SetCGameTime(); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_SetCGameTime: !cl.snap.valid");
  // With the snapshot valid the first check passes, and the second one is reached: server time 100
  // lies before the 200 of the last frame.
  cl.snap.valid = 1;
  cl.snap.serverTime = 100;
  cl.oldFrameServerTime = 200;
  EXPECT_EQ(ErrorOf([] { CL_SetCGameTime(); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "cl.snap.serverTime < cl.oldFrameServerTime");
}

TEST_F(CGameClock, APausedLocalGameStandsStill) {
  cls.state = CLST_ACTIVE;
  cl.snap.valid = 1;
  cl.snap.serverTime = 100;
  cl.cgameTime = 77;
  Cvar_SetForced("sv_paused", "1");
  Cvar_SetForced("cl_paused", "1");
  // Both pause variables stay on to the end. Turning off sv_running alone starts the clock again,
  // so a pause counts only with a local server.
  Cvar_SetForced("sv_running", "1");
  cls.realTime = 5000;
  CL_SetCGameTime();
  EXPECT_EQ(cl.cgameTime, 77);
  Cvar_SetForced("sv_running", "0");
  CL_SetCGameTime();
  EXPECT_NE(cl.cgameTime, 77);
}

}  // namespace
