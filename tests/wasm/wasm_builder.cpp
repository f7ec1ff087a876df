// The test module writer (see wasm_builder.h).
#include "wasm_builder.h"

#include <cstring>

namespace wasmtest {

namespace {

// Writes unsigned LEB128: seven bits per byte, lowest first, with the high bit set while more
// follow. 300 becomes ac 02, and the do loop makes zero one byte.
void PutU32(Bytes* out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out->push_back(byte);
  } while (value);
}

void PutS64(Bytes* out, int64_t value) {
  bool more = true;
  while (more) {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    // Stops once the rest is only a copy of bit 6, which a reader extends as the sign. So -1 is
    // the single byte 7f, but 64 needs c0 00, since 40 alone would read as -64.
    more = !((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40)));
    if (more) byte |= 0x80;
    out->push_back(byte);
  }
}

void PutName(Bytes* out, const std::string& name) {
  PutU32(out, static_cast<uint32_t>(name.size()));
  out->insert(out->end(), name.begin(), name.end());
}

// Only the item count is added; items that need their own length must already carry it.
void PutVector(Bytes* out, const std::vector<Bytes>& items) {
  PutU32(out, static_cast<uint32_t>(items.size()));
  for (const Bytes& item : items) out->insert(out->end(), item.begin(), item.end());
}

// The size precedes the contents, so a section is built in its own buffer first.
void PutSection(Bytes* out, uint8_t id, const Bytes& contents) {
  out->push_back(id);
  PutU32(out, static_cast<uint32_t>(contents.size()));
  out->insert(out->end(), contents.begin(), contents.end());
}

}  // namespace

Code& Code::U32(uint32_t value) {
  PutU32(&bytes_, value);
  return *this;
}

Code& Code::S64(int64_t value) {
  PutS64(&bytes_, value);
  return *this;
}

Code& Code::F32(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  Op(0x43);
  // Shifting fixes little-endian order whatever the host: 1.0f gives 00 00 80 3f.
  for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}

Code& Code::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Returns the index for Import and Function to use. Equal signatures are not merged; each call
// adds an entry.
uint32_t WasmBuilder::Type(const Bytes& params, const Bytes& results) {
  Bytes type = {0x60};
  PutU32(&type, static_cast<uint32_t>(params.size()));
  type.insert(type.end(), params.begin(), params.end());
  PutU32(&type, static_cast<uint32_t>(results.size()));
  type.insert(type.end(), results.begin(), results.end());
  types_.push_back(type);
  return static_cast<uint32_t>(types_.size() - 1);
}

uint32_t WasmBuilder::Import(const std::string& module, const std::string& field, uint32_t type) {
  Bytes import;
  PutName(&import, module);
  PutName(&import, field);
  import.push_back(0);
  PutU32(&import, type);
  imports_.push_back(import);
  return static_cast<uint32_t>(imports_.size() - 1);
}

// Imports come first in the function index space: with two imports, the first body is function 2.
// Add all imports before any function, or indices already returned will point at the wrong
// function. No end opcode is appended to the code here.
uint32_t WasmBuilder::Function(uint32_t type, const std::vector<std::pair<uint32_t, uint8_t>>& locals,
                               const Code& code) {
  Bytes body;
  PutU32(&body, static_cast<uint32_t>(locals.size()));
  for (const auto& [count, valueType] : locals) {
    PutU32(&body, count);
    body.push_back(valueType);
  }
  body.insert(body.end(), code.bytes().begin(), code.bytes().end());
  // Types and bodies grow together, because the function and code sections are matched by
  // position.
  functionTypes_.push_back(type);
  bodies_.push_back(body);
  return static_cast<uint32_t>(imports_.size() + bodies_.size() - 1);
}

void WasmBuilder::Export(const std::string& name, uint32_t function) {
  Bytes e;
  PutName(&e, name);
  e.push_back(0);
  PutU32(&e, function);
  exports_.push_back(e);
}

