// What the module translation and the per-function translation share: the translated code
// (bytecode instructions whose operands are fixed up once the layout is known), the runtime
// helpers that stand in for operations the bytecode lacks, and the function context.
//
// The bytecode frame of a translated function, from its programStack up:
//   0          the saved return address
//   4          the system-call number slot
//   8          outgoing arguments, one word each (the most any call of the function passes)
//   base       a scratch word, then the locals (i64 locals take two words), then temporaries
//   frameSize  the caller's frame: its return address, number slot, then our arguments at +8
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wasm_code.h"
#include "wasm_module.h"
#include "yvmasm.h"

namespace wasm2yvm {

// How an instruction's operand is completed once functions are laid out.
enum class Fix : uint8_t {
  None,
  Label,       // a label of the same function: its instruction number
  FrameSize,   // the function's frame size (ENTER, LEAVE)
  Param,       // frame size + 8 + 4 * ref: the address offset of parameter `ref`
  Function,    // the first instruction of wasm function `ref`
  CallPad,     // the first instruction of the indirect-call pad
  StackLimit,  // the lowest programStack at which the function may still call on
};

struct VInstr {
  yvm::Op op = yvm::Op::Nop;
  int32_t operand = 0;
  Fix fix = Fix::None;
  int32_t ref = 0;
  bool jumpTarget = false;  // reached by a computed jump: listed in the file's jump-target table
};

// Operations without an opcode, done by small functions of the runtime (yvm_helpers.c) that
// the module links. Their names are the functions' export names.
enum class Helper : uint8_t {
  F64Load, F64Store, Sqrt, Floor, Ceil, Trunc, Nearest, Min, Max, Clz, Ctz, Popcnt, F32ToU32, Count,
};
const char* HelperName(Helper helper);
int HelperArguments(Helper helper);

// The traps: a call to an instruction number no module has (the engine stops the module
// with its program-counter error), and a frame no stack holds (its stack-overflow error).
constexpr int32_t kNoInstruction = 0x7fffffff;
constexpr int32_t kHugeFrame = 0x7fffffff;

// Module facts a function's translation needs.
struct FunctionContext {
  const Module* module = nullptr;
  std::vector<int32_t> globalAddress;   // per global: its word in the image, 0 when immutable
  std::vector<int64_t> syscallNumber;   // per import: the system-call number, -1 for none
  std::vector<int64_t> helperFunction;  // per Helper: the wasm function, -1 when not linked
  // Per wasm function: it has no result and only the module's own direct calls reach it (not
  // the engine, the table or a helper's caller), so it returns without pushing a value and
  // its callers drop none.
  std::vector<bool> leavesNoValue;
};

struct TranslatedFunction {
  uint32_t index = 0;
  std::vector<VInstr> body;      // label fixes name positions in this vector
  std::vector<int32_t> labels;   // label -> position in body
  std::vector<uint8_t> loopDepth;  // per body instruction: the wasm loops around it
  std::vector<int32_t> zeroSlots;  // frame offsets of locals read before any write
  int32_t frameSize = 0;
  std::vector<uint32_t> calls;           // wasm functions called directly (helpers included)
  std::vector<uint8_t> callDepth;        // per entry of calls: the loops around the call
  std::vector<uint32_t> indirectTypes;   // type indexes of its indirect calls
  bool makesSystemCalls = false;
};

// Translates one function body; false with a message naming the function.
bool TranslateFunction(const FunctionContext& context, uint32_t function, const Body& body,
                       TranslatedFunction* out, std::string* error);

// Inserts NOPs where they never run into `code` (a function's instructions, to be placed at
// instruction `start`; `depth` gives each one's loop depth, `labels` the label positions,
// updated) so that the engines' periodic depth checks land where they cost least. Returns
// the NOPs to put before the function, 0 unless `movableStart`.
int32_t PlaceCheckPoints(int64_t start, bool movableStart, std::vector<VInstr>* code, const std::vector<uint8_t>& depth,
                         std::vector<int32_t>* labels);

}  // namespace wasm2yvm
