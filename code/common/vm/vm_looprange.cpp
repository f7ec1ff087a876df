// The addresses a straight inner loop reads and stores through (vm_looprange.h).
#include "common/vm/vm_looprange.h"

#include <algorithm>
#include <utility>

#include "common/vm/vm_opcodes.h"

namespace {

constexpr int32_t kWordsFollowed = 4096;    // frame words followed: 4-aligned offsets below this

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
  int32_t word = -1;  // a frame word's value as read: the word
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
  r.word = literal && opcode == OP_IADD && from->bases == 0 ? from->word : -1;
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

bool IsUnary(int opcode) {
  return opcode == OP_EXTEND8 || opcode == OP_EXTEND16 || opcode == OP_NOT || opcode == OP_FNEG || opcode == OP_ITOF ||
         opcode == OP_FTOI;
}

// What one pass leaves in the words it stores: the words and their values.
using Stored = std::vector<std::pair<int32_t, Symbol>>;

bool IsStored(int32_t offset, const Stored& stored) {
  return std::any_of(stored.begin(), stored.end(), [offset](const auto& s) { return s.first == offset; });
}

// What a pass adds to `value`, in terms of words the loop does not change: false where a word
// in it changes other than by such an amount.
bool StrideOf(const vmlinear_t& value, const Stored& stored, vmlinear_t* stride) {
  *stride = vmlinear_t{};
  for (int t = 0; t < value.count; t++) {
    const int32_t offset = value.words[t];
    auto it = std::find_if(stored.begin(), stored.end(), [offset](const auto& s) { return s.first == offset; });
    if (it == stored.end()) {
      continue;  // (unchanged)
    }
    const Symbol& after = it->second;
    if (after.kind != Symbol::Kind::Linear) {
      return false;
    }
    vmlinear_t step = after.value;  // less the word's own value before the pass
    if (!AddScaled(&step, WordBefore(offset).value, ~0u)) {
      return false;
    }
    for (int u = 0; u < step.count; u++) {
      if (IsStored(step.words[u], stored)) return false;
    }
    if (!AddScaled(stride, step, value.factors[t])) {
      return false;
    }
  }
  return true;
}

bool SameLinear(const vmlinear_t& a, const vmlinear_t& b) {
  return a.constant == b.constant && a.count == b.count && std::equal(a.words, a.words + a.count, b.words) &&
         std::equal(a.factors, a.factors + a.count, b.factors);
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
  std::vector<vmrangeaccess_t> accesses;  // their addresses (and their bases), strides to come
  auto pop = [&stack]() {
    if (stack.empty()) return Symbol{};  // (a value from before the loop)
    const Symbol s = stack.back();
    stack.pop_back();
    return s;
  };
  auto store = [&stored](int32_t offset, Symbol value) {
    if (value.kind == Symbol::Kind::Frame) {
      value = Symbol{};
    }
    auto it = std::find_if(stored.begin(), stored.end(), [offset](const auto& s) { return s.first == offset; });
    if (it == stored.end()) {
      stored.emplace_back(offset, value);
    } else {
      it->second = value;
    }
  };
  // (a byte store to a word's value plus a literal: its base tagged with both)
  auto access = [&accesses](const Symbol& address, bool byteStore) {
    accesses.push_back({address.value, {}});
    for (int b = 0; b < address.bases; b++) accesses.push_back({address.base[b], {}});
    if (byteStore && address.bases == 1 && address.word >= 0) {
      accesses.back().word = address.word;
      accesses.back().displacement = static_cast<int32_t>(address.value.constant - address.base[0].constant);
    }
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
        result.highestWord = std::max(result.highestWord, address.frame);
        if (std::find(result.wordsRead.begin(), result.wordsRead.end(), address.frame) == result.wordsRead.end()) {
          result.wordsRead.push_back(address.frame);
        }
        Symbol word = wordNow(address.frame);
        word.bases = 0;  // (the value a register holds, whatever made it)
        word.word = word.kind == Symbol::Kind::Linear ? address.frame : -1;
        stack.push_back(word);
        continue;
      }
      if (address.kind != Symbol::Kind::Linear) {
        return result;  // (through a frame address or a value not followed: no test stands for it)
      }
      access(address, false);
      stack.push_back(Symbol{});
    } else if (opcode == OP_WRITE8 || opcode == OP_WRITE16 || opcode == OP_WRITE32) {
      const Symbol value = pop();
      const Symbol address = pop();
      if (address.kind == Symbol::Kind::Frame && opcode == OP_WRITE32 && FollowedWord(address.frame)) {
        result.highestWord = std::max(result.highestWord, address.frame);
        store(address.frame, value);
        continue;
      }
      if (address.kind != Symbol::Kind::Linear) {
        return result;
      }
      access(address, opcode == OP_WRITE8);
      result.stores = true;
    } else if (opcode == OP_ARGUMENT) {
      const Symbol value = pop();
      if (!FollowedWord(ins.operand)) {
        return result;
      }
      result.highestWord = std::max(result.highestWord, ins.operand);
      store(ins.operand, value);
    } else if (opcode == OP_INEG) {
      const Symbol n = pop();
      stack.push_back(n.kind == Symbol::Kind::Linear ? Scaled(n, ~0u) : Symbol{});
    } else if (IsUnary(opcode)) {
      pop();
      stack.push_back(Symbol{});
    } else if (VM_IsBinaryOperation(opcode)) {
      const Symbol t = pop();
      const Symbol n = pop();
      stack.push_back(Combine(opcode, n, t));
    } else {
      return result;  // (calls, copies, jumps, branches, frames)
    }
  }
  const Symbol bound = pop();
  const Symbol counter = pop();
  vmlinear_t step, boundStride;
  if (counter.kind != Symbol::Kind::Linear || bound.kind != Symbol::Kind::Linear ||
      !StrideOf(counter.value, stored, &step) || SameLinear(step, vmlinear_t{}) ||
      !StrideOf(bound.value, stored, &boundStride) || !SameLinear(boundStride, vmlinear_t{})) {
    return result;
  }
  for (vmrangeaccess_t access : accesses) {
    if (!StrideOf(access.address, stored, &access.stride)) {
      return result;
    }
    auto same = [&](const vmrangeaccess_t& a) {
      return SameLinear(a.address, access.address) && SameLinear(a.stride, access.stride);
    };
    auto it = std::find_if(result.accesses.begin(), result.accesses.end(), same);
    if (it == result.accesses.end()) {
      result.accesses.push_back(access);
    } else if (access.word < 0) {
      it->word = -1;  // (tested in any case)
    }
  }
  result.known = true;
  result.opcode = back.opcode;
  result.counter = counter.value;
  result.step = step;
  result.bound = bound.value;
  return result;
}
