// One wasm instruction at a time: control, calls, variables and constants; memory and
// numeric instructions are handed on to translate_step_numeric.cpp.
#include "translate_function.h"

namespace wasm2yvm::translation {

// Inside unreachable code only the nesting is followed.
bool Translator::StepUnreachable(const Insn& insn) {
  // Blocks opened in dead code get no frame, only a count in deadDepth_, so an Else or End met
  // while the count is above zero belongs to one of them. At zero it belongs to the innermost real
  // frame and goes on to Step, which may make the code reachable again.
  switch (insn.op) {
    case op::Block:
    case op::Loop:
    case op::If:
      deadDepth_++;
      return true;
    case op::Else:
      if (deadDepth_ > 0) return true;
      break;
    case op::End:
      if (deadDepth_ > 0) {
        deadDepth_--;
        return true;
      }
      break;
    default:
      // Skipped without popping or checking operands, since the value stack does not describe dead
      // code.
      return true;
  }
  return Step(insn);
}

// Operands are popped as values whose w holds node indices, one per 32-bit word. An I64 has two,
// low word first; other types use w[0] alone. False means that the translation has failed.
bool Translator::Step(const Insn& insn) {
  switch (insn.op) {
    case op::Unreachable:
      Trap();
      ReleaseAbove(Current().height);
      BecomeUnreachable();
      return true;
    case op::Nop:
      return true;
    case op::Block:
    case op::Loop:
    case op::If: {
      if (frames_.size() >= kMaxNesting) return Fail("nests its blocks too deeply");
      Frame frame;
      frame.kind = insn.op == op::Block ? Frame::Kind::Block : insn.op == op::Loop ? Frame::Kind::Loop : Frame::Kind::If;
      if (!BlockResults(insn, &frame.results)) return false;
      Value condition;
      // Popped before the height is recorded, so that the frame's base does not count the
      // condition.
      if (insn.op == op::If && !Pop(ValType::I32, &condition)) return false;
      FlushForControl();
      frame.height = stack_.size();
      frame.label = NewLabel();
      // Kept so that an else arm can start from the locals assigned before the If.
      frame.assignedAtEntry = assigned_;
      // A branch to a loop goes back to its start, so its label is bound here. A Block's or If's
      // label stands for its end and stays unbound for now.
      if (insn.op == op::Loop) Bind(frame.label);
      if (insn.op == op::If) {
        frame.elseLabel = NewLabel();
        EmitBranch(condition.w[0], frame.elseLabel, false);
      }
      if (frame.kind == Frame::Kind::Loop) loopDepth_++;
      frames_.push_back(std::move(frame));
      return true;
    }
    case op::Else: {
      Frame& frame = Current();
      if (frame.kind != Frame::Kind::If || frame.sawElse) return Invalid();
      // The first arm can run into the Else: its results must be exactly what lies above the
      // frame's base, and they are stored before the jump over the other arm.
      if (!unreachable_) {
        std::vector<Value> values;
        if (!PopValues(frame.results, &values)) return false;
        if (stack_.size() != frame.height) return Invalid();
        MergeAssigned(frame);
        frame.branched = true;
        if (!frame.results.empty()) StoreResults(frame, values, false);
        Goto(frame.label);
      }
      frame.sawElse = true;
      Bind(frame.elseLabel);
      // The else arm runs instead of the first one, so assignments made there do not count. A
      // local set only in the first arm and read here must still be marked as needing its zero.
      assigned_ = frame.assignedAtEntry;
      unreachable_ = !frame.reachableAtEntry;
      return true;
    }
    case op::End:
      return EndFrame();
    case op::Br: {
      // Depth 0 names the innermost frame. With three frames, depth 0 is frames_[2] and depth 2 is
      // frames_[0], while 3 is invalid.
      if (insn.a >= frames_.size()) return Invalid();
      std::vector<Value> values;
      // Taken off first, as ReleaseAbove would otherwise drop the values that the branch carries.
      if (!PopValues(BranchTypes(frames_[frames_.size() - 1 - insn.a]), &values)) return false;
      ReleaseAbove(Current().height);
      BranchTo(insn.a, values, false);
      BecomeUnreachable();
      return true;
    }
    case op::BrIf: {
      if (insn.a >= frames_.size()) return Invalid();
      Value condition;
      if (!Pop(ValType::I32, &condition)) return false;
      FlushForControl();
      const Frame& target = frames_[frames_.size() - 1 - insn.a];
      const std::vector<ValType> types = BranchTypes(target);
      std::vector<Value> values;
      if (!PopValues(types, &values)) return false;
      for (const Value& v : values) stack_.push_back(v);  // they stay for the fall-through path
      // With nothing to store and no function to leave, one conditional jump is enough. Otherwise
      // the inverted condition jumps over the code that stores the values or returns.
      if (values.empty() && target.kind != Frame::Kind::Function) {
        frames_[frames_.size() - 1 - insn.a].branched = true;
        MergeAssigned(frames_[frames_.size() - 1 - insn.a]);
        EmitBranch(condition.w[0], target.label, true);
        return true;
      }
      const int skip = NewLabel();
      EmitBranch(condition.w[0], skip, false);
      BranchTo(insn.a, values, true);
      Bind(skip);
      return true;
    }
    case op::BrTable: {
      Value index;
      if (!Pop(ValType::I32, &index)) return false;
      FlushForControl();
      const uint32_t count = insn.b;
      // There are count + 1 targets in a row, the last being the default, hence the loops up to
      // and including count.
      const uint32_t* targets = body_.tableTargets.data() + insn.a;
      for (uint32_t i = 0; i <= count; i++) {
        if (targets[i] >= frames_.size()) return Invalid();
      }
      const std::vector<ValType> types = BranchTypes(frames_[frames_.size() - 1 - targets[count]]);
      std::vector<Value> values;
      if (!PopValues(types, &values)) return false;
      // Targets reached with values (or out of the function) get a stub that stores the values
      // (or returns); the others are jumped to directly.
      std::vector<int> stubOf(frames_.size(), -1);
      std::vector<uint32_t> stubDepths;
      for (uint32_t i = 0; i <= count; i++) {
        Frame& target = frames_[frames_.size() - 1 - targets[i]];
        if (BranchTypes(target) != types) return Invalid();
        // Each depth is set up once, however often the table names it: targets 1, 1, 0 need at
        // most two stubs.
        if (stubOf[targets[i]] >= 0) continue;
        if (values.empty() && target.kind != Frame::Kind::Function) {
          stubOf[targets[i]] = target.label;
          target.branched = true;
          MergeAssigned(target);
        } else {
          stubOf[targets[i]] = NewLabel();
          stubDepths.push_back(targets[i]);
        }
      }
      // Read more than once: Dup keeps a local's read as it is and saves anything else first.
      int first = index.w[0];
      if (count <= 4) {
        // x + c == k holds exactly when x == k - c, so a switch on x + c compares x itself.
        uint32_t bias = 0;
        // For x + 5 the bias is 5, so case 2 compares x with 2 - 5, which wraps to -3. Addition
        // wraps the same way, so the match stays exact.
        const Node& n = nodes_[first];
        if (n.kind == Kind::Binary && n.op == Op::IAdd && nodes_[n.b].kind == Kind::Const) {
          bias = static_cast<uint32_t>(nodes_[n.b].value);
          first = n.a;
        }
        for (uint32_t k = 0; k < count; k++) {
          EmitValue(Dup(first));
          Emit(Op::Literal, static_cast<int32_t>(k - bias));
          Emit(Op::IfEq, 0, Fix::Label, stubOf[targets[k]]);
        }
        Release(first);
        Goto(stubOf[targets[count]]);
      } else {
        // Each table entry is two instructions, so index 3 jumps to pad + 6. The unsigned
        // comparison sends a negative index, like one of count or more, to the default.
        const int pad = NewLabel();
        const int second = Dup(first);
        EmitValue(first);
        Emit(Op::Literal, static_cast<int32_t>(count));
        Emit(Op::IfGeU, 0, Fix::Label, stubOf[targets[count]]);
        EmitValue(second);
        Emit(Op::Literal, 1);
        Emit(Op::Shl);
        Emit(Op::Literal, 0, Fix::Label, pad);
        Emit(Op::IAdd);
        Emit(Op::Goto);
        Bind(pad);
        for (uint32_t k = 0; k < count; k++) {
          Emit(Op::Literal, 0, Fix::Label, stubOf[targets[k]]);
          // Entries are reached by arithmetic, not by labels of their own. The mark also keeps
          // PlaceCheckPoints from putting NOPs between them, which would break the two-instruction
          // spacing.
          out_.body.back().jumpTarget = true;
          Emit(Op::Goto);
        }
      }
      for (uint32_t depth : stubDepths) {
        Bind(stubOf[depth]);
        BranchTo(depth, values, true);
      }
      // The stubs all used the same values, so these are released once, after the last stub.
      for (Value& v : values) {
        for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
      }
      ReleaseAbove(Current().height);
      BecomeUnreachable();
      return true;
    }
    case op::Return:
      return Return();
    case op::Call:
      return CallFunction(insn.a);
    case op::CallIndirect:
      return CallIndirect(insn.a);
    case op::Drop: {
      Value v;
      if (!PopAny(&v)) return false;
      for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
      return true;
    }
    case op::Select: {
      Value condition, b, a;
      if (!Pop(ValType::I32, &condition) || !PopAny(&b) || !PopAny(&a)) return false;
      if (a.type != b.type) return Invalid();
      int c = condition.w[0];
      if (a.type == ValType::I64) {
        // Both halves of an I64 depend on the condition, so the second Select needs its own use of
        // it.
        const int c2 = Dup(c);
        Push(a.type, Select(a.w[0], b.w[0], c), Select(a.w[1], b.w[1], c2));
      } else {
        Push(a.type, Select(a.w[0], b.w[0], c));
      }
      return true;
    }
    case op::LocalGet: {
      const ValType type = localTypes_[insn.a];
      // Wasm locals start at zero, so a read with no assignment before it relies on that zero.
      // Parameters are left out because the caller supplies them.
      if (insn.a >= type_.params.size() && !assigned_[insn.a]) needsZero_[insn.a] = true;
      Push(type, LocalRead(insn.a, 0), type == ValType::I64 ? LocalRead(insn.a, 1) : -1);
      return true;
    }
    case op::LocalSet:
    case op::LocalTee: {
      Value v;
      if (!Pop(localTypes_[insn.a], &v)) return false;
      StoreLocal(insn.a, v);
      if (insn.op == op::LocalTee) {
        // The result is read back from the local, as v has already been handed to StoreLocal.
        Push(v.type, LocalRead(insn.a, 0), v.type == ValType::I64 ? LocalRead(insn.a, 1) : -1);
      }
      return true;
    }
    case op::GlobalGet: {
      const Global& g = m_.globals[insn.a];
      // An immutable global has no word in the image, so its value is built in as a constant. Only
      // this case handles I64, as SetUpContext refuses mutable 64-bit globals.
      if (!g.isMutable) {
        if (g.type == ValType::I64) {
          Push(g.type, Const(static_cast<uint32_t>(g.initBits)), Const(static_cast<uint32_t>(g.initBits >> 32)));
        } else if (g.type == ValType::F64) {
          Push(g.type, Const(std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(g.initBits)))));
        } else {
          Push(g.type, Const(static_cast<uint32_t>(g.initBits)));
        }
        return true;
      }
      Node n;
      n.kind = Kind::Global;
      n.value = ctx_.globalAddress[insn.a];
      // Lets GlobalSet find the pending expressions that read a global.
      n.globals = true;
      Push(g.type, Add(n));
      return true;
    }
    case op::GlobalSet: {
      const Global& g = m_.globals[insn.a];
      Value v;
      if (!g.isMutable) return Invalid();
      if (!Pop(g.type, &v)) return false;
      // Pending reads must be evaluated before the write. In "global.get g, i32.const 1,
      // global.set g" the value left on the stack has to be the old one.
      FlushPending([](const Node& n) { return n.globals; });
      const int32_t address = ctx_.globalAddress[insn.a];
      StoreAddressFirst([&] { Emit(Op::Literal, address); }, v.w[0], Op::Write32);
      return true;
    }
    case op::MemorySize:
      Push(ValType::I32, Const(m_.memoryPages));
      return true;
    case op::MemoryGrow: {
      // The image has a fixed size: only growing by nothing succeeds.
      Value n;
      if (!Pop(ValType::I32, &n)) return false;
      // With 2 pages, growing by 0 gives 2 and growing by 1 gives 0xffffffff, the -1 by which wasm
      // reports failure.
      Push(ValType::I32, Select(Const(m_.memoryPages), Const(0xffffffffu), Eqz(n.w[0])));
      return true;
    }
    case op::I32Const:
    case op::F32Const:
      Push(insn.op == op::I32Const ? ValType::I32 : ValType::F32, Const(static_cast<uint32_t>(insn.imm)));
      return true;
    case op::I64Const:
      Push(ValType::I64, Const(static_cast<uint32_t>(insn.imm)), Const(static_cast<uint32_t>(insn.imm >> 32)));
      return true;
    case op::F64Const:
      // Doubles are floats here.
      Push(ValType::F64, Const(std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(insn.imm)))));
      return true;
    default:
      break;
  }
  // Relies on the load and store opcodes forming one unbroken range.
  if (insn.op >= op::I32Load && insn.op <= op::I64Store32) return StepMemory(insn);
  return StepNumeric(insn);
}

}  // namespace wasm2yvm::translation
