// Where a function's instructions land. Both engines check the operand stack's depth at every
// 32nd instruction besides the entry points, and no fused run of instructions (in the
// interpreter or in compiled code) reaches across such a check. A check that falls inside a
// loop, in the middle of what would run as one step, costs on every pass. Code after an
// instruction that never falls through (GOTO, LEAVE) can be moved down by a few NOPs that
// never run, so that the checks after it land where a step ends anyway.
#include <algorithm>

#include "translate.h"

namespace wasm2yvm {

namespace {

using yvm::Op;

constexpr int kCheckInterval = 32;  // instructions between the engines' depth checks

bool IsBranch(Op op) { return op >= Op::IfEq && op <= Op::IfGeF; }

// Steps that end at an unconditional transfer: nothing runs on from them as one step.
bool EndsStep(Op op) { return op == Op::Goto || op == Op::Leave || op == Op::Call; }

bool NeverFallsThrough(Op op) { return op == Op::Goto || op == Op::Leave; }

// What a check at instruction k costs: nothing where a step begins anyway (an entry point, or
// after an unconditional transfer), else 32 times more for each loop around it (in the
// function or around its calls), and 8 times more inside a choice of values (a branch over a
// DROP and the value that replaces the one below, which compiled code does without a jump). A
// NOP costs 1.
int64_t CheckCost(const std::vector<VInstr>& code, const std::vector<uint8_t>& depth, const std::vector<bool>& entry,
                  const std::vector<bool>& choice, size_t k) {
  if (k == 0 || entry[k] || EndsStep(code[k - 1].op)) return 0;
  return (int64_t{1} << (5 * std::min<int>(depth[k], 6))) * (choice[k] ? 8 : 1);
}

}  // namespace

int32_t PlaceCheckPoints(int64_t start, bool movableStart, std::vector<VInstr>* code, const std::vector<uint8_t>& depth,
                         std::vector<int32_t>* labels) {
  const size_t n = code->size();
  std::vector<bool> entry(n + 1, false);
  for (const VInstr& in : *code) {
    if (in.fix == Fix::Label) entry[static_cast<size_t>((*labels)[static_cast<size_t>(in.ref)])] = true;
  }
  for (size_t k = 0; k < n; k++) {
    if ((*code)[k].jumpTarget) entry[k] = true;
  }
  constexpr size_t kLongestChoice = 12;
  std::vector<bool> choice(n + 1, false);
  for (size_t j = 0; j + 1 < n; j++) {
    const VInstr& branch = (*code)[j];
    if (!IsBranch(branch.op) || branch.fix != Fix::Label || (*code)[j + 1].op != Op::Drop) continue;
    const size_t target = static_cast<size_t>((*labels)[static_cast<size_t>(branch.ref)]);
    if (target <= j + 1 || target > j + kLongestChoice) continue;
    for (size_t k = j + 1; k < target; k++) choice[k] = true;
  }

  // Regions begin at the function's start and after each instruction that never falls
  // through, except inside a jump table (whose entries are found by arithmetic); each is
  // placed in turn, with the NOPs before it that make its checks cheapest.
  std::vector<size_t> regionStart = {0};
  for (size_t k = 1; k < n; k++) {
    if (NeverFallsThrough((*code)[k - 1].op) && !(*code)[k].jumpTarget) regionStart.push_back(k);
  }
  regionStart.push_back(n);

  std::vector<VInstr> placed;
  placed.reserve(n);
  std::vector<int32_t> newPosition(n + 1, 0);
  int32_t leading = 0;
  int64_t at = start;  // where the next region's first instruction would go
  for (size_t r = 0; r + 1 < regionStart.size(); r++) {
    const size_t first = regionStart[r], end = regionStart[r + 1];
    int best = 0;
    int64_t bestCost = -1;
    const int shifts = r == 0 && !movableStart ? 1 : kCheckInterval;
    for (int pad = 0; pad < shifts; pad++) {
      int64_t cost = pad;
      // The first check in the region: the instruction at a multiple of the interval.
      const int64_t offset = (kCheckInterval - (at + pad) % kCheckInterval) % kCheckInterval;
      for (size_t k = first + static_cast<size_t>(offset); k < end; k += kCheckInterval) {
        cost += CheckCost(*code, depth, entry, choice, k);
      }
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        best = pad;
      }
    }
    if (r == 0) {
      leading = best;  // before the function: after the end of the one before it
    } else {
      for (int k = 0; k < best; k++) placed.push_back(VInstr{Op::Nop, 0, Fix::None, 0, false});
    }
    at += best;
    for (size_t k = first; k < end; k++) {
      newPosition[k] = static_cast<int32_t>(placed.size());
      placed.push_back((*code)[k]);
    }
    at += static_cast<int64_t>(end - first);
  }
  newPosition[n] = static_cast<int32_t>(placed.size());
  for (int32_t& label : *labels) label = newPosition[static_cast<size_t>(label)];
  *code = std::move(placed);
  return leading;
}

}  // namespace wasm2yvm
