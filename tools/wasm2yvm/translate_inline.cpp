// Inlining of direct calls to small functions, done on the decoded wasm before translation:
// the call becomes a block holding a copy of the callee's body. The callee's parameters and
// locals become new locals of the caller (the arguments are stored into them at the call),
// its returns become branches out of the block, and the block's result is the call's result.
// Branch depths inside the copy stay as they are, since the block takes the place of the
// callee's own body.
#include "translate_inline.h"

#include <algorithm>

namespace wasm2yvm {

namespace {

class Inliner {
 public:
  Inliner(const Module& module, uint32_t root, const std::vector<const Body*>& inlinable, const InlineLimits& limits,
          const Body& body)
      : m_(module), root_(root), inlinable_(inlinable), limits_(limits), source_(body) {
    const size_t size = body.code.size();
    budget_ = static_cast<int64_t>(std::max<size_t>(limits.minGrowth, size * limits.growthFactor));
    selfDepth_ = limits.selfDepth;
    selfBudget_ = &budget_;
    // A small self-recursive function goes deeper into itself where the whole nest of copies,
    // level by level for every call of itself, fits in an allowance of its own: a call costs
    // the engines far more than such a body, and each level takes the calls left down to a
    // fraction (only the copies' innermost calls remain). Nested copies cannot share their
    // locals, so the nest also keeps the locals of all its levels together few enough to stay
    // in the part of the frame the engines reach with one instruction.
    if (root < inlinable.size() && inlinable[root]) {
      const auto calls = std::count_if(body.code.begin(), body.code.end(),
                                       [root](const Insn& insn) { return insn.op == op::Call && insn.a == root; });
      const size_t locals = module.TypeOf(root).params.size() + body.locals.size();
      int64_t added = 0;
      long depth = 0;
      while (calls > 0 && depth < limits.deepSelfDepth) {
        const int64_t next = calls * (static_cast<int64_t>(size) + added);
        if (next > static_cast<int64_t>(limits.selfGrowth) || locals * (depth + 2) > limits.selfLocals) break;
        added = next;
        depth++;
      }
      if (depth > selfDepth_) {
        selfDepth_ = depth;
        selfAllowance_ = added;
        selfBudget_ = &selfAllowance_;
      }
    }
  }

  bool Run(Body* out) {
    out_.locals = source_.locals;
    const uint32_t params = static_cast<uint32_t>(m_.TypeOf(root_).params.size());
    std::vector<uint32_t> identity(params + source_.locals.size());
    for (uint32_t i = 0; i < identity.size(); i++) identity[i] = i;
    chain_.push_back(root_);
    Copy(source_, identity, {}, false, 0);
    if (inlined_ == 0) return false;
    *out = std::move(out_);
    return true;
  }

 private:
  // A local for a copy: one that an earlier copy has finished with, or a new one. Copies
  // one after another share their locals, so that the caller's frame grows by the deepest
  // nest of copies, not by their sum (the engines store to low frame offsets faster).
  uint32_t TakeLocal(ValType type, bool* reused) {
    std::vector<uint32_t>& free = free_[static_cast<int>(type)];
    if (!free.empty()) {
      const uint32_t local = free.back();
      free.pop_back();
      *reused = true;
      return local;
    }
    out_.locals.push_back(type);
    return static_cast<uint32_t>(m_.TypeOf(root_).params.size() + out_.locals.size() - 1);
  }

  bool MayInline(uint32_t callee) const {
    if (callee >= inlinable_.size() || !inlinable_[callee]) return false;
    const Body& body = *inlinable_[callee];
    if (static_cast<int64_t>(body.code.size()) > (callee == root_ ? *selfBudget_ : budget_)) return false;
    if (out_.locals.size() + m_.TypeOf(callee).params.size() + body.locals.size() > limits_.maxLocals) return false;
    // A function appears once in the chain of copies, and a self-recursive one up to
    // selfDepth_ more times in itself, so that the copies always end.
    const auto times = std::count(chain_.begin(), chain_.end(), callee);
    return times == 0 || (callee == root_ && times <= selfDepth_);
  }

