// A bytecode game module for tests and fuzzing whose entry, called with kCallOffset + n,
// makes system call n with its nine arguments and returns the result; the engine's own entry
// calls (below the offset) do nothing. It holds a zeroed scratch area of kScratchBytes.
#pragma once

#include <cstdint>
#include <vector>

#include "yvmasm.h"

namespace svtest {

constexpr int kCallOffset = 100000;
constexpr int kScratchBytes = 65536;

struct Trampoline {
  std::vector<uint8_t> file;  // "vm/<name>.yvm"
  int32_t scratchAddress;
};

inline Trampoline BuildTrampoline() {
  yvm::Assembler a;
  a.Proc("vmMain", 0, 40);
  a.Arg(0).Lit(kCallOffset / 2).Emit(yvm::Op::IfLtS, "entry");
  for (int i = 1; i <= 9; i++) {
    a.Arg(i);
  }
  for (int i = 8; i >= 0; i--) {
    a.Emit(yvm::Op::Argument, 8 + 4 * i);
  }
  // System call n is a call of the address -1 - n.
  a.Lit(-1 + kCallOffset).Arg(0).Emit(yvm::Op::ISub).Emit(yvm::Op::Call);
  a.RetValue();
  a.Label("entry").Lit(0).RetValue();
  // The scratch area first, so that its start has a small address (a short count as well).
  a.In(yvm::Section::Bss).Label("scratch").Space(kScratchBytes);
  a.Stack(8192);
  const yvm::Module module = a.Build();
  return {module.file, module.labels.at("scratch")};
}

}  // namespace svtest
