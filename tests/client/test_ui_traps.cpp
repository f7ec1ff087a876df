// The UI module's system calls, walked number by number in each module form against a fake
// client state and the recording renderer, and the faults its arguments can hold.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "client/cl_keys.h"
#include "client/trap_harness.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/memory/hunk.h"
#include "shared/ui_api.h"
#include "support/engine_fixture.h"

namespace {

using cltest::FloatArg;
using cltest::FloatOf;

// The parameter is the form in which the module runs, so every test here is repeated with each way
// of passing arguments and translating addresses.
class UITraps : public cltest::HostTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    CL_ClearKeys();
    ASSERT_NE(module_.Load("ui", CL_UISystemCall, GetParam(), base_.Path()), nullptr);
    // The record starts empty, so what Drawn returns later comes from the system calls under test.
    renderer_.ClearCalls();
  }
  void TearDown() override {
    CL_ClearKeys();
    HostTest::TearDown();
  }

};

// The gaps in the numbering and everything past the last number. A number that gains an operation
// has to leave this list and get a row below.
bool Unassigned(int n) {
  return n == 30 || n == 53 || n == 54 || n == 81 || (n >= 88 && n <= 99) || n > UITRAP_LAST;
}

TEST_P(UITraps, EveryNumberReachesItsOperationOrTheBadTrapError) {
  cltest::TrapHarness& m = module_;
  // The bind row stores the mirror's module address here and the update row uses it again, so bind
  // has to come first.
  intptr_t mirror = 0;
  // The mode is part of the name because variables outlive one parameter's run: the 8 forced below
  // would otherwise still be there when the next mode expects its default of 3.
  const std::string mirrored = "ui_traptest" + std::to_string(GetParam());
  renderer_.tagFound = 1;
  // These values are read back through the client state row, which shows that each lands in the
  // right field of the module's structure.
  cls.state = CLST_CONNECTING;
  strcpy(cls.serverName, "127.0.0.1:27960");
  strcpy(cls.motdText, "welcome");
  strcpy(clconn.serverMessage, "Awaiting challenge...");
  clconn.connectPacketCount = 3;
  cl.snap.playerState.clientNum = 4;
  memset(&cl.gameState, 0, sizeof(cl.gameState));
  // The text starts at byte 1, so the zeroed offsets of unset strings keep pointing at the empty
  // text in byte 0. That is how index 4 reads as unset further down.
  cl.gameState.textUsed = 1;
  CL_AppendConfigString(&cl.gameState, 3, "third");

  // Rows run in the order written and some build on earlier ones. The calls use literal numbers
  // beside the named constants, so a constant that changed its value would no longer match the
  // operation its row checks.
  const TrapRows rows = {
      {UITRAP_ERROR, [&] { EXPECT_EQ(Refused(0, {m.Text("menu failed")}), "menu failed"); }},
      {UITRAP_PRINT,
       [&] {
         test::PrintCapture capture;
         T(1, {m.Text("menu\n")});
         EXPECT_EQ(capture.Text(), "menu\n");
       }},
      {UITRAP_MILLISECONDS, [&] { EXPECT_GE(T(2), 0); }},
      {UITRAP_CVAR_SET,
       [&] {
         // The next two rows read this variable back, once as a number and once as text.
         T(3, {m.Text("ui_trapset"), m.Text("2.5")});
         EXPECT_STREQ(Cvar_ReadString("ui_trapset"), "2.5");
       }},
      {UITRAP_CVAR_VALUE, [&] { EXPECT_EQ(FloatOf(T(4, {m.Text("ui_trapset")})), 2.5f); }},
      {UITRAP_CVAR_TEXT,
       [&] {
         // Alloc gives an address as the module sees it, and At turns it into a host pointer for
         // inspection.
         const intptr_t buffer = m.Alloc(8);
         T(5, {m.Text("ui_trapset"), buffer, 8});
         EXPECT_STREQ(At<char>(buffer), "2.5");
       }},
      {UITRAP_CVAR_SET_NUMBER,
       [&] {
         // Floats travel as their bit pattern in an integer argument. Passing a plain 4 would
         // arrive as a tiny fraction, not as 4.0.
         T(6, {m.Text("ui_trapset"), FloatArg(4)});
         EXPECT_EQ(Cvar_ReadInteger("ui_trapset"), 4);
       }},
      {UITRAP_CVAR_RESET,
       [&] {
         Cvar_Get("ui_trapreset", "11", 0);
         // The value has to differ from the default 11 first, or the reset would prove nothing.
         Cvar_SetForced("ui_trapreset", "12");
         T(7, {m.Text("ui_trapreset")});
         EXPECT_STREQ(Cvar_ReadString("ui_trapreset"), "11");
       }},
      {UITRAP_CVAR_CREATE,
       [&] {
         T(8, {m.Text("ui_trapmade"), m.Text("11"), CVF_CONFIG});
         // The mask ignores whatever other flags the variable may carry.
         EXPECT_EQ(Cvar_ReadFlags("ui_trapmade") & CVF_CONFIG, CVF_CONFIG);
       }},
      {UITRAP_CVAR_INFO,
       [&] {
         Cvar_Get("ui_trapinfo", "yes", CVF_USER_INFO);
         const intptr_t buffer = m.Alloc(1024);
         T(9, {CVF_USER_INFO, buffer, 1024});
         // Other variables with the same flag may stand in the string too, so only this pair is
         // searched for.
         EXPECT_NE(std::string(At<char>(buffer)).find("\\ui_trapinfo\\yes"), std::string::npos);
       }},
      {UITRAP_ARGUMENT_COUNT,
       [&] {
         // The next row takes argument 2 of this same line, "now", so no other command may be
         // tokenized in between.
         Cmd_Tokenize("menu open now");
         EXPECT_EQ(T(10), 3);
       }},
      {UITRAP_ARGUMENT,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         T(11, {2, buffer, 8});
         EXPECT_STREQ(At<char>(buffer), "now");
       }},
      {UITRAP_EXECUTE_TEXT,
       [&] {
         T(12, {EXEC_LATER, m.Text("set ui_trapexec 1\n")});
         // EXEC_LATER only queues the text; the variable appears once the buffer is run.
         Cbuf_ExecutePending();
         EXPECT_STREQ(Cvar_ReadString("ui_trapexec"), "1");
       }},
      {UITRAP_REGISTER_MODEL,
       [&] {
         const intptr_t handle = T(18, {m.Text("models/m.md3")});
         EXPECT_EQ(handle, renderer_.HandleOf("models/m.md3"));
       }},
      {UITRAP_REGISTER_SKIN,
       [&] {
         const intptr_t handle = T(19, {m.Text("models/m.skin")});
         EXPECT_EQ(handle, renderer_.HandleOf("models/m.skin"));
       }},
      {UITRAP_REGISTER_PICTURE,
       [&] {
         T(20, {m.Text("menu/back")});
         // The first 34 characters are exactly the call and its quoted name, 22 + 1 + 11. Anything
         // the record adds after them is left out.
         EXPECT_EQ(Drawn().substr(0, 34), "registerShaderUnmipped \"menu/back\"");
       }},
      {UITRAP_CLEAR_SCENE,
       [&] {
         T(21);
         EXPECT_EQ(Drawn(), "resetScene");
       }},
      {UITRAP_ADD_ENTITY,
       [&] {
         T(22, {m.Alloc(sizeof(sceneentity_t))});
         // The zeros expected here come from the freshly allocated entity, which nothing has
         // filled in.
         EXPECT_EQ(Drawn(), "addRefEntityToScene type=0 model=0 origin=(0 0 0)");
       }},
      {UITRAP_ADD_POLYGON,
       [&] {
         T(23, {2, 4, m.Alloc(4 * sizeof(polyvertex_t))});
         // The module passes only a shader, a vertex count and the vertices; the host supplies the
         // polygon count of 1.
         EXPECT_EQ(Drawn(), "addPolyToScene shader=2 vertices=4 polygons=1");
       }},
      {UITRAP_ADD_LIGHT,
       [&] {
         T(24, {m.Floats({0, 0, 8}), FloatArg(200), FloatArg(1), FloatArg(1), FloatArg(1)});
         EXPECT_EQ(Drawn(), "addDynamicLight (0 0 8) 200 (1 1 1)");
       }},
      {UITRAP_RENDER_SCENE,
       [&] {
         const intptr_t view = m.Alloc(sizeof(sceneview_t));
         // The view is filled through the host pointer, and the call then hands the renderer that
         // same memory.
         At<sceneview_t>(view)->width = 100;
         At<sceneview_t>(view)->height = 50;
         T(25, {view});
         EXPECT_EQ(Drawn(), "renderScene rect=(0 0 100 50) fov=(0 0) origin=(0 0 0) time=0 flags=0");
       }},
      {UITRAP_SET_COLOR,
       [&] {
         // Module address 0 has to reach the renderer as a null pointer, not as the start of the
         // module's memory.
         T(26, {0});
         EXPECT_EQ(Drawn(), "setDrawColor null");
       }},
      {UITRAP_DRAW_PICTURE,
       [&] {
         T(27, {FloatArg(0), FloatArg(0), FloatArg(640), FloatArg(480), FloatArg(0), FloatArg(0), FloatArg(0),
                FloatArg(0), 1});
         EXPECT_EQ(Drawn(), "drawPicRect 0 0 640 480 0 0 0 0 1");
       }},
      {UITRAP_UPDATE_SCREEN, [&] { EXPECT_EQ(T(28), 0); }},
      {UITRAP_INTERPOLATE_TAG,
       [&] {
         // The renderer finds the tag, but this call always answers 0.
         EXPECT_EQ(T(29, {m.Alloc(sizeof(tagorientation_t)), 1, 0, 0, FloatArg(0), m.Text("tag")}), 0);
         EXPECT_EQ(Drawn(), "interpolateTag 1 0 0 0 \"tag\"");
       }},
      {UITRAP_REGISTER_SOUND, [&] { EXPECT_EQ(T(31, {m.Text("sound/menu.wav"), 0}), 0); }},
      {UITRAP_PLAY_LOCAL_SOUND, [&] { EXPECT_EQ(T(32, {0, 6}), 0); }},
      {UITRAP_KEY_NAME,
       [&] {
         const intptr_t buffer = m.Alloc(16);
         T(33, {'a', buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "a");
         // Both codes outside the table still produce text, and the two differ. The first one is
         // 15 characters long, so with its terminator it fills the 16-byte buffer exactly.
         T(33, {-1, buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "<KEY NOT FOUND>");
         T(33, {400, buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "<OUT OF RANGE>");
       }},
      {UITRAP_SET_BINDING,
       [&] {
         T(35, {'k', m.Text("+forward")});
         EXPECT_STREQ(CL_GetBinding('k'), "+forward");
         T(35, {-5, m.Text("quit")});  // codes outside the table bind nothing
         T(35, {340, m.Text("quit")});
         // -1 means that no key carries the binding, so neither code wrote into a neighbouring
         // slot.
         EXPECT_EQ(CL_KeyForBinding("quit"), -1);
       }},
      {UITRAP_KEY_BINDING,
       [&] {
         // The binding is set again here, so this row does not depend on the one before it.
         CL_SetBinding('k', "+forward");
         const intptr_t buffer = m.Alloc(16);
         T(34, {'k', buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "+forward");
         // The buffer still holds "+forward", so the empty result shows that the call overwrote
         // it.
         T(34, {-1, buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "");
       }},
      {UITRAP_KEY_IS_DOWN, [&] { EXPECT_EQ(T(36, {-1}), 0); }},
      {UITRAP_SET_OVERSTRIKE,
       [&] {
         // This row stands before number 37 so that the read there returns a value that was
         // deliberately set.
         T(38, {1});
         EXPECT_EQ(CL_GetOverstrike(), 1);
       }},
      {UITRAP_GET_OVERSTRIKE, [&] { EXPECT_EQ(T(37), CL_GetOverstrike()); }},
      {UITRAP_RELEASE_ALL_KEYS, [&] { EXPECT_EQ(T(39), 0); }},
      {UITRAP_GET_KEY_CATCHERS,
       [&] {
         CL_SetKeyCatchers(CATCH_CGAME);
         EXPECT_EQ(T(40), CATCH_CGAME);
       }},
      {UITRAP_SET_KEY_CATCHERS,
       [&] {
         // The console's bit is set from the client's side. The module can then change the other
         // bits but can neither clear this one nor lose it by writing 0.
         CL_SetKeyCatchers(CATCH_CONSOLE);
         T(41, {0});
         EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);  // the console's bit stays
         T(41, {CATCH_UI});
         EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE | CATCH_UI);
         // Cleared so that no catcher is left set for the rows that follow.
         CL_SetKeyCatchers(0);
       }},
      {UITRAP_CLIPBOARD,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         // Filling the buffer first makes the empty string a proof that the call wrote a
         // terminator.
         memset(At<char>(buffer), 'x', 8);
         T(42, {buffer, 8});
         EXPECT_STREQ(At<char>(buffer), "");  // no window, no clipboard
       }},
      {UITRAP_GFX_CONFIG,
       [&] {
         const intptr_t config = m.Alloc(sizeof(gfxconfig_t));
         T(43, {config});
         // memcmp also covers any padding, which fits because the structure is expected as one
         // whole copy.
         EXPECT_EQ(memcmp(At<gfxconfig_t>(config), &cls.gfxConfig, sizeof(gfxconfig_t)), 0);
       }},
      {UITRAP_CLIENT_STATE,
       [&] {
         const intptr_t state = m.Alloc(sizeof(uiclientstate_t));
         T(44, {state});
         const uiclientstate_t* s = At<uiclientstate_t>(state);
         EXPECT_EQ(s->state, CLST_CONNECTING);
         EXPECT_EQ(s->connectPacketCount, 3);
         EXPECT_EQ(s->clientNum, 4);
         EXPECT_STREQ(s->serverName, "127.0.0.1:27960");
         EXPECT_STREQ(s->motdText, "welcome");
         EXPECT_STREQ(s->serverMessage, "Awaiting challenge...");
       }},
      {UITRAP_CONFIG_STRING,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         EXPECT_EQ(T(45, {3, buffer, 8}), 1);
         EXPECT_STREQ(At<char>(buffer), "third");
         // An unset index within range answers 0 but still writes an empty string.
         EXPECT_EQ(T(45, {4, buffer, 8}), 0);
         EXPECT_STREQ(At<char>(buffer), "");
         // With an index out of range or a size of 0 the buffer must stay as it is, so it gets a
         // known text first and is checked after all three calls.
         strcpy(At<char>(buffer), "keep");
         EXPECT_EQ(T(45, {1024, buffer, 8}), 0);
         EXPECT_EQ(T(45, {-1, buffer, 8}), 0);
         EXPECT_EQ(T(45, {4, buffer, 0}), 0);
         EXPECT_STREQ(At<char>(buffer), "keep");
       }},
      {UITRAP_COUNT_PINGS, [&] { EXPECT_EQ(T(46), 0); }},
      {UITRAP_CLEAR_PING, [&] { EXPECT_EQ(T(47, {0}), 0); }},
      {UITRAP_READ_PING, [&] { EXPECT_EQ(T(48, {0, m.Alloc(8), 8, m.Alloc(4)}), 0); }},
      {UITRAP_READ_PING_INFO, [&] { EXPECT_EQ(T(49, {0, m.Alloc(8), 8}), 0); }},
      {UITRAP_BIND_CVAR_MIRROR,
       [&] {
         mirror = m.Alloc(sizeof(cvarmirror_t));
         // Binding creates the variable with the default 3 and fills the mirror at once.
         T(50, {mirror, m.Text(mirrored), m.Text("3"), 0});
         EXPECT_EQ(At<cvarmirror_t>(mirror)->valueInt, 3);
       }},
      {UITRAP_UPDATE_CVAR_MIRROR,
       [&] {
         // The change is made on the host's side, so the module's copy has it only after the
         // update call.
         Cvar_SetForced(mirrored.c_str(), "8");
         T(51, {mirror});
         EXPECT_EQ(At<cvarmirror_t>(mirror)->valueInt, 8);
       }},
      {UITRAP_HUNK_BYTES_LEFT, [&] { EXPECT_EQ(T(52), Hunk_BytesLeft()); }},
      {UITRAP_REGISTER_FONT,
       [&] {
         T(55, {0, 0, m.Alloc(sizeof(fontdesc_t))});
         // Module address 0 for the name reaches the renderer as null, as it does for the colour.
         EXPECT_EQ(Drawn(), "registerFont null 0");
       }},
      {UITRAP_MODEL_BOUNDS,
       [&] {
         // The two outputs are vectors of three floats, 12 bytes each.
         T(56, {2, m.Alloc(12), m.Alloc(12)});
         EXPECT_EQ(Drawn(), "getModelBounds 2");
       }},
      {UITRAP_PRECOMP_ADD_DEFINE, [&] { EXPECT_EQ(T(57, {m.Text("A 1")}), 0); }},
      {UITRAP_PRECOMP_OPEN, [&] { EXPECT_EQ(T(58, {m.Text("ui/menus.txt")}), 0); }},
      {UITRAP_PRECOMP_CLOSE, [&] { EXPECT_EQ(T(59, {1}), 0); }},
      {UITRAP_PRECOMP_READ_TOKEN, [&] { EXPECT_EQ(T(60, {1, m.Alloc(1040)}), 0); }},
      {UITRAP_PRECOMP_FILE_AND_LINE, [&] { EXPECT_EQ(T(61, {1, m.Alloc(64), m.Alloc(4)}), 0); }},
      {UITRAP_END_BACKGROUND_TRACK, [&] { EXPECT_EQ(T(62), 0); }},
      {UITRAP_PLAY_BACKGROUND_TRACK, [&] { EXPECT_EQ(T(63, {0, 0}), 0); }},
      {UITRAP_LOCAL_TIME,
       [&] {
         // A null address must be accepted without a fault before the real one is tried.
         T(64, {0});
         const intptr_t when = m.Alloc(sizeof(datetime_t));
         T(64, {when});
         // Years are counted from 1900, so any date after 2000 passes without tying the test to a
         // clock.
         EXPECT_GT(At<datetime_t>(when)->yearsSince1900, 100);
       }},
      {UITRAP_SERVER_COUNT, [&] { EXPECT_EQ(T(65, {UI_LIST_LOCAL}), 0); }},
      {UITRAP_SERVER_ADDRESS, [&] { EXPECT_EQ(T(66, {0, 0, m.Alloc(8), 8}), 0); }},
      {UITRAP_SERVER_INFO, [&] { EXPECT_EQ(T(67, {0, 0, m.Alloc(8), 0}), 0); }},
      {UITRAP_SET_SERVER_VISIBLE, [&] { EXPECT_EQ(T(68, {0, 0, 1}), 0); }},
      {UITRAP_PING_VISIBLE, [&] { EXPECT_EQ(T(69, {0}), 0); }},
      {UITRAP_FORGET_PINGS, [&] { EXPECT_EQ(T(70, {0}), 0); }},
      {UITRAP_LOAD_SERVER_CACHE, [&] { EXPECT_EQ(T(71), 0); }},
      {UITRAP_SAVE_SERVER_CACHE, [&] { EXPECT_EQ(T(72), 0); }},
      {UITRAP_ADD_SERVER, [&] { EXPECT_EQ(T(73, {3, m.Text("home"), m.Text("127.0.0.1")}), 1); }},
      {UITRAP_REMOVE_SERVER, [&] { EXPECT_EQ(T(74, {3, m.Text("127.0.0.1")}), 0); }},
      {UITRAP_PLAY_CINEMATIC, [&] { WithFiles([&] { EXPECT_EQ(T(75, {m.Text("video/intro.roq"), 0, 0, 640, 480, 0}), -1); }); }},
      {UITRAP_STOP_CINEMATIC, [&] { EXPECT_EQ(T(76, {0}), 2); }},
      {UITRAP_RUN_CINEMATIC, [&] { EXPECT_EQ(T(77, {0}), 2); }},
      {UITRAP_DRAW_CINEMATIC, [&] { EXPECT_EQ(T(78, {0}), 0); }},
      {UITRAP_PLACE_CINEMATIC, [&] { EXPECT_EQ(T(79, {0, 0, 0, 10, 10}), 0); }},
      {UITRAP_REMAP_SHADER,
       [&] {
         T(80, {m.Text("x"), m.Text("y"), m.Text("0")});
         EXPECT_EQ(Drawn(), "remapShader \"x\" \"y\" \"0\"");
       }},
      {UITRAP_QUERY_SERVER_STATUS, [&] { EXPECT_EQ(T(82, {m.Text("127.0.0.1"), m.Alloc(8), 8}), 0); }},
      // The pings were forgotten (70) and the entry made visible (68) above.
      {UITRAP_SERVER_PING, [&] { EXPECT_EQ(T(83, {0, 0}), -1); }},
      {UITRAP_SERVER_IS_VISIBLE, [&] { EXPECT_EQ(T(84, {0, 0}), 1); }},
      {UITRAP_COMPARE_SERVERS, [&] { EXPECT_EQ(T(85, {0, 1, 0, 0, 1}), 0); }},
      {UITRAP_NOTHING, [&] { EXPECT_EQ(T(87, {1, 2, 3}), 0); }},
      {UITRAP_FILL_MEMORY,
       [&] {
         const intptr_t buffer = m.Alloc(4);
         // Three of the four bytes are filled; the last keeps the zero it was allocated with and
         // ends the string.
         T(100, {buffer, 'z', 3});
         EXPECT_STREQ(At<char>(buffer), "zzz");
       }},
      {UITRAP_COPY_MEMORY,
       [&] {
         const intptr_t buffer = m.Alloc(4);
         // The count of 4 includes the terminator, as a memory copy adds none.
         T(101, {buffer, m.Text("abc"), 4});
         EXPECT_STREQ(At<char>(buffer), "abc");
       }},
      {UITRAP_COPY_TEXT,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         EXPECT_EQ(T(102, {buffer, m.Text("menu"), 8}), buffer);  // the module's own address
         EXPECT_STREQ(At<char>(buffer), "menu");
       }},
      {UITRAP_SINE, [&] { EXPECT_EQ(FloatOf(T(103, {FloatArg(1)})), sinf(1)); }},
      {UITRAP_COSINE, [&] { EXPECT_EQ(FloatOf(T(104, {FloatArg(1)})), cosf(1)); }},
      {UITRAP_ARC_TANGENT2, [&] { EXPECT_EQ(FloatOf(T(105, {FloatArg(-1), FloatArg(-1)})), atan2f(-1, -1)); }},
      {UITRAP_SQUARE_ROOT, [&] { EXPECT_EQ(FloatOf(T(106, {FloatArg(9)})), 3.0f); }},
      {UITRAP_FLOOR, [&] { EXPECT_EQ(FloatOf(T(107, {FloatArg(2.5f)})), 2.0f); }},
      {UITRAP_CEILING, [&] { EXPECT_EQ(FloatOf(T(108, {FloatArg(2.5f)})), 3.0f); }},
  };
  // These numbers are assigned but have no row above, so the walk must be told about them or it
  // would find them missing.
  const std::set<int> elsewhere = {UITRAP_FILE_OPEN, UITRAP_FILE_READ, UITRAP_FILE_WRITE,
                                   UITRAP_FILE_CLOSE, UITRAP_FILE_SEEK, UITRAP_FILE_LIST};

  // Each number has to be accounted for by a row, by the set above or by Unassigned. The error
  // call is named separately because its normal outcome is itself an error.
  WalkNumbers(rows, elsewhere, Unassigned, {UITRAP_ERROR}, "Bad UI system trap: ");
}

