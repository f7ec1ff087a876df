// Editable text lines (the console's input line, the chat line, module fields) and Tab
// completion of commands, cvars, file names and key names.
#pragma once

#include "common/shared.h"
#include "shared/service_records.h"

void EditLine_Clear(editline_t* field);
// Completes the command, cvar, file or key name being typed at the end of the field, in
// place; lists the candidates through Com_Print when more than one fits.
void EditLine_Complete(editline_t* field);
