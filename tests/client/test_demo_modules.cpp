// The demo game's client-game and UI modules, as laid out in the demo game folder, driven
// through their entry calls by the client's hosts against the recording renderer: what they
// draw and print, the same in every build.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "client/cl_keys.h"
#include "client/client.h"
#include "client/trap_harness.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/vm/vm.h"
#include "shared/cgame_api.h"
#include "shared/ui_api.h"
#include "support/botlib_host.h"
#include "support/services.h"

namespace {

// TAZU_BINARY_DIR has to be a string literal, because it is joined to the folder name at compile
// time.
const std::string kGameData = TAZU_BINARY_DIR "/gamedata";

// A file that cannot be opened yields an empty vector and no error, so a caller that needs the
// content has to check for that itself.
std::vector<uint8_t> ReadBuilt(const std::string& relative) {
  std::ifstream in(kGameData + "/kvdemo/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both module tests run the same steps in every mode of kModes and compare the recorded draw calls
// with those of the native run. That run has to come first in kModes, since it fills the strings
// the others are held against.
class DemoModules : public cltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    setenv("XDG_DATA_HOME", (home_.Path() + "/xdg").c_str(), 1);
    // The paths and the game folder have to be set before FS_Startup, which builds the search path
    // from them.
    Cvar_SetForced("fs_basepath", kGameData.c_str());
    Cvar_SetForced("fs_homepath", home_.Path().c_str());
    Cvar_SetForced("fs_game", "kvdemo");
    Cvar_SetForced("fs_basegame", "");
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
    CM_ResetMap();
    for (const char* name : {"cgame", "ui"}) {
      test::PutModuleFile(std::string("vm/") + name + ".yvm", ReadBuilt(std::string("vm/") + name + ".yvm"));
    }
    CL_ClearKeys();
    cl_connectedToPureServer = 0;
    cl_connectedToCheatServer = 1;
    Cvar_Get("sv_running", "0", 0);
  }
  void TearDown() override {
    // The modules are closed while the collision map and the file system still exist, and the
    // mount is dropped only if it is there. The temporary folder is a member, so it outlives this
    // function.
    CL_CloseCGame();
    CL_CloseUI();
    CM_ResetMap();
    CL_ClearKeys();
    test::ClearModuleFiles();
    if (FS_IsRunning()) {
      FS_Unmount();
    }
    ClientTest::TearDown();
  }
  void UseMode(int mode) {
    const std::string text = std::to_string(mode);
    // Cvar_Get makes sure the cvar exists before it is forced. The mode counts when a module is
    // loaded, so this has to be called before CL_StartUI or CL_InitCGame.
    Cvar_Get("vm_cgame", "2", 0);
    Cvar_Get("vm_ui", "2", 0);
    Cvar_SetForced("vm_cgame", text.c_str());
    Cvar_SetForced("vm_ui", text.c_str());
  }
  // The module's messages: the print capture without the engine's loading lines.
  static std::string ModuleLines(const std::string& printed) {
    std::string kept;
    size_t start = 0;
    while (start < printed.size()) {
      size_t end = printed.find('\n', start);
      // The end lies behind the newline, so kept lines retain it; a last line without one runs to
      // the end of the text.
      end = end == std::string::npos ? printed.size() : end + 1;
      const std::string line = printed.substr(start, end - start);
      if (line.rfind("ui: ", 0) == 0 || line.rfind("cgame: ", 0) == 0 || line.rfind("-------", 0) == 0 ||
          line.rfind("level ", 0) == 0 || line.rfind("hello", 0) == 0) {
        kept += line;
      }
      start = end;
    }
    return kept;
  }
  test::TempDir home_;
};

TEST_F(DemoModules, TheUIShowsItsMenusAndTheConnectionScreen) {
  std::string firstLog;
  std::string firstPrints;
  for (int mode : cltest::kModes) {
    SCOPED_TRACE(cltest::ModeName(mode));
    UseMode(mode);
    CL_SetKeyCatchers(0);
    renderer_.ClearCalls();
    StartRenderer();
    test::PrintCapture capture;
    CL_StartUI();
    vm_t* vm = CL_UIModule();
    ASSERT_NE(vm, nullptr);
    // Only a natively loaded module has an entry function, which proves that the requested mode
    // was really used and no other took its place.
    EXPECT_EQ(vm->vmMainFn != nullptr, mode == VMMODE_NATIVE);
    const rhandle_t white = renderer_.HandleOf("registerShaderUnmipped", "white");
    EXPECT_NE(white, 0);
    EXPECT_NE(renderer_.HandleOf("registerShaderUnmipped", "gfx/2d/bigchars"), 0);

    // The main menu: full screen, with the keys.
    VM_Call(vm, UICALL_SET_ACTIVE_MENU, UI_MENU_MAIN);
    EXPECT_EQ(CL_GetKeyCatchers(), CATCH_UI);
    EXPECT_EQ(VM_Call(vm, UICALL_IS_FULL_SCREEN), 1);
    renderer_.ClearCalls();
    VM_Call(vm, UICALL_REFRESH, 1000);
    // The first picture is the background, the second the first letter of the title. Nine
    // characters of 32 units are 288 wide, so centred on 640 they start at (640 - 288) / 2 = 176.
    const std::vector<std::string> pictures = renderer_.CallsStartingWith("drawPicRect");
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0], "drawPicRect 0 0 640 480 0 0 0 0 " + std::to_string(white));
    // "TAZU DEMO" in 32-unit characters: T is glyph 84, row 5 and column 4 of the set.
    EXPECT_EQ(pictures[1].substr(0, 39), "drawPicRect 176 96 32 32 0.25 0.3125 0.");
    const std::string menuLog = renderer_.Log();

