// A small WebAssembly module writer for tests: the constructs clang seldom emits (branches
// carrying values, i64 moves, unaligned stores) and malformed modules the translator must
// refuse, written instruction by instruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wasmtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kI32 = 0x7f, kI64 = 0x7e, kF32 = 0x7d, kF64 = 0x7c, kVoid = 0x40;

// Instruction bytes, written in order: Code().I32(2).I32(3).Op(0x6a).End().
class Code {
 public:
  Code& Op(uint8_t opcode) { bytes_.push_back(opcode); return *this; }
  Code& U32(uint32_t value);   // an unsigned LEB128 immediate
  Code& S64(int64_t value);    // a signed LEB128 immediate
  Code& I32(int32_t value) { return Op(0x41).S64(value); }
  Code& I64(int64_t value) { return Op(0x42).S64(value); }
  Code& F32(float value);
  Code& Local(uint8_t opcode, uint32_t index) { return Op(opcode).U32(index); }  // get, set, tee
  Code& Block(uint8_t opcode, uint8_t type) { return Op(opcode).Op(type); }    // block, loop, if
  Code& Memory(uint8_t opcode, uint32_t align, uint32_t offset) { return Op(opcode).U32(align).U32(offset); }
  Code& Call(uint32_t function) { return Op(0x10).U32(function); }
  Code& Raw(const Bytes& bytes);
  Code& End() { return Op(0x0b); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

class WasmBuilder {
 public:
  uint32_t Type(const Bytes& params, const Bytes& results);
  // Imports come before every defined function.
  uint32_t Import(const std::string& module, const std::string& field, uint32_t type);
  // locals: (count, type) groups; code ends with its End().
  uint32_t Function(uint32_t type, const std::vector<std::pair<uint32_t, uint8_t>>& locals, const Code& code);
  void Export(const std::string& name, uint32_t function);
  void Memory(uint32_t pages) { memoryPages_ = static_cast<int>(pages); }
  // Table entries from index 1, as wasm-ld lays them out.
  void Table(const std::vector<uint32_t>& functions) { table_ = functions; }
  void Data(uint32_t offset, const Bytes& bytes) { data_.push_back({offset, bytes}); }
  void Global(uint8_t type, bool isMutable, int32_t value);
  // A section added as is (after the standard ones, unless it is custom).
  void RawSection(uint8_t id, const Bytes& contents) { raw_.push_back({id, contents}); }

  Bytes Build() const;

 private:
  std::vector<Bytes> types_;
  std::vector<Bytes> imports_;
  std::vector<uint32_t> functionTypes_;
  std::vector<Bytes> bodies_;
  std::vector<Bytes> exports_;
  std::vector<Bytes> globals_;
  int memoryPages_ = -1;
  std::vector<uint32_t> table_;
  std::vector<std::pair<uint32_t, Bytes>> data_;
  std::vector<std::pair<uint8_t, Bytes>> raw_;
};

// A module whose vmMain has the given results and body; memory of one page, the default
// stack-pointer global.
Bytes EntryModule(const Bytes& results, const std::vector<std::pair<uint32_t, uint8_t>>& locals, const Code& body);

}  // namespace wasmtest
