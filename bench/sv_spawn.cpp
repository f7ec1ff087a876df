// Spawn time: a whole level spawn of the demo level (with the demo game, compiled) and of a
// generated level of 10000 brushes, from a scratch game folder: filesystem restart, level
// load, game module, settle frames and the configstrings.
#include <benchmark/benchmark.h>

#include <memory>

#include "collision/trace_oracle.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/game_folder.h"
#include "server/built_files.h"
#include "server/sv_local.h"
#include "support/services.h"

namespace {

test::GameFolder* StartServer() {
  static std::unique_ptr<test::GameFolder> folder;
  if (folder) {
    return folder.get();
  }
  test::StartModuleServices();
  test::DiscardPrints();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_clPaused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
  com_timescale = Cvar_Get("timescale", "1", 0);
  folder = std::make_unique<test::GameFolder>();
  SV_InitServer();
  Cbuf_Setup();
  Cvar_SetForced("sv_pure", "0");
  Cvar_SetForced("vm_game", "2");
  folder->Write("maps/arena1.bsp", svtest::ReadBuiltFile(TAZU_BINARY_DIR "/gamedata/kvdemo/maps/arena1.bsp"));
  const cmtest::RandomBrushes brushes = cmtest::MakeRandomBrushes(10000, 1, 2048 * 3.16, 30);
  const std::vector<uint8_t> level = bspgen::WriteLevel(cmtest::BuildRandomLevel(brushes, false).Build());
  folder->Write("maps/brush10k.bsp", std::string(level.begin(), level.end()));
  const std::string module = svtest::ReadBuiltFile(TAZU_BINARY_DIR "/gamedata/kvdemo/vm/yagame.yvm");
  test::PutModuleFile("vm/yagame.yvm", std::vector<uint8_t>(module.begin(), module.end()));
  return folder.get();
}

void SpawnOver(benchmark::State& state, const char* map) {
  StartServer();
  for (auto _ : state) {
    SV_SpawnLevel(map, 0);
  }
  SV_ShutdownServer("benchmark over");
}

void BM_SpawnDemoLevel(benchmark::State& state) { SpawnOver(state, "arena1"); }
void BM_SpawnTenThousandBrushes(benchmark::State& state) { SpawnOver(state, "brush10k"); }
BENCHMARK(BM_SpawnDemoLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnTenThousandBrushes)->Unit(benchmark::kMillisecond);

}  // namespace