    // Down to "Quit" and Enter: the menu closes, hands the keys back and quits later.
    VM_Call(vm, UICALL_KEY_EVENT, 133, 1);
    VM_Call(vm, UICALL_KEY_EVENT, 'x' | UI_CHAR_FLAG, 1);  // typed characters do nothing
    // The buffer may already hold text, so only the growth is checked: "quit" and its newline are
    // 5 characters.
    const int pending = Cbuf_PendingLength();
    VM_Call(vm, UICALL_KEY_EVENT, 13, 1);
    EXPECT_EQ(Cbuf_PendingLength() - pending, 5);
    // Empties the buffer, so that the quit command never runs inside the test.
    Cbuf_Setup();
    EXPECT_EQ(CL_GetKeyCatchers(), 0);
    EXPECT_EQ(VM_Call(vm, UICALL_IS_FULL_SCREEN), 0);

    // The connection screen reports each state once.
    strcpy(cls.serverName, "127.0.0.1");
    renderer_.ClearCalls();
    // CLST_CONNECTING is drawn twice but may be reported only once, hence three state lines for
    // four calls in the expected text.
    for (int state : {CLST_CONNECTING, CLST_CONNECTING, CLST_CHALLENGING, CLST_CONNECTED}) {
      cls.state = state;
      VM_Call(vm, UICALL_DRAW_CONNECT_SCREEN, 0);
    }
    EXPECT_FALSE(renderer_.CallsStartingWith("drawPicRect 0 0 640 480").empty());
    const std::string allLogs = menuLog + renderer_.Log();
    cls.state = CLST_DISCONNECTED;
    // Closing comes before the capture is read, because the module prints its last line while
    // shutting down.
    CL_CloseUI();
    const std::string prints = ModuleLines(capture.Text());
    EXPECT_EQ(prints,
              "------- ui: demo menus -------\n"
              "ui: connection state 3\n"
              "ui: connection state 4\n"
              "ui: connection state 5\n"
              "ui: shut down\n");
    if (mode == VMMODE_NATIVE) {
      firstLog = allLogs;
      firstPrints = prints;
    } else {
      EXPECT_EQ(allLogs, firstLog) << "the draw calls differ from the native build's";
      EXPECT_EQ(prints, firstPrints);
    }
  }
}

