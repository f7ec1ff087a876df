/* Integer arithmetic: every operator at its edges, comparisons as values, rotations, bit
   counts, narrow loads and stores, and wrap-around. */
#include "test_host.h"

/* Both counts are masked because shifting by 32 is undefined in C. With n = 0 the right shift
   becomes 32 & 31 = 0, and x | x is still x. */
static unsigned rotl(unsigned x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
static unsigned rotr(unsigned x, unsigned n) { return (x >> (n & 31)) | (x << ((32 - n) & 31)); }

static signed char bytes[8];
static short halves[4];
static unsigned char ubytes[4] = {0xff, 0x80, 0x7f, 0x01};

/* Bits 6 and 7 repeat < and >= on unsigned operands. For -1 and 1 the signed "less" holds but the
   unsigned one does not, since -1 becomes 0xffffffff. */
static int Compares(int a, int b) {
  /* Each comparison as a 0/1 value, packed into bits. */
  return (a < b) | (a <= b) << 1 | (a > b) << 2 | (a >= b) << 3 | (a == b) << 4 | (a != b) << 5 |
         ((unsigned)a < (unsigned)b) << 6 | ((unsigned)a >= (unsigned)b) << 7;
}

static void Basics(void) {
  const int a = opaque(1000003), b = opaque(-77), zero = opaque(0);
  CHECK("add", a + b, 999926);
  CHECK("sub", b - a, -1000080);
  CHECK("mul", a * b, -77000231);
  /* Multiplied as unsigned because signed overflow is undefined: 65537 * 65537 is 2^32 + 131073,
     and the low 32 bits remain. */
  CHECK("mul wraps", (int)((unsigned)opaque(65537) * 65537u), 131073);
  /* 12987 * 77 is 999999, which leaves the remainder 4 checked next; the remainder takes the sign
     of the dividend. */
  CHECK("div", a / b, -12987);
  CHECK("rem", a % b, 4);
  /* C division cuts toward zero. A flooring division would give -4 here and a remainder of 1
     below. */
  CHECK("div negative", opaque(-7) / opaque(2), -3);
  CHECK("rem negative", opaque(-7) % opaque(2), -1);
  /* A signed division would see -16 / 16 and answer -1; the remainder below would likewise turn
     from 5 into -11. */
  CHECK("udiv", (int)(0xfffffff0u / (unsigned)opaque(16)), 0x0fffffff);
  CHECK("urem", (int)(0xfffffff5u % (unsigned)opaque(16)), 5);
  CHECK("and", opaque(0x0ff0f00f) & opaque(0x00ffff00), 0x00f0f000);
  CHECK("or", opaque(0x0ff0f00f) | opaque(0x00ffff00), 0x0fffff0f);
  CHECK("xor", opaque(0x0ff0f00f) ^ opaque(0x00ffff00), 0x0f0f0f0f);
  CHECK("not", ~opaque(0x12345678), (int)0xedcba987);
  CHECK("neg", -opaque(5), -5);
  /* The smallest int has no positive counterpart, so its negation wraps back to itself; unsigned
     subtraction keeps that defined. */
  CHECK("neg min", (int)(0u - (unsigned)opaque((int)0x80000000)), (int)0x80000000);
  CHECK("shl", (int)((unsigned)opaque(3) << opaque(30)), (int)0xc0000000);
  /* The signed shift copies the sign bit into the top, giving 0xf8000001, while the unsigned shift
     below fills with zeros. */
  CHECK("sar", opaque((int)0x80000010) >> opaque(4), (int)0xf8000001);
  CHECK("shr", (int)((unsigned)opaque((int)0x80000010) >> opaque(4)), 0x08000001);
  CHECK("wrap add", (int)((unsigned)opaque(0x7fffffff) + 1u), (int)0x80000000);
  CHECK("zero compare", zero == 0, 1);
}

static void CompareValues(void) {
  CHECK("compares lt", Compares(opaque(-1), opaque(1)), 0x1 | 0x2 | 0x20 | 0x80);
  CHECK("compares eq", Compares(opaque(7), opaque(7)), 0x2 | 0x8 | 0x10 | 0x80);
  CHECK("compares gt", Compares(opaque(9), opaque(-9)), 0x4 | 0x8 | 0x20 | 0x40);
  const int x = opaque(42);
  CHECK("select", x > 40 ? x * 2 : x - 2, 84);
  CHECK("select other", x < 40 ? x * 2 : x - 2, 40);
  /* The second term is weighted by 2, so a wrong answer from either condition changes the sum in
     its own way. */
  CHECK("logical and", (x > 40 && x < 50) + (x > 40 && x > 50) * 2, 1);
  CHECK("logical or", (x < 40 || x == 42) + (x < 40 || x > 50) * 2, 1);
  CHECK("not", !x + !opaque(0) * 2, 2);
}

static void BitOperations(void) {
  CHECK("rotl", (int)rotl((unsigned)opaque(0x80000001), (unsigned)opaque(4)), 0x18);
  CHECK("rotr", (int)rotr((unsigned)opaque(0x80000001), (unsigned)opaque(4)), 0x18000000);
  CHECK("rotl 0", (int)rotl((unsigned)opaque(0x1234), (unsigned)opaque(0)), 0x1234);
  /* The argument must not be zero, for which this builtin and __builtin_ctz are undefined. Bit 16
     alone has 15 zeros above it and 16 below. */
  CHECK("clz", __builtin_clz((unsigned)opaque(0x00010000)), 15);
  CHECK("clz top", __builtin_clz((unsigned)opaque((int)0x80000000)), 0);
  CHECK("ctz", __builtin_ctz((unsigned)opaque(0x00010000)), 16);
  CHECK("ctz one", __builtin_ctz((unsigned)opaque(1)), 0);
  CHECK("popcount", __builtin_popcount((unsigned)opaque((int)0xf0f00001)), 9);
  CHECK("popcount all", __builtin_popcount((unsigned)opaque(-1)), 32);
}

static void NarrowMemory(void) {
  /* The values run from -100 to 159 in steps of 37. Only the last exceeds a signed char and wraps
     to -97, which is the 256 subtracted from the expected sum. */
  for (int i = 0; i < 8; i++) bytes[i] = (signed char)(opaque(i) * 37 - 100);
  int sum = 0;
  for (int i = 0; i < 8; i++) sum += bytes[i];
  CHECK("signed bytes", sum, 28 * 37 - 800 - 256);
  halves[0] = (short)opaque(-2);
  halves[1] = (short)opaque(40000);
  CHECK("signed half", halves[0], -2);
  CHECK("wrapped half", halves[1], 40000 - 65536);
  CHECK("unsigned half", (unsigned short)halves[1], 40000);
  CHECK("unsigned bytes", ubytes[0] + ubytes[1] + ubytes[2] + ubytes[3], 255 + 128 + 127 + 1);
  /* The byte 0x80 is loaded as 128 and becomes -128 only through the cast, so the sign must be
     extended from bit 7. */
  CHECK("sign extend", (signed char)ubytes[opaque(1)], -128);
}

static void Accumulate(void) {
  /* A hash over many steps: every intermediate result must match between the builds. */
  unsigned h = 2166136261u;
  for (int i = 0; i < 1000; i++) {
    h ^= (unsigned)i;
    h *= 16777619u;
    h += h >> 13;
    /* Signed division on purpose: once the top bit of h is set the quotient is negative, and
       subtracting it raises h. */
    h -= (unsigned)((int)h / 7);
  }
  CHECK("hash", (int)h, 811944743);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  (void)arguments;
  /* Command 0 runs every group; any other number answers -1. */
  if (command != 0) return -1;
  Basics();
  CompareValues();
  BitOperations();
  NarrowMemory();
  Accumulate();
  return 0;
}

YVM_MAIN(Run)
