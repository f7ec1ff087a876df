// Translation of one WebAssembly function into bytecode: the driver that lays out the frame
// and runs the instructions through the translator (translate_function.h).
//
// The wasm operand stack is followed symbolically: each entry is an expression tree that is
// emitted only where its value is consumed, so that operands land on the bytecode operand
// stack in the order its instructions want them (a store's address below its value, an offset
// added to the address). Trees are pure; statements (stores, local and global writes, calls,
// control flow) emit code at once, after first saving into temporaries the pending trees whose
// value the statement could change. Calls are statements too and start with an empty bytecode
// operand stack, so that recursion never piles values up on it; a call's result stays on the
// operand stack only when nothing is pending beneath it in the current block. Block results
// travel through frame temporaries, so every label is reached with an empty operand stack.
// The runtime helpers are the exception: they are leaf functions called from inside trees.
#include "translate_function.h"

namespace wasm2yvm {

const char* HelperName(Helper helper) {
  static const char* const kNames[] = {
      "__yvm_f64_load", "__yvm_f64_store", "__yvm_sqrtf", "__yvm_floorf", "__yvm_ceilf", "__yvm_truncf",
      "__yvm_nearestf", "__yvm_fminimumf", "__yvm_fmaximumf", "__yvm_clz", "__yvm_ctz", "__yvm_popcount",
      "__yvm_f32_to_u32",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Helper::Count));
  return kNames[static_cast<int>(helper)];
}

int HelperArguments(Helper helper) {
  return helper == Helper::F64Store || helper == Helper::Min || helper == Helper::Max ? 2 : 1;
}

namespace translation {

bool Translator::Run() {
  out_ = TranslatedFunction{};
  out_.index = function_;
  if (type_.results.size() > 1) return Fail("functions with more than one result are not supported");
  for (ValType t : type_.params) {
    if (t == ValType::I64) return Fail("64-bit integer parameters are not supported");
  }
  if (!type_.results.empty() && type_.results[0] == ValType::I64) {
    return Fail("64-bit integer results are not supported");
  }
  if (type_.params.size() > kMaxArguments) return Fail("more than 61 parameters are not supported");

  // The outgoing area holds the largest argument list of any call the function makes.
  int maxArguments = 0;
  for (const Insn& insn : body_.code) {
    if (insn.op == op::Call || insn.op == op::CallIndirect) {
      const FuncType& callee = insn.op == op::Call ? m_.TypeOf(insn.a) : m_.types[insn.a];
      if (callee.params.size() > kMaxArguments) return Fail("a call with more than 61 arguments is not supported");
      maxArguments = std::max(maxArguments, static_cast<int>(callee.params.size()));
    }
  }
  maxArguments = std::max(maxArguments, 2);  // the runtime helpers take up to two
  outBase_ = 8 + 4 * maxArguments;

  localTypes_ = type_.params;
  localTypes_.insert(localTypes_.end(), body_.locals.begin(), body_.locals.end());
  localSlot_.assign(localTypes_.size(), -1);
  int32_t nextSlot = 1;  // slot 0 is the scratch word
  for (size_t i = type_.params.size(); i < localTypes_.size(); i++) {
    localSlot_[i] = nextSlot;
    nextSlot += Words(localTypes_[i]);
  }
  firstTemp_ = nextSlot;
  assigned_.assign(localTypes_.size(), false);
  for (size_t i = 0; i < type_.params.size(); i++) assigned_[i] = true;
  needsZero_.assign(localTypes_.size(), false);

  Frame function;
  function.kind = Frame::Kind::Function;
  function.results = type_.results;
  function.label = NewLabel();
  frames_.push_back(function);

  for (const Insn& insn : body_.code) {
    if (frames_.empty()) return Invalid();
    if (!(unreachable_ ? StepUnreachable(insn) : Step(insn))) return false;
    if (failed_) return false;
    if (nodes_.size() > 4000000) return Fail("is too large to translate");
  }
  if (!frames_.empty()) return Invalid();

  for (size_t i = type_.params.size(); i < localTypes_.size(); i++) {
    if (!needsZero_[i]) continue;
    for (int k = 0; k < Words(localTypes_[i]); k++) out_.zeroSlots.push_back(SlotOffset(localSlot_[i] + k));
  }
  const int64_t frameSize = int64_t{SlotOffset(firstTemp_)} + 4 * static_cast<int64_t>(tempRefs_.size());
  if (frameSize > (1 << 24)) return Fail("needs a stack frame larger than 16 MB");
  out_.frameSize = static_cast<int32_t>(frameSize);
  for (int32_t position : out_.labels) {
    if (position < 0) return Fail("internal error: a label was never placed");
  }
  return true;
}

}  // namespace translation

bool TranslateFunction(const FunctionContext& context, uint32_t function, const Body& body,
                       TranslatedFunction* out, std::string* error) {
  return translation::Translator(context, function, body, out, error).Run();
}

}  // namespace wasm2yvm
