// What the bytecode compiler's code generator and its driver share: the run record that
// compiled code reaches through R13, the header at the start of each code region, the
// errors compiled code reports, and the decoded module the generator works from.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "common/vm/vm.h"
#include "common/vm/vm_decode.h"
#include "common/vm/vm_x64.h"

constexpr int VM_STORE_BOUNDS = 2;

// One run of compiled code (one VM_Call). It begins with the operand stack below the top,
// the same array as the interpreter's (vm_decode.h), indexed by the depth in RBX.
struct compiledrun_t {
  uint32_t ring[VM_STACK_SLOTS];
  uint8_t* image;
  int64_t frameBase;        // the program stack may not rise above this run's frame
  int64_t stackBottom;      // nor sink into the data and literals
  uint64_t transfersLeft;   // the run limit
  uint64_t savedRsp;        // the host stack at entry, restored on the way out
  // Bytecode calls are host calls too, so that returns are predicted; below this the host
  // stack starts again from savedRsp. Each return address on it is code that checks that the
  // return is the one its call expects, and takes the return table otherwise; the slot at
  // savedRsp holds the code that takes the table.
  uint64_t hostStackLimit;
  uint64_t gateRsp;         // the host stack while compiled code calls into the engine
  vm_t* vm;
  std::exception_ptr* pending;  // an error raised inside a system call, rethrown by the runner
  int32_t error;                // a compilederror_t
  int32_t errorDetail;
  // operand-stack depth and top when the outermost return was reached
  int32_t endDepth;
  int32_t endTop;
  // Inside a loop that keeps frame words: stores below this address cannot reach them, nor
  // (in a loop that writes them back at its exits) accesses at or above the ceiling. (The
  // floor is written in full width, so that a pointer's reach may be compared with it in 64
  // bits.)
  int64_t keptFloor;
  uint32_t keptCeiling;
  // There too: a byte store to an address plus a constant of the loop's (VM_STORE_BOUNDS at
  // most) misses the kept words and needs no mask where the address is below the constant's
  // bound.
  int32_t storeBounds[VM_STORE_BOUNDS];
};

// The run record and, after it, room that compiled code fills with copies of fields it reads
// through one pointer whose fields may pass the image's end (vm_codegen.cpp). The room is
// not cleared: compiled code writes each copy before reading it.
constexpr int VM_FIELD_COPY_SLOTS = 2;
constexpr int VM_FIELD_COPY_BYTES = 516;  // a group's fields span 512 bytes at most, plus a word
struct compiledrunroom_t {
  compiledrun_t run{};
  alignas(16) uint8_t fieldCopies[VM_FIELD_COPY_SLOTS][VM_FIELD_COPY_BYTES];
};
static_assert(offsetof(compiledrunroom_t, run) == 0);

enum compilederror_t : int32_t {
  CERR_NONE,
  CERR_SYSTEM_CALL,  // the host raised an error; it waits in `pending`
  CERR_DIVISION,
  CERR_CALL_RANGE,
  CERR_GOTO_RANGE,
  CERR_LEAVE_PC,
  CERR_STACK_OVERFLOW,
  CERR_ENTER_RANGE,
  CERR_LEAVE_RANGE,
  CERR_CODE_END,
  CERR_RUN_LIMIT,
  CERR_RUN_LIMIT_AT,  // at a computed transfer to the instruction in errorDetail
  CERR_RUN_LIMIT_LEAVE,  // at a return back to the byte offset in errorDetail
  CERR_NOT_A_TARGET,  // a computed jump to an instruction that is not an entry point
  CERR_OPERAND_STACK,
  CERR_COUNT
};

// The start of a code region; compiled code calls the engine through the cells here.
struct compiledheader_t {
  uint64_t regionSize;
  int32_t (*systemCall)(compiledrun_t* run, int32_t programStack, int32_t number);
  void (*blockCopy)(compiledrun_t* run, uint32_t destination, uint32_t source, int32_t count);
  int32_t entryOffset;  // void entry(compiledrun_t*), System V
  int32_t stubsStart;   // machine code from here to codeEnd
  int32_t codeStart;    // the first instruction's code
  int32_t codeEnd;
  int32_t jumpTableOffset;
  int32_t returnTableOffset;
  int32_t bytecodeLength;  // entries of the return table
  int32_t notTargetOffset;  // where jump-table entries of instructions that cannot be entered go
};
constexpr int VM_CODE_HEADER_SIZE = 64;
static_assert(sizeof(compiledheader_t) <= VM_CODE_HEADER_SIZE);

struct vmcodegeninput_t {
  std::vector<vminstr_t> instrs;
  std::vector<uint8_t> targets;  // per instruction: 1 for an entry point
  int32_t codeLength;            // bytes of bytecode
  int32_t addrMask;
  bool alignedStack;  // every ENTER and LEAVE keeps programStack a multiple of 4
  int32_t stackBottom;  // programStack never sinks below it (the data and literals' end)
  int32_t sqrtCall;   // the module's square-root system call, or VM_NO_SQRT_CALL
  int32_t frameView;  // from the image to its second view, 0 for none (vm_image.h)
  bool threeOperandFloats = false;  // the processor has the AVX forms (vaddss xmm, xmm, xmm)
};

struct vmcodegenoutput_t {
  // The region's contents: VM_CODE_HEADER_SIZE bytes left for the header, the jump table
  // (8 bytes per instruction: its code's address) and the return table (4 bytes per bytecode
  // byte: the code of the instruction beginning there, relative to the return table, or 0),
  // both left unwritten for the driver to fill in the region itself, then the stubs and the instructions' code, then the float
  // literals the code reads and the switches' tables.
  x64::CodeBytes code;
  std::vector<int32_t> starts;  // per instruction: the offset of its code
  std::vector<uint8_t> enterable;  // per instruction: 1 when a jump may land on its code (entry points)
  int32_t entryOffset;
  int32_t stubsStart;
  int32_t codeStart;
  int32_t codeEnd;
  int32_t notTargetStub;   // where jump-table entries of instructions that cannot be entered go
  // 8-byte cells after the code holding a region offset, to which the driver adds the
  // region's address (the switches' tables)
  std::vector<int32_t> absoluteSlots;
  int32_t jumpTableOffset;
  int32_t returnTableOffset;
};

// Generates the machine code of a decoded module: stubs first, then every instruction.
void VM_GenerateCode(const vmcodegeninput_t& in, vmcodegenoutput_t* out);
