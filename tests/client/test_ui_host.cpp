// The UI host beyond its system-call table: starting the module with its version check and
// in-game flag, console commands, closing it.
#include <cstring>

#include "client/cl_keys.h"
#include "client/client_fixture.h"
#include "common/cvar.h"
#include "common/vm/vm.h"
#include "shared/ui_api.h"
#include "support/services.h"
#include "yvmasm.h"

namespace {

using yvm::Op;

// Answers every call with `answer` and keeps the last command and first argument.
yvm::Module Recorder(int answer) {
  yvm::Assembler a;
  a.Proc("vmMain", 0, 16);
  // The address is pushed twice: the read consumes one copy and the final write needs the other,
  // so this adds 1 to count in place.
  a.LitAddr("count").LitAddr("count").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("command").Arg(0).Emit(Op::Write32);
  a.LitAddr("argument").Arg(1).Emit(Op::Write32);
  a.Lit(answer).RetValue();
  // The labels become offsets in the built module, which is how Word finds these three counters
  // again from outside.
  a.In(yvm::Section::Data).Label("count").Word(0).Label("command").Word(0).Label("argument").Word(0);
  a.In(yvm::Section::Bss).Stack(4096);
  return a.Build();
}

class UIHost : public cltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartRenderer();
    CL_ClearKeys();
    // Cvar_Get makes sure that the variable exists before its value is forced, so a value left by
    // an earlier test does not carry over.
    Cvar_Get("vm_ui", "1", 0);
    Cvar_SetForced("vm_ui", "1");
    cl_connectedToPureServer = 0;
    cl_connectedToCheatServer = 1;
  }
  void TearDown() override {
    // The module is closed while the client is still up and before its file is taken away.
    CL_CloseUI();
    test::ClearModuleFiles();
    CL_ClearKeys();
    ClientTest::TearDown();
  }
  int32_t Word(const char* label) {
    int32_t value;
    // Reads straight from the running module's data image, so it needs a started module and labels
    // from the same build; with no module the pointer would be null.
    memcpy(&value, CL_UIModule()->dataImage + module_.labels.at(label), 4);
    return value;
  }
  // Call this before CL_StartUI, which loads whatever module file is in place. The built module is
  // kept for its labels.
  void Use(int answer) {
    module_ = Recorder(answer);
    test::PutModuleFile("vm/ui.yvm", module_.file);
  }
  yvm::Module module_;
};

TEST_F(UIHost, StartsWithTheInGameFlagOfTheConnectionState) {
  struct Case {
    int state;
    int inGame;
  };
  // Only the three states between starting to connect and being primed count as in game; an active
  // client gives 0, just like a disconnected one.
  const Case cases[] = {{CLST_DISCONNECTED, 0}, {CLST_CONNECTING, 1}, {CLST_CONNECTED, 1},
                        {CLST_PRIMED, 1},       {CLST_ACTIVE, 0},     {CLST_CINEMATIC, 0}};
  Use(UI_API_VERSION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    cls.state = c.state;
    CL_StartUI();
    ASSERT_NE(CL_UIModule(), nullptr);
    // The start makes two calls, the version query and then the init, so init is the last command
    // recorded. A count of 2 in every round also shows that each start begins with fresh module
    // data.
    EXPECT_EQ(Word("count"), 2);
    EXPECT_EQ(Word("command"), UICALL_INIT);
    EXPECT_EQ(Word("argument"), c.inGame);
    CL_CloseUI();
  }
}

TEST_F(UIHost, ConsoleCommandsGoToTheModuleWithTheClientsClock) {
  Use(UI_API_VERSION);
  EXPECT_FALSE(CL_UIConsoleCommand());  // no module yet
  CL_StartUI();
  cls.realTime = 4242;
  EXPECT_TRUE(CL_UIConsoleCommand());  // the recorder answers 6: taken
  EXPECT_EQ(Word("command"), UICALL_CONSOLE_COMMAND);
  EXPECT_EQ(Word("argument"), 4242);
}

TEST_F(UIHost, EveryEntryCallReachesTheModule) {
  EXPECT_FALSE(CL_UIIsFullScreen());  // no module: not drawn, nothing else happens
  CL_UIRefresh(5);
  Use(UI_API_VERSION);
  CL_StartUI();
  ASSERT_NE(CL_UIModule(), nullptr);
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    void (*call)();
    int command;
    int argument;
  };
  const Case cases[] = {
      {[] { CL_UIKeyEvent('a' | UI_CHAR_FLAG, true); }, UICALL_KEY_EVENT, 'a' | UI_CHAR_FLAG},
      {[] { CL_UIMouseEvent(-4, 2); }, UICALL_MOUSE_EVENT, -4},
      {[] { CL_UIRefresh(3000); }, UICALL_REFRESH, 3000},
      {[] { CL_UISetActiveMenu(UI_MENU_IN_GAME); }, UICALL_SET_ACTIVE_MENU, UI_MENU_IN_GAME},
      {[] { CL_UIDrawConnectScreen(true); }, UICALL_DRAW_CONNECT_SCREEN, 1},
      {[] { EXPECT_TRUE(CL_UIIsFullScreen()); }, UICALL_IS_FULL_SCREEN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    c.call();
    EXPECT_EQ(Word("command"), c.command);
    // The full-screen query passes no argument worth checking. It answers true because the
    // recorder's nonzero version number is its reply to every call.
    if (c.command != UICALL_IS_FULL_SCREEN) {
      EXPECT_EQ(Word("argument"), c.argument);
    }
  }
}

TEST_F(UIHost, ClosingClearsTheCatcherAndFreesTheModule) {
  Use(UI_API_VERSION_OLD);  // the older version is accepted too
  CL_StartUI();
  ASSERT_NE(CL_UIModule(), nullptr);
  // The pointer is taken before closing, because CL_UIModule gives null afterwards and the slot
  // could no longer be inspected.
  vm_t* vm = CL_UIModule();
  CL_SetKeyCatchers(CATCH_UI | CATCH_CONSOLE);
  cls.uiStarted = 1;
  CL_CloseUI();
  EXPECT_EQ(CL_UIModule(), nullptr);
  EXPECT_EQ(cls.uiStarted, 0);
  // Closing clears the UI's own catcher bit only; the console keeps the keyboard.
  EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);
  EXPECT_EQ(vm->moduleName[0], '\0');  // the slot is free
}

TEST_F(UIHost, APureServerGetsCompiledBytecode) {
  Use(UI_API_VERSION);
  // This must be set before the start, where the module's form is settled.
  cl_connectedToPureServer = 1;
  CL_StartUI();
  ASSERT_NE(CL_UIModule(), nullptr);
  EXPECT_TRUE(CL_UIModule()->isCompiled);
}

TEST_F(UIHost, OtherVersionsAreRefused) {
  Use(5);
  std::string message;
  EXPECT_EQ(ErrorOf([] { CL_StartUI(); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "User Interface is version 5, expected 6");
}

TEST_F(UIHost, AMissingModuleIsFatal) {
  // No module file was put in place for this test. The start runs in a child process, so its exit
  // does not end the test run.
  EXPECT_EXIT(CL_StartUI(), ::testing::ExitedWithCode(1), "VM_Create on UI failed");
}

}  // namespace
