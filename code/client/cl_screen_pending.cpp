// The screen and console until they are built: nothing to draw, nothing to close.
#include "client/cl_screen.h"

void SCR_UpdateScreen() {}
void Con_Close() {}
void Con_ClearNotify() {}
