// The network channel: sequencing, fragmentation, loopback and the delayed-packet queue.
#pragma once

#include "shared.h"

void Netchan_RegisterCvars(int yportDefault);
