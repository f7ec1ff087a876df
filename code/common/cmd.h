// The command buffer, the command-line tokenizer with its argument accessors, and the
// table of registered commands.
#pragma once

#include "shared.h"

enum cbufexec_t : int {
  EXEC_NOW = 0,
  EXEC_INSERT = 1,
  EXEC_LATER = 2,
};

using cmdhandler_t = void (*)();

void Cbuf_Setup();
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_ExecutePending();
void Cbuf_ExecuteText(int mode, const char* text);

void Cmd_Tokenize(const char* text);
void Cmd_TokenizeKeepQuotes(const char* text);
int Cmd_ArgumentCount();
const char* Cmd_Argument(int i);
void Cmd_CopyArgument(int i, char* buffer, int size);
const char* Cmd_JoinArguments();
const char* Cmd_JoinArgumentsFrom(int n);
const char* Cmd_RawLine();

void Cmd_AddCommand(const char* name, cmdhandler_t handler);
void Cmd_DeleteCommand(const char* name);
void Cmd_ExecuteLine(const char* text);
void Cmd_RegisterBuiltins();
