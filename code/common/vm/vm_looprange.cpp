// The addresses a straight inner loop reads through (vm_looprange.h).
#include "common/vm/vm_looprange.h"

#include <algorithm>
#include <utility>

#include "common/vm/vm_opcodes.h"

namespace {

constexpr int32_t kWordsFollowed = 4096;    // frame words followed: 4-aligned offsets below this
constexpr int32_t kLargestStride = 1 << 24;  // what a pass may add to an address, either way

constexpr int kBases = 3;

struct Symbol {
  enum class Kind : uint8_t { Unknown, Linear, Frame };
  Kind kind = Kind::Unknown;
  vmlinear_t value;   // Linear
  int32_t frame = 0;  // Frame: the frame address's offset
  // Linear: where the value is a chain of literals added to another, that one and the sums on
  // the way (a read's code may take any of them as its base register and the rest as its
  // displacement, added in 64 bits)
  int bases = 0;
  vmlinear_t base[kBases];
};

Symbol Constant(uint32_t constant) {
  Symbol s;
  s.kind = Symbol::Kind::Linear;
  s.value.constant = constant;
  return s;
}

Symbol WordBefore(int32_t offset) {
  Symbol s = Constant(0);
  s.value.count = 1;
  s.value.words[0] = offset;
  s.value.factors[0] = 1;
  return s;
}

bool FollowedWord(int32_t offset) { return offset >= 0 && offset < kWordsFollowed && offset % 4 == 0; }

// *to += from * factor; false where the terms do not fit.
bool AddScaled(vmlinear_t* to, const vmlinear_t& from, uint32_t factor) {
  to->constant += from.constant * factor;
  for (int t = 0; t < from.count; t++) {
    int at = 0;
    while (at < to->count && to->words[at] != from.words[t]) at++;
    if (at == to->count) {
      if (to->count == vmlinear_t::kTerms) {
        return false;
      }
      to->words[at] = from.words[t];
      to->factors[at] = 0;
      to->count++;
    }
    to->factors[at] += from.factors[t] * factor;
  }
  int kept = 0;
  for (int t = 0; t < to->count; t++) {
    if (to->factors[t] != 0) {
      to->words[kept] = to->words[t];
      to->factors[kept++] = to->factors[t];
    }
  }
  to->count = kept;
  return true;
}

Symbol Scaled(const Symbol& s, uint32_t factor) {
  Symbol r = Constant(0);
  return AddScaled(&r.value, s.value, factor) ? r : Symbol{};
}

// The result of a binary operation on n (the second value) and t (the top).
Symbol Combine(int opcode, const Symbol& n, const Symbol& t) {
  if (n.kind != Symbol::Kind::Linear || t.kind != Symbol::Kind::Linear) {
    return {};
  }
  Symbol r = n;
  r.bases = 0;
  // (the operand a literal is added to, or taken from)
  const Symbol* from = opcode == OP_IADD && n.value.count == 0 ? &t : &n;
  const bool literal = (opcode == OP_IADD || opcode == OP_ISUB) && (from == &t ? n : t).value.count == 0;
  if (literal && from->bases == kBases) {
    return {};
  }
  if (literal) {
    std::copy(from->base, from->base + from->bases, r.base);
    r.base[from->bases] = from->value;
    r.bases = from->bases + 1;
  }
  switch (opcode) {
    case OP_IADD:
      return AddScaled(&r.value, t.value, 1) ? r : Symbol{};
    case OP_ISUB:
      return AddScaled(&r.value, t.value, ~0u) ? r : Symbol{};
    case OP_IMUL:
    case OP_UMUL:
      if (t.value.count == 0) return Scaled(n, t.value.constant);
      if (n.value.count == 0) return Scaled(t, n.value.constant);
      return {};
    case OP_SHL:
      return t.value.count == 0 ? Scaled(n, 1u << (t.value.constant & 31)) : Symbol{};
    default:
      return {};
  }
}

bool IsBinary(int opcode) {
  return (opcode >= OP_IADD && opcode <= OP_XOR) || (opcode >= OP_SHL && opcode <= OP_SHR) ||
         (opcode >= OP_FADD && opcode <= OP_FMUL);
}

bool IsUnary(int opcode) {
  return opcode == OP_EXTEND8 || opcode == OP_EXTEND16 || opcode == OP_NOT || opcode == OP_FNEG || opcode == OP_ITOF ||
         opcode == OP_FTOI;
}

// What one pass leaves in the words it stores: the words and their values.
using Stored = std::vector<std::pair<int32_t, Symbol>>;

// What a pass adds to `value`: false where a word in it changes other than by a literal.
bool StrideOf(const vmlinear_t& value, const Stored& stored, int32_t* stride) {
  uint32_t sum = 0;
  for (int t = 0; t < value.count; t++) {
    for (const auto& [offset, after] : stored) {
      if (offset != value.words[t]) {
        continue;
      }
      const vmlinear_t& moved = after.value;
      if (after.kind != Symbol::Kind::Linear || moved.count != 1 || moved.words[0] != offset || moved.factors[0] != 1) {
        return false;
      }
      sum += moved.constant * value.factors[t];
    }
  }
  *stride = static_cast<int32_t>(sum);
  return true;
}

}  // namespace

