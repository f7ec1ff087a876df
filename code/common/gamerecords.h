// The records that cross the wire many times a second and that the game modules share with
// the engine (the user command, the entity and player states): defined once, in C, in the
// header set that the modules include too.
#pragma once

#include "shared/records.h"
