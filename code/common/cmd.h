// The command buffer, the command-line tokenizer with its argument accessors, and the
// table of registered commands.
#pragma once

#include "common/shared.h"
#include "shared/service_records.h"  // the execution modes (cbufexec_t)

constexpr int CBUF_SIZE = 16384;            // bytes the command buffer holds
constexpr int CMD_LINE_CHARS = 1023;        // longest line the buffer hands to a command
constexpr int CMD_RAW_LINE_SIZE = 8192;     // the tokenizer's copy of its text
constexpr int CMD_TOKEN_AREA_SIZE = 8192 + MAX_STRING_TOKENS;
constexpr int MAX_SCRIPT_DEPTH = 16;       // "exec" and "vstr" scripts running one inside another
constexpr int MAX_SCRIPTS_PER_PASS = 256;  // scripts one execution pass may start

using cmdhandler_t = void (*)();
using namecallback_t = void (*)(const char* name);

void Cbuf_Setup();
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_ExecutePending();
void Cbuf_ExecuteText(int mode, const char* text);
// Bytes waiting in the buffer (tests and diagnostics).
int Cbuf_PendingLength();

void Cmd_Tokenize(const char* text);
void Cmd_TokenizeKeepQuotes(const char* text);
int Cmd_ArgumentCount();
const char* Cmd_Argument(int i);
void Cmd_CopyArgument(int i, char* buffer, int size);
const char* Cmd_JoinArguments();
const char* Cmd_JoinArgumentsFrom(int n);
void Cmd_CopyJoinedArguments(char* buffer, int size);
const char* Cmd_RawLine();

void Cmd_AddCommand(const char* name, cmdhandler_t handler);
void Cmd_DeleteCommand(const char* name);
void Cmd_VisitNames(namecallback_t callback);
void Cmd_ExecuteLine(const char* text);
void Cmd_RegisterBuiltins();
// For tests: forgets every command and empties the buffer (the names go with the zone).
void Cmd_ResetForTests();
