// yvmasm's builder: instructions, the calling convention, sections, two-pass label
// resolution and the module file with its header, jump-target table and symbol file.
#include "yvmasm.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace yvm {

namespace {

// Collects instructions, data items and labels through chained calls and lays them out as one
// module when Build runs. Labels are kept relative to their section until then, because the start
// of a later section depends on the final size of those before it; this also lets code refer to
// labels defined further on. The first mistake is remembered while calls go on, and Build refuses
// to produce a module after it. A section must be chosen before its labels and contents, and a
// procedure opened before its arguments, locals or return. Build changes no member, so it can be
// repeated.
const OpInfo kOps[kOpCount] = {
    {"INVALID", 0, false},    {"NOP", 0, false},        {"BREAKPOINT", 0, false}, {"ENTER", 4, false},
    {"LEAVE", 4, false},      {"CALL", 0, false},       {"PUSH_UNDEF", 0, false}, {"DROP", 0, false},
    {"LITERAL", 4, false},    {"FRAME_ADDR", 4, false}, {"GOTO", 0, false},       {"IF_EQ", 4, true},
    {"IF_NE", 4, true},       {"IF_LT_S", 4, true},     {"IF_LE_S", 4, true},     {"IF_GT_S", 4, true},
    {"IF_GE_S", 4, true},     {"IF_LT_U", 4, true},     {"IF_LE_U", 4, true},     {"IF_GT_U", 4, true},
    {"IF_GE_U", 4, true},     {"IF_EQ_F", 4, true},     {"IF_NE_F", 4, true},     {"IF_LT_F", 4, true},
    {"IF_LE_F", 4, true},     {"IF_GT_F", 4, true},     {"IF_GE_F", 4, true},     {"READ8", 0, false},
    {"READ16", 0, false},     {"READ32", 0, false},     {"WRITE8", 0, false},     {"WRITE16", 0, false},
    {"WRITE32", 0, false},    {"ARGUMENT", 1, false},   {"BLOCK_COPY", 4, false}, {"EXTEND8", 0, false},
    {"EXTEND16", 0, false},   {"INEG", 0, false},       {"IADD", 0, false},       {"ISUB", 0, false},
    {"IDIV", 0, false},       {"UDIV", 0, false},       {"IMOD", 0, false},       {"UMOD", 0, false},
    {"IMUL", 0, false},       {"UMUL", 0, false},       {"AND", 0, false},        {"OR", 0, false},
    {"XOR", 0, false},        {"NOT", 0, false},        {"SHL", 0, false},        {"SAR", 0, false},
    {"SHR", 0, false},        {"FNEG", 0, false},       {"FADD", 0, false},       {"FSUB", 0, false},
    {"FDIV", 0, false},       {"FMUL", 0, false},       {"ITOF", 0, false},       {"FTOI", 0, false},
};

void PutLittle32(std::vector<uint8_t>* out, int32_t value) {
  // The unsigned copy makes the shifts fill with zeros, and the low byte goes first whatever the
  // host's byte order: -2 becomes FE FF FF FF.
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) {
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

std::vector<uint8_t> Little32(int32_t value) {
  std::vector<uint8_t> bytes;
  PutLittle32(&bytes, value);
  return bytes;
}

int SectionIndex(Section s) { return static_cast<int>(s); }

}  // namespace

// The enum value is the row number, so the table must keep the order of Op; an opcode added to one
// needs a row at the same place in the other.
const OpInfo& Info(Op op) { return kOps[static_cast<int>(op)]; }

bool FindOp(std::string_view name, Op* op) {
  for (int i = 0; i < kOpCount; i++) {
    const char* mnemonic = kOps[i].name;
    // Equal lengths keep the loop below inside the mnemonic and stop a prefix from matching, such
    // as "READ" for "READ8".
    if (strlen(mnemonic) != name.size()) {
      continue;
    }
    bool same = true;
    for (size_t k = 0; k < name.size() && same; k++) {
      // Folds plain ASCII letters without the locale; the table's names are upper case already.
      const char c = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 32) : name[k];
      same = c == mnemonic[k];
    }
    if (same) {
      *op = static_cast<Op>(i);
      return true;
    }
  }
  return false;
}

void Assembler::Fail(const std::string& message) {
  // Keeps the earliest message, since later ones may be mere consequences of it.
  if (error_.empty()) {
    error_ = message;
  }
}

// The instruction is appended even after a mistake, so callers can go on to use the result or
// code_.back(). The reference lasts until the next Add, which may move the vector's storage.
Assembler::Instruction& Assembler::Add(Op op) {
  if (section_ != Section::Code) {
    Fail(std::string("instruction ") + Info(op).name + " outside the code section");
  }
  code_.push_back(Instruction{{static_cast<uint8_t>(op)}, {}});
  return code_.back();
}

