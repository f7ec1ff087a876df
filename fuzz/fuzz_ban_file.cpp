// The ban file reader over arbitrary bytes: every scan stays inside the buffer, every line
// taken counts once, and each entry is either an unusable address or an internet address
// with a bit count its family allows. Addresses are read as numeric texts only (no host
// lookups in a fuzz run).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "server/numeric_address.h"
#include "server/sv_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that reading one byte past it is caught.
  std::vector<char> text(data, data + size);
  static banentry_t entries[MAX_BAN_ENTRIES];
  const int count = SV_ParseBanText(text.data(), static_cast<int>(text.size()), entries, MAX_BAN_ENTRIES,
                                    svtest::NumericAddress);
  fuzz::Check(count >= 0 && count <= MAX_BAN_ENTRIES);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  fuzz::Check(count <= lines);
  for (int i = 0; i < count; i++) {
    const banentry_t& e = entries[i];
    if (e.address.addrType == ADDR_IPV4) {
      fuzz::Check(e.subnetBits >= 0 && e.subnetBits <= 32);
    } else if (e.address.addrType == ADDR_IPV6) {
      fuzz::Check(e.subnetBits >= 0 && e.subnetBits <= 128);
    } else {
      fuzz::Check(e.address.addrType == ADDR_BAD);
    }
    fuzz::Check(e.isException == 0 || e.isException == 1);
  }
  return 0;
}
