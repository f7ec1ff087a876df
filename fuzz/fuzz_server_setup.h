// A running server for the protocol fuzz targets: the core services, a game folder holding
// one pak made with zip (with the client modules' names in it, so the pure test and the
// downloads find a referenced pak), a small level, game entities in host memory and one
// client slot connected from a fixed address.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/net/netchan.h"
#include "fuzz_support.h"
#include "server/sv_local.h"

namespace fuzz {

// StartServer runs once per process and builds everything that lasts: folder, level, slot memory
// and entity arrays. FreshSlot can then run for each input, since it resets just the client slots
// and leaves the rest as it was. The slot count here must stay equal to the sv_maxclients text set
// in StartServer.
constexpr int kSlots = 2;
constexpr const char* kGame = "kvfuzz";
constexpr int kServerId = 1000;
constexpr int kYport = 4242;

inline netaddress_t ClientAddress() {
  netaddress_t address = {};
  address.addrType = ADDR_IPV4;
  address.ipv4[0] = 192;
  address.ipv4[2] = 2;
  address.ipv4[3] = 7;
  address.port = 0x3412;
  return address;
}

// The server is handed the raw address of this storage, so the vector must not grow or be
// reassigned after StartServer.
inline std::vector<gentityhead_t>& Entities() {
  static std::vector<gentityhead_t> entities(MAX_CLIENTS + 8);
  return entities;
}

inline std::vector<plrstate_t>& Players() {
  static std::vector<plrstate_t> players(MAX_CLIENTS);
  return players;
}

inline void MakeGameFolder() {
  // Static so that the captureless exit handler can reach it. It is constructed before the handler
  // is registered, so it is destroyed after the handler has run.
  static std::string root;
  std::string pattern = (std::filesystem::temp_directory_path() / "tazu-fuzz-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr);
  root = pattern;
  const std::string game = root + "/" + kGame;
  std::filesystem::create_directories(game + "/vm");
  std::ofstream(game + "/default.cfg") << "// fuzz\n";
  std::ofstream(game + "/vm/cgame.yvm") << "c";
  std::ofstream(game + "/vm/ui.yvm") << "u";
  std::ofstream data(game + "/data.txt");
  // 200 copies of 23 bytes make 4600 bytes, which stay that size in the pak because zip -0 stores
  // without compressing.
  for (int i = 0; i < 200; i++) data << "some bytes to download ";
  // Flushes the text to disk before zip reads it; the temporary streams above close at the end of
  // their own statements.
  data.close();
  // Deleting the loose copies leaves the pak as the one source of these files; default.cfg stays
  // outside it.
  const std::string zip = "cd '" + game + "' && zip -q -0 extra.pk3 vm/cgame.yvm vm/ui.yvm data.txt && rm -r vm data.txt";
  Check(system(zip.c_str()) == 0);
  Cvar_SetForced("fs_basepath", root.c_str());
  Cvar_SetForced("fs_homepath", root.c_str());
  Cvar_SetForced("fs_game", kGame);
  Cvar_SetForced("com_standalone", "1");
  FS_Start();
  // Removed at exit; the open pak stays readable until then.
  atexit([] {
    // With an error code, a failed removal is ignored instead of throwing during exit.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

inline void StartServer() {
  test::StartModuleServices();
  test::DiscardPrints();
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_timescale = Cvar_Get("timescale", "1", 0);
  Netchan_RegisterCvars(0x1234);
  MakeGameFolder();
  SV_InitServer();
  Cbuf_Setup();
  Cvar_SetForced("sv_maxclients", "2");
  Com_WithRecoveryPoint([] {
    static const std::vector<uint8_t> bytes = bspgen::WriteCheckedLevel(bspgen::RoomsLevel(4, {0, 0, 1, 1}, true).Build());
    int checksum = 0;
    CM_LoadMapFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
  SV_ClearSectorTree();
  svs.clients = static_cast<svclient_t*>(Z_Malloc(kSlots * sizeof(svclient_t)));
  svs.clientCount = kSlots;
  // 64 entity states for each slot, 128 in all.
  svs.numSnapshotEntities = kSlots * 64;
  svs.snapshotEntities = static_cast<entstate_t*>(Z_Malloc(static_cast<size_t>(svs.numSnapshotEntities) * sizeof(entstate_t)));
  std::vector<gentityhead_t>& entities = Entities();
  // Each entity's number must match its index in the array.
  for (size_t i = 0; i < entities.size(); i++) entities[i].sharedState.entityNum = static_cast<int>(i);
  // The sizes passed are the strides from one record to the next.
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities.data()), static_cast<int>(entities.size()),
                         sizeof(gentityhead_t), reinterpret_cast<intptr_t>(Players().data()), sizeof(plrstate_t));
  for (char*& text : sv.configstrings) text = Z_DupString("");
  sv.serverId = sv.previousServerId = sv.feedServerId = kServerId;
  sv.checksumBase = 0x5EED;
  sv.state = LEVEL_RUNNING;
}

// Slot 0 connected afresh from ClientAddress, in the given state.
inline svclient_t* FreshSlot(int state) {
  // Resources are released before the wipe, which would otherwise lose the pointers to them. Slot
  // 1 stays zeroed.
  for (int i = 0; i < kSlots; i++) {
    SV_FreeSlotResources(&svs.clients[i]);
    memset(&svs.clients[i], 0, sizeof(svs.clients[i]));
  }
  svclient_t* client = &svs.clients[0];
  Netchan_Open(SIDE_SERVER, &client->channel, ClientAddress(), kYport);
  client->state = state;
  client->gameEntity = SV_GameEntityAt(0);
  client->challenge = 0x1234567;
  client->rate = 90000;
  client->snapshotInterval = 50;
  client->gamestateMessage = 1;
  // Set after Netchan_Open so that opening the channel cannot overwrite it. With message 1
  // acknowledged, the client is well behind 40.
  client->channel.outSequence = 40;
  client->lastAckedMessage = 1;
  Y_strncpyz(client->name, "Fuzzer", sizeof(client->name));
  // Leaves commands 1 to 3 in the ring and commandSequence at 3. The second holds a percent sign
  // and a byte above 127, to exercise text handling.
  for (int s = 1; s <= 3; s++) {
    client->commandSequence = s;
    Y_strncpyz(client->commandRing[s], s == 2 ? "print \"100%\xff\"" : "cs 5 \"x\"", MAX_STRING_CHARS);
  }
  return client;
}

}  // namespace fuzz