Assembler& Assembler::Label(const std::string& name) {
  if (labels_.count(name)) {
    Fail("label defined twice: " + name);
    return *this;
  }
  // Code offsets count instructions, the others bytes. Data starts counting at 4 because of the
  // reserved word, so the first data label gets 4.
  const int32_t offset = section_ == Section::Code ? InstructionCount() : sectionSize_[SectionIndex(section_)];
  labels_[name] = Place{section_, offset};
  labelOrder_.push_back(name);
  return *this;
}

Assembler& Assembler::Emit(Op op) {
  if (Info(op).operandBytes) {
    Fail(std::string(Info(op).name) + " needs an operand");
  }
  Add(op);
  return *this;
}

Assembler& Assembler::Emit(Op op, int32_t operand) {
  const int size = Info(op).operandBytes;
  Instruction& instruction = Add(op);
  if (size == 4) {
    PutLittle32(&instruction.bytes, operand);
  } else if (size == 1) {
    // The range is checked before the cast, which would otherwise turn 256 into 0 without a
    // message.
    if (operand < 0 || operand > 255) {
      Fail(std::string(Info(op).name) + " takes a byte operand");
    }
    instruction.bytes.push_back(static_cast<uint8_t>(operand));
  } else {
    Fail(std::string(Info(op).name) + " takes no operand");
  }
  return *this;
}

Assembler& Assembler::Emit(Op op, const std::string& label) {
  if (Info(op).operandBytes != 4) {
    Fail(std::string(Info(op).name) + " cannot take a label");
  }
  // Four zero bytes hold the operand's place until Build knows the label's value. The label is
  // attached afterwards, to the instruction just appended.
  Emit(op, 0);
  code_.back().label = label;
  return *this;
}

Assembler& Assembler::Lit(int32_t value) { return Emit(Op::Literal, value); }
// Passes the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000.
Assembler& Assembler::LitFloat(float value) { return Emit(Op::Literal, std::bit_cast<int32_t>(value)); }
Assembler& Assembler::LitAddr(const std::string& label) { return Emit(Op::Literal, label); }

Assembler& Assembler::Raw(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) {
    Fail("raw instruction without bytes");
    return *this;
  }
  // Replaces the placeholder opcode with the given bytes. However many there are, they count as
  // one instruction, so later labels move on by one.
  Add(Op::Invalid).bytes = bytes;
  return *this;
}

bool Assembler::InProc(const char* what) {
  if (!inProc_) {
    Fail(std::string(what) + " outside a procedure");
  }
  return inProc_;
}

Assembler& Assembler::Proc(const std::string& name, int locals, int outargs) {
  if (locals < 0 || outargs < 0) {
    Fail("procedure " + name + " with a negative frame part");
  }
  // The label must come before ENTER so that a call lands on it, and the sizes must be set before
  // FrameSize() is read. With 16 bytes of locals and 8 of outargs the operand is 32. The procedure
  // stays open until the next Proc or In.
  Label(name);
  inProc_ = true;
  procLocals_ = locals;
  procOutargs_ = outargs;
  return Emit(Op::Enter, FrameSize());
}

Assembler& Assembler::Arg(int index) {
  if (InProc("arg")) {
    // The caller stored argument i at 8 + 4 * i above its own programStack, and ENTER has since
    // moved down by the frame size. In a frame of 32, argument 1 is at 32 + 8 + 4 = 44.
    Emit(Op::FrameAddr, FrameSize() + 8 + 4 * index);
    Emit(Op::Read32);
  }
  return *this;
}

Assembler& Assembler::Local(int offset) {
  if (InProc("local")) {
    if (offset < 0 || offset >= procLocals_) {
      Fail("local offset outside the procedure's locals");
    }
    // Locals start above the two slots and the outgoing arguments: with 8 bytes of outargs, offset
    // 4 gives 20.
    Emit(Op::FrameAddr, 8 + procOutargs_ + offset);
  }
  return *this;
}

Assembler& Assembler::Ret() {
  Emit(Op::PushUndef);
  return RetValue();
}

Assembler& Assembler::RetValue() {
  if (InProc("ret")) {
    // LEAVE must name the same size as the procedure's ENTER, or the program stack would not
    // return to the caller's frame.
    Emit(Op::Leave, FrameSize());
  }
  return *this;
}

