// The WebAssembly module reader: the binary format's sections, with every count and range
// checked before use.
#include <cstdio>
#include <cstring>

#include "wasm_module.h"

namespace wasm2yvm {

// Reads a binary WebAssembly module in one forward pass and fills a Module with what it declares.
// Read walks the sections, giving each one a ByteReader limited to its own bytes, and the
// section's method appends to the shared Module. Later sections check their indexes against what
// earlier ones stored, so the pass depends on section order. Function bodies and data are recorded
// as offsets into the input bytes. A ByteReader failure is sticky: further reads give zeros, so
// the parsing loops test ok() and the first error message is the one reported.
const char* ValTypeName(ValType type) {
  switch (type) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
  }
  return "?";
}

// Tries three sources in turn: a non-empty entry from the name section, then "module.field" for an
// import, then the bare index, as in "function[12]". An empty recorded name counts as no name, so
// messages still identify the function.
std::string Module::NameOf(uint32_t function) const {
  auto found = names.find(function);
  if (found != names.end() && !found->second.empty()) {
    return found->second;
  }
  if (IsImport(function)) {
    return imports[function].module + "." + imports[function].field;
  }
  return "function[" + std::to_string(function) + "]";
}

// Fail() moves the cursor to the end, so after one failure each later call lands in this branch
// again and yields zero.
uint8_t ByteReader::Byte() {
  if (p_ >= end_) {
    Fail();
    return 0;
  }
  return *p_++;
}

// Decodes a LEB128 number, seven bits per byte with the lowest group first. Bit 7 of a byte says
// that another follows. On failure it returns 0, which callers can only tell from a real zero
// through ok().
uint64_t ByteReader::Leb(int maxBits, bool isSigned) {
  // Rounds up to whole groups of seven bits: 32 bits allow 5 bytes and 64 bits allow 10. A longer
  // encoding is refused even if its extra bytes would only be padding.
  const int maxBytes = (maxBits + 6) / 7;
  uint64_t result = 0;
  int shift = 0;
  uint8_t byte = 0;
  for (int i = 0;; i++) {
    if (i >= maxBytes || p_ >= end_) {
      Fail();
      return 0;
    }
    byte = *p_++;
    if (shift < 64) {
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    }
    shift += 7;
    if (!(byte & 0x80)) {
      break;
    }
  }
  // Bits of the last byte beyond the number's width must be zero, or copies of the sign bit.
  if (shift > maxBits) {
    // The number of bits of the last byte that still belong to the value. For the fifth byte of a
    // 32-bit number, shift is now 35, so used is 32 - 28 = 4 and the upper three payload bits are
    // the extra ones.
    const int used = maxBits - (shift - 7);
    const uint8_t extra = static_cast<uint8_t>((byte & 0x7f) >> used);
    // The sign is the highest bit that belongs to the value. A signed 32-bit -1 ends in 0x7f: bit
    // 3 is set and extra is 7, equal to 0x7f >> 4, so it passes. Ending in 0x0f leaves extra 0 and
    // is refused as signed, yet is valid as unsigned.
    const bool negative = isSigned && ((byte >> (used - 1)) & 1);
    if (extra != (negative ? (0x7f >> used) : 0)) {
      Fail();
      return 0;
    }
  }
  // Extends the sign of a short encoding: the single byte 0x7f gives shift 7, and setting all bits
  // from 7 up makes it -1. A ten-byte number has already filled bit 63, and shifting by 70 would
  // be undefined, hence the test on shift.
  if (isSigned && shift < 64 && (byte & 0x40)) {
    result |= ~uint64_t{0} << shift;
  }
  return result;
}

uint32_t ByteReader::U32() { return static_cast<uint32_t>(Leb(32, false)); }
int32_t ByteReader::S32() { return static_cast<int32_t>(Leb(32, true)); }
int64_t ByteReader::S64() { return static_cast<int64_t>(Leb(64, true)); }

// Assembles the value byte by byte, lowest first, so the result does not depend on the byte order
// or alignment rules of the host.
uint32_t ByteReader::Fixed32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) {
    value |= static_cast<uint32_t>(Byte()) << (8 * i);
  }
  return value;
}

