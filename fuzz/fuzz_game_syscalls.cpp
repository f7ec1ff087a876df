// A game module's view of the system calls: a bytecode module (interpreted and compiled
// runs alternate) makes calls with arbitrary numbers and argument words, many of them
// addresses in its own image, whose contents come from the input too (entities, vectors,
// texts). Drop errors are the expected answer to bad input; anything else is a bug. The
// filesystem and the command buffer are left out: the harness runs neither.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "common/vm/vm.h"
#include "fuzz_support.h"
#include "server/game_trampoline.h"
#include "server/sv_local.h"
#include "shared/game_api.h"

namespace {

constexpr int kRecordBytes = 2 + 9 * 4;
constexpr int kContentBytes = 4096;
constexpr int kClients = 4;

vm_t* modules[2];
int32_t scratch;

bool LeftOut(int n) {
  switch (n) {
    case GTRAP_FS_FOPEN_FILE:
    case GTRAP_FS_READ_UNSTREAMED:
    case GTRAP_FS_WRITE:
    case GTRAP_FS_CLOSE_HANDLE:
    case GTRAP_CBUF_EXECUTE_TEXT:
    case GTRAP_FS_FILL_FILE_LIST:
    case GTRAP_FS_SEEK:
    // Opens a bot script through the filesystem.
    case GTRAP_PRECOMP_OPEN_SOURCE_HANDLE:
      return true;
    default:
      return false;
  }
}

void StartEngine() {
  test::StartModuleServices();
  test::DiscardPrints();
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_timescale = Cvar_Get("timescale", "1", 0);
  SV_InitServer();
  Cbuf_Setup();
  Com_WithRecoveryPoint([] {
    bspgen::LevelBuilder b = bspgen::FloorLevel();
    b.BeginModel();
    b.AddBox({-8, -8, 0}, {8, 8, 16}, 0);
    static const std::vector<uint8_t> bytes = bspgen::WriteCheckedLevel(b.Build());
    int checksum = 0;
    CM_LoadMapFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
  const svtest::Trampoline trampoline = svtest::BuildTrampoline();
  scratch = trampoline.scratchAddress;
  test::PutModuleFile("vm/yagame.yvm", trampoline.file);
  test::PutModuleFile("vm/yagamec.yvm", trampoline.file);
  modules[0] = VM_Create("yagame", SV_GameSystemCall, VMMODE_INTERPRETED);
  modules[1] = VM_Create("yagamec", SV_GameSystemCall, VMMODE_COMPILED);
  fuzz::Check(modules[0] && modules[1]);
  Cvar_SetForced("sv_maxclients", "4");
  svs.clients = static_cast<svclient_t*>(Z_Malloc(kClients * sizeof(svclient_t)));
  svs.clientCount = kClients;
}

// Back to a level with no links, empty slots and configstrings, and the game's arrays in
// the scratch area.
void ResetServer(vm_t* vm, const uint8_t* content, size_t length) {
  SV_ClearLevel();
  for (char*& text : sv.configstrings) {
    text = Z_DupString("");
  }
  SV_ClearSectorTree();
  sv.state = LEVEL_RUNNING;
  memset(svs.clients, 0, kClients * sizeof(svclient_t));
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[2].state = CS_ACTIVE;
  svs.clients[2].channel.remote.addrType = ADDR_BOT;
  uint8_t* image = static_cast<uint8_t*>(VM_HostPointerFor(vm, scratch));
  memset(image, 0, svtest::kScratchBytes);
  memcpy(image, content, length);
  gvm = vm;
  Com_WithRecoveryPoint([&] {
    VM_Call(vm, svtest::kCallOffset + GTRAP_SET_GAME_ENTITY_ARRAYS, scratch, 16, sizeof(gentityhead_t),
            scratch + 16 * static_cast<int32_t>(sizeof(gentityhead_t)), sizeof(plrstate_t));
  });
}

int32_t ReadWord(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return static_cast<int32_t>(w);
}

// Argument words: small numbers, aligned and unaligned addresses in the scratch area, or
// the word as it came.
intptr_t Argument(int32_t word) {
  const uint32_t w = static_cast<uint32_t>(word);
  switch (w & 3) {
    case 0:
      return static_cast<int32_t>((w >> 2) % 80) - 8;
    case 1:
      return scratch + static_cast<int32_t>(((w >> 2) % 16384) & ~3u);
    case 2:
      return scratch + static_cast<int32_t>((w >> 2) % 16384);
    default:
      return word;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    StartEngine();
  }
  const size_t content = size < kContentBytes ? size : kContentBytes;
  vm_t* vm = modules[size & 1];
  ResetServer(vm, data, content);
  for (size_t at = content; at + kRecordBytes <= size; at += kRecordBytes) {
    int number = (data[at] | data[at + 1] << 8) % 640 - 20;
    if (LeftOut(number) || number < 0) {
      number = GTRAP_PRINT;
    }
    intptr_t args[9];
    for (int i = 0; i < 9; i++) {
      args[i] = Argument(ReadWord(data + at + 2 + 4 * i));
    }
    Com_ResetErrorHistory();
    Com_WithRecoveryPoint([&] {
      VM_Call(vm, svtest::kCallOffset + number, args[0], args[1], args[2], args[3], args[4], args[5], args[6],
              args[7], args[8]);
    });
  }
  gvm = nullptr;
  return 0;
}
