// The addresses a straight inner loop reads through, in terms of the frame words it holds where
// control enters it. In a loop whose pass is one straight line that ends in the branch back,
// that stores to nothing but its own frame words and calls nothing, where every word a pass
// changes moves by a literal each pass (or is made again before the pass reads it), and where
// the branch back compares such a moving word with a literal or an unchanged word: the number
// of passes and the first and last address of every read follow from the words' values before
// the first pass, so one test there can stand for the tests of every read of every pass.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vm/vm_decode.h"

// A 32-bit value: `constant` plus each term's frame word (its value before the first pass)
// times its factor, modulo 2^32.
struct vmlinear_t {
  static constexpr int kTerms = 3;
  uint32_t constant = 0;
  int count = 0;
  int32_t words[kTerms] = {};
  uint32_t factors[kTerms] = {};
};

// A read through a computed address (4 bytes wide at most), or a value it adds literals to
// (its code may take that as its base register): the address in the first pass and what a
// pass adds to it.
struct vmrangeread_t {
  vmlinear_t address;
  int32_t stride = 0;
};

struct vmlooprange_t {
  bool known = false;  // as above: every read through a computed address is in `reads`
  // The branch back: control goes round again while `counter` (its first operand in the first
  // pass, `step` more each pass, never 0) compares as `opcode` says with `bound` (the same in
  // every pass).
  int opcode = 0;
  vmlinear_t counter;
  int32_t step = 0;
  vmlinear_t bound;
  std::vector<vmrangeread_t> reads;  // one per address and stride, bases included
};

// The loop first..last (last its branch back to first), which lies inside the code.
vmlooprange_t VM_LoopRanges(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                            int32_t last);