uint64_t ByteReader::Fixed64() {
  // The low half is read in its own statement because C++ does not fix which operand of | is
  // evaluated first, and the two reads must happen in this order.
  const uint64_t low = Fixed32();
  return low | static_cast<uint64_t>(Fixed32()) << 32;
}

void ByteReader::Skip(size_t bytes) {
  // Compares lengths instead of forming p_ + bytes first, since a huge size would take the pointer
  // out of the buffer before it could be tested.
  if (bytes > Left()) {
    Fail();
    return;
  }
  p_ += bytes;
}

std::string ByteReader::Name() {
  const uint32_t length = U32();
  if (!ok_ || length > Left()) {
    Fail();
    return {};
  }
  std::string name(reinterpret_cast<const char*>(p_), length);
  p_ += length;
  return name;
}

uint32_t ByteReader::Count() {
  const uint32_t count = U32();
  // Left() is measured after the count itself was consumed. The bound keeps loops and growth in
  // proportion to the input: with three bytes left, a count of 4 fails. Returning 0 means the
  // caller's loop does not run, and its closing ok() test reports the error.
  if (count > Left()) {
    Fail();
    return 0;
  }
  return count;
}

namespace {

enum SectionId : uint8_t {
  kCustom = 0, kType = 1, kImport = 2, kFunction = 3, kTable = 4, kMemory = 5, kGlobal = 6,
  kExport = 7, kStart = 8, kElement = 9, kCode = 10, kData = 11, kDataCount = 12,
};

// Where each section may stand: the data count sits between the elements and the code.
int SectionRank(uint8_t id) { return id == kDataCount ? 95 : id == kCode ? 100 : id == kData ? 110 : id * 10; }

// Holds the state of one ReadModule call. The Module and the error string are references to the
// caller's objects, so after a failure the Module may be partly filled and must not be used.
class ModuleReader {
 public:
  ModuleReader(const uint8_t* bytes, size_t size, Module* out, std::string* error)
      : bytes_(bytes), size_(size), m_(*out), error_(*error) {}

  bool Read();

 private:
  // Keeps the first message, which is the one closest to the cause. The constant false result lets
  // callers write "return Fail(...)" or "r.ok() || Fail(...)".
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  bool Malformed(const char* what) { return Fail(std::string("malformed ") + what + " section"); }

  bool ReadValType(ByteReader& r, ValType* type);
  bool ReadLimits(ByteReader& r, uint32_t* minimum);
  bool ReadConstExpr(ByteReader& r, ValType type, uint64_t* bits);
  bool ReadOffsetExpr(ByteReader& r, uint32_t* offset);

  bool ReadTypes(ByteReader& r);
  bool ReadImports(ByteReader& r);
  bool ReadFunctions(ByteReader& r);
  bool ReadTable(ByteReader& r);
  bool ReadMemory(ByteReader& r);
  bool ReadGlobals(ByteReader& r);
  bool ReadExports(ByteReader& r);
  bool ReadElements(ByteReader& r);
  bool ReadCode(ByteReader& r);
  bool ReadData(ByteReader& r);
  // Takes the reader by value, unlike the section methods, so that a failure in the names leaves
  // the caller's reader untouched.
  void ReadNames(ByteReader r);

