// Fuzzes the journal reader: the input is a "journal.dat" stream. Records are decoded with
// the replay's own checks and every accepted event is dispatched as the event loop would;
// the first refused record ends the stream, as it ends a replay.
#include <cstdint>
#include <cstring>

#include "common/cmd.h"
#include "common/events.h"
#include "common/memory/zone.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    Z_StartSmallZone();
    Cbuf_Setup();
    Z_StartMainZone();
    test::DiscardPrints();
  }
  Cbuf_Setup();
  size_t at = 0;
  while (size - at >= static_cast<size_t>(JOURNAL_RECORD_BYTES)) {
    const int bytesLeft = static_cast<int>(size - at - JOURNAL_RECORD_BYTES);
    eventrec_t event;
    if (!Com_DecodeJournalRecord(data + at, bytesLeft, &event)) {
      break;
    }
    at += JOURNAL_RECORD_BYTES;
    if (event.payloadLength > 0) {
      event.payload = Z_Malloc(static_cast<size_t>(event.payloadLength) + 1);
      memcpy(event.payload, data + at, static_cast<size_t>(event.payloadLength));
      at += static_cast<size_t>(event.payloadLength);
    }
    Com_DispatchEvent(&event);
  }
  Cbuf_ExecutePending();
  return 0;
}
