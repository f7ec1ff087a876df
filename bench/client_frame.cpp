// The client game's system-call rate: one frame is a snapshot fetch (53772 bytes copied into
// the module) and a scene of one sprite per snapshot entity submitted to the renderer (with
// its window faked and a GL driver that only counts), made by a C module
// (programs/cgame_frame.c) run natively, interpreted and compiled through the client's real
// host. The baseline is the same frame made by host
// code calling the host's own functions directly, printed beside the module rows at the end:
//   build/release/bench_client_frame --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/vm/vm.h"
#include "shared/cgame_api.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/services.h"

namespace {

const char* const kModes[] = {"native", "interpreted", "compiled"};

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  test::StartModuleServices();
  test::DiscardPrints();
  const std::string folder = BENCH_CGAME_DIR;
  std::ifstream in(folder + "/vm/cgame.yvm", std::ios::binary);
  test::PutModuleFile("vm/cgame.yvm",
                      std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  const size_t slash = folder.find_last_of('/');
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_SetForced("fs_basepath", folder.substr(0, slash).c_str());
  Cvar_SetForced("fs_game", folder.substr(slash + 1).c_str());
  static test::FakeSdlVideo video;
  static test::GlRecorder driver;
  driver.record = false;
  CL_SetRendererEntry(R_GetInterface);
  CL_LoadRendererInterface();
  CL_StartRenderer();
}

// The current snapshot with `entities` entities.
void FakeSnapshot(int entities) {
  memset(&cl.snap, 0, sizeof(cl.snap));
  cl.snap.valid = 1;
  cl.snap.messageNum = 10;
  cl.snap.serverTime = 5000;
  cl.snap.entityCount = entities;
  cl.parseEntitiesNum = entities;
  for (int i = 0; i < entities; i++) {
    cl.parseEntities[i].entityNum = i;
    cl.parseEntities[i].pos.trBase[0] = static_cast<float>(i);
  }
  cl.snapshots[10] = cl.snap;
}

// Nanoseconds per frame by entity count: the three modes, then the host baseline; printed
// as ratios to the baseline at exit.
struct FrameTable {
  std::map<int, double> nanos[4];
  ~FrameTable() {
    if (nanos[3].empty()) return;
    printf("\n%-9s %12s %9s %9s %12s\n", "entities", "host ns", "native", "compiled", "interpreted");
    for (const auto& [entities, host] : nanos[3]) {
      printf("%-9d %12.0f %8.2fx %8.2fx %11.2fx\n", entities, host, nanos[VMMODE_NATIVE][entities] / host,
             nanos[VMMODE_COMPILED][entities] / host, nanos[VMMODE_INTERPRETED][entities] / host);
    }
  }
} table;

double NanosPerIteration(std::chrono::steady_clock::time_point start, int64_t iterations) {
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return iterations ? elapsed / static_cast<double>(iterations) : 0.0;
}

void ModuleFrame(benchmark::State& state) {
  StartEngine();
  const int mode = static_cast<int>(state.range(0));
  const int entities = static_cast<int>(state.range(1));
  FakeSnapshot(entities);
  vm_t* vm = VM_Create("cgame", CL_ServeCGameTrap, mode);
  if (!vm || (mode == VMMODE_NATIVE) != (vm->vmMainFn != nullptr)) {
    state.SkipWithError("module did not load in this mode");
    return;
  }
  int64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    calls += VM_Call(vm, CGCALL_DRAW_ACTIVE_FRAME, 5000, 0, 0);
  }
  table.nanos[mode][entities] = NanosPerIteration(start, state.iterations());
  state.counters["syscalls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.SetLabel(kModes[mode]);
  VM_Free(vm);
}

// The same frame made by the host itself, straight through the functions the traps call.
void HostFrame(benchmark::State& state) {
  StartEngine();
  const int entities = static_cast<int>(state.range(0));
  FakeSnapshot(entities);
  static cgamesnapshot_t snapshot;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CL_GetSnapshot(cl.snap.messageNum, &snapshot);
    cls.renderer.resetScene();
    for (int i = 0; i < snapshot.entityCount; i++) {
      sceneentity_t entity{};
      entity.reType = RTYPE_SPRITE;
      for (int k = 0; k < 3; k++) {
        entity.origin[k] = snapshot.entities[i].pos.trBase[k];
        entity.axis[k][k] = 1.0f;
      }
      entity.radius = 8.0f;
      cls.renderer.addRefEntityToScene(&entity);
    }
    sceneview_t view{};
    view.width = 640;
    view.height = 480;
    cls.renderer.renderScene(&view);
    benchmark::DoNotOptimize(snapshot);
  }
  table.nanos[3][entities] = NanosPerIteration(start, state.iterations());
  state.SetLabel("host baseline");
}

BENCHMARK(ModuleFrame)->ArgsProduct({{VMMODE_NATIVE, VMMODE_INTERPRETED, VMMODE_COMPILED}, {0, 64, 256}});
BENCHMARK(HostFrame)->Arg(0)->Arg(64)->Arg(256);

}  // namespace
