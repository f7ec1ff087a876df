// The engine's own raw DEFLATE decoder (stored, fixed-code and dynamic-code blocks), for
// image data held in memory. Archives go through zlib instead (unzip.h).
#pragma once

#include "common/shared.h"

// Results of Com_InflateRaw.
enum inflateresult_t : int {
  INFLATE_OK = 0,
  INFLATE_OUTPUT_FULL = 1,
  INFLATE_INPUT_ENDED = 2,
  INFLATE_BAD_BLOCK_TYPE = -1,
  INFLATE_BAD_STORED_LENGTH = -2,
  INFLATE_TOO_MANY_CODES = -3,
  INFLATE_BAD_CODE_LENGTH_CODE = -4,
  INFLATE_REPEAT_WITHOUT_LENGTH = -5,
  INFLATE_REPEAT_TOO_LONG = -6,
  INFLATE_BAD_LITERAL_LENGTHS = -7,
  INFLATE_BAD_DISTANCE_LENGTHS = -8,
  INFLATE_BAD_SYMBOL = -9,
  INFLATE_DISTANCE_TOO_FAR = -10,
};

// Decodes the raw DEFLATE stream in[0 .. *inSize) into out[0 .. *outSize). With a null out
// it only measures. When the result is 0 or below, *outSize becomes the number of bytes
// produced (or that would be) and *inSize the number consumed; on 1 or 2 both are kept.
int Com_InflateRaw(uint8_t* out, size_t* outSize, const uint8_t* in, size_t* inSize);
