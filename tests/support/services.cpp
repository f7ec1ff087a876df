#include "support/services.h"

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/hunk.h"
#include "common/print.h"
#include "common/zone.h"

namespace test {

void StartCoreServices() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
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
