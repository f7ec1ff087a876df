// Test support: random bytecode modules for comparing the interpreter with the compiler.
// A seed gives one module: procedures with integer and float arithmetic, branches and
// conditional values, bounded loops, switch tables, calls (also recursive), system calls,
// loads anywhere in the image, stores into its heap, block copies and, now and then, a
// mistake the engines must catch the same way (a bad jump, a value left behind, a division
// by zero).
#pragma once

#include <cstdint>

#include "yvmasm.h"

namespace vmtest {

// The module's data: "heap" (kHeapBytes of random words) is where stores go.
constexpr int kHeapBytes = 1024;

// System calls the programs make (the host of the test answers them):
//   0  arithmetic on the arguments      1  a store into the heap by the host
//   2  a nested call of the module      3  a float result
//   4  a drop error                     5  the square root, answered by the VM itself
//   6  a word stored by the host at a module address (a local's, in the programs)
constexpr int kProgramSyscalls = 7;
constexpr int kSqrtSyscall = 5;
constexpr int kStoreSyscall = 6;

yvm::Assembler RandomProgram(uint32_t seed);

}  // namespace vmtest
