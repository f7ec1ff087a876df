// yvmasm: the project's bytecode assembler. Builds module files ("vm/<name>.yvm") and their
// symbol files from a C++ builder (for tests) or from a text form (for fixtures; see
// yvmasm_text.cpp). Written from the file format and instruction set themselves, apart from
// the engine's reader, so that a layout mistake in one shows up against the other.
//
// Code labels resolve to instruction numbers (branch operands, `LitAddr` before Call/Goto,
// `WordLabel` switch tables); data labels resolve to byte addresses in the image. Address 0 is
// kept unused (the data section starts with a zero word), since the engine maps it to null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yvm {

enum class Op : uint8_t {
  Invalid, Nop, Breakpoint, Enter, Leave, Call, PushUndef, Drop, Literal, FrameAddr, Goto,
  IfEq, IfNe, IfLtS, IfLeS, IfGtS, IfGeS, IfLtU, IfLeU, IfGtU, IfGeU,
  IfEqF, IfNeF, IfLtF, IfLeF, IfGtF, IfGeF,
  Read8, Read16, Read32, Write8, Write16, Write32, Argument, BlockCopy, Extend8, Extend16,
  INeg, IAdd, ISub, IDiv, UDiv, IMod, UMod, IMul, UMul, And, Or, Xor, Not, Shl, Sar, Shr,
  FNeg, FAdd, FSub, FDiv, FMul, IToF, FToI,
};
constexpr int kOpCount = 60;

struct OpInfo {
  const char* name;  // the text form's mnemonic, e.g. "IF_LT_S"
  int operandBytes;  // 0, 1 or 4
  bool branch;       // the operand names an instruction
};
const OpInfo& Info(Op op);
// Finds a mnemonic (case-insensitive).
bool FindOp(std::string_view name, Op* op);

enum class Section { Code, Data, Lit, Bss };

// Header fields, in file order, for deliberate breakage.
enum class Field { Magic, InstrCount, CodeStart, CodeLength, DataStart, DataSize, LitSize, BssSize, JumpTargetSize };

constexpr int32_t kMagicVer1 = 0x12721444;
constexpr int32_t kMagicVer2 = 0x12721445;

// An assembled module.
struct Module {
  std::vector<uint8_t> file;
  std::string map;                        // the symbol file
  std::map<std::string, int32_t> labels;  // instruction numbers and data addresses
  int32_t instrCount = 0;
  int32_t imageBytes = 0;                 // data + literals + bss
};

class Assembler {
 public:
  // Code: a label names the next instruction (or, outside code, the next data byte).
  Assembler& Label(const std::string& name);
  Assembler& Emit(Op op);
  Assembler& Emit(Op op, int32_t operand);
  Assembler& Emit(Op op, const std::string& label);  // the operand is the label's value
  Assembler& Lit(int32_t value);
  Assembler& LitFloat(float value);
  Assembler& LitAddr(const std::string& label);
  // One instruction of raw bytes, its first byte the opcode: invalid opcodes, short operands.
  Assembler& Raw(const std::vector<uint8_t>& bytes);

  // The calling convention. A procedure's frame holds, from its programStack up, the return
  // address slot, the system-call number slot, `outargs` bytes of outgoing arguments and
  // `locals` bytes of locals; its own arguments lie above the frame.
  Assembler& Proc(const std::string& name, int locals, int outargs);  // label + ENTER
  Assembler& Arg(int index);      // push argument `index` (0 is the command number at the entry)
  Assembler& Local(int offset);   // push the address of the local at `offset`
  Assembler& Ret();               // return no value: PUSH_UNDEF then LEAVE
  Assembler& RetValue();          // return the value on top of the operand stack
  // The top `argc` values (pushed first to last) become arguments 0..argc-1 of the callee.
  Assembler& Call(const std::string& proc, int argc);
  Assembler& Syscall(int number, int argc);

  // Sections and data.
  Assembler& In(Section section);
  Assembler& Word(int32_t value);
  Assembler& WordFloat(float value);
  Assembler& WordLabel(const std::string& label);  // a code label also becomes a jump target
  Assembler& Bytes(const std::vector<uint8_t>& bytes);
  Assembler& String(std::string_view text);  // with its terminator
  Assembler& Space(int bytes);               // bss
  Assembler& Stack(int bytes);               // bss reserve for the program stack

  // The file.
  Assembler& Version(int version);  // 1 or 2 (default 2, with the jump-target table)
  Assembler& Override(Field field, int32_t value);
  Assembler& Truncate(size_t bytes);
  Assembler& ExtraJumpTarget(int32_t instruction);

  // False with a message on a mistake (unknown or duplicate label, misplaced directive).
  bool Build(Module* out, std::string* error) const;
  // Build for tests and tools: a mistake prints its message and aborts.
  Module Build() const;

  // Instructions emitted so far: the number the next one gets.
  int32_t InstructionCount() const { return static_cast<int32_t>(code_.size()); }
  Section CurrentSection() const { return section_; }
  // Records a mistake found while building up (the text reader uses this for its own).
  void Fail(const std::string& message);

 private:
  struct Instruction {
    std::vector<uint8_t> bytes;  // the opcode byte and its operand, or raw bytes
    std::string label;           // operand to resolve, or empty
  };
  struct DataItem {
    Section section;
    std::vector<uint8_t> bytes;
    std::string label;           // a word to resolve, or empty
  };
  struct Place {
    Section section;
    int32_t offset;  // instruction number for code
  };
  Instruction& Add(Op op);
  void AddData(Section section, std::vector<uint8_t> bytes, const std::string& label);
  int32_t FrameSize() const { return procLocals_ + procOutargs_ + 8; }
  bool InProc(const char* what);
  // ARGUMENT for the top argc values, last argument first.
  void StoreArguments(int argc);

  std::vector<Instruction> code_;
  std::vector<DataItem> data_;
  std::map<std::string, Place> labels_;
  std::vector<std::string> labelOrder_;
  int32_t sectionSize_[4] = {4, 4, 0, 0};  // code (unused), data (with the reserved word), lit, bss
  Section section_ = Section::Code;
  bool inProc_ = false;
  int procLocals_ = 0;
  int procOutargs_ = 0;
  int version_ = 2;
  std::map<Field, int32_t> overrides_;
  bool truncate_ = false;
  size_t truncateBytes_ = 0;
  std::vector<int32_t> extraTargets_;
  std::string error_;
};

// Reads the text form into an assembler. False with "line N: ..." on a mistake.
bool AssembleText(std::string_view text, Assembler* out, std::string* error);

}  // namespace yvm
