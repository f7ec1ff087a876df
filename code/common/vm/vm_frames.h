// The loops of a module as the compiler sees them, and the frame words compiled code keeps in
// registers while it runs them.
//
// A loop is the run of instructions from a branch's target back to the branch (or to a GOTO
// whose target is the literal before it); only innermost loops keep words, and loops that
// overlap without nesting are one. Inside a loop that has no
// ENTER or LEAVE, programStack changes only across calls, so the loop's most used frame words
// can live in registers from its first instruction to its last. The registers are copies:
// every store goes to memory as well, so the image always holds each word, and a register is
// only reloaded from it (where control enters the loop other than from inside it, after a call
// or another call into the engine, after a store that may have written the word), never
// written back.
#pragma once

#include <vector>

#include "common/vm/vm_decode.h"

constexpr int VM_KEPT_GPRS = 3;  // frame words in general registers, per loop at most
constexpr int VM_KEPT_XMMS = 4;  // and in xmm registers (words used as floats)

struct vmkeptword_t {
  int32_t offset;  // from programStack, a multiple of 4
  bool isFloat;    // kept in an xmm register
};

struct vmloop_t {
  int32_t first;  // its instructions, first..last
  int32_t last;
  std::vector<vmkeptword_t> words;  // none: nothing is kept
  bool storesThrough = false;       // it stores through computed addresses
};

// Finds the loops of a decoded module, in the order of the code, and their kept words among
// the offsets lowest..highest. Only where every frame is 4-aligned and jumps land at known
// places (not where every instruction is an entry point, as in VER1 files).
std::vector<vmloop_t> VM_FindLoops(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                                   bool alignedStack, int32_t lowest, int32_t highest);
