// A bytecode module for host tests and fuzz targets: every entry call becomes the system
// call of the same number with the entry's nine arguments, and a scratch area in its bss
// holds whatever those arguments point at.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

struct forwardermodule_t {
  std::vector<uint8_t> file;  // the module file
  int32_t scratch = 0;        // module address of the scratch area
};

// System-call sites for the numbers 0..traps-1 (others answer -1); scratchBytes of scratch.
forwardermodule_t BuildTrapForwarder(int traps, int scratchBytes);

}  // namespace test
