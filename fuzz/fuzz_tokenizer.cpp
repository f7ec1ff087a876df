// Script tokenizer: tokens in both line modes, braced blocks, line skips, compaction,
// float matrices (whose syntax errors are drops) and the wildcard matcher, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/lib/parse.h"
#include "common/lib/text.h"
#include "fuzz_support.h"

// Runs each parser helper on the same text from its start, checking that cursors stay inside it
// and that the loops can finish.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::DiscardPrints();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* const start = text.c_str();
  // Measured with strlen because a zero byte in the input ends the text before size.
  const char* const end = start + strlen(start);

  Com_StartParseState("fuzz");
  const char* cursor = start;
  for (int i = 0; cursor; i++) {
    // Every third call, beginning with the first, passes false for the line mode.
    const char* token = Com_ReadToken(&cursor, (i % 3) != 0);
    fuzz::Check(strlen(token) < MAX_TOKEN_CHARS);
    fuzz::Check(!cursor || (cursor >= start && cursor <= end));
  }

  cursor = start;
  while (cursor && *cursor) {
    const char* before = cursor;
    Com_SkipBracedBlock(&cursor);
    // The cursor must move forward, or this loop would never end.
    fuzz::Check(!cursor || (cursor > before && cursor <= end));
  }
  cursor = start;
  while (*cursor) {
    Com_SkipToNextLine(&cursor);
    fuzz::Check(cursor <= end);
  }

  // Compaction rewrites its buffer, so it gets a copy and the original stays intact for the steps
  // below.
  std::string compacted = text.substr(0, static_cast<size_t>(end - start));
  const int length = Com_CompactScript(compacted.data());
  fuzz::Check(length >= 0 && static_cast<size_t>(length) <= static_cast<size_t>(end - start));
  fuzz::Check(strlen(compacted.c_str()) == static_cast<size_t>(length));

  cursor = start;
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    float cube[2 * 3 * 4];
    Com_ReadFloatCube(&cursor, 2, 3, 4, cube);
  });

  // The first half becomes the pattern and the rest the text to match: 7 characters split into 3
  // and 4.
  const size_t half = static_cast<size_t>(end - start) / 2;
  const std::string filter(start, half);
  Com_WildcardMatch(filter.c_str(), start + half, (size & 1) != 0);
  Com_WildcardMatchPath(filter.c_str(), start + half, (size & 2) != 0);
  Com_SkipSeparatedFields(start, static_cast<int>(size % 7), " ,;");
  return 0;
}
