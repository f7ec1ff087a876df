// Message buffers, bit coding and the delta coding of game records.
#pragma once

#include "shared.h"

void MSG_ChangeVectorsCommand();