void Assembler::StoreArguments(int argc) {
  // Each argument takes four bytes, so outargs must cover the largest call in the procedure.
  // Outside a procedure there is no frame size to compare with.
  if (inProc_ && 4 * argc > procOutargs_) {
    Fail("a call with more arguments than the procedure's outargs hold");
  }
  // The last argument is on top of the operand stack, so it is stored first: two arguments give
  // ARGUMENT 12, then ARGUMENT 8. The byte operand limits a call to 62 arguments, the last at 252.
  for (int i = argc - 1; i >= 0; i--) {
    Emit(Op::Argument, 8 + 4 * i);
  }
}

Assembler& Assembler::Call(const std::string& proc, int argc) {
  StoreArguments(argc);
  // The target is pushed after the arguments are stored, so it is on top of the stack when CALL
  // runs.
  LitAddr(proc);
  return Emit(Op::Call);
}

Assembler& Assembler::Syscall(int number, int argc) {
  StoreArguments(argc);
  // Maps system calls to negative targets, apart from instruction numbers, which start at 0: call
  // 0 becomes -1 and call 5 becomes -6.
  Lit(-1 - number);
  return Emit(Op::Call);
}

Assembler& Assembler::In(Section section) {
  section_ = section;
  // Choosing a section closes the open procedure, even when the section stays the same.
  inProc_ = false;
  return *this;
}

void Assembler::AddData(Section section, std::vector<uint8_t> bytes, const std::string& label) {
  if (section_ != section) {
    static const char* const names[] = {"code", "data", "lit", "bss"};
    Fail(std::string("this belongs in the ") + names[SectionIndex(section)] + " section, not " +
         names[SectionIndex(section_)]);
    return;
  }
  // The size grows with every item, so a label placed next gets the right offset before anything
  // is laid out.
  sectionSize_[SectionIndex(section)] += static_cast<int32_t>(bytes.size());
  data_.push_back(DataItem{section, std::move(bytes), label});
}

Assembler& Assembler::Word(int32_t value) {
  AddData(Section::Data, Little32(value), {});
  return *this;
}

Assembler& Assembler::WordFloat(float value) { return Word(std::bit_cast<int32_t>(value)); }

Assembler& Assembler::WordLabel(const std::string& label) {
  // The zero word reserves the four bytes that Build later replaces with the label's value.
  AddData(Section::Data, Little32(0), label);
  return *this;
}

Assembler& Assembler::Bytes(const std::vector<uint8_t>& bytes) {
  AddData(Section::Lit, bytes, {});
  return *this;
}

Assembler& Assembler::String(std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return Bytes(bytes);
}

Assembler& Assembler::Space(int bytes) {
  if (section_ != Section::Bss || bytes < 0) {
    Fail("space belongs in the bss section and is not negative");
    return *this;
  }
  // Only the size is counted; bss has no bytes in the file.
  sectionSize_[SectionIndex(Section::Bss)] += bytes;
  return *this;
}

Assembler& Assembler::Stack(int bytes) {
  const Section saved = section_;
  // Sets the section directly instead of through In, which would close an open procedure.
  section_ = Section::Bss;
  Space(bytes);
  section_ = saved;
  return *this;
}

Assembler& Assembler::Version(int version) {
  if (version != 1 && version != 2) {
    Fail("version is 1 or 2");
  }
  version_ = version;
  return *this;
}

Assembler& Assembler::Override(Field field, int32_t value) {
  overrides_[field] = value;
  return *this;
}

Assembler& Assembler::Truncate(size_t bytes) {
  truncate_ = true;
  truncateBytes_ = bytes;
  return *this;
}

Assembler& Assembler::ExtraJumpTarget(int32_t instruction) {
  extraTargets_.push_back(instruction);
  return *this;
}