  // Copies `body`, whose local i is the caller's local `locals[i]`, or the expression
  // `replaced[i]` when that is given; `loops` counts the loops around the copy in the caller.
  void Copy(const Body& body, const std::vector<uint32_t>& locals, const std::vector<std::vector<Insn>>& replaced,
            bool inlined, int loops) {
    std::vector<bool> openLoops;  // the blocks open inside this body: loop or not
    for (const Insn& source : body.code) {
      Insn insn = source;
      switch (insn.op) {
        case op::Block:
        case op::If:
        case op::Loop:
          openLoops.push_back(insn.op == op::Loop);
          if (insn.op == op::Loop) loops++;
          break;
        case op::End:
          if (openLoops.empty()) {
            out_.code.push_back(insn);  // the end of the body, or of the block standing for it
            return;
          }
          if (openLoops.back()) loops--;
          openLoops.pop_back();
          break;
        case op::Return:
          if (inlined) {
            insn.op = op::Br;
            insn.a = static_cast<uint32_t>(openLoops.size());
          }
          break;
        case op::LocalGet:
          if (insn.a < replaced.size() && !replaced[insn.a].empty()) {
            out_.code.insert(out_.code.end(), replaced[insn.a].begin(), replaced[insn.a].end());
            continue;
          }
          insn.a = locals[insn.a];
          break;
        case op::LocalSet:
        case op::LocalTee:
          insn.a = locals[insn.a];
          break;
        case op::BrTable:
          insn.a = static_cast<uint32_t>(out_.tableTargets.size());
          out_.tableTargets.insert(out_.tableTargets.end(), body.tableTargets.begin() + source.a,
                                   body.tableTargets.begin() + source.a + source.b + 1);
          break;
        case op::Call:
          if (MayInline(insn.a)) {
            Expand(insn.a, loops);
            continue;
          }
          break;
        default:
          break;
      }
      out_.code.push_back(insn);
    }
  }

  void Expand(uint32_t callee, int loops) {
    const Body& body = *inlinable_[callee];
    const FuncType& type = m_.TypeOf(callee);
    (callee == root_ ? *selfBudget_ : budget_) -= static_cast<int64_t>(body.code.size());
    inlined_++;
    // Trailing arguments that are a local, a constant or a local plus a constant, passed to a
    // parameter the callee never writes, are not stored: the copy reads them where it reads
    // the parameter. Nothing in the copy writes the caller's locals.
    const size_t params = type.params.size();
    std::vector<std::vector<Insn>> replaced(params + body.locals.size());
    std::vector<bool> written(params, false);
    for (const Insn& insn : body.code) {
      if ((insn.op == op::LocalSet || insn.op == op::LocalTee) && insn.a < params) written[insn.a] = true;
    }
    size_t stored = params;
    while (stored > 0 && !written[stored - 1]) {
      const size_t length = TrailingExpression();
      if (length == 0) break;
      replaced[stored - 1].assign(out_.code.end() - static_cast<ptrdiff_t>(length), out_.code.end());
      out_.code.resize(out_.code.size() - length);
      stored--;
    }
    std::vector<uint32_t> locals(params + body.locals.size(), 0);
    std::vector<bool> reused(locals.size(), false);
    for (size_t i = 0; i < locals.size(); i++) {
      if (!replaced[i].empty()) continue;
      bool again = false;
      locals[i] = TakeLocal(LocalType(type, body, i), &again);
      reused[i] = again;
    }
    // The arguments stored, last on top.
    for (size_t i = stored; i-- > 0;) out_.code.push_back(Insn{op::LocalSet, BlockKind::Empty, locals[i]});
    // Locals start at zero on every call. The caller's own entry clears a new local for a copy
    // outside loops, which runs at most once per call; where the copy may run again or the
    // local held another copy's value, those the callee may read before writing are cleared.
    const std::vector<bool> readFirst = ReadBeforeWrite(body, static_cast<uint32_t>(type.params.size()));
    for (size_t i = 0; i < body.locals.size(); i++) {
      const size_t k = type.params.size() + i;
      if (!readFirst[i] || (loops == 0 && !reused[k])) continue;
      static const uint16_t kZero[] = {op::I32Const, op::I64Const, op::F32Const, op::F64Const};
      out_.code.push_back(Insn{kZero[static_cast<int>(body.locals[i])]});
      out_.code.push_back(Insn{op::LocalSet, BlockKind::Empty, locals[k]});
    }
    Insn block{op::Block};
    if (!type.results.empty()) {
      block.blockKind = BlockKind::Value;
      block.a = static_cast<uint32_t>(type.results[0]);
    }
    out_.code.push_back(block);
    chain_.push_back(callee);
    Copy(body, locals, replaced, true, loops);
    chain_.pop_back();
    for (size_t i = 0; i < locals.size(); i++) {
      if (replaced[i].empty()) free_[static_cast<int>(LocalType(type, body, i))].push_back(locals[i]);
    }
  }