  const uint8_t* bytes_;
  size_t size_;
  Module& m_;
  std::string& error_;
  // Set once a code section is met, so that Read can refuse declared functions that would
  // otherwise be left without bodies.
  bool sawCode_ = false;
};

bool ModuleReader::ReadValType(ByteReader& r, ValType* type) {
  const uint8_t code = r.Byte();
  switch (code) {
    case 0x7f: *type = ValType::I32; return true;
    case 0x7e: *type = ValType::I64; return true;
    case 0x7d: *type = ValType::F32; return true;
    case 0x7c: *type = ValType::F64; return true;
    default: {
      char text[64];
      snprintf(text, sizeof(text), "value type 0x%02x is not supported", code);
      return Fail(text);
    }
  }
}

bool ModuleReader::ReadLimits(ByteReader& r, uint32_t* minimum) {
  const uint8_t flags = r.Byte();
  if (flags > 1) {
    return Fail("shared or 64-bit memories and tables are not supported");
  }
  *minimum = r.U32();
  // The optional maximum is read only to move past it; the Module keeps just the minimum size.
  if (flags == 1) {
    r.U32();
  }
  return r.ok() || Fail("malformed limits of a memory or table");
}

// Accepts exactly one constant instruction followed by the end opcode 0x0b, and stores the raw
// bits of the value.
bool ModuleReader::ReadConstExpr(ByteReader& r, ValType type, uint64_t* bits) {
  const uint8_t op = r.Byte();
  ValType found;
  switch (op) {
    // The cast through uint32_t keeps the upper half clear: -1 is stored as 0x00000000ffffffff,
    // not as 64 one bits.
    case 0x41: found = ValType::I32; *bits = static_cast<uint32_t>(r.S32()); break;
    case 0x42: found = ValType::I64; *bits = static_cast<uint64_t>(r.S64()); break;
    case 0x43: found = ValType::F32; *bits = r.Fixed32(); break;
    case 0x44: found = ValType::F64; *bits = r.Fixed64(); break;
    default: return Fail("only constant initial values are supported");
  }
  if (r.Byte() != 0x0b || !r.ok()) {
    return Fail("malformed constant expression");
  }
  if (found != type) {
    return Fail("constant expression of the wrong type");
  }
  return true;
}

// Offsets are unsigned though encoded as signed constants, so an encoded -1 becomes 4294967295
// here.
bool ModuleReader::ReadOffsetExpr(ByteReader& r, uint32_t* offset) {
  uint64_t bits = 0;
  if (!ReadConstExpr(r, ValType::I32, &bits)) {
    return false;
  }
  *offset = static_cast<uint32_t>(bits);
  return true;
}

bool ModuleReader::ReadTypes(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    if (r.Byte() != 0x60) {
      return Malformed("type");
    }
    FuncType type;
    // Parameters and results share one encoding, a count and then the value types; the first pass
    // fills params and the second results.
    for (int part = 0; part < 2; part++) {
      const uint32_t n = r.Count();
      for (uint32_t k = 0; k < n && r.ok(); k++) {
        ValType v;
        if (!ReadValType(r, &v)) return false;
        (part == 0 ? type.params : type.results).push_back(v);
      }
    }
    m_.types.push_back(std::move(type));
  }
  return r.ok() || Malformed("type");
}

bool ModuleReader::ReadImports(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    Import import;
    import.module = r.Name();
    import.field = r.Name();
    const uint8_t kind = r.Byte();
    if (!r.ok()) break;
    switch (kind) {
      case 0:
        import.type = r.U32();
        // Holds because types come first in the section order. Module::TypeOf indexes types with
        // this value and does no check of its own.
        if (!r.ok() || import.type >= m_.types.size()) return Malformed("import");
        if (m_.imports.size() >= kMaxFunctions) return Fail("too many functions");
        m_.imports.push_back(std::move(import));
        break;
      case 1: return Fail("an imported table is not supported");
      case 2: return Fail("an imported memory is not supported (link without --import-memory)");
      case 3: return Fail("imported global " + import.module + "." + import.field + " is not supported");
      default: return Malformed("import");
    }
  }
  return r.ok() || Malformed("import");
}

bool ModuleReader::ReadFunctions(ByteReader& r) {
  const uint32_t count = r.Count();
  // Imports and defined functions share one index space, so the limit applies to their sum. The
  // addition is done in size_t with both terms already bounded.
  if (count + m_.imports.size() > kMaxFunctions) {
    return Fail("too many functions");
  }
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    Function function;
    function.type = r.U32();
    if (!r.ok() || function.type >= m_.types.size()) return Malformed("function");
    m_.functions.push_back(function);
  }
  return r.ok() || Malformed("function");
}

