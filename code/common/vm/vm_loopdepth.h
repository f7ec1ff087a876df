// The operand-stack depth through a loop, from its first instruction (its head, an entry
// point whose depth is checked each time control arrives there). In a loop where every way
// from the head reaches each instruction with one depth and comes back to the head with the
// head's, every pass sees the depths of the first at the same check points: a test of the
// head's depth when control enters the loop decides them all.
#pragma once

#include <vector>

#include "common/vm/vm_decode.h"

struct vmloopdepth_t {
  bool balanced = false;  // as above, and nothing inside may change the depth unseen (calls)
  int32_t highest = 0;    // the largest depth above the head's that a check point inside sees
  // Check points inside whose check the code of a pass makes again (a depth other than those
  // checked since the last entry point, as the compiled code tracks them), counted once each.
  int rechecks = 0;
};

// The depths of the loop first..last, which lies inside the code.
vmloopdepth_t VM_LoopDepths(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                            int32_t last);

// A guess of the passes the loop first..last makes each time control falls into it, from a
// counter: a frame word that the code running straight into the loop sets to a literal, that
// the loop steps by a literal right before it goes back to its head, and that the test at its
// head, or the branch back to it, compares with a bound: a literal, or a frame word set to one
// the same way that the loop does not store (the distance to the bound over the step). 0 where
// no counter shows how many.
int64_t VM_CountedPasses(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                         int32_t last);
