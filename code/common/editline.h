// Editable text lines (the console's input line, the chat line, module fields) and Tab
// completion of commands, cvars, file names and key names.
#pragma once

#include "common/shared.h"

constexpr int EDITLINE_TEXT_SIZE = 256;  // at most 255 characters

struct editline_t {
  int32_t cursor;        // insertion position in the text
  int32_t scroll;        // first shown character
  int32_t visibleWidth;  // set by the owner, kept by clearing
  char text[EDITLINE_TEXT_SIZE];
};
static_assert(sizeof(editline_t) == 268, "editline_t has a fixed layout");

void EditLine_Clear(editline_t* field);
// Completes the command, cvar, file or key name being typed at the end of the field, in
// place; lists the candidates through Com_Print when more than one fits.
void EditLine_Complete(editline_t* field);
