// What the module hosts use of the screen and the console: drawing the screen at once (the
// UI and the client-game module are called back from it), closing the console and clearing
// its notify lines.
#pragma once

void SCR_UpdateScreen();
void Con_Close();
void Con_ClearNotify();
