// The wasm operand stack and structured control: block results through frame temporaries,
// branches to labels, the end of a block and the return.
#include "translate_function.h"

namespace wasm2yvm::translation {

bool Translator::Pop(ValType type, Value* out) {
  if (stack_.size() <= Current().height || stack_.back().type != type) return Invalid();
  *out = stack_.back();
  stack_.pop_back();
  return true;
}

bool Translator::PopAny(Value* out) {
  if (stack_.size() <= Current().height) return Invalid();
  *out = stack_.back();
  stack_.pop_back();
  return true;
}

bool Translator::PopValues(const std::vector<ValType>& types, std::vector<Value>* out) {
  out->assign(types.size(), Value{});
  for (size_t i = types.size(); i-- > 0;) {
    if (!Pop(types[i], &(*out)[i])) return false;
  }
  return true;
}

void Translator::ReleaseAbove(size_t height) {
  while (stack_.size() > height) {
    Value v = stack_.back();
    stack_.pop_back();
    for (int k = 0; k < Words(v.type); k++) Release(v.w[k]);
  }
}

bool Translator::BlockResults(const Insn& insn, std::vector<ValType>* results) {
  results->clear();
  switch (insn.blockKind) {
    case BlockKind::Empty:
      return true;
    case BlockKind::Value:
      results->push_back(static_cast<ValType>(insn.a));
      return true;
    case BlockKind::TypeIndex: {
      const FuncType& type = m_.types[insn.a];
      if (!type.params.empty()) return Unsupported(insn.op, "a block with parameters");
      *results = type.results;
      return true;
    }
  }
  return true;
}

void Translator::MergeAssigned(Frame& target) {
  if (target.kind == Frame::Kind::Loop) return;  // a loop's entry state already holds
  if (!target.endStateSet) {
    target.assignedAtEnd = assigned_;
    target.endStateSet = true;
    return;
  }
  for (size_t i = 0; i < assigned_.size(); i++) {
    target.assignedAtEnd[i] = target.assignedAtEnd[i] && assigned_[i];
  }
}

bool Translator::StoreResults(Frame& frame, std::vector<Value>& values, bool keepValues) {
  if (frame.slots.empty()) {
    for (ValType type : frame.results) {
      for (int k = 0; k < Words(type); k++) frame.slots.push_back(AllocTemp());
    }
  }
  size_t slot = 0;
  for (Value& v : values) {
    for (int k = 0; k < Words(v.type); k++) {
      const int word = keepValues ? Dup(v.w[k]) : v.w[k];
      StoreSlot(frame.slots[slot++], word);
    }
  }
  return true;
}

// A branch to the frame `depth` levels out, carrying `values`. With keepValues the values stay
// the caller's (br_if): they are stable and copied.
bool Translator::BranchTo(size_t depth, std::vector<Value>& values, bool keepValues) {
  Frame& target = frames_[frames_.size() - 1 - depth];
  MergeAssigned(target);
  if (target.kind == Frame::Kind::Function) {
    // A branch out of the function body returns.
    EmitReturnValue(values, keepValues);
    return true;
  }
  target.branched = true;
  if (!values.empty()) StoreResults(target, values, keepValues);
  Goto(target.label);
  return true;
}

// The function's result (or, for a function without one that a caller may take a value from,
// an undefined word) and the LEAVE.
void Translator::EmitReturnValue(const std::vector<Value>& values, bool keepValues) {
  if (!values.empty()) {
    int value = values[0].w[0];
    EmitValue(keepValues ? Dup(value) : value);
  } else if (!ctx_.leavesNoValue[function_]) {
    Emit(Op::PushUndef);
  }
  Emit(Op::Leave, 0, Fix::FrameSize);
}

void Translator::BecomeUnreachable() {
  unreachable_ = true;
  assigned_.assign(assigned_.size(), true);
}

bool Translator::Return() {
  std::vector<Value> values;
  if (!PopValues(type_.results, &values)) return false;
  ReleaseAbove(Current().height);
  EmitReturnValue(values, false);
  BecomeUnreachable();
  return true;
}

bool Translator::EndFrame() {
  Frame& frame = Current();
  std::vector<Value> values;
  if (!unreachable_) {
    if (!PopValues(frame.results, &values)) return false;
    if (stack_.size() != frame.height) return Invalid();
  }
  if (frame.kind == Frame::Kind::Function) {
    if (!unreachable_) EmitReturnValue(values, false);
    Bind(frame.label);  // nothing jumps here: branches out of the body return
    frames_.pop_back();
    return true;
  }
  if (frame.kind == Frame::Kind::If && !frame.sawElse) {
    if (!frame.results.empty()) return Fail("invalid code (an if with results needs an else)");
    // The missing else arm is the path that skips the then arm.
    std::swap(assigned_, frame.assignedAtEntry);
    if (frame.reachableAtEntry) MergeAssigned(frame);
    std::swap(assigned_, frame.assignedAtEntry);
    frame.branched = frame.branched || frame.reachableAtEntry;
    Bind(frame.elseLabel);
  }
  const bool fallsThrough = !unreachable_;
  if (fallsThrough) MergeAssigned(frame);
  const bool merges = frame.kind != Frame::Kind::Loop && frame.branched;
  if (merges && !frame.results.empty()) {
    if (fallsThrough) StoreResults(frame, values, false);
    values.clear();
    size_t slot = 0;
    for (ValType type : frame.results) {
      Value v;
      v.type = type;
      for (int k = 0; k < Words(type); k++) v.w[k] = TempRead(frame.slots[slot++]);
      values.push_back(v);
    }
  } else if (fallsThrough) {
    // A call result must not stay on the operand stack under values pending outside the block.
    for (Value& v : values) {
      for (int k = 0; k < Words(v.type); k++) {
        if (nodes_[v.w[k]].stack) Stabilize(v.w[k]);
      }
    }
  }
  if (frame.kind != Frame::Kind::Loop) Bind(frame.label);
  const bool reachable = fallsThrough || merges;
  if (frame.kind != Frame::Kind::Loop && frame.endStateSet) {
    assigned_ = frame.assignedAtEnd;
  }
  if (frame.kind == Frame::Kind::Loop) loopDepth_--;
  frames_.pop_back();
  unreachable_ = !reachable;
  if (unreachable_) {
    assigned_.assign(assigned_.size(), true);
  } else {
    for (const Value& v : values) stack_.push_back(v);
  }
  return true;
}

}  // namespace wasm2yvm::translation
