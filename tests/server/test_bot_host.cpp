// The bot library's host, against a recording fake library: binding, the 22 host services,
// the bot cvars, bot client slots, console messages and snapshot entities, debug lines and
// polygons, and the game's bot calls with their argument order, float bits and pointers.
#include <bit>
#include <cstring>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "fake_botlib.h"
#include "sv_fixture.h"

using svtest::BotCall;
using svtest::Fake;
using svtest::ServerTest;

namespace {

// Checks the traffic between server and bot library in both directions, with a fake library that
// records what reaches it. Binding hands the fake a table of host services, and the tests call
// these through Host() as a library would. In the other direction Syscall goes through the game
// module, and the arguments that arrive are read from Fake().calls. Arguments and results are
// plain words, so Bits carries a float as its bit pattern. The library entry and the polygon limit
// take effect in SV_BotInitBotLib, which must run again after either changes.
intptr_t Bits(float f) { return std::bit_cast<int32_t>(f); }

class BotHost : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Fake().Reset();
    // One test leaves this set, and a refused binding would leave the server without a library.
    Fake().refuse = false;
    // Has to precede SV_BotInitBotLib, which sizes the polygon table from it.
    Cvar_SetForced("bot_maxdebugpolys", "4");
    Cvar_SetForced("bot_enable", "1");
    SV_SetBotLibraryEntry(svtest::FakeBotLibrary::Bind);
    SV_BotInitBotLib();
  }
  const botlib_host_t& Host() { return Fake().host; }
};

TEST_F(BotHost, BindsVersionTwoAndRegistersTheBotCvars) {
  EXPECT_EQ(Fake().boundVersion, 2);
  // Reads the table as an array of pointers, which holds only while the struct consists of 22
  // function pointers and nothing else.
  const void* const* slots = reinterpret_cast<const void* const*>(&Fake().host);
  for (int i = 0; i < 22; i++) EXPECT_NE(slots[i], nullptr) << "host slot " << i;
  EXPECT_EQ(SV_BotLibrary(), &Fake().api);
  const char* names[] = {"bot_enable", "bot_developer", "bot_thinktime", "bot_rocketjump", "bot_interbreedwrite"};
  for (const char* name : names) EXPECT_NE(Cvar_Lookup(name), nullptr) << name;
  EXPECT_EQ(Cvar_ReadFlags("bot_thinktime") & CVF_CHEAT, CVF_CHEAT);
  EXPECT_STREQ(Cvar_ReadString("bot_interbreedcycle"), "20");
}