bool ModuleReader::ReadTable(ByteReader& r) {
  const uint32_t count = r.Count();
  // The section order already rules out a second table section, so count is what normally triggers
  // this.
  if (count > 1 || m_.hasTable) {
    return Fail("more than one table is not supported");
  }
  if (count == 1) {
    if (r.Byte() != 0x70) return Fail("only a table of functions is supported");
    if (!ReadLimits(r, &m_.tableSize)) return false;
    if (m_.tableSize > kMaxTableSize) return Fail("the function table is too large");
    m_.hasTable = true;
  }
  return r.ok() || Malformed("table");
}

bool ModuleReader::ReadMemory(ByteReader& r) {
  const uint32_t count = r.Count();
  if (count > 1 || m_.hasMemory) {
    return Fail("more than one memory is not supported");
  }
  if (count == 1) {
    if (!ReadLimits(r, &m_.memoryPages)) return false;
    if (m_.memoryPages > kMaxMemoryPages) return Fail("the memory is larger than a module image may be");
    m_.hasMemory = true;
  }
  return r.ok() || Malformed("memory");
}

bool ModuleReader::ReadGlobals(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    Global global;
    if (!ReadValType(r, &global.type)) return false;
    const uint8_t mutability = r.Byte();
    if (mutability > 1) return Malformed("global");
    global.isMutable = mutability == 1;
    if (!ReadConstExpr(r, global.type, &global.initBits)) return false;
    m_.globals.push_back(global);
  }
  return r.ok() || Malformed("global");
}

bool ModuleReader::ReadExports(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    std::string name = r.Name();
    const uint8_t kind = r.Byte();
    const uint32_t index = r.U32();
    if (!r.ok()) break;
    // Only function exports are kept. Tables, memories and globals (kinds 1 to 3) are parsed and
    // dropped.
    if (kind == 0) {
      if (index >= m_.FunctionCount()) return Malformed("export");
      m_.functionExports[name] = index;
    } else if (kind > 3) {
      return Malformed("export");
    }
  }
  return r.ok() || Malformed("export");
}

bool ModuleReader::ReadElements(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    // Flag 0 is the form with an offset expression and a plain list of function indexes, for table
    // 0.
    if (r.U32() != 0) {
      return Fail("only active element segments of function indexes are supported");
    }
    ElemSegment segment;
    if (!ReadOffsetExpr(r, &segment.offset)) return false;
    const uint32_t n = r.Count();
    for (uint32_t k = 0; k < n && r.ok(); k++) {
      const uint32_t function = r.U32();
      if (!r.ok() || function >= m_.FunctionCount()) return Malformed("element");
      segment.functions.push_back(function);
    }
    // Widened to 64 bits so that an offset near 4294967295 cannot wrap round and pass. Without a
    // table tableSize is 0, so a segment with any entries is refused.
    if (uint64_t{segment.offset} + segment.functions.size() > m_.tableSize) {
      return Fail("an element segment lies outside the function table");
    }
    m_.elems.push_back(std::move(segment));
  }
  return r.ok() || Malformed("element");
}

bool ModuleReader::ReadCode(ByteReader& r) {
  sawCode_ = true;
  const uint32_t count = r.Count();
  // Body i belongs to defined function i, imports not counted, so the counts must agree before
  // m_.functions is indexed below.
  if (count != m_.functions.size()) {
    return Fail("the code section does not match the function section");
  }
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    const uint32_t size = r.U32();
    if (!r.ok() || size > r.Left()) return Malformed("code");
    Function& function = m_.functions[i];
    // The section reader points into the original buffer, so subtracting bytes_ gives an offset
    // from the start of the module, not of the section.
    function.bodyStart = static_cast<size_t>(r.Position() - bytes_);
    function.bodyEnd = function.bodyStart + size;
    function.hasBody = true;
    r.Skip(size);
  }
  return r.ok() || Malformed("code");
}

bool ModuleReader::ReadData(ByteReader& r) {
  const uint32_t count = r.Count();
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    const uint32_t flags = r.U32();
    if (flags == 1) return Fail("passive data segments are not supported");
    // Flag 2 carries an explicit memory index, which must be consumed before the offset
    // expression; flag 0 implies memory 0.
    if (flags == 2 && r.U32() != 0) return Fail("data for a second memory is not supported");
    if (flags > 2) return Malformed("data");
    DataSegment segment;
    if (!ReadOffsetExpr(r, &segment.offset)) return false;
    segment.size = r.U32();
    if (!r.ok() || segment.size > r.Left()) return Malformed("data");
    segment.start = static_cast<size_t>(r.Position() - bytes_);
    r.Skip(segment.size);
    m_.data.push_back(segment);
  }
  return r.ok() || Malformed("data");
}

