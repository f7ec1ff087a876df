// Function bodies decoded into instruction records: the opcode with its immediates, checked
// for form (indexes in range, LEB128 numbers well formed). Whether the instructions fit
// together (operand types, control nesting) is checked by the translator as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wasm_module.h"

namespace wasm2yvm {

// Opcodes: the single-byte ones by value, the 0xFC-prefixed ones as 0xFC00 + their number.
namespace op {
enum : uint16_t {
  Unreachable = 0x00, Nop = 0x01, Block = 0x02, Loop = 0x03, If = 0x04, Else = 0x05, End = 0x0b,
  Br = 0x0c, BrIf = 0x0d, BrTable = 0x0e, Return = 0x0f, Call = 0x10, CallIndirect = 0x11,
  Drop = 0x1a, Select = 0x1b, SelectTyped = 0x1c,
  LocalGet = 0x20, LocalSet = 0x21, LocalTee = 0x22, GlobalGet = 0x23, GlobalSet = 0x24,
  I32Load = 0x28, I64Load = 0x29, F32Load = 0x2a, F64Load = 0x2b,
  I32Load8S = 0x2c, I32Load8U = 0x2d, I32Load16S = 0x2e, I32Load16U = 0x2f,
  I64Load8S = 0x30, I64Load8U = 0x31, I64Load16S = 0x32, I64Load16U = 0x33, I64Load32S = 0x34, I64Load32U = 0x35,
  I32Store = 0x36, I64Store = 0x37, F32Store = 0x38, F64Store = 0x39,
  I32Store8 = 0x3a, I32Store16 = 0x3b, I64Store8 = 0x3c, I64Store16 = 0x3d, I64Store32 = 0x3e,
  MemorySize = 0x3f, MemoryGrow = 0x40,
  I32Const = 0x41, I64Const = 0x42, F32Const = 0x43, F64Const = 0x44,
  I32Eqz = 0x45, I32Eq = 0x46, I32Ne = 0x47, I32LtS = 0x48, I32LtU = 0x49, I32GtS = 0x4a, I32GtU = 0x4b,
  I32LeS = 0x4c, I32LeU = 0x4d, I32GeS = 0x4e, I32GeU = 0x4f,
  I64Eqz = 0x50, I64Eq = 0x51, I64Ne = 0x52, I64GeU = 0x5a,
  F32Eq = 0x5b, F32Ne = 0x5c, F32Lt = 0x5d, F32Gt = 0x5e, F32Le = 0x5f, F32Ge = 0x60,
  F64Eq = 0x61, F64Ge = 0x66,
  I32Clz = 0x67, I32Ctz = 0x68, I32Popcnt = 0x69, I32Add = 0x6a, I32Sub = 0x6b, I32Mul = 0x6c,
  I32DivS = 0x6d, I32DivU = 0x6e, I32RemS = 0x6f, I32RemU = 0x70, I32And = 0x71, I32Or = 0x72, I32Xor = 0x73,
  I32Shl = 0x74, I32ShrS = 0x75, I32ShrU = 0x76, I32Rotl = 0x77, I32Rotr = 0x78,
  I64Clz = 0x79, I64And = 0x83, I64Or = 0x84, I64Xor = 0x85, I64Shl = 0x86, I64ShrS = 0x87, I64ShrU = 0x88,
  I64Rotr = 0x8a,
  F32Abs = 0x8b, F32Neg = 0x8c, F32Ceil = 0x8d, F32Floor = 0x8e, F32Trunc = 0x8f, F32Nearest = 0x90,
  F32Sqrt = 0x91, F32Add = 0x92, F32Sub = 0x93, F32Mul = 0x94, F32Div = 0x95, F32Min = 0x96, F32Max = 0x97,
  F32Copysign = 0x98,
  F64Abs = 0x99, F64Copysign = 0xa6,
  I32WrapI64 = 0xa7, I32TruncF32S = 0xa8, I32TruncF32U = 0xa9, I32TruncF64S = 0xaa, I32TruncF64U = 0xab,
  I64ExtendI32S = 0xac, I64ExtendI32U = 0xad,
  F32ConvertI32S = 0xb2, F32ConvertI32U = 0xb3, F32DemoteF64 = 0xb6,
  F64ConvertI32S = 0xb7, F64ConvertI32U = 0xb8, F64PromoteF32 = 0xbb,
  I32ReinterpretF32 = 0xbc, I64ReinterpretF64 = 0xbd, F32ReinterpretI32 = 0xbe, F64ReinterpretI64 = 0xbf,
  I32Extend8S = 0xc0, I32Extend16S = 0xc1, I64Extend32S = 0xc4,
  Prefix = 0xfc,
  TruncSatFirst = 0xfc00, TruncSatLast = 0xfc07, MemoryInit = 0xfc08, DataDrop = 0xfc09,
  MemoryCopy = 0xfc0a, MemoryFill = 0xfc0b,
};
}  // namespace op

// The text name of an opcode ("i64.mul"), for messages.
std::string OpName(uint16_t opcode);

enum class BlockKind : uint8_t { Empty, Value, TypeIndex };

struct Insn {
  uint16_t op = 0;
  BlockKind blockKind = BlockKind::Empty;  // block, loop, if
  uint32_t a = 0;   // index (local, global, function, type, label), the alignment exponent of a
                    // memory access, the value type of a block, or the first br_table target
  uint32_t b = 0;   // the offset of a memory access, or the number of br_table targets
  uint64_t imm = 0; // the bits of a constant
};

struct Body {
  std::vector<ValType> locals;  // the declared locals, after the parameters
  std::vector<Insn> code;
  std::vector<uint32_t> tableTargets;  // br_table targets, each table followed by its default
};

// Decodes the body of the module's function `function` (not an import).
bool DecodeBody(const Module& module, uint32_t function, Body* out, std::string* error);

}  // namespace wasm2yvm
