// The client-game module's system calls, walked number by number in each module form
// against a fake client state and the recording renderer, and the faults a module's
// arguments can hold: ranges past its memory, missing or misaligned records, texts without
// an end, negative counts and key codes.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "client/cl_keys.h"
#include "client/trap_harness.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "shared/cgame_api.h"
#include "support/engine_fixture.h"

namespace {

using cltest::FloatArg;
using cltest::FloatOf;

// The parameter is the module form, so each test runs once per form against the same fake client.
class CGameTraps : public cltest::HostTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    CL_ClearKeys();
    ASSERT_NE(module_.Load("cgame", CL_ServeCGameTrap, GetParam(), base_.Path()), nullptr);
    // Loading may leave entries in the recorder; they are dropped so that Drawn() reports what the
    // test itself caused.
    renderer_.ClearCalls();
  }
  void TearDown() override {
    CL_ClearKeys();
    HostTest::TearDown();
  }

  // A snapshot ring with the current snapshot 7 holding three entities.
  void FakeSnapshots() {
    // The three entities take numbers 2046 to 2048, and parseEntitiesNum is the next one, 2049. In
    // a ring of 2048 the last of them lands in slot 0, so copying a snapshot has to wrap for each
    // entity.
    cl.snap.valid = 1;
    cl.snap.messageNum = 7;
    cl.snap.serverTime = 5000;
    cl.snap.snapshotFlags = SNAPF_SERVER_GENERATION;
    cl.snap.ping = 42;
    cl.snap.areamask[3] = 0x81;
    cl.snap.playerState.commandTime = 4990;
    cl.snap.playerState.clientNum = 2;
    cl.snap.entityCount = 3;
    cl.snap.firstEntity = 2046;
    cl.snap.commandSequence = 11;
    cl.parseEntitiesNum = 2049;
    for (int i = 0; i < 3; i++) {
      cl.parseEntities[(2046 + i) % PARSE_ENTITY_RING].entityNum = 100 + i;
    }
    // Copied last, when all the fields are filled in, because requests by number read the ring
    // while the current number comes from cl.snap.
    cl.snapshots[7] = cl.snap;
  }
};

// Cmd_VisitNames takes a plain function without a context argument, so the names have to be
// gathered in a variable outside it.
std::set<std::string> commandNames;
void NoteCommand(const char* name) { commandNames.insert(name); }
bool CommandExists(const char* name) {
  // The set is rebuilt for each question; otherwise a command that was removed since would still
  // be found.
  commandNames.clear();
  Cmd_VisitNames(NoteCommand);
  return commandNames.count(name) != 0;
}

// Numbers without an operation.
bool Unassigned(int n) { return n == 21 || (n >= 90 && n <= 99) || n == 109 || n == 110 || n > CGTRAP_LAST; }

