#include "support/services.h"

#include <map>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/hooks.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "common/memory/zone.h"

namespace test {

void StartCoreServices() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Com_LendServicesToSys();
  Z_StartSmallZone();
  Cvar_Setup();
  Cbuf_Setup();
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
}

void StartHunk(bool dedicated) {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  StartCoreServices();
  com_dedicated = Cvar_Get("dedicated", dedicated ? "1" : "0", CVF_LATCHED);
  Hunk_Start();
}

namespace {

std::map<std::string, std::vector<uint8_t>> moduleFiles;

int ReadModuleFile(const char* path, void** buffer) {
  const auto found = moduleFiles.find(path);
  if (found == moduleFiles.end()) {
    *buffer = nullptr;
    return -1;
  }
  *buffer = found->second.data();
  return static_cast<int>(found->second.size());
}

void KeepModuleFile(void*) {}

const vmfilesource_t moduleFileSource = {ReadModuleFile, KeepModuleFile};

}  // namespace

void StartModuleServices(int hunkMegs) {
  static bool started = false;
  if (!started) {
    started = true;
    StartCoreServices();
    Cvar_Get("com_hunkMegs", std::to_string(hunkMegs).c_str(), CVF_LATCHED | CVF_CONFIG);
    StartHunk();
    VM_Startup();
  }
  VM_SetFileSource(&moduleFileSource);
}

void PutModuleFile(const std::string& path, std::vector<uint8_t> bytes) {
  // A non-empty buffer keeps data() valid for empty files too.
  bytes.reserve(1);
  moduleFiles[path] = std::move(bytes);
}

void RemoveModuleFile(const std::string& path) { moduleFiles.erase(path); }

void ClearModuleFiles() { moduleFiles.clear(); }

namespace {
char discarded[4096];
void Discard(char* buffer) { buffer[0] = '\0'; }
}  // namespace

void DiscardPrints() {
  static bool started = false;
  if (!started) {
    started = true;
    Com_BeginPrintCapture(discarded, sizeof(discarded), Discard);
  }
}

}  // namespace test
