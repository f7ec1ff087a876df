// The loops of a module as the compiler sees them, and the frame words compiled code keeps in
// registers while it runs them.
//
// A loop is the run of instructions from a branch's target back to the branch (or to a GOTO
// whose target is the literal before it); loops that overlap without nesting are one. An
// outer loop keeps words of its own too: its inner loops that keep words are holes in it,
// where their own words take the registers, and where control comes back from one the
// outer loop's words are read again. Inside a loop that has no
// ENTER or LEAVE, programStack changes only across calls, so the loop's most used frame words
// can live in registers from its first instruction to its last. The registers are copies:
// every store goes to memory as well, so the image always holds each word, and a register is
// only reloaded from it (where control enters the loop other than from inside it, after a call
// or another call into the engine, after a store that may have written the word), never
// written back.
#pragma once

#include <utility>
#include <vector>

#include "common/vm/vm_decode.h"

constexpr int VM_KEPT_GPRS = 4;  // frame words in general registers, per loop at most
constexpr int VM_KEPT_XMMS = 6;  // and in xmm registers (words used as floats)
// A loop whose stores of kept words go through to the image keeps fewer: a word more saves
// little there, and its register is one the templates lack.
constexpr int VM_KEPT_GPRS_THROUGH = 3;
constexpr int VM_KEPT_XMMS_THROUGH = 4;

struct vmkeptword_t {
  int32_t offset;  // from programStack, a multiple of 4
  bool isFloat;    // kept in an xmm register
};

struct vmloop_t {
  int32_t first;  // its instructions, first..last
  int32_t last;
  std::vector<vmkeptword_t> words;  // none: nothing is kept
  bool storesThrough = false;       // it stores through computed addresses
  bool floorInRegister = false;     // and the bound its stores compare with has a register
  // Its kept words may reach the image only where control leaves it (and before an access
  // that may touch them): no calls (but square roots, where reads through pointer words made
  // from a frame word plus a literal are tested at the loop's head), block copies or computed
  // jumps, and more stores of kept words saved than twice the reads through computed addresses
  // tested (testsReads: any, or such reads).
  bool writesBack = false;
  bool testsReads = false;
  // Inner loops that keep words of their own, first..last each, in the order of the code (the
  // instruction after each is an entry point of this loop or another hole's start).
  std::vector<std::pair<int32_t, int32_t>> holes;
  bool outer = false;  // other loops lie inside it
  int nesting = 1;     // the loops its first instruction lies in, itself included (a guess of how often it runs)
};

// Finds the loops of a decoded module, in the order of the code, and their kept words among
// the offsets lowest..highest. Only where every frame is 4-aligned and jumps land at known
// places (not where every instruction is an entry point, as in VER1 files). The system call
// `sqrtCall` (the square root, which compiled code answers in place) keeps a loop from writing
// its words back only where it has no reads through pointer words made from a frame word plus
// a literal (vmloop_t::writesBack).
std::vector<vmloop_t> VM_FindLoops(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                                   bool alignedStack, int32_t lowest, int32_t highest, int32_t sqrtCall = -1);