TEST_P(CGameTraps, EveryNumberReachesItsOperationOrTheBadTrapError) {
  cltest::TrapHarness& m = module_;
  // Shared by two rows: the bind row allocates the record in the module's memory, and the update
  // row uses the same one again.
  intptr_t mirror = 0;
  const std::string mirrored = "cg_traptest" + std::to_string(GetParam());  // new in each mode
  // These are the answers the recording renderer gives: two fragments, a tag that is found, a
  // light grid that exists and one entity token. The rows check that they come back as the traps'
  // results.
  renderer_.fragments = 2;
  renderer_.tagFound = 1;
  renderer_.lightGrid = 1;
  renderer_.entityTokens = {"{"};
  FakeSnapshots();

  // Some rows build on others: the text row reads the "abc" of the set row, the argument rows
  // share one tokenized line, and the user command row needs the number set just before it. In the
  // list as well as by number, the row that prepares comes first.
  const TrapRows rows = {
      {CGTRAP_PRINT,
       [&] {
         test::PrintCapture capture;
         EXPECT_EQ(T(0, {m.Text("hello\n")}), 0);
         EXPECT_EQ(capture.Text(), "hello\n");
       }},
      {CGTRAP_ERROR, [&] { EXPECT_EQ(Refused(1, {m.Text("the module gives up")}), "the module gives up"); }},
      {CGTRAP_MILLISECONDS, [&] { EXPECT_GE(T(2), 0); }},
      {CGTRAP_BIND_CVAR_MIRROR,
       [&] {
         mirror = m.Alloc(sizeof(cvarmirror_t));
         // The value 7 is the default, which takes hold because the name is new; a variable that
         // existed already would keep its own value.
         T(3, {mirror, m.Text(mirrored), m.Text("7"), 0});
         EXPECT_EQ(At<cvarmirror_t>(mirror)->valueInt, 7);
         EXPECT_STREQ(Cvar_ReadString(mirrored.c_str()), "7");
       }},
      {CGTRAP_UPDATE_CVAR_MIRROR,
       [&] {
         // Changing the variable does not touch the module's record; the copy is refreshed when
         // the module asks for it with the update call.
         Cvar_SetForced(mirrored.c_str(), "9");
         T(4, {mirror});
         EXPECT_EQ(At<cvarmirror_t>(mirror)->valueInt, 9);
       }},
      {CGTRAP_CVAR_SET,
       [&] {
         T(5, {m.Text("cg_trapset"), m.Text("abc")});
         EXPECT_STREQ(Cvar_ReadString("cg_trapset"), "abc");
       }},
      {CGTRAP_CVAR_TEXT,
       [&] {
         // Three bytes hold two characters and the terminator, so "abc" has to arrive as "ab".
         const intptr_t buffer = m.Alloc(3);
         T(6, {m.Text("cg_trapset"), buffer, 3});
         EXPECT_STREQ(At<char>(buffer), "ab");
       }},
      {CGTRAP_ARGUMENT_COUNT,
       [&] {
         Cmd_Tokenize("one two three");
         EXPECT_EQ(T(7), 3);
       }},
      {CGTRAP_ARGUMENT,
       [&] {
         const intptr_t buffer = m.Alloc(16);
         T(8, {1, buffer, 16});
         EXPECT_STREQ(At<char>(buffer), "two");
       }},
      {CGTRAP_JOINED_ARGUMENTS,
       [&] {
         const intptr_t buffer = m.Alloc(32);
         // Joining begins at argument 1, so the command name "one" is left out.
         T(9, {buffer, 32});
         EXPECT_STREQ(At<char>(buffer), "two three");
       }},
      {CGTRAP_ADD_COMMAND_TEXT,
       [&] {
         T(14, {m.Text("set cg_trapbuffer 1\n")});
         // The trap only queues the text; the variable is not set until the buffer runs.
         Cbuf_ExecutePending();
         EXPECT_STREQ(Cvar_ReadString("cg_trapbuffer"), "1");
       }},
      {CGTRAP_SEND_RELIABLE_COMMAND,
       [&] {
         T(16, {m.Text("say hi")});
         // The sequence is raised before the text is stored, so the first command has number 1 and
         // lies in slot 1.
         EXPECT_EQ(clconn.reliableSequence, 1);
         EXPECT_STREQ(clconn.reliableCommands[1], "say hi");
       }},
      {CGTRAP_UPDATE_SCREEN, [&] { EXPECT_EQ(T(17), 0); }},
      {CGTRAP_INLINE_MODEL_COUNT, [&] { EXPECT_EQ(T(19), 0); }},
      {CGTRAP_INLINE_MODEL, [&] { EXPECT_EQ(Refused(20, {0}), "CM_InlineModel: bad number"); }},
      {CGTRAP_TEMP_BOX_MODEL, [&] { EXPECT_EQ(T(22, {m.Floats({-8, -8, -8}), m.Floats({8, 8, 8})}), 255); }},
      {CGTRAP_TEMP_CAPSULE_MODEL, [&] { EXPECT_EQ(T(82, {m.Floats({-8, -8, -8}), m.Floats({8, 8, 8})}), 254); }},
      {CGTRAP_MARK_DECAL_FRAGMENTS,
       [&] {
         // The buffers match the counts: 4 points of 12 bytes are 48, 10 result points are 120,
         // and 5 fragments of 8 bytes are 40. A smaller buffer would not do, because the ranges
         // are worked out from the counts.
         EXPECT_EQ(T(27, {4, m.Alloc(48), m.Floats({0, 0, -1}), 10, m.Alloc(120), 5, m.Alloc(40)}), 2);
         EXPECT_EQ(Drawn(), "markDecalFragments 4 (0 0 -1) 10 5");
       }},
      {CGTRAP_PLAY_SOUND, [&] { EXPECT_EQ(T(28, {m.Floats({1, 2, 3}), 5, 0, 0}), 0); }},
      {CGTRAP_PLAY_LOCAL_SOUND, [&] { EXPECT_EQ(T(29, {0, 6}), 0); }},
      {CGTRAP_RESET_LOOPING_SOUNDS, [&] { EXPECT_EQ(T(30, {1}), 0); }},
      {CGTRAP_SET_LOOPING_SOUND, [&] { EXPECT_EQ(T(31, {5, m.Floats({1, 2, 3}), m.Floats({0, 0, 0}), 0}), 0); }},
      {CGTRAP_SET_SOUND_ORIGIN, [&] { EXPECT_EQ(T(32, {5, m.Floats({1, 2, 3})}), 0); }},
      {CGTRAP_SET_LISTENER, [&] { EXPECT_EQ(T(33, {2, m.Floats({1, 2, 3}), m.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}), 0}), 0); }},
      {CGTRAP_REGISTER_SOUND, [&] { EXPECT_EQ(T(34, {m.Text("sound/a.wav"), 0}), 0); }},
      {CGTRAP_PLAY_BACKGROUND_TRACK, [&] { EXPECT_EQ(T(35, {m.Text("music/a.wav"), m.Text("")}), 0); }},
      {CGTRAP_LOAD_WORLD_MAP,
       [&] {
         T(36, {m.Text("maps/box.bsp")});
         EXPECT_EQ(Drawn(), "loadWorldMap \"maps/box.bsp\"");
       }},
      {CGTRAP_REGISTER_MODEL,
       [&] {
         const intptr_t handle = T(37, {m.Text("models/a.md3")});
         EXPECT_EQ(handle, renderer_.HandleOf("models/a.md3"));
         EXPECT_EQ(Drawn(), "registerModel \"models/a.md3\" -> " + std::to_string(handle));
       }},
      {CGTRAP_REGISTER_SKIN,
       [&] {
         const intptr_t handle = T(38, {m.Text("models/a.skin")});
         EXPECT_EQ(handle, renderer_.HandleOf("models/a.skin"));
       }},
      {CGTRAP_REGISTER_SHADER,
       [&] {
         T(39, {m.Text("gfx/ring")});
         // The first 34 characters are the call's name and the quoted path; what the recorder
         // writes after them is not compared.
         EXPECT_EQ(Drawn().substr(0, 34), "registerShaderMipmapped \"gfx/ring\"");
       }},
      {CGTRAP_REGISTER_SHADER_UNMIPPED,
       [&] {
         T(57, {m.Text("gfx/flat")});
         EXPECT_EQ(Drawn().substr(0, 33), "registerShaderUnmipped \"gfx/flat\"");
       }},
      {CGTRAP_CLEAR_SCENE,
       [&] {
         T(40);
         EXPECT_EQ(Drawn(), "resetScene");
       }},
      {CGTRAP_ADD_ENTITY,
       [&] {
         const intptr_t entity = m.Alloc(sizeof(sceneentity_t));
         // Only two fields are set. The recorded type 0 and the zeros of the origin rely on Alloc
         // handing out cleared memory.
         At<sceneentity_t>(entity)->modelHandle = 5;
         At<sceneentity_t>(entity)->origin[2] = 3;
         T(41, {entity});
         EXPECT_EQ(Drawn(), "addRefEntityToScene type=0 model=5 origin=(0 0 3)");
       }},
      {CGTRAP_ADD_POLYGON,
       [&] {
         T(42, {7, 3, m.Alloc(3 * sizeof(polyvertex_t))});
         EXPECT_EQ(Drawn(), "addPolyToScene shader=7 vertices=3 polygons=1");
       }},
      {CGTRAP_ADD_POLYGONS,
       [&] {
         // The vertex count is per polygon, so two triangles need room for 3 * 2 = 6 vertices.
         T(87, {7, 3, m.Alloc(6 * sizeof(polyvertex_t)), 2});
         EXPECT_EQ(Drawn(), "addPolyToScene shader=7 vertices=3 polygons=2");
       }},
      {CGTRAP_ADD_LIGHT,
       [&] {
         // Arguments are integer words, so FloatArg passes a float by its bits; a plain conversion
         // would turn 0.5 into 0.
         T(43, {m.Floats({1, 2, 3}), FloatArg(100), FloatArg(1), FloatArg(0.5f), FloatArg(0)});
         EXPECT_EQ(Drawn(), "addDynamicLight (1 2 3) 100 (1 0.5 0)");
       }},
      {CGTRAP_ADD_ADDITIVE_LIGHT,
       [&] {
         T(85, {m.Floats({1, 2, 3}), FloatArg(50), FloatArg(0), FloatArg(1), FloatArg(0)});
         EXPECT_EQ(Drawn(), "addAdditiveDynamicLight (1 2 3) 50 (0 1 0)");
       }},
      {CGTRAP_RENDER_SCENE,
       [&] {
         const intptr_t view = m.Alloc(sizeof(sceneview_t));
         // `view` is an address as the module knows it. At<> turns it into a host pointer for
         // filling the record, and the trap gets the module's form.
         sceneview_t* v = At<sceneview_t>(view);
         v->width = 640;
         v->height = 480;
         v->fovX = 90;
         v->fovY = 75;
         v->time = 5000;
         v->viewFlags = VIEWF_NO_WORLD;
         T(44, {view});
         EXPECT_EQ(Drawn(), "renderScene rect=(0 0 640 480) fov=(90 75) origin=(0 0 0) time=5000 flags=1");
       }},
      {CGTRAP_SET_COLOR,
       [&] {
         T(45, {m.Floats({1, 0, 0, 1})});
         EXPECT_EQ(Drawn(), "setDrawColor 1 0 0 1");
         // Here an address of 0 is a legal argument and reaches the renderer as null, unlike the
         // records that must exist in the test for missing records.
         T(45, {0});
         EXPECT_EQ(Drawn(), "setDrawColor null");
       }},
      {CGTRAP_DRAW_PICTURE,
       [&] {
         T(46, {FloatArg(10), FloatArg(20), FloatArg(30), FloatArg(40), FloatArg(0), FloatArg(0), FloatArg(1),
                FloatArg(1), 3});
         EXPECT_EQ(Drawn(), "drawPicRect 10 20 30 40 0 0 1 1 3");
       }},
      {CGTRAP_MODEL_BOUNDS,
       [&] {
         T(47, {4, m.Alloc(12), m.Alloc(12)});
         EXPECT_EQ(Drawn(), "getModelBounds 4");
       }},
      {CGTRAP_INTERPOLATE_TAG,
       [&] {
         const intptr_t tag = m.Alloc(sizeof(tagorientation_t));
         EXPECT_EQ(T(48, {tag, 4, 0, 1, FloatArg(0.5f), m.Text("tag_head")}), 1);
         EXPECT_EQ(Drawn(), "interpolateTag 4 0 1 0.5 \"tag_head\"");
         // Checks that the renderer's orientation was written to the module's record, not just
         // that the call was made.
         EXPECT_EQ(At<tagorientation_t>(tag)->axis[2][2], 1.0f);
       }},
      {CGTRAP_GFX_CONFIG,
       [&] {
         const intptr_t config = m.Alloc(sizeof(gfxconfig_t));
         T(49, {config});
         EXPECT_EQ(memcmp(At<gfxconfig_t>(config), &cls.gfxConfig, sizeof(gfxconfig_t)), 0);
         // Guards the comparison above: two records full of zeros would be equal as well.
         EXPECT_EQ(At<gfxconfig_t>(config)->videoWidth, 640);
       }},
      {CGTRAP_GAME_STATE,
       [&] {
         // Puts some text into the game state, so that the comparison below covers more than an
         // empty record.
         CL_AppendConfigString(&cl.gameState, 0, "\\mapname\\box");
         const intptr_t state = m.Alloc(sizeof(gamestate_t));
         T(50, {state});
         EXPECT_EQ(memcmp(At<gamestate_t>(state), &cl.gameState, sizeof(gamestate_t)), 0);
       }},
      {CGTRAP_CURRENT_SNAPSHOT_NUMBER,
       [&] {
         const intptr_t number = m.Alloc(4), time = m.Alloc(4);
         T(51, {number, time});
         EXPECT_EQ(*At<int32_t>(number), 7);
         EXPECT_EQ(*At<int32_t>(time), 5000);
       }},
      {CGTRAP_SNAPSHOT,
       [&] {
         const intptr_t out = m.Alloc(sizeof(cgamesnapshot_t));
         // Planted before the call, because the host must fill in the rest of the record and leave
         // this field alone.
         At<cgamesnapshot_t>(out)->serverCommandCount = 99;
         EXPECT_EQ(T(52, {7, out}), 1);
         const cgamesnapshot_t* s = At<cgamesnapshot_t>(out);
         EXPECT_EQ(s->snapshotFlags, SNAPF_SERVER_GENERATION);
         EXPECT_EQ(s->ping, 42);
         EXPECT_EQ(s->serverTime, 5000);
         EXPECT_EQ(s->areamask[3], 0x81);
         EXPECT_EQ(s->playerState.clientNum, 2);
         EXPECT_EQ(s->entityCount, 3);
         EXPECT_EQ(s->entities[0].entityNum, 100);
         EXPECT_EQ(s->entities[2].entityNum, 102);  // across the end of the ring
         EXPECT_EQ(s->commandSequence, 11);
         EXPECT_EQ(s->serverCommandCount, 99);  // the module's own
       }},
      {CGTRAP_SERVER_COMMAND,
       [&] {
         clconn.serverCommandSequence = 1;
         strcpy(clconn.serverCommands[1], "print hello");
         // Serving the command also tokenizes it, which is how the module then reads its
         // arguments, and it notes the number as the last one executed.
         EXPECT_EQ(T(53, {1}), 1);
         EXPECT_STREQ(Cmd_Argument(1), "hello");
         EXPECT_EQ(clconn.lastExecutedServerCommand, 1);
       }},
      {CGTRAP_CURRENT_COMMAND_NUMBER,
       [&] {
         cl.commandNumber = 5;
         EXPECT_EQ(T(54), 5);
       }},
      {CGTRAP_USER_COMMAND,
       [&] {
         // Slot 5 belongs to the command number 5 set by the row above; a number beyond
         // cl.commandNumber would be an error.
         cl.commands[5].cmdTime = 4321;
         cl.commands[5].moveForward = -127;
         const intptr_t out = m.Alloc(sizeof(usercommand_t));
         EXPECT_EQ(T(55, {5, out}), 1);
         EXPECT_EQ(At<usercommand_t>(out)->cmdTime, 4321);
         EXPECT_EQ(At<usercommand_t>(out)->moveForward, -127);
       }},
      {CGTRAP_SET_USER_COMMAND_VALUE,
       [&] {
         // The two arguments travel differently: the weapon is a plain integer, the sensitivity a
         // float passed by its bits.
         T(56, {3, FloatArg(0.5f)});
         EXPECT_EQ(cl.cgameWeapon, 3);
         EXPECT_EQ(cl.cgameSensitivity, 0.5f);
       }},
      {CGTRAP_HUNK_BYTES_LEFT, [&] { EXPECT_EQ(T(58), Hunk_BytesLeft()); }},
      {CGTRAP_REGISTER_FONT,
       [&] {
         T(59, {m.Text("fonts/plain"), 16, m.Alloc(sizeof(fontdesc_t))});
         EXPECT_EQ(Drawn(), "registerFont \"fonts/plain\" 16");
       }},
      {CGTRAP_KEY_IS_DOWN, [&] { EXPECT_EQ(T(60, {65}), 0); }},
      {CGTRAP_GET_KEY_CATCHERS,
       [&] {
         CL_SetKeyCatchers(CATCH_UI);
         EXPECT_EQ(T(61), CATCH_UI);
       }},
      {CGTRAP_SET_KEY_CATCHERS,
       [&] {
         // The module may change its own and the UI's bits but not the console's. Asking for
         // CATCH_CGAME drops the UI bit and keeps the console, and asking for 0 leaves the console
         // alone.
         CL_SetKeyCatchers(CATCH_CONSOLE | CATCH_UI);
         T(62, {CATCH_CGAME});
         EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE | CATCH_CGAME);
         T(62, {0});
         EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);
         // The console bit cannot be removed through the trap, so the host function clears it for
         // the rows that follow.
         CL_SetKeyCatchers(0);
       }},
      {CGTRAP_KEY_FOR_BINDING,
       [&] {
         CL_SetBinding(65, "+attack");
         // The binding is found without regard to case, and -1 stands for no key at all, so it
         // can't be mistaken for a key number.
         EXPECT_EQ(T(63, {m.Text("+ATTACK")}), 65);
         EXPECT_EQ(T(63, {m.Text("+jump")}), -1);
       }},
      {CGTRAP_PRECOMP_ADD_DEFINE, [&] { EXPECT_EQ(T(64, {m.Text("LEVEL 3")}), 0); }},
      {CGTRAP_PRECOMP_OPEN, [&] { EXPECT_EQ(T(65, {m.Text("botfiles/a.c")}), 0); }},
      {CGTRAP_PRECOMP_CLOSE, [&] { EXPECT_EQ(T(66, {1}), 0); }},
      {CGTRAP_PRECOMP_READ_TOKEN, [&] { EXPECT_EQ(T(67, {1, m.Alloc(1040)}), 0); }},
      {CGTRAP_PRECOMP_FILE_AND_LINE, [&] { EXPECT_EQ(T(68, {1, m.Alloc(64), m.Alloc(4)}), 0); }},
      {CGTRAP_END_BACKGROUND_TRACK, [&] { EXPECT_EQ(T(69), 0); }},
      {CGTRAP_LOCAL_TIME,
       [&] {
         const intptr_t when = m.Alloc(sizeof(datetime_t));
         T(70, {when});
         // Years are counted from 1900, so a clock set to 2001 or later gives more than 100.
         EXPECT_GT(At<datetime_t>(when)->yearsSince1900, 100);
       }},
      {CGTRAP_ROUND_VECTOR,
       [&] {
         // Rounding goes to the nearest whole number and not towards zero: -2.6 becomes -3, and
         // 3.5 goes up to 4. The result replaces the vector in place.
         const intptr_t v = m.Floats({1.4f, -2.6f, 3.5f});
         T(71, {v});
         EXPECT_EQ(At<float>(v)[0], 1.0f);
         EXPECT_EQ(At<float>(v)[1], -3.0f);
         EXPECT_EQ(At<float>(v)[2], 4.0f);
       }},
      {CGTRAP_ADD_COMMAND,
       [&] {
         T(15, {m.Text("cg_trapcmd")});
         EXPECT_TRUE(CommandExists("cg_trapcmd"));
       }},
      {CGTRAP_REMOVE_COMMAND,
       [&] {
         T(72, {m.Text("cg_trapcmd")});
         EXPECT_FALSE(CommandExists("cg_trapcmd"));
       }},
      {CGTRAP_LIGHT_AT_POINT,
       [&] {
         EXPECT_EQ(T(73, {m.Floats({1, 2, 3}), m.Alloc(12), m.Alloc(12), m.Alloc(12)}), 1);
         EXPECT_EQ(Drawn(), "lightAtPoint (1 2 3)");
       }},
      {CGTRAP_PLAY_CINEMATIC, [&] { WithFiles([&] { EXPECT_EQ(T(74, {m.Text("video/a.roq"), 0, 0, 640, 480, 0}), -1); }); }},
      {CGTRAP_STOP_CINEMATIC, [&] { EXPECT_EQ(T(75, {0}), 2); }},
      {CGTRAP_RUN_CINEMATIC, [&] { EXPECT_EQ(T(76, {0}), 2); }},
      {CGTRAP_DRAW_CINEMATIC, [&] { EXPECT_EQ(T(77, {0}), 0); }},
      {CGTRAP_PLACE_CINEMATIC, [&] { EXPECT_EQ(T(78, {0, 1, 2, 3, 4}), 0); }},
      {CGTRAP_REMAP_SHADER,
       [&] {
         T(79, {m.Text("a"), m.Text("b"), m.Text("0.5")});
         EXPECT_EQ(Drawn(), "remapShader \"a\" \"b\" \"0.5\"");
       }},
      {CGTRAP_SET_REAL_LOOPING_SOUND, [&] { EXPECT_EQ(T(80, {5, m.Floats({1, 2, 3}), m.Floats({0, 0, 0}), 0}), 0); }},
      {CGTRAP_END_LOOPING_SOUND, [&] { EXPECT_EQ(T(81, {5}), 0); }},
      {CGTRAP_NEXT_ENTITY_TOKEN,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         EXPECT_EQ(T(86, {buffer, 8}), 1);
         EXPECT_STREQ(At<char>(buffer), "{");
         // The one token is used up, so the second call reports the end with 0.
         EXPECT_EQ(T(86, {buffer, 8}), 0);
       }},
      {CGTRAP_POINTS_IN_PVS,
       [&] {
         EXPECT_EQ(T(88, {m.Floats({1, 2, 3}), m.Floats({4, 5, 6})}), 1);
         EXPECT_EQ(Drawn(), "pointsInPVS (1 2 3) (4 5 6)");
       }},
      {CGTRAP_FILL_MEMORY,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         // Seven of the eight bytes are filled; the last one, cleared by Alloc, ends the text for
         // the comparison.
         T(100, {buffer, 'A', 7});
         EXPECT_STREQ(At<char>(buffer), "AAAAAAA");
       }},
      {CGTRAP_COPY_MEMORY,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         T(101, {buffer, m.Text("abcdefg"), 8});
         EXPECT_STREQ(At<char>(buffer), "abcdefg");
       }},
      {CGTRAP_COPY_TEXT,
       [&] {
         const intptr_t buffer = m.Alloc(8);
         // The buffer is filled with 'x' to show how far the copy writes: "ab" and four zeros make
         // up the count of 6, and the last two bytes stay 'x'. The result is the module's own
         // address of the buffer, not a host pointer.
         memset(At<char>(buffer), 'x', 8);
         EXPECT_EQ(T(102, {buffer, m.Text("ab"), 6}), buffer);
         EXPECT_EQ(std::string(At<char>(buffer), 8), std::string("ab\0\0\0\0xx", 8));
         // Three characters fill the count exactly, so no zero is written. The zero found after
         // "abc" is left over from the padding of the copy before.
         T(102, {buffer, m.Text("abcdefgh"), 3});
         EXPECT_EQ(std::string(At<char>(buffer), 4), std::string("abc\0", 4));  // not terminated by force
       }},
      {CGTRAP_SINE, [&] { EXPECT_EQ(FloatOf(T(103, {FloatArg(0.5f)})), sinf(0.5f)); }},
      {CGTRAP_COSINE, [&] { EXPECT_EQ(FloatOf(T(104, {FloatArg(0.5f)})), cosf(0.5f)); }},
      {CGTRAP_ARC_TANGENT2, [&] { EXPECT_EQ(FloatOf(T(105, {FloatArg(1), FloatArg(2)})), atan2f(1, 2)); }},
      {CGTRAP_SQUARE_ROOT, [&] { EXPECT_EQ(FloatOf(T(106, {FloatArg(2)})), sqrtf(2)); }},
      {CGTRAP_FLOOR, [&] { EXPECT_EQ(FloatOf(T(107, {FloatArg(-1.5f)})), -2.0f); }},
      {CGTRAP_CEILING, [&] { EXPECT_EQ(FloatOf(T(108, {FloatArg(-1.5f)})), -1.0f); }},
      {CGTRAP_ARC_COSINE, [&] { EXPECT_EQ(FloatOf(T(111, {FloatArg(0.5f)})), Com_ArcCosine(0.5f)); }},
  };
  // Served with a level or the filesystem in the tests below.
  const std::set<int> elsewhere = {CGTRAP_FILE_OPEN,          CGTRAP_FILE_READ,   CGTRAP_FILE_WRITE,
                                   CGTRAP_FILE_CLOSE,         CGTRAP_FILE_SEEK,   CGTRAP_LOAD_COLLISION_MAP,
                                   CGTRAP_POINT_CONTENTS,     CGTRAP_TRANSFORMED_POINT_CONTENTS,
                                   CGTRAP_BOX_TRACE,          CGTRAP_TRANSFORMED_BOX_TRACE,
                                   CGTRAP_CAPSULE_TRACE,      CGTRAP_TRANSFORMED_CAPSULE_TRACE};

  // Two rows are named as ending in an error: the module's own error call, and an inline model
  // asked for when the count is 0.
  WalkNumbers(rows, elsewhere, Unassigned, {CGTRAP_ERROR, CGTRAP_INLINE_MODEL}, "Bad cgame system trap: ");
}

