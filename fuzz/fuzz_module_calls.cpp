// System calls of the client-game and UI modules with arbitrary numbers and argument words,
// made by loaded bytecode modules (forwarders that turn each entry call into the system
// call of the same number) against the client's two hosts and a recording renderer. A drop
// error is the expected answer to a bad argument; a crash, a sanitizer report or any other
// way out is a bug.
//
// Input: up to 256 bytes copied into both modules' scratch areas (texts and records for the
// calls to point at), then records of 38 bytes: the module (bit 0 of the first byte: 0 the
// client game, 1 the UI), the call number, and nine little-endian argument words. A word
// 0xA000xxxx stands for the scratch address xxxx; every other word is passed as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/vm/vm.h"
#include "fuzz_support.h"
#include "shared/cgame_api.h"
#include "shared/ui_api.h"
#include "support/recording_renderer.h"
#include "support/trap_forwarder.h"

namespace {

constexpr int kTraps = 130;
constexpr int kScratch = 65536;
constexpr size_t kRecord = 2 + 9 * 4;

test::RecordingRenderer* renderer;
vm_t* modules[2];
std::vector<uint8_t> images[2];  // as loaded: restored before every input
int32_t scratch;

// Calls that reach the filesystem (playing a film opens its file), create cvars or commands
// without bound, or run command text at once: each has its own fuzz target or test, and here
// they would only fill tables.
bool Skipped(int host, int number) {
  static const int cgame[] = {CGTRAP_BIND_CVAR_MIRROR, CGTRAP_CVAR_SET, CGTRAP_FILE_OPEN, CGTRAP_FILE_READ,
                              CGTRAP_FILE_WRITE, CGTRAP_FILE_CLOSE, CGTRAP_ADD_COMMAND, CGTRAP_LOAD_COLLISION_MAP,
                              CGTRAP_FILE_SEEK, CGTRAP_PLAY_CINEMATIC};
  static const int ui[] = {UITRAP_CVAR_SET, UITRAP_CVAR_SET_NUMBER, UITRAP_CVAR_RESET, UITRAP_CVAR_CREATE,
                           UITRAP_EXECUTE_TEXT, UITRAP_FILE_OPEN, UITRAP_FILE_READ, UITRAP_FILE_WRITE,
                           UITRAP_FILE_CLOSE, UITRAP_FILE_LIST, UITRAP_BIND_CVAR_MIRROR, UITRAP_FILE_SEEK,
                           UITRAP_PLAY_CINEMATIC};
  const int* list = host ? ui : cgame;
  const size_t count = host ? std::size(ui) : std::size(cgame);
  for (size_t i = 0; i < count; i++) {
    if (list[i] == number) {
      return true;
    }
  }
  return false;
}

// The hosts skip those calls: a forwarder finds its system call in a table in its data image,
// which calls such as the memory copy may overwrite, so an entry call can end in another
// system call than its number.
intptr_t ServeCGame(const intptr_t* args) { return Skipped(0, static_cast<int>(args[0])) ? 0 : CL_ServeCGameTrap(args); }
intptr_t ServeUI(const intptr_t* args) { return Skipped(1, static_cast<int>(args[0])) ? 0 : CL_UISystemCall(args); }

bool Start() {
  test::StartModuleServices(64);
  test::DiscardPrints();
  Cvar_Get("developer", "0", 0);
  Cvar_Get("sv_running", "0", 0);
  renderer = new test::RecordingRenderer;
  CL_SetRendererEntry(test::RecordingRenderer::GetInterface);
  CL_LoadRendererInterface();
  CL_StartRenderer();
  const test::forwardermodule_t forwarder = test::BuildTrapForwarder(kTraps, kScratch);
  scratch = forwarder.scratch;
  test::PutModuleFile("vm/cgame.yvm", forwarder.file);
  test::PutModuleFile("vm/ui.yvm", forwarder.file);
  modules[0] = VM_Create("cgame", ServeCGame, VMMODE_INTERPRETED);
  modules[1] = VM_Create("ui", ServeUI, VMMODE_INTERPRETED);
  fuzz::Check(modules[0] && modules[1]);
  for (int i = 0; i < 2; i++) {
    // Calls may overwrite the module's own jump table; a bounded run ends such a module.
    VM_SetRunLimit(modules[i], 100000);
    images[i].assign(modules[i]->dataImage, modules[i]->dataImage + modules[i]->imageSize);
  }
  return true;
}

uint32_t Word(const uint8_t* bytes) {
  uint32_t word;
  memcpy(&word, bytes, 4);
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  // A fresh client for every input.
  memset(&cl, 0, sizeof(cl));
  memset(&clconn, 0, sizeof(clconn));
  cl.gameState.textUsed = 1;
  cls.state = CLST_DISCONNECTED;
  CL_ClearKeys();
  Cbuf_Setup();
  renderer->ClearCalls();

  const size_t preset = size < 256 ? size : 256;
  for (int i = 0; i < 2; i++) {
    memcpy(modules[i]->dataImage, images[i].data(), images[i].size());
    memcpy(modules[i]->dataImage + scratch, data, preset);
  }
  for (size_t at = preset; at + kRecord <= size; at += kRecord) {
    const int host = data[at] & 1;
    const int number = data[at + 1] % kTraps;
    intptr_t args[9];
    for (int i = 0; i < 9; i++) {
      const uint32_t word = Word(data + at + 2 + 4 * i);
      args[i] = (word >> 16) == 0xA000 ? scratch + (word & 0xFFFF) : static_cast<int32_t>(word);
    }
    Com_ResetErrorHistory();
    Com_WithRecoveryPoint([&] {
      VM_Call(modules[host], number, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]);
    });
  }
  return 0;
}