TEST_F(DemoModules, TheClientGameFollowsSnapshotsAndDrawsTheLevelView) {
  std::string firstLog;
  for (int mode : cltest::kModes) {
    SCOPED_TRACE(cltest::ModeName(mode));
    UseMode(mode);
    // Every mode starts from the same zeroed client state; otherwise snapshots and executed
    // commands of the previous run would carry over.
    memset(&cl, 0, sizeof(cl));
    memset(&clconn, 0, sizeof(clconn));
    // Offset 0 of the packed text is the empty string shared by all unset indices, so the first
    // real string starts at 1.
    cl.gameState.textUsed = 1;
    CL_AppendConfigString(&cl.gameState, CFGSTR_SERVERINFO, "\\mapname\\arena1");
    clconn.clientNum = 1;
    renderer_.ClearCalls();
    StartRenderer();

    test::PrintCapture capture;
    CL_InitCGame();
    ASSERT_NE(CL_CGameModule(), nullptr);
    EXPECT_GT(CM_InlineModelCount(), 0);  // the level's collision data, loaded for the client
    const std::string loadLog = renderer_.Log();
    EXPECT_NE(loadLog.find("loadWorldMap \"maps/arena1.bsp\"\n"), std::string::npos);
    EXPECT_EQ(renderer_.Calls().back(), "finishRegistration");

    // Before any snapshot: a note on the screen only.
    renderer_.ClearCalls();
    CL_DrawCGameFrame(0);
    EXPECT_TRUE(renderer_.CallsStartingWith("renderScene").empty());
    // The state was zeroed above, so the 1 must have been set since then, by loading the module or
    // by this frame.
    EXPECT_EQ(cl.cgameSensitivity, 1.0f);

    // A snapshot with two entities and the player at (100, 200, 0) eye height 24, after two
    // server commands.
    clconn.serverCommandSequence = 2;
    strcpy(clconn.serverCommands[1], "print \"hello from the server\n\"");
    strcpy(clconn.serverCommands[2], "cs 5 five");
    clientsnap_t& snap = cl.snapshots[3];
    snap.valid = 1;
    snap.messageNum = 3;
    snap.serverTime = 2000;
    snap.playerState.origin[0] = 100;
    snap.playerState.origin[1] = 200;
    snap.playerState.viewheight = 24;
    snap.playerState.viewangles[1] = 90;
    snap.entityCount = 2;
    snap.firstEntity = 0;
    // Ties the snapshot to the server commands: the module has to run everything up to number 2
    // when it takes this snapshot over.
    snap.commandSequence = 2;
    cl.parseEntitiesNum = 2;
    cl.parseEntities[0].eType = 1;
    cl.parseEntities[0].pos.trBase[0] = 64;
    cl.parseEntities[1].eType = 2;
    cl.parseEntities[1].pos.trBase[2] = -32;
    // This is a copy, so it has to follow the last change to the snapshot's fields.
    cl.snap = snap;
    cl.cgameTime = 1990;
    renderer_.ClearCalls();
    CL_DrawCGameFrame(0);
    // Command 2 replaced the configuration string; the text of command 1 is checked in the printed
    // lines below.
    EXPECT_STREQ(CL_ConfigString(5), "five");
    EXPECT_EQ(clconn.lastExecutedServerCommand, 2);
    ASSERT_EQ(renderer_.entities.size(), 2u);
    EXPECT_EQ(renderer_.entities[0].reType, RTYPE_SPRITE);
    EXPECT_EQ(renderer_.entities[0].origin[0], 64.0f);
    EXPECT_EQ(renderer_.entities[1].origin[2], -32.0f);
    EXPECT_NE(memcmp(renderer_.entities[0].colorRGBA, renderer_.entities[1].colorRGBA, 4), 0);
    ASSERT_EQ(renderer_.views.size(), 1u);
    const sceneview_t& view = renderer_.views[0];
    EXPECT_EQ(view.viewOrigin[0], 100.0f);
    EXPECT_EQ(view.viewOrigin[2], 24.0f);
    // The view carries the client's time 1990, not the snapshot's 2000.
    EXPECT_EQ(view.time, 1990);
    EXPECT_EQ(view.width, 640);
    // A horizontal angle of 90 on 640 by 480 gives 2 * atan(480 / 640) = 73.74 degrees.
    EXPECT_NEAR(view.fovY, 73.74f, 0.01f);
    EXPECT_NEAR(view.viewAxis[0][1], 1.0f, 1e-6f);  // yaw 90 looks along +y
    EXPECT_NEAR(view.viewAxis[1][0], -1.0f, 1e-6f);  // and left is -x
    const std::vector<std::string> frame = renderer_.Calls();
    EXPECT_EQ(frame[0], "resetScene");
    // The status panel: "pos 100 200 0" in 12-unit characters.
    EXPECT_FALSE(renderer_.CallsStartingWith("drawPicRect 8 8 304 40 0 0 0 0").empty());
    // Taken before the second frame, so the log compared between modes covers one frame only.
    const std::string frameLog = renderer_.Log();

    // The next frame with the same snapshot runs no command again.
    CL_DrawCGameFrame(0);
    CL_CloseCGame();
    // "hello from the server" appears once although two frames were drawn, which shows that the
    // command was not repeated.
    EXPECT_EQ(ModuleLines(capture.Text()),
              "------- cgame: demo view -------\n"
              "level maps/arena1.bsp, player 1\n"
              "hello from the server\n"
              "cgame: shut down\n");
    // Unloads the level, so that the model count checked in the next mode comes from that mode's
    // own load.
    CM_ResetMap();
    const std::string allLogs = loadLog + frameLog;
    if (mode == VMMODE_NATIVE) {
      firstLog = allLogs;
    } else {
      EXPECT_EQ(allLogs, firstLog) << "the draw calls differ from the native build's";
    }
  }
}

