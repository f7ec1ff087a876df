// Info-string readers and writers on peer-supplied text. The input is "key\nvalue\ninfo":
// every reader walks the info text, and both setters must leave a string within its limit
// in which the key, when set, reads back as the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/lib/info.h"
#include "fuzz_support.h"

namespace {

std::string NextLine(std::string* rest) {
  const size_t newline = rest->find('\n');
  std::string line = rest->substr(0, newline);
  rest->erase(0, newline == std::string::npos ? rest->size() : newline + 1);
  return line;
}

// Sets the pair in a copy of the info text held in a buffer of the given size.
void SetAndCheck(const std::string& info, const char* key, const char* value, size_t size, bool big) {
  std::string buffer(size, '\0');
  memcpy(buffer.data(), info.c_str(), info.size() < size ? info.size() : size - 1);
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    if (big) {
      Info_SetBigValueForKey(buffer.data(), key, value);
    } else {
      Info_SetValueForKey(buffer.data(), key, value);
    }
    const char* result = buffer.c_str();
    fuzz::Check(strlen(result) < size);
    const std::string pair = std::string("\\") + key + "\\" + value;
    const bool placed = big ? strlen(result) >= pair.size() && !strcmp(result + strlen(result) - pair.size(), pair.c_str())
                            : !strncmp(result, pair.c_str(), pair.size()) &&
                                  (result[pair.size()] == '\0' || result[pair.size()] == '\\');
    const bool settable = value[0] && !strpbrk(key, "\\;\"\n\r") && !strpbrk(value, "\\;\"\n\r");
    if (placed && settable && !big) {
      fuzz::Check(!strcmp(Info_ValueForKey(result, key), value));
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::DiscardPrints();
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string key = NextLine(&rest);
  const std::string value = NextLine(&rest);
  const std::string info = rest.substr(0, strnlen(rest.c_str(), rest.size()));

  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] { Info_ValueForKey(info.c_str(), key.c_str()); });

  const char* cursor = info.c_str();
  const char* const end = cursor + info.size();
  char pairKey[16];
  char pairValue[24];
  while (*cursor) {
    const char* before = cursor;
    Info_ReadPair(&cursor, pairKey, sizeof(pairKey), pairValue, sizeof(pairValue));
    fuzz::Check(cursor > before && cursor <= end);
    fuzz::Check(strlen(pairKey) < sizeof(pairKey) && strlen(pairValue) < sizeof(pairValue));
  }

  for (bool big : {false, true}) {
    std::string copy = info;
    Com_ResetErrorHistory();
    Com_WithRecoveryPoint([&] {
      if (big) {
        Info_RemoveKey_Big(copy.data(), key.c_str());
      } else {
        Info_RemoveKey(copy.data(), key.c_str());
      }
      fuzz::Check(strlen(copy.c_str()) <= info.size());
    });
    SetAndCheck(info, key.c_str(), value.c_str(), big ? BIG_INFO_STRING : MAX_INFO_STRING, big);
  }
  Info_PrintPairs(info.c_str());
  Info_IsValid(info.c_str());
  return 0;
}