// The initial value is written as an i32.const expression closed by 0x0b, so the type has to be
// i32 for the module to validate.
void WasmBuilder::Global(uint8_t type, bool isMutable, int32_t value) {
  Bytes g = {type, static_cast<uint8_t>(isMutable ? 1 : 0), 0x41};
  PutS64(&g, value);
  g.push_back(0x0b);
  globals_.push_back(g);
}

// Emits the magic number and version 1, then the sections in the order WebAssembly demands, which
// is not purely a matter of the caller's order. Nothing is validated, and the builder is left
// unchanged.
Bytes WasmBuilder::Build() const {
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  Bytes section;
  PutVector(&section, types_);
  PutSection(&out, 1, section);
  if (!imports_.empty()) {
    section.clear();
    PutVector(&section, imports_);
    PutSection(&out, 2, section);
  }
  section.clear();
  PutU32(&section, static_cast<uint32_t>(functionTypes_.size()));
  for (uint32_t t : functionTypes_) PutU32(&section, t);
  PutSection(&out, 3, section);
  if (!table_.empty()) {
    section = {1, 0x70, 0};
    // One slot more than the functions listed, because slot 0 stays null.
    PutU32(&section, static_cast<uint32_t>(table_.size() + 1));
    PutSection(&out, 4, section);
  }
  // A negative count means no memory section; zero still declares an empty memory.
  if (memoryPages_ >= 0) {
    section = {1, 0};
    PutU32(&section, static_cast<uint32_t>(memoryPages_));
    PutSection(&out, 5, section);
  }
  if (!globals_.empty()) {
    section.clear();
    PutVector(&section, globals_);
    PutSection(&out, 6, section);
  }
  section.clear();
  PutVector(&section, exports_);
  PutSection(&out, 7, section);
  for (const auto& [id, contents] : raw_) {
    if (id == 8) PutSection(&out, id, contents);  // start sits between exports and elements
  }
  if (!table_.empty()) {
    // The segment's offset is i32.const 1, so the first listed function lands in slot 1.
    section = {1, 0, 0x41, 1, 0x0b};
    PutU32(&section, static_cast<uint32_t>(table_.size()));
    for (uint32_t f : table_) PutU32(&section, f);
    PutSection(&out, 9, section);
  }
  std::vector<Bytes> sized;
  // Each body gets its byte length in front, which PutVector does not supply.
  for (const Bytes& body : bodies_) {
    Bytes entry;
    PutU32(&entry, static_cast<uint32_t>(body.size()));
    entry.insert(entry.end(), body.begin(), body.end());
    sized.push_back(entry);
  }
  section.clear();
  PutVector(&section, sized);
  PutSection(&out, 10, section);
  if (!data_.empty()) {
    section.clear();
    PutU32(&section, static_cast<uint32_t>(data_.size()));
    for (const auto& [offset, bytes] : data_) {
      // An active segment for memory 0, its offset again an i32.const expression ended by 0x0b.
      section.insert(section.end(), {0, 0x41});
      PutS64(&section, offset);
      section.push_back(0x0b);
      PutU32(&section, static_cast<uint32_t>(bytes.size()));
      section.insert(section.end(), bytes.begin(), bytes.end());
    }
    PutSection(&out, 11, section);
  }
  // The other raw sections follow the data in the order they were added.
  for (const auto& [id, contents] : raw_) {
    if (id != 8) PutSection(&out, id, contents);
  }
  return out;
}

// Wraps one body as the exported vmMain with three i32 parameters, so declared locals start at
// index 3. Global 0 is mutable and starts at 65536, the end of the first memory page.
Bytes EntryModule(const Bytes& results, const std::vector<std::pair<uint32_t, uint8_t>>& locals, const Code& body) {
  WasmBuilder b;
  const uint32_t type = b.Type({kI32, kI32, kI32}, results);
  b.Memory(1);
  b.Global(kI32, true, 65536);
  b.Export("vmMain", b.Function(type, locals, body));
  return b.Build();
}

}  // namespace wasmtest
