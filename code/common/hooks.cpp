// The core's hooks into the layers above it, and the services it lends the OS layer below.
#include "common/hooks.h"

#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "sys/sys.h"

comhooks_t com_hooks;

namespace {

void PrintText(const char* text) { Com_Print("%s", text); }
bool MatchPathNoCase(const char* filter, const char* path) { return Com_WildcardMatchPath(filter, path, false); }

}  // namespace

void Com_LendServicesToSys() {
  sys_hooks.print = PrintText;
  sys_hooks.allocate = Z_Malloc;
  sys_hooks.copyText = Z_DupString;
  sys_hooks.release = Z_Free;
  sys_hooks.matchPath = MatchPathNoCase;
}
