// Module symbols from "vm/%s.map" (read only while developer is set), the lookups and traces
// built on them, the system-call log and "vmprofile".
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/cvar.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/lib/parse.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/vm/vm_local.h"

namespace {

// Reads hex digits up to the first character that is not one, so "1f" gives 1 * 16 + 15 = 31 and a
// token with no leading digit gives 0. Past eight digits only the last eight count, and a set top
// bit comes back as a negative number.
int32_t ParseHex(const char* text) {
  uint32_t value = 0;
  for (; *text; text++) {
    const char c = *text;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}

// Record and name share one hunk block: the text starts right behind the struct, so the name lives
// exactly as long as the symbol and `name` may be a temporary token.
vmsymbol_t* NewSymbol(int32_t value, const char* name) {
  const size_t length = strlen(name);
  auto* symbol = static_cast<vmsymbol_t*>(Hunk_Alloc(sizeof(vmsymbol_t) + length + 1, HUNKPREF_HIGH));
  char* text = reinterpret_cast<char*>(symbol + 1);
  memcpy(text, name, length + 1);
  symbol->value = value;
  symbol->name = text;
  return symbol;
}

// Ascending, so the symbols with the highest counts are printed last, next to the total.
bool ProfileOrder(const vmsymbol_t* a, const vmsymbol_t* b) { return a->profileCount < b->profileCount; }

}  // namespace

void VM_ReadSymbolFile(vm_t* vm) {
  if (!Cvar_ReadInteger("developer")) {
    return;
  }
  char name[MAX_YPATH];
  Com_DropExtension(vm->moduleName, name, sizeof(name));
  char path[MAX_YPATH];
  Com_sprintf(path, sizeof(path), "vm/%s.map", name);
  std::vector<uint8_t> file;
  if (!VM_LoadModuleFile(path, &file)) {
    Com_Print("Couldn't load symbol file: %s\n", path);
    return;
  }
  // The tokenizer works on a C string, so the file's bytes need a terminator.
  file.push_back(0);

  const char* cursor = reinterpret_cast<const char*>(file.data());
  // The link to fill next: appending through it keeps the file's order and needs no special case
  // for the first symbol.
  vmsymbol_t** tail = &vm->symbolList;
  int count = 0;
  while (true) {
    const int32_t segment = ParseHex(Com_ReadTokenAnyLine(&cursor));
    // Running out here, before a line's first token, is the normal end; running out by the third
    // token is an incomplete line.
    if (!cursor) {
      break;
    }
    int32_t value = ParseHex(Com_ReadTokenAnyLine(&cursor));
    const char* symbolName = Com_ReadTokenAnyLine(&cursor);
    if (!cursor) {
      Com_Print("WARNING: incomplete line at end of file\n");
      break;
    }
    // Tested only after all three tokens are read, so the next round starts at a line's first
    // token.
    if (segment != 0) {
      continue;
    }
    // An instruction number becomes its entry in instrOffsets; a value outside the table is kept
    // as read.
    if (value >= 0 && value < vm->instrCount) {
      value = vm->instrOffsets[value];
    }
    *tail = NewSymbol(value, symbolName);
    tail = &(*tail)->next;
    count++;
  }
  vm->symbolCount = count;
  Com_Print("%i symbols parsed from %s\n", count, path);
}

// Walks to the last symbol before the first larger value, which relies on ascending values: with
// symbols at 0, 100 and 250, the value 180 finds the one at 100.
vmsymbol_t* VM_SymbolRecordForValue(vm_t* vm, int32_t value) {
  vmsymbol_t* symbol = vm->symbolList;
  if (!symbol) {
    return nullptr;
  }
  while (symbol->next && symbol->next->value <= value) {
    symbol = symbol->next;
  }
  return symbol;
}

// An inexact match is written to one static buffer, so the result holds only until the next such
// call.
const char* VM_SymbolForValue(vm_t* vm, int32_t value) {
  static char text[MAX_STRING_CHARS];
  const vmsymbol_t* symbol = VM_SymbolRecordForValue(vm, value);
  if (!symbol) {
    return "NO SYMBOLS";
  }
  if (symbol->value == value) {
    return symbol->name;
  }
  Com_sprintf(text, sizeof(text), "%s+%i", symbol->name, value - symbol->value);
  return text;
}

// An unknown name also gives 0, the same as a symbol whose value is 0.
int32_t VM_ValueForSymbol(vm_t* vm, const char* name) {
  for (const vmsymbol_t* symbol = vm->symbolList; symbol; symbol = symbol->next) {
    if (!strcmp(symbol->name, name)) {
      return symbol->value;
    }
  }
  return 0;
}

void VM_PrintStackTrace(vm_t* vm, int32_t pc, int32_t programStack) {
  for (int count = 0; count < 32 && pc != -1; count++) {
    Com_Print("%s\n", VM_SymbolForValue(vm, pc));
    // The word at +4 leads to the next frame, whose first word is the next pc; a pc of -1 or 32
    // lines end the walk.
    programStack = VM_ReadStackWord(vm, programStack + 4);
    pc = VM_ReadStackWord(vm, programStack);
  }
}

void VM_Indent(vm_t* vm) {
  for (int i = 0; i < vm->callDepth && i < 20; i++) {
    Com_Print("  ");
  }
}

void VM_LogSystemCall(vm_t* vm, int32_t argsAddress) {
  static fshandle_t log;
  static int callCount;
  // The handle stays open between calls; a failed open is tried again at the next call, and calls
  // dropped that way are not counted.
  if (!log) {
    log = FS_FOpenFileWrite("syscalls.log");
    if (!log) {
      return;
    }
  }
  callCount++;
  int32_t words[5];
  for (int i = 0; i < 5; i++) {
    words[i] = VM_ReadStackWord(vm, argsAddress + 4 * i);
  }
  FS_Printf(log, "%i: %p (%i) = %i %i %i %i\n", callCount, reinterpret_cast<void*>(intptr_t{argsAddress / 4}),
            words[0], words[1], words[2], words[3], words[4]);
}

void VM_ProfileCommand() {
  vm_t* vm = VM_LastModule();
  if (!vm || !vm->symbolList) {
    return;
  }
  std::vector<vmsymbol_t*> sorted;
  double total = 0;
  for (vmsymbol_t* symbol = vm->symbolList; symbol; symbol = symbol->next) {
    sorted.push_back(symbol);
    total += symbol->profileCount;
  }
  // Stable, so symbols with equal counts stay in list order.
  std::stable_sort(sorted.begin(), sorted.end(), ProfileOrder);
  for (vmsymbol_t* symbol : sorted) {
    // Nothing raises the counts yet; with a total of 0 every share reads 0.
    const int percent = total > 0 ? static_cast<int>(100.0 * symbol->profileCount / total) : 0;
    Com_Print("%2i%% %9i %s\n", percent, symbol->profileCount, symbol->name);
    // Each report starts the counts afresh for the next one.
    symbol->profileCount = 0;
  }
  Com_Print("    %9.0f total\n", total);
}