  static ValType LocalType(const FuncType& type, const Body& body, size_t local) {
    return local < type.params.size() ? type.params[local] : body.locals[local - type.params.size()];
  }

  // The length of the argument expression that ends the code so far, when it is one that may
  // be read again in place of a parameter; 0 otherwise.
  size_t TrailingExpression() const {
    const std::vector<Insn>& c = out_.code;
    const size_t n = c.size();
    auto leaf = [](const Insn& insn) {
      return insn.op == op::LocalGet || insn.op == op::I32Const || insn.op == op::I64Const ||
             insn.op == op::F32Const || insn.op == op::F64Const;
    };
    if (n >= 1 && leaf(c[n - 1])) return 1;
    if (n >= 3 && c[n - 1].op == op::I32Add && c[n - 2].op == op::I32Const && c[n - 3].op == op::LocalGet) return 3;
    return 0;
  }

  // Per declared local: whether a read may come before any write, on some path through the
  // structured control of the body.
  static std::vector<bool> ReadBeforeWrite(const Body& body, uint32_t params) {
    struct Open {
      bool loop = false;
      bool isIf = false;
      bool sawElse = false;
      std::vector<bool> entry;
      std::vector<bool> end;  // written on every path that leaves by the end; empty: no path yet
    };
    const size_t count = body.locals.size();
    std::vector<bool> readFirst(count, false), written(count, false);
    bool dead = false;
    std::vector<Open> open(1);  // the body itself
    auto merge = [&](Open& target) {
      if (dead || target.loop) return;  // a branch to a loop goes to its start
      if (target.end.empty()) {
        target.end = written;
        return;
      }
      for (size_t i = 0; i < count; i++) target.end[i] = target.end[i] && written[i];
    };
    auto branch = [&](uint32_t depth) {
      if (depth < open.size()) merge(open[open.size() - 1 - depth]);
    };
    for (const Insn& insn : body.code) {
      switch (insn.op) {
        case op::Block:
        case op::Loop:
        case op::If: {
          Open o;
          o.loop = insn.op == op::Loop;
          o.isIf = insn.op == op::If;
          o.entry = written;
          open.push_back(std::move(o));
          break;
        }
        case op::Else: {
          Open& o = open.back();
          merge(o);
          o.sawElse = true;
          written = o.entry;
          dead = false;
          break;
        }
        case op::End: {
          if (open.size() == 1) return readFirst;
          Open o = std::move(open.back());
          open.pop_back();
          if (o.isIf && !o.sawElse) {
            std::swap(written, o.entry);
            const bool wasDead = dead;
            dead = false;
            merge(o);
            dead = wasDead;
            std::swap(written, o.entry);
          }
          if (!o.loop) {
            merge(o);
            dead = o.end.empty();
            if (!dead) written = o.end;
          }
          break;
        }
        case op::Br:
          branch(insn.a);
          dead = true;
          break;
        case op::BrIf:
          branch(insn.a);
          break;
        case op::BrTable:
          for (uint32_t k = 0; k <= insn.b; k++) branch(body.tableTargets[insn.a + k]);
          dead = true;
          break;
        case op::Return:
        case op::Unreachable:
          dead = true;
          break;
        case op::LocalGet:
          if (insn.a >= params && !dead && !written[insn.a - params]) readFirst[insn.a - params] = true;
          break;
        case op::LocalSet:
        case op::LocalTee:
          if (insn.a >= params) written[insn.a - params] = true;
          break;
        default:
          break;
      }
    }
    return readFirst;
  }

  const Module& m_;
  uint32_t root_;
  const std::vector<const Body*>& inlinable_;
  const InlineLimits& limits_;
  const Body& source_;
  Body out_;
  int64_t budget_ = 0;
  long selfDepth_ = 0;          // copies of the root inside itself, nested
  int64_t selfAllowance_ = 0;   // what a deep nest of the root's own copies may still add
  int64_t* selfBudget_ = nullptr;  // what the root's copies of itself are taken from
  int inlined_ = 0;
  std::vector<uint32_t> chain_;
  std::vector<uint32_t> free_[4];  // per value type: locals of finished copies
};

}  // namespace

bool InlineCalls(const Module& module, uint32_t function, const std::vector<const Body*>& inlinable,
                 const InlineLimits& limits, const Body& body, Body* out) {
  return Inliner(module, function, inlinable, limits, body).Run(out);
}

}  // namespace wasm2yvm
