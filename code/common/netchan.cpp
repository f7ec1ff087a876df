// The network channel. (Interim: its settings only.)
#include "netchan.h"

#include <cstdio>

#include "common/cvar.h"

void Netchan_RegisterCvars(int yportDefault) {
  char text[16];
  snprintf(text, sizeof(text), "%i", yportDefault);
  Cvar_Get("showpackets", "0", CVF_TEMPORARY);
  Cvar_Get("showdrop", "0", CVF_TEMPORARY);
  Cvar_Get("net_yport", text, CVF_WRITE_PROTECTED);
}
