// How a loop moves the operand stack (vm_loopdepth.h).
#include "common/vm/vm_loopdepth.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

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
  } else if (VM_IsBinaryOperation(opcode)) {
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

// (the counter's patterns below are looked for at a few places only: the guess is made for
// every loop of a module, most of which are short)
bool Is(const vminstr_t& instr, int opcode, int32_t operand) { return instr.opcode == opcode && instr.operand == operand; }

// Whether instr, instr + 1 read the frame word `word`.
bool ReadsWord(const vminstr_t* instr, int32_t word) {
  return Is(instr[0], OP_FRAME_ADDR, word) && instr[1].opcode == OP_READ32;
}

// The literal the store ending at instruction `end` adds to the frame word `word`, where it is
// a step (`FRAME_ADDR word, FRAME_ADDR word, READ32, literal, IADD, WRITE32` or `FRAME_ADDR word,
// READ32, literal, IADD, ARGUMENT word`) inside the loop from `first` on; 0 for none.
int32_t StepEndingAt(const std::vector<vminstr_t>& instrs, int32_t end, int32_t first, int32_t word) {
  const vminstr_t* store = instrs.data() + end;
  const bool argument = Is(*store, OP_ARGUMENT, word);
  const bool write = store->opcode == OP_WRITE32 && end - 5 >= first && Is(store[-5], OP_FRAME_ADDR, word);
  if (!(argument || write) || end - 4 < first || !ReadsWord(store - 4, word) || store[-2].opcode != OP_LITERAL ||
      store[-1].opcode != OP_IADD) {
    return 0;
  }
  return store[-2].operand;
}

// The literal the code running straight into the loop stores last in the frame word `word`
// (`literal, ARGUMENT word` or `FRAME_ADDR word, literal, WRITE32`, looking back a few
// instructions from `head`, not past an entry point); false where it stores something else
// there or none is seen.
bool StartsAt(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t head, int32_t word,
              int32_t* start) {
  constexpr int32_t kLookBack = 24;
  const int32_t earliest = std::max(1, head - kLookBack);
  for (int32_t j = head - 1; j >= earliest; j--) {
    const vminstr_t* instr = instrs.data() + j;
    const int opcode = instr->opcode;
    if (instr->operand == word && opcode == OP_ARGUMENT) {
      *start = instr[-1].operand;
      return instr[-1].opcode == OP_LITERAL && !entries[static_cast<size_t>(j)];
    }
    if (instr->operand == word && opcode == OP_FRAME_ADDR && instr[1].opcode != OP_READ32) {
      // (what lies past it is no entry point: the way here looked at it)
      *start = instr[1].operand;
      return j + 2 < head && instr[1].opcode == OP_LITERAL && instr[2].opcode == OP_WRITE32;
    }
    if (entries[static_cast<size_t>(j)] || (opcode >= OP_ENTER && opcode <= OP_CALL) || opcode == OP_GOTO) {
      return false;
    }
  }
  return false;
}

// Whether the loop first..last may store to the frame word `word`: an ARGUMENT there, or its
// address not read at once.
bool MayStore(const vminstr_t* first, const vminstr_t* last, int32_t word) {
  for (const vminstr_t* instr = first; instr <= last; instr++) {
    if (instr->operand == word && (instr->opcode == OP_ARGUMENT ||
                                   (instr->opcode == OP_FRAME_ADDR && (instr == last || instr[1].opcode != OP_READ32)))) {
      return true;
    }
  }
  return false;
}

// A value a branch compares: a literal, or a frame word read.
struct Operand {
  int32_t begin;   // its first instruction
  bool literal;
  int32_t value;   // the literal, or the word
};

// The operand ending at instruction `end`, inside the loop from `first` on.
bool OperandEndingAt(const std::vector<vminstr_t>& instrs, int32_t end, int32_t first, Operand* operand) {
  if (end < first) {
    return false;
  }
  const vminstr_t* instr = instrs.data() + end;
  if (instr->opcode == OP_LITERAL) {
    *operand = {end, true, instr->operand};
    return true;
  }
  if (end - 1 >= first && ReadsWord(instr - 1, instr[-1].operand)) {
    *operand = {end - 1, false, instr[-1].operand};
    return true;
  }
  return false;
}

// The passes a counter shows at the branch b of the loop first..last (the test at its head or
// the branch back to it), whose step ends at instruction `stepEnd` (-1: right before the
// branch's operands), against a bound that is a literal or a frame word set to one before the
// loop and not stored inside; 0 for none.
int64_t PassesAt(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                 int32_t last, int32_t b, int32_t stepEnd) {
  Operand left{}, right{};
  if (b > last || instrs[static_cast<size_t>(b)].opcode < OP_IF_EQ || instrs[static_cast<size_t>(b)].opcode > OP_IF_GE_U ||
      !OperandEndingAt(instrs, b - 1, first, &right) || !OperandEndingAt(instrs, right.begin - 1, first, &left)) {
    return 0;
  }
  if (stepEnd < 0) {
    stepEnd = left.begin - 1;
  }
  if (stepEnd < first) {
    return 0;
  }
  // (the counter and the bound, in either order)
  const auto passes = [&](const Operand& counter, const Operand& bound) -> int64_t {
    if (counter.literal || (!bound.literal && bound.value == counter.value)) {
      return 0;
    }
    const int32_t step = StepEndingAt(instrs, stepEnd, first, counter.value);
    int32_t start = 0, limit = bound.value;
    if (step == 0 || !StartsAt(instrs, entries, first, counter.value, &start) ||
        (!bound.literal && (!StartsAt(instrs, entries, first, bound.value, &limit) ||
                            MayStore(instrs.data() + first, instrs.data() + last, bound.value)))) {
      return 0;
    }
    return std::max<int64_t>(1, std::abs(int64_t{limit} - start) / std::abs(int64_t{step}));
  };
  const int64_t counted = passes(left, right);
  return counted > 0 ? counted : passes(right, left);
}

}  // namespace

int64_t VM_CountedPasses(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                         int32_t last) {
  const vminstr_t& back = instrs[static_cast<size_t>(last)];
  if (VM_IsBranch(back.opcode) && back.operand == first) {
    return PassesAt(instrs, entries, first, last, last, -1);  // (the step right before the test)
  }
  if (back.opcode == OP_GOTO && last - 1 > first && Is(instrs[static_cast<size_t>(last - 1)], OP_LITERAL, first)) {
    // (tested at the head, against a literal or a word, stepped at the end)
    const int32_t test = first + 3 <= last && VM_IsBranch(instrs[static_cast<size_t>(first + 3)].opcode) ? first + 3
                                                                                                     : first + 4;
    return PassesAt(instrs, entries, first, last, test, last - 2);
  }
  return 0;
}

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
