// Making a name ready for a lookup: one pass over it, sixteen bytes at a time, gives the
// canonical form the index compares and its hash, the pak tables' name hash, and whether the
// name could climb out of its folder. A lookup used to make three passes a byte at a time
// for these, which cost more than finding the name.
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

// The group moved down by `count` bytes (0 to 15), zeros coming in at the top, without a
// branch on the count (which follows the name's length): eight bytes by a mask, then the
// rest as two 64-bit shifts. A shift by 64 bits or more gives zero.
__m128i ShiftDown(__m128i bytes, int count) {
  const __m128i byEight = _mm_set1_epi8(static_cast<char>(-((count >> 3) & 1)));
  bytes = Choose(byEight, _mm_srli_si128(bytes, 8), bytes);
  const int bits = (count & 7) * 8;
  const __m128i down = _mm_srl_epi64(bytes, _mm_cvtsi32_si128(bits));
  const __m128i carried = _mm_sll_epi64(_mm_srli_si128(bytes, 8), _mm_cvtsi32_si128(64 - bits));
  return _mm_or_si128(down, carried);
}

// The pass over a name's groups of 16 bytes, in order.
struct namepass_t {
  char* form;
  __m128i sums = _mm_setzero_si128();  // the pak-table hash's, in four lanes
  uint64_t formHash;
  bool dotSeen = false;
  int unsafe = 0;
  int length;

  namepass_t(char* out, int nameLength)
      : form(out), formHash(static_cast<uint64_t>(nameLength) * 0x9E3779B97F4A7C15ull), length(nameLength) {}

  // The group of the name at `at` (zeros after its end), and the byte after each of its
  // bytes.
  void Take(int at, __m128i bytes, __m128i following) {
    const __m128i dots = _mm_cmpeq_epi8(bytes, Bytes('.'));
    const __m128i colons = _mm_cmpeq_epi8(bytes, Bytes(':'));
    // "..", "::": a dot or a colon followed by the same.
    unsafe |= _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bytes, following), _mm_or_si128(dots, colons)));

    // 'A' to 'Z' only: bytes from 0x80 up are negative here and never in the range.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, Bytes('A' - 1)), _mm_cmplt_epi8(bytes, Bytes('Z' + 1)));
    const __m128i lower = _mm_add_epi8(bytes, _mm_and_si128(upper, Bytes('a' - 'A')));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, Bytes('\\'));
    const __m128i canonical = Choose(_mm_or_si128(backslashes, colons), Bytes('/'), lower);
    _mm_store_si128(reinterpret_cast<__m128i*>(form + at), canonical);
    // The form's hash takes it eight bytes at a time while any of them is the name's.
    if (at < length) {
      MixForm(static_cast<uint64_t>(_mm_cvtsi128_si64(canonical)));
    }
    if (at + 8 < length) {
      MixForm(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(canonical, canonical))));
    }

    // The pak-table hash weighs each character before the first '.' by its place: the
    // characters as 16-bit numbers (sign and all, as that hash takes them), multiplied by
    // their weights in pairs, summed in 32-bit lanes that wrap as its own sum does. The
    // zeros after the name add nothing.
    if (dotSeen) {
      return;
    }
    __m128i counted = Choose(backslashes, Bytes('/'), lower);
    if (const int dotBits = _mm_movemask_epi8(dots)) {
      counted = _mm_and_si128(counted, LanesBelow(__builtin_ctz(static_cast<unsigned>(dotBits))));
      dotSeen = true;
    }
    const __m128i signs = _mm_cmpgt_epi8(_mm_setzero_si128(), counted);
    const __m128i weights =
        _mm_add_epi16(_mm_setr_epi16(119, 120, 121, 122, 123, 124, 125, 126), _mm_set1_epi16(static_cast<int16_t>(at)));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(counted, signs), weights));
    sums = _mm_add_epi32(sums,
                         _mm_madd_epi16(_mm_unpackhi_epi8(counted, signs), _mm_add_epi16(weights, _mm_set1_epi16(8))));
  }

  // One step of the form's hash.
  void MixForm(uint64_t word) {
    formHash = (formHash ^ word) * 0xFF51AFD7ED558CCDull;
    formHash ^= formHash >> 32;
  }
};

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
  // Every group is stored whole at its place, and read from the name only where it lies
  // within it: a copy of the name read back in groups would wait on the copy's stores.
  namepass_t pass(key->form, static_cast<int>(length));
  int at = 0;
  if (length < 16) {
    alignas(16) char shortName[16] = {};
    memcpy(shortName, name, length);
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(shortName));
    pass.Take(0, bytes, _mm_srli_si128(bytes, 1));
  } else {
    for (; at + 16 < static_cast<int>(length); at += 16) {
      pass.Take(at, _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + at)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + at + 1)));
    }
    // The last group: the name's last 16 bytes, moved down to start at `at`.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + length - 16));
    const __m128i bytes = ShiftDown(last, at - static_cast<int>(length - 16));
    pass.Take(at, bytes, _mm_srli_si128(bytes, 1));
  }
  memset(key->form + at + 16, 0, FS_NAME_KEY_ZEROS);
  __m128i sums = pass.sums;
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));

  key->length = static_cast<int32_t>(length);
  key->rawHash = FS_RawNameHashEnd(static_cast<uint32_t>(_mm_cvtsi128_si32(sums)));
  key->formHash = static_cast<uint32_t>(pass.formHash ^ (pass.formHash >> 29));
  key->unsafe = pass.unsafe != 0;
}