// Function names are a debugging aid: a malformed name section is ignored, not refused.
void ModuleReader::ReadNames(ByteReader r) {
  while (!r.AtEnd() && r.ok()) {
    const uint8_t id = r.Byte();
    const uint32_t size = r.U32();
    if (!r.ok() || size > r.Left()) return;
    // Each subsection gets its own reader, and the outer one skips it at once, so a broken
    // subsection cannot disturb the position of the next.
    ByteReader sub(r.Position(), r.Position() + size);
    r.Skip(size);
    if (id != 1) continue;
    const uint32_t count = sub.Count();
    for (uint32_t i = 0; i < count && sub.ok(); i++) {
      const uint32_t index = sub.U32();
      std::string name = sub.Name();
      // Indexes beyond the functions known so far are dropped. Names stored before a malformed
      // entry stay.
      if (sub.ok() && index < m_.FunctionCount()) m_.names[index] = std::move(name);
    }
  }
}

bool ModuleReader::Read() {
  // Clears whatever the caller's Module held. It then keeps a pointer to the input, not a copy, so
  // the bytes must outlive its use.
  m_ = Module{};
  m_.bytes = bytes_;
  m_.size = size_;
  static const uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  if (size_ < 8 || memcmp(bytes_, kHeader, 8) != 0) {
    return Fail("not a WebAssembly module (version 1)");
  }
  ByteReader r(bytes_ + 8, bytes_ + size_);
  int lastRank = 0;
  while (!r.AtEnd()) {
    const uint8_t id = r.Byte();
    const uint32_t size = r.U32();
    if (!r.ok() || size > r.Left()) {
      return Fail("a section runs past the end of the module");
    }
    ByteReader section(r.Position(), r.Position() + size);
    r.Skip(size);
    // Custom sections may stand anywhere and repeat, so they skip the order check, and the rest of
    // their content is not checked.
    if (id == kCustom) {
      if (section.Name() == "name" && section.ok()) ReadNames(section);
      continue;
    }
    // Ranks must rise strictly, which refuses both misplaced and repeated sections. The id is
    // tested first so that only known ids are ranked.
    if (id > kDataCount || SectionRank(id) <= lastRank) {
      return Fail("sections out of order or unknown");
    }
    lastRank = SectionRank(id);
    bool ok = true;
    switch (id) {
      case kType: ok = ReadTypes(section); break;
      case kImport: ok = ReadImports(section); break;
      case kFunction: ok = ReadFunctions(section); break;
      case kTable: ok = ReadTable(section); break;
      case kMemory: ok = ReadMemory(section); break;
      case kGlobal: ok = ReadGlobals(section); break;
      case kExport: ok = ReadExports(section); break;
      case kStart: return Fail("a start function is not supported");
      case kElement: ok = ReadElements(section); break;
      // The count is read for its form alone; its value is not compared with the data section.
      case kDataCount: section.U32(); break;
      case kCode: ok = ReadCode(section); break;
      case kData: ok = ReadData(section); break;
    }
    if (!ok) return false;
    // Catches a section whose declared size and content disagree, such as stray bytes after its
    // last element.
    if (!section.ok() || !section.AtEnd()) {
      return Fail("a section holds more or less than it declares");
    }
  }
  if (!m_.functions.empty() && !sawCode_) {
    return Fail("functions without a code section");
  }
  return true;
}

}  // namespace

bool ReadModule(const uint8_t* bytes, size_t size, Module* out, std::string* error) {
  // Needed because ModuleReader::Fail writes only into an empty string; a leftover message would
  // hide the new one.
  error->clear();
  return ModuleReader(bytes, size, out, error).Read();
}

}  // namespace wasm2yvm
