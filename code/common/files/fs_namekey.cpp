// Making a name ready for a lookup: one pass over it, sixteen bytes at a time, gives the
// canonical form the index compares, the pak tables' name hash, and whether the name could
// climb out of its folder. A lookup used to make three passes a byte at a time for these,
// which cost more than finding the name.
#include <emmintrin.h>

#include <cstring>

#include "common/files/fs_local.h"

namespace {

__m128i Bytes(char c) { return _mm_set1_epi8(c); }

// The lanes before `count` set, the rest clear.
__m128i LanesBelow(int count) {
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(count)));
}

// Either of two byte groups, by a mask.
__m128i Choose(__m128i mask, __m128i whenSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

}  // namespace

void FS_MakeNameKey(const char* name, fsnamekey_t* key) {
  const size_t length = strnlen(name, FS_NAME_SIZE - 1);
  if (length == FS_NAME_SIZE - 1) {
    key->length = -1;  // no member has a name this long
    key->rawHash = 0;
    key->formHash = 0;
    key->unsafe = FS_HasUnsafePath(name);
    return;
  }
  char* form = key->form;
  memcpy(form, name, length);
  memset(form + length, 0, FS_NAME_KEY_ZEROS);

  // The hash weighs each character before the first '.' by its place: the characters as
  // 16-bit numbers (sign and all, as the hash takes them), multiplied by their weights in
  // pairs, summed in four 32-bit lanes that wrap as the hash's own sum does. The zeros after
  // the name add nothing.
  __m128i sums = _mm_setzero_si128();
  bool dotSeen = false;
  int unsafe = 0;
  const __m128i firstWeights = _mm_setr_epi16(119, 120, 121, 122, 123, 124, 125, 126);
  for (size_t at = 0; at < length; at += 16) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(form + at));
    const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(form + at + 1));
    const __m128i dots = _mm_cmpeq_epi8(bytes, Bytes('.'));
    const __m128i colons = _mm_cmpeq_epi8(bytes, Bytes(':'));
    // "..", "::": a dot or a colon followed by the same.
    unsafe |= _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bytes, following), _mm_or_si128(dots, colons)));

    // 'A' to 'Z' only: bytes from 0x80 up are negative here and never in the range.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, Bytes('A' - 1)), _mm_cmplt_epi8(bytes, Bytes('Z' + 1)));
    const __m128i lower = _mm_add_epi8(bytes, _mm_and_si128(upper, Bytes('a' - 'A')));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, Bytes('\\'));
    const __m128i hashed = Choose(backslashes, Bytes('/'), lower);
    _mm_store_si128(reinterpret_cast<__m128i*>(form + at), Choose(_mm_or_si128(backslashes, colons), Bytes('/'), lower));

    if (dotSeen) {
      continue;
    }
    __m128i counted = hashed;
    if (const int dotBits = _mm_movemask_epi8(dots)) {
      counted = _mm_and_si128(counted, LanesBelow(__builtin_ctz(static_cast<unsigned>(dotBits))));
      dotSeen = true;
    }
    const __m128i signs = _mm_cmpgt_epi8(_mm_setzero_si128(), counted);
    const __m128i weights = _mm_add_epi16(firstWeights, _mm_set1_epi16(static_cast<int16_t>(at)));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(counted, signs), weights));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpackhi_epi8(counted, signs),
                                              _mm_add_epi16(weights, _mm_set1_epi16(8))));
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));

  key->length = static_cast<int32_t>(length);
  key->rawHash = FS_RawNameHashEnd(static_cast<uint32_t>(_mm_cvtsi128_si32(sums)));
  key->formHash = FS_CanonicalHash(form, static_cast<int>(length));
  key->unsafe = unsafe != 0;
}