bool Assembler::Build(Module* out, std::string* error) const {
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  if (code_.empty()) {
    *error = "a module needs at least one instruction";
    return false;
  }
  const int32_t dataSize = sectionSize_[SectionIndex(Section::Data)];
  const int32_t litSize = sectionSize_[SectionIndex(Section::Lit)];
  const int32_t bssSize = sectionSize_[SectionIndex(Section::Bss)];
  // Data, literals and bss follow one another in the image: with 8 bytes of data and 6 of
  // literals, literals start at 8 and bss at 14. Data needs no added base because its offsets
  // already include the reserved word.
  const int32_t base[4] = {0, 0, dataSize, dataSize + litSize};

  Module module;
  for (const auto& [name, place] : labels_) {
    module.labels[name] = place.offset + base[SectionIndex(place.section)];
  }
  // The set drops duplicates and keeps the table in ascending order.
  std::set<int32_t> jumpTargets(extraTargets_.begin(), extraTargets_.end());
  auto resolve = [&](const std::string& label, int32_t* value, bool isTableWord) {
    auto found = labels_.find(label);
    if (found == labels_.end()) {
      *error = "unknown label: " + label;
      return false;
    }
    *value = module.labels[label];
    // Only code labels stored in data words become jump targets; labels used as instruction
    // operands do not.
    if (isTableWord && found->second.section == Section::Code) {
      jumpTargets.insert(*value);
    }
    return true;
  };

  std::vector<uint8_t> code;
  for (const Instruction& instruction : code_) {
    std::vector<uint8_t> bytes = instruction.bytes;
    if (!instruction.label.empty()) {
      int32_t value;
      if (!resolve(instruction.label, &value, false)) {
        return false;
      }
      const std::vector<uint8_t> operand = Little32(value);
      // Overwrites the operand behind the opcode byte without changing the length. A label on an
      // instruction without a four-byte operand was recorded as a mistake and stopped Build
      // earlier.
      std::copy(operand.begin(), operand.end(), bytes.begin() + 1);
    }
    code.insert(code.end(), bytes.begin(), bytes.end());
  }

  // Data words and literal bytes, each section in its own buffer, then stored in file order.
  std::vector<uint8_t> data(4, 0);  // the reserved word at address 0
  std::vector<uint8_t> lit;
  for (const DataItem& item : data_) {
    std::vector<uint8_t> bytes = item.bytes;
    if (!item.label.empty()) {
      int32_t value;
      if (!resolve(item.label, &value, true)) {
        return false;
      }
      bytes = Little32(value);
    }
    std::vector<uint8_t>& into = item.section == Section::Data ? data : lit;
    into.insert(into.end(), bytes.begin(), bytes.end());
  }

  const int headerSize = version_ == 2 ? 36 : 32;
  // The order must match Field, whose values index this array for the overrides. Version 1 writes
  // the first eight words and leaves out the jump-target size.
  int32_t fields[9] = {
      version_ == 2 ? kMagicVer2 : kMagicVer1,
      InstructionCount(),
      headerSize,
      static_cast<int32_t>(code.size()),
      headerSize + static_cast<int32_t>(code.size()),
      dataSize,
      litSize,
      bssSize,
      static_cast<int32_t>(jumpTargets.size() * 4),
  };
  // Overrides replace header numbers only; the sections below keep their real sizes and places.
  for (const auto& [field, value] : overrides_) {
    fields[static_cast<int>(field)] = value;
  }

  std::vector<uint8_t>& file = module.file;
  for (int i = 0; i < headerSize / 4; i++) {
    PutLittle32(&file, fields[i]);
  }
  file.insert(file.end(), code.begin(), code.end());
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), lit.begin(), lit.end());
  if (version_ == 2) {
    for (int32_t target : jumpTargets) {
      PutLittle32(&file, target);
    }
  }
  // A length at or beyond the end leaves the file whole. The header keeps its values, so it may
  // promise more than a cut file holds.
  if (truncate_ && truncateBytes_ < file.size()) {
    file.resize(truncateBytes_);
  }

  // Symbols: segment 0 for code (instruction numbers), 1 for data, in ascending value.
  std::vector<std::pair<int32_t, std::string>> codeSymbols;
  std::vector<std::pair<int32_t, std::string>> dataSymbols;
  for (const std::string& name : labelOrder_) {
    const bool isCode = labels_.at(name).section == Section::Code;
    (isCode ? codeSymbols : dataSymbols).emplace_back(module.labels[name], name);
  }
  // Pairs compare by value and then by name, so labels sharing a value come out in name order.
  std::stable_sort(codeSymbols.begin(), codeSymbols.end());
  std::stable_sort(dataSymbols.begin(), dataSymbols.end());
  char line[512];
  for (int segment = 0; segment < 2; segment++) {
    for (const auto& [value, name] : segment == 0 ? codeSymbols : dataSymbols) {
      // A code label "main" at instruction 31 gives "0 0000001f main".
      snprintf(line, sizeof(line), "%d %08x %s\n", segment, static_cast<uint32_t>(value), name.c_str());
      module.map += line;
    }
  }
  // These come from what was assembled, so neither overrides nor truncation change them.
  module.instrCount = InstructionCount();
  module.imageBytes = dataSize + litSize + bssSize;
  *out = std::move(module);
  return true;
}

Module Assembler::Build() const {
  Module module;
  std::string error;
  if (!Build(&module, &error)) {
    fprintf(stderr, "yvmasm: %s\n", error.c_str());
    abort();
  }
  return module;
}

}  // namespace yvm
