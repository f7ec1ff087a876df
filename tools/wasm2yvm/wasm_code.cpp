// Function-body decoding: local declarations, then instructions with their immediates.
#include "wasm_code.h"

#include <cstdio>

namespace wasm2yvm {

namespace {

// Names of the single-byte opcodes 0x00 to 0xc4; empty entries are not instructions.
const char* const kNames[0xc5] = {
    "unreachable", "nop", "block", "loop", "if", "else", "", "", "", "", "", "end", "br", "br_if", "br_table",
    "return", "call", "call_indirect", "", "", "", "", "", "", "", "", "drop", "select", "select", "", "", "",
    "local.get", "local.set", "local.tee", "global.get", "global.set", "table.get", "table.set", "",
    "i32.load", "i64.load", "f32.load", "f64.load", "i32.load8_s", "i32.load8_u", "i32.load16_s",
    "i32.load16_u", "i64.load8_s", "i64.load8_u", "i64.load16_s", "i64.load16_u", "i64.load32_s",
    "i64.load32_u", "i32.store", "i64.store", "f32.store", "f64.store", "i32.store8", "i32.store16",
    "i64.store8", "i64.store16", "i64.store32", "memory.size", "memory.grow", "i32.const", "i64.const",
    "f32.const", "f64.const", "i32.eqz", "i32.eq", "i32.ne", "i32.lt_s", "i32.lt_u", "i32.gt_s", "i32.gt_u",
    "i32.le_s", "i32.le_u", "i32.ge_s", "i32.ge_u", "i64.eqz", "i64.eq", "i64.ne", "i64.lt_s", "i64.lt_u",
    "i64.gt_s", "i64.gt_u", "i64.le_s", "i64.le_u", "i64.ge_s", "i64.ge_u", "f32.eq", "f32.ne", "f32.lt",
    "f32.gt", "f32.le", "f32.ge", "f64.eq", "f64.ne", "f64.lt", "f64.gt", "f64.le", "f64.ge", "i32.clz",
    "i32.ctz", "i32.popcnt", "i32.add", "i32.sub", "i32.mul", "i32.div_s", "i32.div_u", "i32.rem_s",
    "i32.rem_u", "i32.and", "i32.or", "i32.xor", "i32.shl", "i32.shr_s", "i32.shr_u", "i32.rotl", "i32.rotr",
    "i64.clz", "i64.ctz", "i64.popcnt", "i64.add", "i64.sub", "i64.mul", "i64.div_s", "i64.div_u",
    "i64.rem_s", "i64.rem_u", "i64.and", "i64.or", "i64.xor", "i64.shl", "i64.shr_s", "i64.shr_u",
    "i64.rotl", "i64.rotr", "f32.abs", "f32.neg", "f32.ceil", "f32.floor", "f32.trunc", "f32.nearest",
    "f32.sqrt", "f32.add", "f32.sub", "f32.mul", "f32.div", "f32.min", "f32.max", "f32.copysign", "f64.abs",
    "f64.neg", "f64.ceil", "f64.floor", "f64.trunc", "f64.nearest", "f64.sqrt", "f64.add", "f64.sub",
    "f64.mul", "f64.div", "f64.min", "f64.max", "f64.copysign", "i32.wrap_i64", "i32.trunc_f32_s",
    "i32.trunc_f32_u", "i32.trunc_f64_s", "i32.trunc_f64_u", "i64.extend_i32_s", "i64.extend_i32_u",
    "i64.trunc_f32_s", "i64.trunc_f32_u", "i64.trunc_f64_s", "i64.trunc_f64_u", "f32.convert_i32_s",
    "f32.convert_i32_u", "f32.convert_i64_s", "f32.convert_i64_u", "f32.demote_f64", "f64.convert_i32_s",
    "f64.convert_i32_u", "f64.convert_i64_s", "f64.convert_i64_u", "f64.promote_f32", "i32.reinterpret_f32",
    "i64.reinterpret_f64", "f32.reinterpret_i32", "f64.reinterpret_i64", "i32.extend8_s", "i32.extend16_s",
    "i64.extend8_s", "i64.extend16_s", "i64.extend32_s",
};

// Indexed by the number after the 0xfc prefix, in the order of the opcodes from TruncSatFirst on.
// The decoder refuses numbers above 11, the last entry.
const char* const kPrefixedNames[12] = {
    "i32.trunc_sat_f32_s", "i32.trunc_sat_f32_u", "i32.trunc_sat_f64_s", "i32.trunc_sat_f64_u",
    "i64.trunc_sat_f32_s", "i64.trunc_sat_f32_u", "i64.trunc_sat_f64_s", "i64.trunc_sat_f64_u",
    "memory.init", "data.drop", "memory.copy", "memory.fill",
};

// Relies on the loads and stores having consecutive opcodes, from i32.load to i64.store32.
bool IsMemoryAccess(uint16_t code) { return code >= op::I32Load && code <= op::I64Store32; }

// Reads one function body from start to end in a single pass, turning local groups into a flat
// list and instructions into fixed-size records. Indexes of functions, types, locals and globals
// are checked against the module while reading, so later stages can use them directly. Branch
// depths are stored as they were read, and operand types are not examined here.
class BodyDecoder {
 public:
  // Keeps references to the module, the output and the error text, so all three must outlive the
  // decoder, and neither pointer may be null.
  BodyDecoder(const Module& module, uint32_t function, Body* out, std::string* error)
      : m_(module), function_(function), out_(*out), error_(*error) {}