TEST_F(BotHost, SetupAndShutdownReachTheLibraryOrSayThereIsNone) {
  LoadLevel(bspgen::FloorLevel());
  LoadTrampoline(VMMODE_INTERPRETED);  // puts the module file in place
  // The trampoline's own instance goes away so that SV_CreateGameModule can make one from the
  // file.
  SV_ShutdownGameVM();
  Cvar_SetForced("vm_game", "1");
  SV_CreateGameModule();  // reads bot_enable
  // Two unlike values show that the library's own results come back, not a fixed success code.
  Fake().setupResult = 7;
  Fake().shutdownResult = 3;
  EXPECT_EQ(SV_BotLibSetup(), 7);
  EXPECT_EQ(SV_BotLibShutdown(), 3);

  Fake().refuse = true;
  // The refusal counts only at binding, so the library has to be bound again.
  SV_BotInitBotLib();
  EXPECT_EQ(SV_BotLibrary(), nullptr);
  test::PrintCapture capture;
  EXPECT_EQ(SV_BotLibSetup(), -1);
  EXPECT_EQ(capture.Text(), "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
  EXPECT_EQ(SV_BotLibShutdown(), -1);

  // Bots off when the module was made: nothing to set up.
  Cvar_SetForced("bot_enable", "0");
  // bot_enable is read when the module is made, so changing the cvar alone would not switch the
  // bots off.
  SV_ShutdownGameVM();
  SV_CreateGameModule();
  // The library is still missing here, yet the result is 0 and not -1: the check for disabled bots
  // comes before the one for a library.
  EXPECT_EQ(SV_BotLibSetup(), 0);
  Cvar_SetForced("bot_enable", "1");
}

TEST_F(BotHost, PrintsByLevel) {
  test::PrintCapture capture;
  Host().Print(1, "plain %d\n", 1);
  Host().Print(2, "careful\n");
  Host().Print(3, "broken\n");
  Host().Print(4, "doomed\n");
  Host().Print(9, "lost\n");
  // For the unknown level 9 the text "lost" is dropped and only the notice is printed.
  EXPECT_EQ(capture.Text(), "plain 1\n^3Warning: careful\n^1Error: broken\n^1Fatal: doomed\nunknown print type\n");
  // Level 5 raises a drop error instead of printing, with the formatted text as its message.
  EXPECT_EQ(DropMessage([&] { Host().Print(5, "gone %s", "now"); }), "^1Exit: gone now");
  // Formatted into 2048 characters.
  std::string line(3000, 'q');
  test::PrintCapture longer;
  Host().Print(1, "%s", line.c_str());
  // One of the 2048 characters is the terminator, so 2047 of the 3000 remain.
  EXPECT_EQ(longer.Text().size(), 2047u);
}

TEST_F(BotHost, TracesAreConvertedFieldByField) {
  LoadLevel(bspgen::FloorLevel());
  UseHostEntities(4);
  const vec3f_t at = {0, 0, 40}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  PlaceBox(2, at, mins, maxs);

  botlib_trace_t bt;
  // The fill pattern tells fields the conversion writes from those it leaves alone.
  memset(&bt, 0xAB, sizeof(bt));
  const float start[3] = {0, -50, 40}, end[3] = {0, 50, 40}, none[3] = {0, 0, 0};
  Host().Trace(&bt, start, none, none, end, ENTNUM_NONE, 1 | CONTF_BODY);
  traceresult_t tr;
  // The same trace made directly serves as the reference for each converted field.
  SV_Trace(&tr, start, none, none, end, ENTNUM_NONE, 1 | CONTF_BODY, 0);
  EXPECT_EQ(bt.allSolid, tr.wholeInSolid);
  EXPECT_EQ(bt.startSolid, tr.beganInSolid);
  EXPECT_EQ(bt.fraction, tr.hitFraction);
  EXPECT_EQ(bt.end[1], tr.stopPoint[1]);
  EXPECT_EQ(bt.planeNormal[1], tr.hitPlane.normal[1]);
  EXPECT_EQ(bt.planeDist, tr.hitPlane.dist);
  EXPECT_EQ(bt.planeType, tr.hitPlane.axisType);
  EXPECT_EQ(bt.planeSignBits, tr.hitPlane.signBits);
  EXPECT_EQ(bt.reservedFloat, 0.0f);
  EXPECT_EQ(bt.reservedWord, 0);
  EXPECT_EQ(bt.reservedBytes[0], 0xAB);  // left as it was
  EXPECT_EQ(bt.reservedContents, static_cast<int32_t>(0xABABABAB));
  EXPECT_EQ(bt.surfaceFlags, tr.hitSurfaceFlags);
  EXPECT_EQ(bt.reservedTail, 0);
  // The path runs along y from -50 to 50 at height 40 and meets entity 2 at its face at y = -8.
  EXPECT_EQ(bt.entity, 2);

  // The world, then nothing: 1022 and 1023.
  const float down[3] = {0, 0, -100}, up[3] = {0, 0, 200};
  // The box stands in this path too, but it counts as CONTF_BODY, which the mask 1 leaves out, so
  // the trace goes on to the floor.
  Host().Trace(&bt, up, none, none, down, ENTNUM_NONE, 1);
  EXPECT_EQ(bt.entity, ENTNUM_WORLD);
  // Start and end are the same point in open air, so nothing is hit.
  Host().Trace(&bt, up, none, none, up, ENTNUM_NONE, 1);
  EXPECT_EQ(bt.entity, ENTNUM_NONE);

  // One entity alone.
  Host().EntityTrace(&bt, start, none, none, end, 2, 1 | CONTF_BODY);
  EXPECT_EQ(bt.entity, 2);
  EXPECT_LT(bt.fraction, 1);
  EXPECT_EQ(Host().PointContents(at), CONTF_BODY);
}

TEST_F(BotHost, ModelBoundsTurnToACubeWhenAngled) {
  bspgen::LevelBuilder b = bspgen::FloorLevel();
  // Starts a second model, which the calls below address as inline model 1.
  b.BeginModel();
  b.AddBox({10, 20, 30}, {40, 50, 60}, 0);
  LoadLevel(b);
  float mins[3], maxs[3], origin[3] = {9, 9, 9};
  const float flat[3] = {0, 0, 0}, turned[3] = {0, 45, 0};
  vec3f_t low, high;
  CM_GetModelBounds(CM_InlineModel(1), low, high);
  Host().ModelBounds(1, flat, mins, maxs, origin);
  EXPECT_EQ(mins[0], low[0]);
  EXPECT_EQ(maxs[2], high[2]);
  // The 9s set beforehand must be gone, so the origin is written and not merely left alone.
  EXPECT_EQ(origin[0], 0);
  // Callers may pass null for results they do not want.
  Host().ModelBounds(1, turned, mins, nullptr, nullptr);
  // The radius is taken about the model's origin, so the cube holds the box at any angle. The
  // lower y turns negative although the box itself begins near 20.
  EXPECT_FLOAT_EQ(mins[1], -Math_BoundsRadius(low, high));
  EXPECT_EQ(DropMessage([&] { Host().ModelBounds(5, flat, mins, maxs, origin); }), "CM_InlineModel: bad number");
}

TEST_F(BotHost, MemoryComesFromTheZoneAndTheHunk) {
  void* block = Host().ZoneAlloc(100);
  ASSERT_NE(block, nullptr);
  // The zone keeps its header directly in front of the address it returns, and the tag there shows
  // whom the block is charged to.
  const zoneblock_t* header = reinterpret_cast<const zoneblock_t*>(static_cast<char*>(block) - sizeof(zoneblock_t));
  EXPECT_EQ(header->tag, MEMTAG_BOTLIB);
  EXPECT_EQ(Host().ZoneAvailable(), Z_BytesAvailable());
  Host().ZoneFree(block);
  EXPECT_NE(Host().HunkAlloc(64), nullptr);
  // Once the marks are set, a hunk allocation by the library is an error and drops.
  Hunk_RecordMarks();
  EXPECT_EQ(DropMessage([&] { Host().HunkAlloc(64); }), "SV_Bot_HunkAlloc: Alloc with marks already set\n");
  Hunk_Clear();
}

TEST_F(BotHost, DebugPolygonsAndLines) {
  // The table has bot_maxdebugpolys entries and never hands out slot 0.
  Cvar_SetForced("bot_maxdebugpolys", "2");
  SV_BotInitBotLib();
  const float square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Two entries with slot 0 held back leave one usable slot, so the second request gets 0, the
  // answer for a full table.
  EXPECT_EQ(Host().DebugPolygonCreate(3, 4, square), 1);
  EXPECT_EQ(Host().DebugPolygonCreate(3, 4, square), 0);
  Host().DebugPolygonDelete(1);
  // Lines and polygons share one table: the line gets the slot the polygon has just given up.
  EXPECT_EQ(Host().DebugLineCreate(), 1);

  Cvar_SetForced("bot_maxdebugpolys", "4");
  SV_BotInitBotLib();
  std::vector<float> many(3 * 200, 2.0f);
  EXPECT_EQ(Host().DebugPolygonCreate(5, 200, reinterpret_cast<const float(*)[3]>(many.data())), 1);
  const int line = Host().DebugLineCreate();
  EXPECT_EQ(line, 2);
  const float start[3] = {10, 20, 0}, end[3] = {10, 20, 100};
  Host().DebugLineShow(line, start, end, 7);
  Host().DebugLineShow(0, start, end, 7);   // slot 0 names nothing
  Host().DebugLineShow(-1, start, end, 7);
  // Four entries are numbered 0 to 3, so 4 is the first number past the end.
  Host().DebugLineShow(4, start, end, 7);

  // Static because the drawing callback is a plain function pointer and its lambda cannot capture;
  // they are cleared since statics would keep the contents of an earlier run.
  static std::vector<std::vector<float>> drawn;
  static std::vector<int> colours;
  drawn.clear();
  colours.clear();
  SV_DrawBotDebugPolygons(
      [](int colour, int count, const float (*points)[3]) {
        colours.push_back(colour);
        // Each point is three floats, copied out so that the checks do not depend on the table's
        // memory.
        drawn.emplace_back(&points[0][0], &points[0][0] + 3 * count);
      },
      0);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(colours, (std::vector<int>{5, 7}));
  EXPECT_EQ(drawn[0].size(), 3u * 128);  // at most 128 points are kept
  // A vertical line is widened along x: start + 2 side, start - 2 side, end - 2 side, end + 2 side.
  EXPECT_EQ(drawn[1], (std::vector<float>{12, 20, 0, 8, 20, 0, 8, 20, 100, 12, 20, 100}));

  Host().DebugLineDelete(line);
  drawn.clear();
  // emplace_back(count) adds a vector of count zeros; only the number of shapes is checked
  // afterwards.
  SV_DrawBotDebugPolygons([](int, int count, const float (*)[3]) { drawn.emplace_back(count); }, 0);
  EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(BotHost, BotSlotsAreTakenAndFreed) {
  LoadLevel(bspgen::FloorLevel());
  StartClients(3);
  UseHostEntities(8);
  svs.time = 5000;
  // Slots are handed out from the lowest free number, and -1 means that all three are taken.
  for (int i = 0; i < 3; i++) EXPECT_EQ(SV_BotTakeClientSlot(), i);
  EXPECT_EQ(SV_BotTakeClientSlot(), -1);
  const svclient_t& bot = svs.clients[1];
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_EQ(bot.channel.remote.addrType, ADDR_BOT);
  EXPECT_EQ(bot.rate, 16384);
  EXPECT_EQ(bot.lastHeardTime, 5000);
  EXPECT_EQ(bot.gameEntity, Entity(1));

  // Two flags are set so that the test can see that freeing removes the bot flag and keeps the
  // other.
  Entity(1)->serverFlags = SVF_IS_BOT | SVF_SENT_TO_ALL;
  Y_strncpyz(svs.clients[1].name, "Rusty", 32);
  SV_BotFreeClient(1);
  EXPECT_EQ(bot.state, CS_FREE);
  EXPECT_STREQ(bot.name, "");
  EXPECT_EQ(Entity(1)->serverFlags, SVF_SENT_TO_ALL);
  EXPECT_EQ(DropMessage([] { SV_BotFreeClient(3); }), "SV_BotFreeClient: bad clientNum: 3");
  EXPECT_EQ(DropMessage([] { SV_BotFreeClient(-1); }), "SV_BotFreeClient: bad clientNum: -1");
}

TEST_F(BotHost, ConsoleMessagesAndSnapshotEntities) {
  StartClients(2);
  svclient_t& bot = svs.clients[0];
  bot.state = CS_ACTIVE;
  // With nothing acknowledged yet, entries 1 and 2 are outstanding, and entry 1 was never filled.
  bot.commandSequence = 2;
  Y_strncpyz(bot.commandRing[2], "print \"hi\"", MAX_STRING_CHARS);
  svs.time = 777;
  char text[64] = "untouched";
  // An empty ring entry gives nothing, though the acknowledgement moves on.
  EXPECT_EQ(SV_BotNextConsoleMessage(0, text, sizeof(text)), 0);
  EXPECT_EQ(bot.commandAcknowledge, 1);
  EXPECT_EQ(bot.lastHeardTime, 777);
  // Six bytes hold five characters and the terminator, so the command is cut to "print".
  EXPECT_EQ(SV_BotNextConsoleMessage(0, text, 6), 1);
  EXPECT_STREQ(text, "print");
  // The acknowledgement has caught up with commandSequence, so there is nothing left to fetch.
  EXPECT_EQ(SV_BotNextConsoleMessage(0, text, sizeof(text)), 0);
  EXPECT_EQ(DropMessage([&] { SV_BotNextConsoleMessage(2, text, sizeof(text)); }),
            "SV_BotNextConsoleMessage: bad clientNum: 2");

  std::vector<entstate_t> ring(16);
  for (int i = 0; i < 16; i++) ring[static_cast<size_t>(i)].entityNum = 100 + i;
  svs.snapshotEntities = ring.data();
  svs.numSnapshotEntities = 16;
  // Sequence 33 wraps to frame 1 in the ring of snapshot frames, the one filled below.
  bot.channel.outSequence = 33;
  clientframe_t& frame = bot.snapshotFrames[1];
  frame.firstEntity = 30;
  frame.entityCount = 3;
  // The entity ring has 16 entries: index 30 wraps to 14 and gives 114, and index 32 wraps to 0
  // and gives 100.
  EXPECT_EQ(SV_BotSnapshotEntity(0, 0), 100 + 30 % 16);
  EXPECT_EQ(SV_BotSnapshotEntity(0, 2), 100 + 32 % 16);
  EXPECT_EQ(SV_BotSnapshotEntity(0, 3), -1);
  EXPECT_EQ(SV_BotSnapshotEntity(0, -1), -1);
  EXPECT_EQ(DropMessage([] { SV_BotSnapshotEntity(-4, 0); }), "SV_BotSnapshotEntity: bad clientNum: -4");
  // The ring is a local vector, so the server must not keep its address beyond the test.
  svs.snapshotEntities = nullptr;
}

TEST_F(BotHost, TheGamesBotCallsReachTheirSlotsWithTheirArguments) {
  LoadLevel(bspgen::FloorLevel());
  LoadTrampoline(VMMODE_COMPILED);
  // Every bot call number names the slot it reaches. Every argument is the same small
  // address in the zeroed scratch area: a word, an empty text, a record or a short count.
  const intptr_t a = At(16);
  // The same value also stands in for counts and lengths, so it has to stay small.
  ASSERT_LT(a, 256);
  const int ranges[][2] = {{202, 208}, {300, 318}, {400, 423}, {500, 581}};
  for (const auto& range : ranges) {
    for (int n = range[0]; n <= range[1]; n++) {
      Fake().calls.clear();
      EXPECT_EQ(DropMessage([&] { Syscall(n, a, a, a, a, a, a, a, a, a); }), "") << n;
      ASSERT_EQ(Fake().calls.size(), 1u) << n;
      // The recorded name must match the name for the number, which catches two slots being
      // swapped.
      EXPECT_EQ(Fake().calls[0].name, SV_GameSystemCallName(n)) << n;
    }
  }

  // Order, float bits and pointers: BotActMove (client, direction, speed).
  const float direction[3] = {1, 2, 3};
  memcpy(Scratch(64), direction, sizeof(direction));
  Fake().calls.clear();
  Syscall(GTRAP_BOT_ACT_MOVE, 5, At(64), Bits(320.5f));
  ASSERT_EQ(Fake().calls.size(), 1u);
  const BotCall& move = Fake().calls[0];
  // The client number and the float bits arrive unchanged, while the module address has become a
  // host address.
  EXPECT_EQ(move.words, (std::vector<intptr_t>{5, reinterpret_cast<intptr_t>(Scratch(64)), Bits(320.5f)}));

  // A float result comes back as its bits; an integer one as it is.
  EXPECT_EQ(Syscall(GTRAP_BOT_GET_CHARACTERISTIC_FLOAT, 1, 2), Bits(svtest::kFakeFloatResult));
  EXPECT_EQ(Syscall(GTRAP_AAS_POINT_AREA_NUM, At(64)), 1000 + 4);
  // Sized buffers are checked over their length.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_AAS_AREAS_IN_BOX, At(0), At(16), gvm->imageSize - 40, 20); }),
            "AAS_AreasInBox: argument 3 (80 bytes at " + std::to_string(gvm->imageSize - 40) +
                ") lies outside the module");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_BOT_LIB_READ_VARIABLE, At(0), At(16), -5); }),
            "BotLibReadVariable: argument 3 is a negative count (-5)");
  // Pointers the library needs may not be null; the ones it takes as "none" may.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_BOT_LIB_SET_VARIABLE, 0, At(0)); }),
            "BotLibSetVariable: argument 1 is null");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_BOT_UPDATE_ENTITY, 3, 0); }), "");

  // Without a library the calls are refused by name.
  SV_SetBotLibraryEntry(nullptr);
  SV_BotInitBotLib();
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_BOT_START_FRAME, Bits(1)); }), "BotStartFrame: no bot library is loaded");
  // Shutdown is the exception: it answers -1 instead of raising an error.
  EXPECT_EQ(Syscall(GTRAP_BOT_LIB_SHUTDOWN), -1);
}

TEST_F(BotHost, ClientCommandsOfBotsRunAsFullyConnected) {
  StartClients(2);
  svs.clients[1].state = CS_ACTIVE;
  // The name in the user info must end up in the slot, which shows that the command was carried
  // out and not just accepted.
  Host().ClientCommand(1, "userinfo \\name\\Tin\\rate\\4000");
  EXPECT_STREQ(svs.clients[1].name, "Tin");
  EXPECT_EQ(DropMessage([&] { Host().ClientCommand(2, "say hi"); }), "SV_Bot_ClientCommand: bad clientNum: 2");
}

}  // namespace