TEST_P(UITraps, ImmediateRestartsAndQuitWaitForTheCallToReturn) {
  struct Case {
    int mode;
    const char* text;
    bool turned;
  };
  // The restart commands are matched by their first 11 characters, so "snd_restart; wait" counts
  // and the 10-character "vid_restar" does not. quit must be the entire text: a newline or further
  // letters leave it alone. Text already in insert mode needs no change.
  const Case cases[] = {
      {EXEC_NOW, "vid_restart\n", true},  {EXEC_NOW, "snd_restart; wait", true},
      {EXEC_NOW, "quit", true},           {EXEC_NOW, "quit\n", false},
      {EXEC_NOW, "quitter", false},       {EXEC_INSERT, "vid_restart\n", false},
      {EXEC_NOW, "vid_restar", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    module_.ResetScratch();
    // Each text is only tokenized by the command table: none of these runs here, since the
    // table has no such commands; the print shows the decision.
    test::PrintCapture capture;
    T(UITRAP_EXECUTE_TEXT, {c.mode, module_.Text(c.text)});
    const std::string printed = capture.Text();
    // The message has to stand at the very start of the output; when it is absent, find gives
    // npos, which is not 0 either.
    EXPECT_EQ(printed.find("^3turning EXEC_NOW '") == 0, c.turned) << printed;
    if (c.turned) {
      // The message quotes at most 11 characters of the command, which drops the newline or the
      // rest of the line; "quit" is shorter and appears whole.
      EXPECT_EQ(printed, "^3turning EXEC_NOW '" + std::string(c.text).substr(0, 11) + "' into EXEC_INSERT\n");
      // Pending text shows that the command was queued for later and not run inside the system
      // call.
      EXPECT_GT(Cbuf_PendingLength(), 0);
    }
    // The buffer is emptied so that the next case's pending length is its own.
    Cbuf_ExecutePending();
  }
  // A mode outside the known set raises an error that names the system call by its number, on both
  // sides of the range.
  EXPECT_EQ(Refused(UITRAP_EXECUTE_TEXT, {3, module_.Text("echo x")}), "UI system call 12: bad execution mode 3");
  EXPECT_EQ(Refused(UITRAP_EXECUTE_TEXT, {-1, module_.Text("echo x")}), "UI system call 12: bad execution mode -1");
}

INSTANTIATE_TEST_SUITE_P(Modes, UITraps, ::testing::ValuesIn(cltest::kModes),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

// A suite of its own, so that the range test can be instantiated with a different set of modes.
// The tests written for UITraps are not repeated under this name.
class UITrapRanges : public UITraps {};

TEST_P(UITrapRanges, BuffersPastTheModulesMemoryAreRefused) {
  cltest::TrapHarness& m = module_;
  struct Case {
    int number;
    // The arguments are built by a function because their addresses are valid only after the
    // scratch memory has been reset for the case. Addresses computed with the table would be stale
    // by then.
    std::function<std::vector<intptr_t>()> args;
    int arg;
    int bytes;
  };
  // Each bad buffer starts one byte too close to the end of the module's memory: 3083 bytes left
  // for 3084, 7 for 8, or 47 for two polygon vertices of 24 bytes. The other arguments are valid,
  // and arg counts from 1, so the error can name only the one at fault.
  const Case cases[] = {
      {UITRAP_CLIENT_STATE, [&] { return std::vector<intptr_t>{m.NearEnd(3083)}; }, 1, 3084},
      {UITRAP_GFX_CONFIG, [&] { return std::vector<intptr_t>{m.NearEnd(11331)}; }, 1, 11332},
      {UITRAP_CVAR_TEXT, [&] { return std::vector<intptr_t>{m.Text("x"), m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_CVAR_INFO, [&] { return std::vector<intptr_t>{2, m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_ARGUMENT, [&] { return std::vector<intptr_t>{0, m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_FILE_LIST, [&] { return std::vector<intptr_t>{m.Text("x"), m.Text("y"), m.NearEnd(7), 8}; }, 3, 8},
      {UITRAP_KEY_NAME, [&] { return std::vector<intptr_t>{1, m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_KEY_BINDING, [&] { return std::vector<intptr_t>{1, m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_CLIPBOARD, [&] { return std::vector<intptr_t>{m.NearEnd(7), 8}; }, 1, 8},
      {UITRAP_CONFIG_STRING, [&] { return std::vector<intptr_t>{0, m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_READ_PING, [&] { return std::vector<intptr_t>{0, m.Alloc(8), 8, m.NearEnd(3)}; }, 4, 4},
      {UITRAP_SERVER_INFO, [&] { return std::vector<intptr_t>{0, 0, m.NearEnd(7), 8}; }, 3, 8},
      {UITRAP_QUERY_SERVER_STATUS, [&] { return std::vector<intptr_t>{m.Text("a"), m.NearEnd(7), 8}; }, 2, 8},
      {UITRAP_ADD_POLYGON, [&] { return std::vector<intptr_t>{1, 2, m.NearEnd(47)}; }, 3, 48},
      {UITRAP_PRECOMP_FILE_AND_LINE, [&] { return std::vector<intptr_t>{1, m.NearEnd(63), m.Alloc(4)}; }, 2, 64},
  };
  for (const Case& c : cases) {
    module_.ResetScratch();
    ExpectPastTheEnd("UI", c.number, c.args(), c.arg, c.bytes);
  }
}

// Only the two bytecode modes run here, since there the module's memory is a single image with a
// known end to measure against.
INSTANTIATE_TEST_SUITE_P(Bytecode, UITrapRanges, ::testing::Values(VMMODE_INTERPRETED, VMMODE_COMPILED),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

}  // namespace
