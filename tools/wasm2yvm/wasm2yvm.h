// wasm2yvm: turns a WebAssembly module (clang's wasm32 output for a freestanding C game
// module) into a bytecode module file and its symbol file.
//
// The module's linear memory becomes the start of the data image at the same addresses, so
// that pointers mean the same in both; the bytecode program stack lives above it, at the top
// of the image. The function exported as "vmMain" becomes the module's first instruction.
// Functions imported from module "yvm" under the name "syscall<N>" are system call N.
// Anything the bytecode cannot do exactly (64-bit integer arithmetic, for one) is refused with
// a message that names the function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wasm2yvm {

struct Options {
  // Bytes above the linear memory for the bytecode program stack (the frames of calls). More
  // is taken when the deepest chain of non-recursive calls needs it.
  int32_t stackReserve = 65536;
  // Direct calls to small functions are replaced by the functions' bodies.
  bool inlineCalls = true;
};

struct Output {
  std::vector<uint8_t> file;  // the ".yvm" file
  std::string map;            // the symbol file: one line per function
  int32_t instructionCount = 0;
  int32_t imageSize = 0;      // the data image the engine will allocate
};

bool Translate(const uint8_t* wasm, size_t size, const Options& options, Output* out, std::string* error);

}  // namespace wasm2yvm
