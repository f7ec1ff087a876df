// Test support for the server (see sv_fixture.h).
#include "sv_fixture.h"

#include <cstring>

#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/vm/vm.h"
#include "game_trampoline.h"

namespace svtest {

namespace {

// The common cvars the server reads, as the common start-up would register them.
void RegisterCommonCvars() {
  // The flags matter to the tests: SetUp and TearDown put this read-only variable back with
  // Cvar_SetForced.
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_clPaused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
  com_svPaused = Cvar_Get("sv_paused", "0", CVF_READ_ONLY);
  com_timescale = Cvar_Get("timescale", "1", CVF_CHEAT | CVF_SYSTEM_INFO);
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  com_developer = Cvar_Get("developer", "0", CVF_TEMPORARY);
}

// Can be called at any time, also twice, because the pointer and the count are cleared at the end.
void FreeClients() {
  if (svs.clients) {
    for (int i = 0; i < svs.clientCount; i++) {
      // The queues are reached through the client array, so they go before it.
      SV_FreeSendQueue(&svs.clients[i]);
    }
    Z_Free(svs.clients);
  }
  svs.clients = nullptr;
  svs.clientCount = 0;
}

}  // namespace

// The services come first because everything after them registers or allocates through them.
void ServerTest::SetUp() {
  test::StartModuleServices();
  RegisterCommonCvars();
  SV_InitServer();
  Cbuf_Setup();  // the ban list's reload waits in the buffer; these tests load it themselves
  Com_ResetErrorHistory();
  CM_ResetMap();
  SV_ClearLevel();
  // Must come before the memset, which would wipe the only pointer to the clients and leak them.
  FreeClients();
  memset(&svs, 0, sizeof(svs));
  Cvar_SetForced("sv_running", "0");
  Cvar_SetForced("developer", "0");
}

void ServerTest::TearDown() {
  SV_ShutdownGameVM();
  SV_ClearLevel();
  FreeClients();
  memset(&svs, 0, sizeof(svs));
  // The entry is cleared first, so that the set-up call after it runs without the test's library.
  SV_SetBotLibraryEntry(nullptr);
  SV_BotInitBotLib();
  CM_ResetMap();
  Cvar_SetForced("sv_running", "0");
}

// ASSERT_EQ leaves only this function: after a failed load the state is not set to running, but
// the calling test goes on. CatchError gives -1 when no error was raised.
void ServerTest::LoadLevel(const bspgen::Level& level) {
  const std::vector<uint8_t> bytes = bspgen::WriteCheckedLevel(level);
  int checksum = 0;
  ASSERT_EQ(test::CatchError([&] {
              CM_LoadMapFromMemory("maps/test.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
            }),
            -1)
      << Cvar_ReadString("com_errorMessage");
  SV_ClearSectorTree();
  sv.state = LEVEL_RUNNING;
}

void ServerTest::LoadLevel(const bspgen::LevelBuilder& builder) { LoadLevel(builder.Build()); }

// Puts the entities and players in the test's own memory instead of a game module's. The server is
// given raw addresses and strides, so the vectors must not be resized afterwards except through
// here, and pointers from before a new call are stale.
void ServerTest::UseHostEntities(int count) {
  entities_.assign(static_cast<size_t>(count), gentityhead_t{});
  for (int i = 0; i < count; i++) {
    entities_[static_cast<size_t>(i)].sharedState.entityNum = i;
  }
  players_.assign(MAX_CLIENTS, plrstate_t{});
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities_.data()), count, sizeof(gentityhead_t),
                         reinterpret_cast<intptr_t>(players_.data()), sizeof(plrstate_t));
}

// Linking comes last, once the position, bounds and contents are all in place. The position is
// written to both fields that hold it.
gentityhead_t* ServerTest::PlaceBox(int number, const vec3f_t position, const vec3f_t mins, const vec3f_t maxs,
                                    int contents) {
  gentityhead_t* entity = Entity(number);
  for (int i = 0; i < 3; i++) {
    entity->position[i] = position[i];
    entity->sharedState.origin[i] = position[i];
    entity->boundsMin[i] = mins[i];
    entity->boundsMax[i] = maxs[i];
  }
  entity->contentFlags = contents;
  SV_LinkEntity(entity);
  return entity;
}

// Keeps sv_maxclients, the array's size and clientCount in agreement, after releasing any earlier
// clients.
void ServerTest::StartClients(int count) {
  FreeClients();
  Cvar_SetForced("sv_maxclients", std::to_string(count).c_str());
  svs.clients = static_cast<svclient_t*>(Z_Malloc(static_cast<size_t>(count) * sizeof(svclient_t)));
  svs.clientCount = count;
}

vm_t* ServerTest::LoadTrampoline(int mode) {
  SV_ShutdownGameVM();
  const Trampoline trampoline = BuildTrampoline();
  scratchAddress_ = trampoline.scratchAddress;
  test::PutModuleFile("vm/yagame.yvm", trampoline.file);
  gvm = VM_Create("yagame", SV_GameSystemCall, mode);
  // An EXPECT, since gtest's ASSERT cannot be used in a function that returns a value; the caller
  // may therefore receive null.
  EXPECT_NE(gvm, nullptr);
  return gvm;
}

// Needs LoadTrampoline first, which sets both the machine and the scratch address.
uint8_t* ServerTest::Scratch(int offset) { return static_cast<uint8_t*>(VM_HostPointerFor(gvm, At(offset))); }

std::string ServerTest::DropMessage(const std::function<void()>& body) {
  Com_ResetErrorHistory();
  const int level = test::CatchError(body);
  if (level == -1) {
    return "";
  }
  // An error of another level fails the test, yet its message is still returned.
  EXPECT_EQ(level, ERRC_DROP);
  return Cvar_ReadString("com_errorMessage");
}

}  // namespace svtest
