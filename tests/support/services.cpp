/*
 * Brings up the engine's core services in layers: memory zones, cvars and commands first, then the
 * hunk, then the module manager with files served from memory. Flags and the hunk's size tell each
 * layer whether it is already running, so repeated calls do not start it twice. ResetCoreServices
 * takes the layers down and clears the flags.
 */
#include "support/services.h"

#include <map>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/events.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/memory/hunk.h"
#include "common/msg/msg.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

namespace test {

namespace {
bool coreStarted = false;
bool vmStarted = false;
}  // namespace

void StartCoreServices() {
  if (coreStarted) {
    return;
  }
  coreStarted = true;
  Com_LendServicesToSys();
  Z_StartSmallZone();
  Cvar_Setup();
  Cbuf_Setup();
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
}

void StartHunk(bool dedicated) {
  StartCoreServices();
  // A hunk already running is kept, and the dedicated argument then has no effect.
  if (Hunk_Size() != 0) {
    return;
  }
  com_dedicated = Cvar_Get("dedicated", dedicated ? "1" : "0", CVF_LATCHED);
  // Has to come before Hunk_Start, whose minimum size depends on this value.
  Cvar_SetForced("dedicated", dedicated ? "1" : "0");
  Hunk_Start();
}

namespace {

std::map<std::string, std::vector<uint8_t>> moduleFiles;

int ReadModuleFile(const char* path, void** buffer) {
  const auto found = moduleFiles.find(path);
  if (found == moduleFiles.end()) {
    *buffer = nullptr;
    // A missing file gives -1, which keeps it apart from an empty one with length 0.
    return -1;
  }
  *buffer = found->second.data();
  return static_cast<int>(found->second.size());
}

// Frees nothing, because the buffers handed out point straight into moduleFiles.
void KeepModuleFile(void*) {}

const vmfilesource_t moduleFileSource = {ReadModuleFile, KeepModuleFile};

}  // namespace

void ResetCoreServices() {
  NET_Shutdown();
  NET_ResetDispatchForTests();
  Com_ResetEventsForTests();
  Com_CloseLogAndJournal();
  FS_ResetForTests();
  Com_ClearEventQueues();
  Hunk_ResetForTests();
  Cmd_ResetForTests();
  Cvar_ResetForTests();
  Com_ResetForTests();
  MSG_ResetDeltaForTests();
  Z_ResetForTests();
  Sys_ResetForTests();
  // Without clearing both flags, the next Start call would skip its set-up. The module files are
  // kept; ClearModuleFiles drops those.
  coreStarted = false;
  vmStarted = false;
}

void StartModuleServices(int hunkMegs) {
  StartCoreServices();
  // A test before may have left a hunk of another size, or none.
  if (Hunk_Size() != static_cast<size_t>(hunkMegs) * 1024 * 1024) {
    // StartHunk returns early while a hunk exists, so the old one must go first.
    Hunk_ResetForTests();
    const std::string megs = std::to_string(hunkMegs);
    Cvar_Get("com_hunkMegs", megs.c_str(), CVF_LATCHED | CVF_CONFIG);
    Cvar_SetForced("com_hunkMegs", megs.c_str());
    StartHunk();
  }
  if (!vmStarted) {
    vmStarted = true;
    VM_Startup();
  }
  // Set on each call, not just the first.
  VM_SetFileSource(&moduleFileSource);
}

void PutModuleFile(const std::string& path, std::vector<uint8_t> bytes) {
  // A non-empty buffer keeps data() valid for empty files too.
  bytes.reserve(1);
  // Replacing a file invalidates buffers that were read from its old contents.
  moduleFiles[path] = std::move(bytes);
}

void RemoveModuleFile(const std::string& path) { moduleFiles.erase(path); }

void ClearModuleFiles() { moduleFiles.clear(); }

namespace {
char discarded[4096];
void Discard(char* buffer) { buffer[0] = '\0'; }
}  // namespace

void DiscardPrints() {
  // Later calls do nothing, so the capture is begun once.
  static bool started = false;
  if (!started) {
    started = true;
    Com_BeginPrintCapture(discarded, sizeof(discarded), Discard);
  }
}

}  // namespace test
