// Inlining of direct calls to small functions into their callers (translate_inline.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wasm_code.h"
#include "wasm_module.h"

namespace wasm2yvm {

struct InlineLimits {
  size_t maxCallee = 0;      // the most instructions a function inlined may have
  size_t minGrowth = 0;      // a caller may always grow by this many instructions,
  size_t growthFactor = 1;   // and by this many times its own size when that is more
  size_t maxLocals = 2000;   // the most locals a caller may end with
  long selfDepth = 2;        // nested copies of a self-recursive function inside itself,
  long deepSelfDepth = 0;    // or up to this many where the whole nest of them adds at most
  size_t selfGrowth = 0;     // this many instructions (taken from an allowance of its own)
  size_t selfLocals = 0;     // and the function's locals over all the levels are at most this
};

// Copies into `out` the body of `function` with its direct calls to the functions that
// `inlinable` gives a body for replaced by those bodies, as far as `limits` allow; false when
// no call was replaced. Imports, the runtime helpers and the module's entry point are for the
// caller to leave out of `inlinable`; a function also reached through the table may be inlined
// at its direct calls.
bool InlineCalls(const Module& module, uint32_t function, const std::vector<const Body*>& inlinable,
                 const InlineLimits& limits, const Body& body, Body* out);

}  // namespace wasm2yvm
