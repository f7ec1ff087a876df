// The addresses a straight inner loop reads and stores through, in terms of the frame words it
// holds where control enters it. In a loop whose pass is one straight line that ends in the
// branch back and calls nothing, where every word a pass changes moves by the same amount each
// pass (a literal plus words the loop does not change) or is made again before the pass reads
// it, and where the branch back compares such a moving word with a literal or an unchanged
// word: the number of passes and the first and last address of every access follow from the
// words' values before the first pass, so one test there can stand for the tests of every
// access of every pass.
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

// A read or store through a computed address (4 bytes wide at most), or a value its address
// adds literals to (its code may take that as its base register): the address in the first
// pass and what each pass adds to it (in terms of words the loop does not change).
struct vmrangeaccess_t {
  vmlinear_t address;
  vmlinear_t stride;
  // Where this is only the base of a byte store to frame word `word`'s value plus the literal
  // `displacement`: a base the store's code takes only where it stores with that displacement.
  int32_t word = -1;
  int32_t displacement = 0;
};

struct vmlooprange_t {
  bool known = false;   // as above: every access through a computed address is in `accesses`
  bool stores = false;  // some of them store
  // The branch back: control goes round again while `counter` (its first operand in the first
  // pass, `step` more each pass, not 0) compares as `opcode` says with `bound` (the same in
  // every pass).
  int opcode = 0;
  vmlinear_t counter;
  vmlinear_t step;
  vmlinear_t bound;
  std::vector<vmrangeaccess_t> accesses;  // one per address and stride, bases included
  std::vector<int32_t> wordsRead;         // the frame words the loop reads
  int32_t highestWord = 0;                // the highest frame word it reads or stores
};

// The loop first..last (last its branch back to first), which lies inside the code.
vmlooprange_t VM_LoopRanges(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                            int32_t last);