  // Succeeds only if the body's last end is also its last byte. On failure the output may hold the
  // part decoded so far.
  bool Decode() {
    // Function indexes count the imports first: with 3 imports, function 5 is functions[2]. An
    // imported function has no body and must not be passed in.
    const Function& f = m_.functions[function_ - m_.imports.size()];
    ByteReader r(m_.bytes + f.bodyStart, m_.bytes + f.bodyEnd);
    out_ = Body{};
    const uint32_t groups = r.Count();
    for (uint32_t g = 0; g < groups && r.ok(); g++) {
      const uint32_t count = r.U32();
      const uint8_t type = r.Byte();
      if (!r.ok()) break;
      // Checked before the insert, so a few bytes that claim billions of locals fail without
      // allocating them. The subtraction cannot go below zero because this same test keeps the
      // list within the limit, whereas adding count to the size might overflow.
      if (count > kMaxLocals - out_.locals.size()) return Fail("declares too many locals");
      ValType v;
      switch (type) {
        case 0x7f: v = ValType::I32; break;
        case 0x7e: v = ValType::I64; break;
        case 0x7d: v = ValType::F32; break;
        case 0x7c: v = ValType::F64; break;
        default: return Fail("has locals of an unsupported type");
      }
      out_.locals.insert(out_.locals.end(), count, v);
    }
    if (!r.ok()) return Fail("has malformed local declarations");
    // Parameters and declared locals share one index space, parameters first, so both count
    // towards the limit for local.get and its relatives.
    const size_t localCount = m_.TypeOf(function_).params.size() + out_.locals.size();

    // Blocks, loops and ifs add one and end takes one away, so the body's own end brings it to 0.
    // That final end is still stored: a block around nothing gives 2, 1, 0 and three records.
    int depth = 1;  // the function body's own block
    while (depth > 0) {
      if (r.AtEnd() || !r.ok()) return Fail("ends in the middle of its code");
      Insn insn;
      insn.op = r.Byte();
      switch (insn.op) {
        case op::Block:
        case op::Loop:
        case op::If: {
          depth++;
          if (r.AtEnd()) return Fail("ends in the middle of its code");
          // The next byte is only looked at, since a block type has three forms: 0x40 for no
          // result, one byte for a single value type, or a type index that may take several bytes.
          const uint8_t first = *r.Position();
          if (first == 0x40) {
            r.Byte();
          } else if (first == 0x7f || first == 0x7e || first == 0x7d || first == 0x7c) {
            r.Byte();
            insn.blockKind = BlockKind::Value;
            // Stores the result type as a small number: 0 for i32, 1 for i64, 2 for f32 and 3 for
            // f64.
            insn.a = first == 0x7f ? 0 : first == 0x7e ? 1 : first == 0x7d ? 2 : 3;
          } else {
            // The index is encoded as a signed number, so 0x05 means type 5, and negative values
            // that match none of the forms above are refused.
            const int64_t index = r.S64();
            if (!r.ok() || index < 0 || static_cast<uint64_t>(index) >= m_.types.size()) return Bad(insn.op);
            insn.blockKind = BlockKind::TypeIndex;
            insn.a = static_cast<uint32_t>(index);
          }
          break;
        }
        case op::End:
          depth--;
          break;
        case op::Br:
        case op::BrIf:
          insn.a = r.U32();
          break;
        case op::BrTable: {
          const uint32_t count = r.Count();
          // Targets of all tables share one array: a is the start and b the number of labels. One
          // extra entry, the default, follows them, so 3 labels starting at 10 fill entries 10 to
          // 13.
          insn.a = static_cast<uint32_t>(out_.tableTargets.size());
          insn.b = count;
          for (uint32_t i = 0; i <= count && r.ok(); i++) out_.tableTargets.push_back(r.U32());
          break;
        }
        case op::Call:
          insn.a = r.U32();
          if (insn.a >= m_.FunctionCount()) return Bad(insn.op);
          break;
        case op::CallIndirect:
          insn.a = r.U32();
          insn.b = r.U32();
          // Only table 0 can be called through, and only if the module has a table.
          if (insn.a >= m_.types.size() || insn.b != 0 || !m_.hasTable) return Bad(insn.op);
          break;
        case op::SelectTyped: {
          const uint32_t count = r.Count();
          if (count != 1) return Bad(insn.op);
          r.Byte();
          // The type byte is skipped and the instruction stored as a plain select, so later code
          // has one form to handle.
          insn.op = op::Select;
          break;
        }
        case op::LocalGet:
        case op::LocalSet:
        case op::LocalTee:
          insn.a = r.U32();
          if (insn.a >= localCount) return Bad(insn.op);
          break;
        case op::GlobalGet:
        case op::GlobalSet:
          insn.a = r.U32();
          if (insn.a >= m_.globals.size()) return Bad(insn.op);
          break;
        case op::MemorySize:
        case op::MemoryGrow:
          // The byte after the opcode is the memory index, and only memory 0 is accepted.
          if (r.Byte() != 0 || !m_.hasMemory) return Bad(insn.op);
          break;
        // The detour through uint32_t leaves the upper half zero: i32 -1 is stored as 0xffffffff,
        // while i64 -1 fills all 64 bits. Float constants are kept as bit patterns.
        case op::I32Const: insn.imm = static_cast<uint32_t>(r.S32()); break;
        case op::I64Const: insn.imm = static_cast<uint64_t>(r.S64()); break;
        case op::F32Const: insn.imm = r.Fixed32(); break;
        case op::F64Const: insn.imm = r.Fixed64(); break;
        case op::Prefix: {
          // Prefixed instructions are renumbered to follow TruncSatFirst, so number 10 becomes
          // memory.copy. Their immediates have to be read even though the translator refuses these
          // instructions later, or the next opcode would be read from the wrong place.
          const uint32_t sub = r.U32();
          if (sub > 11) return Fail("uses an unsupported instruction (0xfc " + std::to_string(sub) + ")");
          insn.op = static_cast<uint16_t>(op::TruncSatFirst + sub);
          // Bulk-memory immediates: segment and memory indexes.
          if (insn.op == op::MemoryInit) { r.U32(); r.Byte(); }
          if (insn.op == op::DataDrop) r.U32();
          if (insn.op == op::MemoryCopy) { r.Byte(); r.Byte(); }
          if (insn.op == op::MemoryFill) r.Byte();
          break;
        }
        default:
          if (IsMemoryAccess(insn.op)) {
            insn.a = r.U32();
            insn.b = r.U32();
            // The first immediate is the alignment as a power of two. The limit of 3 means at most
            // 8 bytes, which keeps the shift in StepMemory small.
            if (insn.a > 3 || !m_.hasMemory) return Bad(insn.op);
          } else if (insn.op > 0xc4 || !kNames[insn.op][0]) {
            char text[64];
            snprintf(text, sizeof(text), "uses an unknown instruction (0x%02x)", insn.op);
            return Fail(text);
          }
          break;
      }
      // One check covers the immediates read in the switch, so a cut-off instruction is reported
      // and not stored.
      if (!r.ok()) return Fail("ends in the middle of its code");
      out_.code.push_back(insn);
    }
    if (!r.AtEnd()) return Fail("has bytes after the end of its code");
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement. The function's name goes
  // in front, so messages start with a verb.
  bool Fail(const std::string& message) {
    error_ = "function '" + m_.NameOf(function_) + "' " + message;
    return false;
  }
  bool Bad(uint16_t code) { return Fail("has a malformed " + OpName(code)); }

  const Module& m_;
  uint32_t function_;
  Body& out_;
  std::string& error_;
};

}  // namespace

// Serves error messages, so it accepts any number: one without a name, such as 0x06, comes back as
// "opcode 0x6".
std::string OpName(uint16_t opcode) {
  if (opcode <= 0xc4 && kNames[opcode][0]) return kNames[opcode];
  if (opcode >= op::TruncSatFirst && opcode <= op::MemoryFill) return kPrefixedNames[opcode - op::TruncSatFirst];
  char text[32];
  snprintf(text, sizeof(text), "opcode 0x%x", opcode);
  return text;
}

// The index must belong to a function defined in the module, not an import. The error text is
// written only on failure.
bool DecodeBody(const Module& module, uint32_t function, Body* out, std::string* error) {
  return BodyDecoder(module, function, out, error).Decode();
}

}  // namespace wasm2yvm
