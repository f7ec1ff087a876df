// The console history reader on hostile text: entries must never be read past the text's
// end or into more than a line holds, and every line it keeps must have its cursor and
// scroll inside its text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/cl_console.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StartCoreServices();
  test::DiscardPrints();
  if (size > CON_HISTORY_FILE_BYTES) {
    return 0;  // the reader refuses longer files before parsing
  }
  // A copy of exactly the input's size, without a terminator, so that any read past its end
  // is caught.
  std::vector<char> text(data, data + size);
  CL_ClearHistory(78);
  CL_ParseHistoryText(text.data(), static_cast<int>(size));
  for (int back = 0; CL_HistoryLine(back); back++) {
    fuzz::Check(back < CON_HISTORY_LINES);
    const editline_t* line = CL_HistoryLine(back);
    const void* end = memchr(line->text, '\0', sizeof(line->text));
    fuzz::Check(end != nullptr);
    const int length = static_cast<int>(static_cast<const char*>(end) - line->text);
    fuzz::Check(line->cursor >= 0 && line->cursor <= length);
    fuzz::Check(line->scroll >= 0 && line->scroll <= length);
    fuzz::Check(line->visibleWidth == 78);
  }
  return 0;
}
