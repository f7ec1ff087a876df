// How a loop moves the operand stack (vm_loopdepth.h).
#include "common/vm/vm_loopdepth.h"

#include <algorithm>
#include <climits>

#include "common/vm/vm_opcodes.h"

namespace {

constexpr int32_t kUnknown = INT32_MIN;

// What instruction i adds to the depth on its way on; false where it may change the depth in
// a way the code does not show (a call of a procedure, which shares the stack) or leaves for a
// place it does not name (a computed jump), or starts a frame.
bool Effect(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, size_t i, int32_t* effect) {
  const int opcode = instrs[i].opcode;
  switch (opcode) {
    case OP_ENTER:
      return false;
    case OP_CALL:
      *effect = 0;  // (the target off, the result on)
      return VM_IsLiteralSystemCall(instrs, entries, i);
    case OP_GOTO:
      *effect = -1;
      return i > 0 && !entries[i] && instrs[i - 1].opcode == OP_LITERAL;
    case OP_PUSH_UNDEF:
    case OP_LITERAL:
    case OP_FRAME_ADDR:
      *effect = 1;
      return true;
    case OP_DROP:
    case OP_ARGUMENT:
      *effect = -1;
      return true;
    case OP_WRITE8:
    case OP_WRITE16:
    case OP_WRITE32:
    case OP_BLOCK_COPY:
      *effect = -2;
      return true;
    default:
      break;
  }
  if (VM_IsBranch(opcode)) {
    *effect = -2;
  } else if ((opcode >= OP_IADD && opcode <= OP_XOR) || (opcode >= OP_SHL && opcode <= OP_SHR) ||
             (opcode >= OP_FADD && opcode <= OP_FMUL)) {
    *effect = -1;
  } else {
    *effect = 0;  // (reads, conversions, the unary operations, and the instructions that do nothing)
  }
  return true;
}

// Where control goes from instruction i besides the next one: a branch's target or a literal
// GOTO's (-1 for none); and whether it goes on to the next one.
int32_t Target(const std::vector<vminstr_t>& instrs, size_t i, bool* next) {
  const int opcode = instrs[i].opcode;
  *next = opcode != OP_GOTO && opcode != OP_LEAVE;
  if (VM_IsBranch(opcode)) {
    return instrs[i].operand;
  }
  if (opcode == OP_GOTO) {
    const int32_t target = instrs[i - 1].operand;
    return target >= 0 && static_cast<size_t>(target) < instrs.size() ? target : -1;
  }
  return -1;
}

}  // namespace

vmloopdepth_t VM_LoopDepths(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                            int32_t last) {
  vmloopdepth_t result;
  const size_t length = static_cast<size_t>(last - first) + 1;
  // Per instruction: its depth above the head's; at entry points, whether every way there
  // from inside arrives at a depth checked since the last entry point before it.
  std::vector<int32_t> depth(length, kUnknown);
  std::vector<uint8_t> arrivesChecked(length, 1);
  depth[0] = 0;
  int32_t low = 0, high = 0;  // the depths checked since the last entry point
  int32_t highest = 0;
  int rechecks = 0;
  auto reach = [&](int32_t target, int32_t at, bool back) {
    if (target < first || target > last) {
      return true;  // (control leaves the loop)
    }
    const size_t t = static_cast<size_t>(target - first);
    if (depth[t] == kUnknown && !back) {
      depth[t] = at;
    }
    if (depth[t] != at) {
      return false;
    }
    const bool checked = at >= low && at <= high;
    if (back) {
      rechecks += !checked && entries[static_cast<size_t>(target)];
    } else if (!checked) {
      arrivesChecked[t] = 0;
    }
    return true;
  };
  for (int32_t j = first; j <= last; j++) {
    const size_t k = static_cast<size_t>(j - first);
    const int32_t here = depth[k];
    if (here == kUnknown) {
      return result;  // (reached from outside only)
    }
    if (j > first && entries[static_cast<size_t>(j)]) {
      rechecks += !arrivesChecked[k];
      low = high = here;
    }
    if (VM_IsCheckPoint(entries, static_cast<size_t>(j))) {
      if (here < 0) {
        return result;
      }
      highest = std::max(highest, here);
      if (here < low || here > high) {
        rechecks++;
        low = std::min(low, here);
        high = std::max(high, here);
      }
    }
    int32_t effect = 0;
    if (!Effect(instrs, entries, static_cast<size_t>(j), &effect)) {
      return result;
    }
    bool next = true;
    const int32_t target = Target(instrs, static_cast<size_t>(j), &next);
    const int32_t after = here + effect;
    if ((target >= 0 && !reach(target, after, target <= j)) || (next && j < last && !reach(j + 1, after, false))) {
      return result;
    }
  }
  result.balanced = true;
  result.highest = highest;
  result.rechecks = rechecks;
  return result;
}
