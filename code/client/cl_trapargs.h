// Reading the arguments of a module's system call: module addresses turned into host
// pointers only after the whole range they name is checked against the module's memory,
// texts checked for their terminator, floats taken from their bit patterns. A breach is a
// drop error that names the module and the call. Also the system calls that the client-game
// and UI hosts serve alike (memory, text and math helpers, files, the script precompiler).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct vm_t;

// One system call being served.
class TrapCall {
 public:
  // moduleName for messages ("cgame", "UI"); fileOwner the filesystem owner of its handles.
  TrapCall(const char* moduleName, int fileOwner, const intptr_t* args)
      : moduleName_(moduleName), fileOwner_(fileOwner), args_(args) {}

  intptr_t Number() const { return args_[0]; }
  // Argument i (from 1) as the module passed it.
  intptr_t Arg(int i) const { return args_[i]; }
  int Int(int i) const { return static_cast<int>(args_[i]); }
  float Float(int i) const { return std::bit_cast<float>(static_cast<int32_t>(args_[i])); }
  const char* ModuleName() const { return moduleName_; }
  int FileOwner() const { return fileOwner_; }

  // The host pointer of `length` bytes at argument i, aligned as asked; null when the
  // address is 0.
  void* Buffer(int i, intptr_t length, size_t align = 1) const;
  // The same, where the module must name memory: address 0 is a drop error too.
  void* Record(int i, intptr_t length, size_t align = 1) const;
  template <class T>
  T* RecordOf(int i) const {
    return static_cast<T*>(Record(i, sizeof(T), alignof(T)));
  }
  // An array of count records; with a count of 0 the address may be 0.
  template <class T>
  T* ArrayOf(int i, intptr_t count) const {
    if (count < 0) {
      Refuse("a negative count");
    }
    // Counts are products of module numbers: one that no memory could hold is refused before
    // its byte length can overflow.
    if (count > INTPTR_MAX / static_cast<intptr_t>(sizeof(T))) {
      Refuse("a count too large for any memory");
    }
    const intptr_t length = count * static_cast<intptr_t>(sizeof(T));
    return static_cast<T*>(count ? Record(i, length, alignof(T)) : Buffer(i, 0, alignof(T)));
  }
  const float* Vector(int i) const { return ArrayOf<const float>(i, 3); }
  float* VectorOut(int i) const { return ArrayOf<float>(i, 3); }
  // A vector that may be absent (address 0).
  const float* VectorOrNull(int i) const { return static_cast<const float*>(Buffer(i, 12, alignof(float))); }
  // A text at argument i, its terminator inside the module's memory; "" for address 0.
  const char* Text(int i) const;
  // The same, keeping address 0 as null.
  const char* TextOrNull(int i) const;
  // Copies text into the buffer at argument bufferArg of the size at argument sizeArg, cut
  // and terminated; a size below 1 copies nothing.
  void CopyText(int bufferArg, int sizeArg, const char* text) const;
  // The text buffer at bufferArg of the size at sizeArg for a service that fills it; a size
  // below 1 gives a scratch byte instead, so the service always has room for a terminator.
  char* TextBuffer(int bufferArg, int sizeArg, int* size) const;

  // A drop error naming the module and the call.
  [[noreturn]] void Refuse(const char* problem) const;

 private:
  const char* moduleName_;
  int fileOwner_;
  const intptr_t* args_;
};

// A float result travels as its bit pattern.
inline intptr_t FloatResult(float value) { return std::bit_cast<int32_t>(value); }

// The runtime helpers both hosts number alike, 100-108: fill, copy, bounded text copy, sine,
// cosine, arc tangent of two, square root, floor, ceiling. False for other numbers.
constexpr int TRAP_RUNTIME_FIRST = 100;
constexpr int TRAP_RUNTIME_LAST = 108;
bool CL_ServeRuntimeTrap(const TrapCall& call, intptr_t* result);

// The file calls: open, read, write, close and seek. Handles are checked against the
// module's own: another owner's handle, or none, reads and writes nothing.
intptr_t CL_TrapFileOpen(const TrapCall& call);
intptr_t CL_TrapFileRead(const TrapCall& call);
intptr_t CL_TrapFileWrite(const TrapCall& call);
intptr_t CL_TrapFileClose(const TrapCall& call);
intptr_t CL_TrapFileSeek(const TrapCall& call);

// A cvar's text as a module may see it: credentials read as empty text.
const char* CL_ModuleCvarText(const char* name);

// The script precompiler of the bot library, reached through the library's operation
// record while a server has it bound (client.h: CL_SetBotLibraryAccess); without it every
// precompiler call answers 0, as for a source that cannot be opened.

// The precompiler calls: add define, open, close, read token, file and line.
intptr_t CL_TrapPrecompAddDefine(const TrapCall& call);
intptr_t CL_TrapPrecompOpen(const TrapCall& call);
intptr_t CL_TrapPrecompClose(const TrapCall& call);
intptr_t CL_TrapPrecompReadToken(const TrapCall& call);
intptr_t CL_TrapPrecompFileAndLine(const TrapCall& call);
