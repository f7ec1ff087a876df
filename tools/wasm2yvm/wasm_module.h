// The parts of a WebAssembly module that wasm2yvm translates: types, function imports (which
// become system calls), function bodies, the function table, one memory with its data
// segments, globals, exports and the function names. The reader treats its input as hostile:
// every count, index, length and LEB128 number is checked against the bytes that are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wasm2yvm {

enum class ValType : uint8_t { I32, I64, F32, F64 };
const char* ValTypeName(ValType type);

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType& other) const { return params == other.params && results == other.results; }
};

struct Import {
  std::string module;
  std::string field;
  uint32_t type = 0;
};

struct Function {
  uint32_t type = 0;
  size_t bodyStart = 0;  // offset of the body (local declarations, then code) in the module bytes
  size_t bodyEnd = 0;
  bool hasBody = false;
};

struct Global {
  ValType type = ValType::I32;
  bool isMutable = false;
  uint64_t initBits = 0;  // the constant initial value, as raw bits of its type
};

struct DataSegment {
  uint32_t offset = 0;
  size_t start = 0;  // in the module bytes
  uint32_t size = 0;
};

struct ElemSegment {
  uint32_t offset = 0;
  std::vector<uint32_t> functions;
};

struct Module {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::vector<FuncType> types;
  std::vector<Import> imports;      // function indexes 0 .. imports.size() - 1
  std::vector<Function> functions;  // function indexes imports.size() onward
  bool hasTable = false;
  uint32_t tableSize = 0;
  std::vector<ElemSegment> elems;
  bool hasMemory = false;
  uint32_t memoryPages = 0;
  std::vector<Global> globals;
  std::map<std::string, uint32_t> functionExports;
  std::vector<DataSegment> data;
  std::map<uint32_t, std::string> names;  // from the "name" section, when present

  uint32_t FunctionCount() const { return static_cast<uint32_t>(imports.size() + functions.size()); }
  bool IsImport(uint32_t function) const { return function < imports.size(); }
  const FuncType& TypeOf(uint32_t function) const {
    return types[IsImport(function) ? imports[function].type : functions[function - imports.size()].type];
  }
  // The function's name for messages and symbols.
  std::string NameOf(uint32_t function) const;
};

constexpr uint32_t kPageBytes = 65536;
// Limits on what one module may declare, far above what a game module needs, so that hostile
// counts cannot make the reader allocate without bound.
constexpr uint32_t kMaxFunctions = 100000;
constexpr uint32_t kMaxLocals = 10000;
constexpr uint32_t kMaxTableSize = 100000;
constexpr uint32_t kMaxMemoryPages = 16384;  // 1 GB, the largest image the engine accepts

// Reads the module; false with a message on malformed input or an unsupported feature of the
// module's structure (imported memories, a start function, passive segments, ...).
bool ReadModule(const uint8_t* bytes, size_t size, Module* out, std::string* error);

// A cursor over untrusted bytes. Reading past the end yields zeros and clears ok(); callers
// check ok() once after a group of reads.
class ByteReader {
 public:
  ByteReader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return p_ >= end_; }
  size_t Left() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }
  const uint8_t* Position() const { return p_; }
  void Fail() { ok_ = false; p_ = end_; }

  uint8_t Byte();
  uint32_t U32();
  int32_t S32();
  int64_t S64();
  uint32_t Fixed32();
  uint64_t Fixed64();
  std::string Name();
  void Skip(size_t bytes);
  // A vector count, refused when even one byte per element would not fit.
  uint32_t Count();

 private:
  uint64_t Leb(int maxBits, bool isSigned);
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace wasm2yvm