TEST_P(CGameTraps, MissingRecordsAreRefusedInEveryForm) {
  // `problem` holds the text that follows the call's number in the error, so a case also fixes
  // which of several possible complaints comes first.
  struct Case {
    int number;
    std::vector<intptr_t> args;
    const char* problem;
  };
  // Counts are judged before addresses: the fill with -1 bytes also has address 0, yet the count
  // is what it must complain about. In the same way the polygon count of -2 is caught before it is
  // multiplied with the huge vertex count.
  const Case cases[] = {
      {CGTRAP_SNAPSHOT, {0, 0}, "argument 2 names no memory"},
      {CGTRAP_RENDER_SCENE, {0}, "argument 1 names no memory"},
      {CGTRAP_ADD_ENTITY, {0}, "argument 1 names no memory"},
      {CGTRAP_CURRENT_SNAPSHOT_NUMBER, {0, 0}, "argument 1 names no memory"},
      {CGTRAP_GFX_CONFIG, {0}, "argument 1 names no memory"},
      {CGTRAP_FILL_MEMORY, {0, 0, 4}, "argument 1 names no memory"},
      {CGTRAP_FILL_MEMORY, {0, 0, -1}, "a negative byte count"},
      {CGTRAP_ADD_POLYGON, {1, -3, 0}, "a negative count"},
      {CGTRAP_ADD_POLYGONS, {1, 0x7fffffff, 0, -2}, "a negative polygon count"},
      // Products of counts past any memory, whose byte length would overflow.
      {CGTRAP_ADD_POLYGONS, {1, 0x7fffffff, 16, 0x7fffffff}, "a count too large for any memory"},
  };
  // Makes snapshot 0 a number that is not ahead of the current one, so that the missing record is
  // the thing refused.
  cl.snap.messageNum = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Refused(c.number, c.args), "cgame system call " + std::to_string(c.number) + ": " + c.problem);
  }
}