vmlooprange_t VM_LoopRanges(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, int32_t first,
                            int32_t last) {
  vmlooprange_t result;
  const vminstr_t& back = instrs[static_cast<size_t>(last)];
  if (last <= first || back.opcode < OP_IF_NE || back.opcode > OP_IF_GE_U || back.operand != first) {
    return result;
  }
  std::vector<Symbol> stack;
  Stored stored;
  std::vector<vmlinear_t> reads;  // their addresses (and their bases)
  auto pop = [&stack]() {
    if (stack.empty()) return Symbol{};  // (a value from before the loop)
    const Symbol s = stack.back();
    stack.pop_back();
    return s;
  };
  auto wordNow = [&stored](int32_t offset) {
    for (const auto& [at, value] : stored) {
      if (at == offset) return value;
    }
    return WordBefore(offset);
  };
  for (int32_t j = first; j < last; j++) {
    const vminstr_t& ins = instrs[static_cast<size_t>(j)];
    if (j > first && entries[static_cast<size_t>(j)]) {
      return result;
    }
    const int opcode = ins.opcode;
    if (opcode == OP_NOP || opcode >= VM_OPCODE_COUNT) {
      continue;
    }
    if (opcode == OP_LITERAL) {
      stack.push_back(Constant(static_cast<uint32_t>(ins.operand)));
    } else if (opcode == OP_FRAME_ADDR) {
      Symbol s;
      s.kind = Symbol::Kind::Frame;
      s.frame = ins.operand;
      stack.push_back(s);
    } else if (opcode == OP_PUSH_UNDEF) {
      stack.push_back(Symbol{});
    } else if (opcode == OP_DROP) {
      pop();
    } else if (opcode == OP_READ8 || opcode == OP_READ16 || opcode == OP_READ32) {
      const Symbol address = pop();
      const bool frameWord = address.kind == Symbol::Kind::Frame && opcode == OP_READ32 && FollowedWord(address.frame) &&
                             j > first && instrs[static_cast<size_t>(j) - 1].opcode == OP_FRAME_ADDR;
      if (frameWord) {
        Symbol word = wordNow(address.frame);
        word.bases = 0;  // (the value a register holds, whatever made it)
        stack.push_back(word);
        continue;
      }
      if (address.kind != Symbol::Kind::Linear) {
        return result;  // (through a frame address or a value not followed: no test stands for it)
      }
      reads.push_back(address.value);
      reads.insert(reads.end(), address.base, address.base + address.bases);
      stack.push_back(Symbol{});
    } else if (opcode == OP_ARGUMENT) {
      Symbol value = pop();
      if (!FollowedWord(ins.operand)) {
        return result;
      }
      if (value.kind == Symbol::Kind::Frame) {
        value = Symbol{};
      }
      auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.first == ins.operand; });
      if (it == stored.end()) {
        stored.emplace_back(ins.operand, value);
      } else {
        it->second = value;
      }
    } else if (opcode == OP_INEG) {
      const Symbol n = pop();
      stack.push_back(n.kind == Symbol::Kind::Linear ? Scaled(n, ~0u) : Symbol{});
    } else if (IsUnary(opcode)) {
      pop();
      stack.push_back(Symbol{});
    } else if (IsBinary(opcode)) {
      const Symbol t = pop();
      const Symbol n = pop();
      stack.push_back(Combine(opcode, n, t));
    } else {
      return result;  // (calls, stores through addresses, copies, jumps, branches, frames)
    }
  }
  const Symbol bound = pop();
  const Symbol counter = pop();
  int32_t step = 0, boundStride = 0;
  if (counter.kind != Symbol::Kind::Linear || bound.kind != Symbol::Kind::Linear ||
      !StrideOf(counter.value, stored, &step) || step == 0 || !StrideOf(bound.value, stored, &boundStride) ||
      boundStride != 0) {
    return result;
  }
  for (const vmlinear_t& address : reads) {
    int32_t stride = 0;
    if (!StrideOf(address, stored, &stride) || stride < -kLargestStride || stride > kLargestStride) {
      return result;
    }
    auto same = [&](const vmrangeread_t& r) {
      const vmlinear_t& a = r.address;
      return r.stride == stride && a.constant == address.constant && a.count == address.count &&
             std::equal(a.words, a.words + a.count, address.words) && std::equal(a.factors, a.factors + a.count, address.factors);
    };
    if (std::none_of(result.reads.begin(), result.reads.end(), same)) {
      result.reads.push_back({address, stride});
    }
  }
  result.known = true;
  result.opcode = back.opcode;
  result.counter = counter.value;
  result.step = step;
  result.bound = bound.value;
  return result;
}
