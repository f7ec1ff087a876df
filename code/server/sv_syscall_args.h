// Reading the arguments of a game system call: plain words, floats by their bit patterns,
// and module addresses turned into host pointers only after the whole record, buffer or
// text they name has been found inside the module's image. A bad argument is a drop error
// that names the call being made.
#pragma once

#include <bit>
#include <cstdint>

#include "common/shared.h"

struct vm_t;

namespace svcall {

struct gamecall_t {
  int32_t number;
  const char* name;
  intptr_t (*run)(const intptr_t* args);
};

// The module making the call (null when the server is called with host pointers directly).
vm_t* Caller();
// The name of the call being dispatched, for error texts.
const char* CallName();

inline int32_t Int(const intptr_t* args, int i) { return static_cast<int32_t>(args[i]); }
inline float Float(const intptr_t* args, int i) { return std::bit_cast<float>(static_cast<int32_t>(args[i])); }
inline intptr_t FloatResult(float value) { return std::bit_cast<int32_t>(value); }

NO_RETURN void BadArgument(int i, const char* problem);

// A buffer of `length` bytes at argument i, null for address 0 (or a drop error unless
// nullable), `alignment` the boundary its records need.
void* Range(const intptr_t* args, int i, int64_t length, bool nullable = false, int alignment = 1);

template <class T>
T* Record(const intptr_t* args, int i, bool nullable = false) {
  return static_cast<T*>(Range(args, i, static_cast<int64_t>(sizeof(T)), nullable, static_cast<int>(alignof(T))));
}

inline float* Vector(const intptr_t* args, int i, bool nullable = false) {
  return static_cast<float*>(Range(args, i, 3 * static_cast<int64_t>(sizeof(float)), nullable, alignof(float)));
}

// A text that must end inside the image.
const char* Text(const intptr_t* args, int i, bool nullable = false);

// An output buffer at argument i whose size is argument sizeIndex (at least 1).
char* Buffer(const intptr_t* args, int i, int sizeIndex);

// The bot calls of sv_botcalls.cpp (202-208 and 300-581).
const gamecall_t* BotCalls(int* count);

}  // namespace svcall
