// The network channel of one connection: numbering outgoing datagrams, cutting long
// messages into fragments, and on receipt dropping late or repeated datagrams, counting lost
// ones and reassembling fragments.
#include "netchan.h"

#include <cstdio>

#include "common/cvar.h"

cvarrec_t* net_showpackets;
cvarrec_t* net_showdrop;
cvarrec_t* net_yport;

void Netchan_RegisterCvars(int yportDefault) {
  char text[16];
  snprintf(text, sizeof(text), "%i", yportDefault & 0xFFFF);
  net_showpackets = Cvar_Get("showpackets", "0", CVF_TEMPORARY);
  net_showdrop = Cvar_Get("showdrop", "0", CVF_TEMPORARY);
  net_yport = Cvar_Get("net_yport", text, CVF_WRITE_PROTECTED);
}