// The UI reads its main menu from "ui/main.menu" through the precompiler calls, reaching a
// bot library bound to a host that holds the built file, and draws the same menu as its own.
botlib_api_t* menuLibrary;
// The access hook is a plain function without arguments, so the library reaches it through the
// variable above, which must be set before the hook is lent.
const botlib_api_t* MenuLibrary() { return menuLibrary; }

TEST_F(DemoModules, TheUIReadsItsMainMenuThroughThePrecompiler) {
  test::FakeBotHost host;
  const std::vector<uint8_t> menu = ReadBuilt("ui/main.menu");
  // Stops here if the menu file was not built, since ReadBuilt reports nothing.
  ASSERT_FALSE(menu.empty());
  host.files["ui/main.menu"].assign(menu.begin(), menu.end());
  menuLibrary = host.Bind();
  for (int mode : cltest::kModes) {
    SCOPED_TRACE(cltest::ModeName(mode));
    UseMode(mode);
    std::string logs[2];
    std::string prints[2];
    // Run 0 has no library and shows the built-in menu, run 1 reads the script; both get the same
    // calls.
    for (int lent = 0; lent < 2; lent++) {
      CL_SetBotLibraryAccess(lent ? MenuLibrary : nullptr);
      CL_SetKeyCatchers(0);
      renderer_.ClearCalls();
      StartRenderer();
      test::PrintCapture capture;
      CL_StartUI();
      vm_t* vm = CL_UIModule();
      ASSERT_NE(vm, nullptr);
      VM_Call(vm, UICALL_SET_ACTIVE_MENU, UI_MENU_MAIN);
      renderer_.ClearCalls();
      VM_Call(vm, UICALL_REFRESH, 1000);
      VM_Call(vm, UICALL_KEY_EVENT, 13, 1);  // the first item runs its command
      logs[lent] = renderer_.Log();
      CL_CloseUI();
      prints[lent] = capture.Text();
    }
    // The hook is withdrawn before the library behind it is reset below.
    CL_SetBotLibraryAccess(nullptr);
    EXPECT_EQ(prints[0].find("main menu from"), std::string::npos);
    EXPECT_NE(prints[1].find("ui: main menu from ui/main.menu, 2 items\n"), std::string::npos) << prints[1];
    // Two empty logs would also be equal, so the comparison needs this check first.
    EXPECT_FALSE(logs[1].empty());
    EXPECT_EQ(logs[1], logs[0]) << "the menu read from the script draws as the built-in one";
  }
  test::ResetBotLib(menuLibrary);
  // After the reset no block may remain in the host's zone, neither from the library nor from the
  // script the UI had opened.
  EXPECT_EQ(host.LiveZoneBlocks(), 0);
}

}  // namespace
