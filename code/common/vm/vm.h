// The module manager: the three game-module slots, created from native libraries or
// bytecode files, entered through VM_Call; the system-call convention in both directions and
// the translation of module addresses into host pointers.
#pragma once

#include "common/vm/vm_file.h"
#include "common/shared.h"
#include "sys/sys.h"

enum vmloadmode_t : int {
  VMMODE_NATIVE = 0,
  VMMODE_INTERPRETED = 1,
  VMMODE_COMPILED = 2,  // any value of 2 or more
};

// A host's system-call handler: element 0 is the call number, elements 1..15 the arguments
// (module addresses for pointers, floats as their 32-bit patterns). A bytecode module's 32-bit
// words arrive sign-extended; a native module's arguments arrive as it passed them.
using systrapfn_t = intptr_t (*)(const intptr_t* args);
constexpr int VM_SYSCALL_ARGS = 16;  // the number and 15 arguments

struct vmsymbol_t {
  vmsymbol_t* next;
  int32_t value;  // a code address as in instrOffsets, or the raw value
  int32_t profileCount;
  const char* name;
};

constexpr int MAX_VM_SLOTS = 3;
constexpr int VM_CALL_FRAME = 48;  // -1, 0, the call number and nine arguments
constexpr int VM_IMAGE_GUARD = 16;  // zero bytes after the image absorb reads at its last bytes

struct vm_t {
  int32_t programStack;  // module address of the stack top; the image size while idle
  systrapfn_t systemTrap;
  char moduleName[MAX_YPATH];  // empty for a free slot
  void* libHandle;             // native library, null for bytecode
  vmmainfn_t vmMainFn;         // non-null marks a native module
  void (*releaseCode)(vm_t* vm);
  int isCompiled;
  void* code;          // compiled machine code, or the interpreter's int32 cells
  int32_t codeLength;  // bytes of bytecode (interpreted) or of machine code (compiled)
  int32_t* instrOffsets;  // per instruction: byte offset in the bytecode, or offset from the code base
  int32_t tableLength;    // bytes of instrOffsets
  uint8_t* dataImage;     // imageSize bytes followed by VM_IMAGE_GUARD zero bytes (vm_image.h)
  int32_t addrMask;       // imageSize - 1
  int32_t symbolCount;
  vmsymbol_t* symbolList;
  int32_t callDepth;  // VM_Call invocations of this module in progress
  int32_t breakHits;
  char dllPath[MAX_YPATH];
  int32_t* jumpTargets;
  int32_t jumpTargetCount;

  // Working state of the loader and the engines, beside the record's fixed fields.
  int32_t instrCount;
  int32_t imageSize;
  int32_t stackBottom;    // the program stack may not grow into the data and literals below this
  size_t imageMappedBytes;  // of the image's mapping
  int32_t frameView;        // from dataImage to the image's second view, 0 for none (vm_image.h)
  uint64_t runLimit;      // control transfers one run may make, 0 for no limit
  int32_t sqrtCall;       // the system call that is a float's square root, -1 for none
  uint32_t serial;        // changes whenever the slot is freed or created
  // What a restart compares to decide whether the file changed.
  vmfileheader_t header;
  int32_t codeChecksum;
};

void VM_Startup();
// `sqrtCall` names the module's system call that is the square root of a float (its handler
// returns sqrtf's bits): bytecode gets the answer from the VM itself, without the round trip
// into the engine, as cheaply as an instruction. VM_NO_SQRT_CALL for none.
constexpr int32_t VM_NO_SQRT_CALL = -1;
vm_t* VM_Create(const char* name, systrapfn_t systemTrap, int mode, int32_t sqrtCall = VM_NO_SQRT_CALL);
void VM_Free(vm_t* vm);
void VM_FreeAll();
vm_t* VM_Restart(vm_t* vm);

// Calls the module's entry with the call number and arguments: a native module receives all
// ten, a bytecode module the first nine as 32-bit words. The result of bytecode is sign-extended.
intptr_t VM_Call(vm_t* vm, int callNumber, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0,
                 intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0, intptr_t a8 = 0, intptr_t a9 = 0,
                 intptr_t a10 = 0);

// Module address to host pointer (masked start only): null for 0 or without a current module.
void* VM_HostPointer(intptr_t address);
void* VM_HostPointerFor(vm_t* vm, intptr_t address);

// The host pointer of a module buffer of `length` bytes. A bytecode buffer must lie wholly
// inside the module's image once its start is masked; otherwise (or for a negative length) a
// drop error. Address 0 gives null. Native modules pass real pointers, returned unchanged.
void* VM_HostRange(intptr_t address, intptr_t length);
void* VM_HostRangeFor(vm_t* vm, intptr_t address, intptr_t length);
void VM_CheckRange(vm_t* vm, intptr_t address, intptr_t length);
// The test behind VM_CheckRange, without the error: true for a native module, or when the
// buffer lies wholly inside the bytecode module's image once its start is masked.
bool VM_RangeInImage(const vm_t* vm, intptr_t address, intptr_t length);
// A module text: its terminator must lie inside the image (drop error otherwise); 0 gives null.
const char* VM_HostString(intptr_t address);

// The module whose code or system call is running, and the one called last.
vm_t* VM_CurrentModule();
vm_t* VM_LastModule();

void VM_SetDebugLevel(int level);
int VM_DebugLevel();
void VM_BeginForcedUnload();
void VM_EndForcedUnload();

// Symbols from "vm/%s.map".
const char* VM_SymbolForValue(vm_t* vm, int32_t value);
vmsymbol_t* VM_SymbolRecordForValue(vm_t* vm, int32_t value);
int32_t VM_ValueForSymbol(vm_t* vm, const char* name);
void VM_PrintStackTrace(vm_t* vm, int32_t pc, int32_t programStack);
void VM_Indent(vm_t* vm);
void VM_LogSystemCall(vm_t* vm, int32_t argsAddress);

// The system-call entry handed to native modules through their dllEntry: the number and 15
// intptr_t arguments (native modules pass all of them, unused ones as 0).
intptr_t VM_DllSystemCall(intptr_t number, ...);

// Where bytecode and symbol files come from: the filesystem normally; tests and the fuzz
// target hand in files from memory. A null source restores the filesystem.
struct vmfilesource_t {
  int (*readFile)(const char* path, void** buffer);  // length, or -1 when missing
  void (*freeFile)(void* buffer);
};
void VM_SetFileSource(const vmfilesource_t* source);

// Bounds the control transfers back (taken branches, jumps, calls and returns to an instruction
// at or before the one that transfers, vm_decode.h) each run of the module may make; running
// out is a drop error. 0 means no limit.
void VM_SetRunLimit(vm_t* vm, uint64_t transfers);