TEST_P(CGameTraps, KeyCodesOutsideTheTableAreNotDown) {
  // The code comes straight from the module, so one below zero or beyond the table must be
  // answered with 0 and not be used as an index.
  for (intptr_t key : {-1, -340, 340, 100000}) {
    EXPECT_EQ(T(CGTRAP_KEY_IS_DOWN, {key}), 0) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CGameTraps, ::testing::ValuesIn(cltest::kModes),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

// Bytecode only: ranges are checked against the module's memory.
class CGameTrapRanges : public CGameTraps {};

TEST_P(CGameTrapRanges, BuffersPastTheModulesMemoryAreRefused) {
  cltest::TrapHarness& m = module_;
  // Number 0 must be acceptable in itself for the snapshot case, whose only flaw is the buffer.
  cl.snap.messageNum = 0;
  // The arguments are a function, not a list, because they place texts and buffers in the module's
  // memory and have to be made anew for each case. `arg` counts from 1, as the error text does,
  // and `bytes` is the full length the host should have worked out.
  struct Case {
    int number;
    std::function<std::vector<intptr_t>()> args;
    int arg;
    int bytes;
  };
  // NearEnd(n) gives an address with n bytes left before the end, so most cases fall a single byte
  // short. Where a count is involved the length is a product: 3 vertices of 24 bytes need 72, two
  // such polygons need 144, and 1000 points of 12 bytes need 12000. Several addresses are odd as
  // well, yet the range is what must be reported.
  const Case cases[] = {
      {CGTRAP_SNAPSHOT, [&] { return std::vector<intptr_t>{0, m.NearEnd(53771)}; }, 2, 53772},
      {CGTRAP_GFX_CONFIG, [&] { return std::vector<intptr_t>{m.NearEnd(11331)}; }, 1, 11332},
      {CGTRAP_GAME_STATE, [&] { return std::vector<intptr_t>{m.NearEnd(20099)}; }, 1, 20100},
      {CGTRAP_CVAR_TEXT, [&] { return std::vector<intptr_t>{m.Text("cg_x"), m.NearEnd(10), 11}; }, 2, 11},
      {CGTRAP_ARGUMENT, [&] { return std::vector<intptr_t>{0, m.NearEnd(3), 4}; }, 2, 4},
      {CGTRAP_JOINED_ARGUMENTS, [&] { return std::vector<intptr_t>{m.NearEnd(3), 4}; }, 1, 4},
      {CGTRAP_FILL_MEMORY, [&] { return std::vector<intptr_t>{m.NearEnd(4), 0, 5}; }, 1, 5},
      {CGTRAP_COPY_MEMORY, [&] { return std::vector<intptr_t>{m.Alloc(8), m.NearEnd(4), 5}; }, 2, 5},
      {CGTRAP_COPY_TEXT, [&] { return std::vector<intptr_t>{m.NearEnd(4), m.Text("a"), 5}; }, 1, 5},
      {CGTRAP_ADD_POLYGON, [&] { return std::vector<intptr_t>{1, 3, m.NearEnd(71)}; }, 3, 72},
      {CGTRAP_ADD_POLYGONS, [&] { return std::vector<intptr_t>{1, 3, m.NearEnd(72), 2}; }, 3, 144},
      {CGTRAP_MARK_DECAL_FRAGMENTS,
       [&] { return std::vector<intptr_t>{1000, m.NearEnd(12), m.Floats({0, 0, 1}), 0, 0, 0, 0}; }, 2, 12000},
      {CGTRAP_MARK_DECAL_FRAGMENTS,
       [&] { return std::vector<intptr_t>{1, m.Alloc(12), m.Floats({0, 0, 1}), 0, 0, 4, m.NearEnd(31)}; }, 7, 32},
      {CGTRAP_NEXT_ENTITY_TOKEN, [&] { return std::vector<intptr_t>{m.NearEnd(10), 11}; }, 1, 11},
      {CGTRAP_LIGHT_AT_POINT,
       [&] { return std::vector<intptr_t>{m.Floats({0, 0, 0}), m.Alloc(12), m.Alloc(12), m.NearEnd(11)}; }, 4, 12},
      {CGTRAP_REGISTER_FONT, [&] { return std::vector<intptr_t>{m.Text("f"), 12, m.NearEnd(20547)}; }, 3, 20548},
      {CGTRAP_PRECOMP_READ_TOKEN, [&] { return std::vector<intptr_t>{1, m.NearEnd(1039)}; }, 2, 1040},
  };
  for (const Case& c : cases) {
    // Releases what the last case placed, and must come before c.args(), since the addresses made
    // there have to stay valid for the call.
    module_.ResetScratch();
    ExpectPastTheEnd("cgame", c.number, c.args(), c.arg, c.bytes);
  }
}

TEST_P(CGameTrapRanges, TextsMustEndInsideTheModulesMemory) {
  // The last word of the image is the last argument of the entry call's frame, at the top of
  // the program stack: "xxxx", no terminator.
  const intptr_t tail = module_.NearEnd(4);
  // All four bytes are the letter 'x', so the word reads the same in either byte order.
  const intptr_t xxxx = 0x78787878;
  // The zeros push the letters into the ninth argument, which is the one that lands in the last
  // word of memory. The text therefore starts four bytes before the end and has no zero to stop
  // at.
  EXPECT_EQ(Refused(CGTRAP_PRINT, {tail, 0, 0, 0, 0, 0, 0, 0, xxxx}),
            "cgame system call 0: the text of argument 1 runs past the end of the module's memory");
  // The copy may read up to 8 characters, but four are left and none of them is a terminator, so
  // the search would leave the module's memory.
  EXPECT_EQ(Refused(CGTRAP_COPY_TEXT, {module_.Alloc(8), tail, 8, 0, 0, 0, 0, 0, xxxx}),
            "cgame system call 102: the text of argument 2 runs past the end of the module's memory");
  // A copy of no more characters than remain is fine.
  const intptr_t out = module_.Alloc(8);
  // ErrorOf gives -1 when the call raises no error. With a count of 4 the copy stops at the last
  // byte of memory, so the missing terminator does no harm.
  EXPECT_EQ(ErrorOf([&] { T(CGTRAP_COPY_TEXT, {out, tail, 4, 0, 0, 0, 0, 0, xxxx}); }), -1);
  // The length is given outright because the copy fills its count and adds no zero.
  EXPECT_EQ(std::string(static_cast<char*>(module_.Host(out)), 4), "xxxx");
}

TEST_P(CGameTrapRanges, RecordsMustBeAligned) {
  // The four spare bytes keep the shifted record inside its allocation, so alignment is the one
  // thing wrong with it.
  const intptr_t odd = module_.Alloc(sizeof(sceneview_t) + 4) + 1;
  EXPECT_EQ(Refused(CGTRAP_RENDER_SCENE, {odd}), "cgame system call 44: argument 1 is not aligned to 4 bytes");
  // The rule covers bare vectors as well as whole records: the light's origin is refused at the
  // same odd address.
  EXPECT_EQ(Refused(CGTRAP_ADD_LIGHT, {odd, 0, 0, 0, 0}), "cgame system call 43: argument 1 is not aligned to 4 bytes");
}

// The two bytecode modes are named here in place of kModes, since these checks depend on a module
// with a memory of its own. The tests written for the base class are not run a second time by
// this.
INSTANTIATE_TEST_SUITE_P(Bytecode, CGameTrapRanges, ::testing::Values(VMMODE_INTERPRETED, VMMODE_COMPILED),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

}  // namespace
