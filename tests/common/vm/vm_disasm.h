// Test support: an independent decoder for machine code, the system's objdump (binutils).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmtest {

struct DecodedLine {
  int32_t offset;
  int length;        // bytes
  std::string text;  // Intel syntax, runs of blanks collapsed to one
};

// True when objdump can be run; tests that need it skip otherwise.
bool HaveObjdump();

// Decodes `length` bytes as x86-64 code with
// "objdump -D -b binary -m i386:x86-64 -M intel".
std::vector<DecodedLine> Disassemble(const uint8_t* code, size_t length);

}  // namespace vmtest
