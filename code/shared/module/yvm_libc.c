/* The memory functions clang calls on its own (struct copies, zeroing) in bytecode builds. They
   are weak: a module's own definitions take their place. Whole words move when both ends are
   aligned, since the bytecode's word writes would move unaligned ones down. */
#include <stddef.h>
#include <stdint.h>

/* Forward copy, correct also when the destination lies below an overlapping source. */
static void CopyForward(unsigned char* d, const unsigned char* s, size_t n) {
  if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
    for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t*)d = *(const uint32_t*)s;
  }
  while (n--) *d++ = *s++;
}

__attribute__((weak)) void* memcpy(void* restrict destination, const void* restrict source, size_t n) {
  CopyForward(destination, source, n);
  return destination;
}

__attribute__((weak)) void* memmove(void* destination, const void* source, size_t n) {
  unsigned char* d = destination;
  const unsigned char* s = source;
  if (d <= s || d >= s + n) {
    CopyForward(d, s, n);
  } else {
    while (n--) d[n] = s[n];
  }
  return destination;
}

__attribute__((weak)) void* memset(void* destination, int value, size_t n) {
  unsigned char* d = destination;
  const unsigned char byte = (unsigned char)value;
  if (((uintptr_t)d & 3) == 0) {
    const uint32_t word = byte * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4) *(uint32_t*)d = word;
  }
  while (n--) *d++ = byte;
  return destination;
}
