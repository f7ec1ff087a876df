/* Float arithmetic and conversions, exact to the bit: NaN comparisons, signed zeros,
   subnormals, rounding, the operations the runtime helpers stand in for, and doubles, which
   bytecode computes as floats and keeps in memory as IEEE doubles. */
#include "test_host.h"

/* Reads the float's representation through a union, where a cast would convert the value: 1.0f
   gives 0x3f800000, not 1. */
static unsigned Bits(float f) {
  union {
    float f;
    unsigned u;
  } v;
  v.f = f;
  return v.u;
}

static float FromBits(unsigned u) {
  union {
    float f;
    unsigned u;
  } v;
  v.u = u;
  return v.f;
}

/* Compares representations because == would accept 0.0 for -0.0 and could never match a NaN. */
#define CHECK_BITS(label, value, bits) CHECK(label, (int)Bits(value), (int)(bits))

/* 1e300 and -1e-300 lie outside the range of float, so narrowing them must give infinity and minus
   zero. */
static const double kDoubles[] = {1.5, -2.25, 1e10, 3.0e-5, 1e300, -1e-300, 0.1};
static double stored[4];
/* The char ahead of the double brings in padding, so a load or an array step with the wrong offset
   picks up a wrong number. */
static struct {
  char tag;
  double value;
  float single;
} mixed[2] = {{'a', 0.5, 0.25f}, {'b', -8.0, 3.0f}};

static void Arithmetic(void) {
  const float a = opaquef(1.5f), b = opaquef(-0.1f), c = opaquef(3.0f);
  CHECK_BITS("add", a + b, 0x3fb33333);
  CHECK_BITS("sub", a - b, 0x3fcccccd);
  CHECK_BITS("mul", a * b, 0xbe19999a);
  CHECK_BITS("div", a / c, 0x3f000000);
  CHECK_BITS("div inexact", 1.0f / c, 0x3eaaaaab);
  CHECK_BITS("neg", -a, 0xbfc00000);
  CHECK_BITS("neg zero", -opaquef(0.0f), 0x80000000);
  /* 1e-40 is below the smallest normal float, about 1.18e-38. Arithmetic that flushes subnormals
     to zero would fail here. */
  CHECK_BITS("subnormal", opaquef(1e-40f) * 2.0f, 0x00022d84);
  CHECK_BITS("overflow", opaquef(3e38f) * 10.0f, 0x7f800000);
  /* Equality cannot tell the two zeros apart, but division can: minus zero gives minus infinity. */
  CHECK_BITS("one over minus zero", 1.0f / -opaquef(0.0f), 0xff800000);
  float sum = 0.0f;
  /* Each addition rounds, so the result depends on the order of the terms and on keeping the sum
     in single precision throughout. */
  for (int i = 1; i <= 1000; i++) sum += 1.0f / (float)i;
  host_report_float("harmonic", sum);
  CHECK_BITS("harmonic", sum, 0x40ef890a);
}

static void Comparisons(void) {
  const float nan = opaquef(0.0f) / opaquef(0.0f);
  const float one = opaquef(1.0f);
  CHECK("nan lt", nan < one, 0);
  CHECK("nan gt", nan > one, 0);
  CHECK("nan le", nan <= one, 0);
  CHECK("nan ge", nan >= one, 0);
  CHECK("nan eq", nan == nan, 0);
  CHECK("nan ne", nan != nan, 1);
  /* With a NaN operand !(a < b) is true while a >= b is false, so neither may be replaced by the
     other. */
  CHECK("not lt nan", !(nan < one), 1);
  /* Tests the same rules as jumps instead of values. The conditions for 1 and 8 are ordered
     comparisons with NaN and must not be taken, which leaves 2 + 4 + 16 = 22. */
  int branches = 0;
  if (nan < one) branches |= 1;
  if (!(nan < one)) branches |= 2;
  if (nan != one) branches |= 4;
  if (one >= nan) branches |= 8;
  if (!(one >= nan)) branches |= 16;
  CHECK("nan branches", branches, 2 | 4 | 16);
  CHECK("zeros equal", opaquef(0.0f) == -opaquef(0.0f), 1);
  CHECK("ordered", (opaquef(-1.0f) < one) + (one <= one) * 2 + (one > -one) * 4, 7);
}

static void Conversions(void) {
  CHECK("to int", (int)opaquef(-2.7f), -2);
  CHECK("to int positive", (int)opaquef(2.99f), 2);
  /* The largest float below 2^31, so the biggest value a conversion to int can accept. */
  CHECK("big to int", (int)opaquef(2147483520.0f), 2147483520);
  /* 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one, 2^24. */
  CHECK_BITS("from int", (float)opaque(16777217), 0x4b800000);
  CHECK_BITS("from negative int", (float)opaque(-5), 0xc0a00000);
  /* 3e9 fits an unsigned int but not a signed one, so a plain signed conversion cannot stand in. */
  CHECK("to unsigned", (int)(unsigned)opaquef(3e9f), (int)3000000000u);
  CHECK("to unsigned small", (int)(unsigned)opaquef(7.5f), 7);
  CHECK_BITS("from unsigned", (float)(unsigned)opaque(-1), 0x4f800000);
  /* Floats just above 2^31 are 256 apart. 0x81 is 129, past the midpoint, and rounds up; the 0x80
     of the next check is exactly halfway and falls to the even neighbour, 2^31. */
  CHECK_BITS("from unsigned rounding up", (float)(unsigned)opaque((int)0x80000081u), 0x4f000001);
  CHECK_BITS("from unsigned tie", (float)(unsigned)opaque((int)0x80000080u), 0x4f000000);
  CHECK_BITS("from unsigned small", (float)(unsigned)opaque(12345), 0x4640e400);
  CHECK("reinterpret", (int)Bits(opaquef(1.0f)), 0x3f800000);
  CHECK_BITS("reinterpret back", FromBits((unsigned)opaque(0x40490fdb)), 0x40490fdb);
}

static void Helpers(void) {
  CHECK_BITS("sqrt", __builtin_sqrtf(opaquef(2.0f)), 0x3fb504f3);
  CHECK_BITS("sqrt exact", __builtin_sqrtf(opaquef(6.25f)), 0x40200000);
  CHECK_BITS("sqrt subnormal", __builtin_sqrtf(opaquef(1e-40f)), 0x1e3ce4e7);
  CHECK_BITS("sqrt minus zero", __builtin_sqrtf(-opaquef(0.0f)), 0x80000000);
  /* Expects one exact quiet NaN with the sign bit set, although IEEE 754 leaves that sign open. */
  CHECK_BITS("sqrt negative", __builtin_sqrtf(opaquef(-4.0f)), 0xffc00000);
  /* Floor goes down to -3, where cutting toward zero would give -2. */
  CHECK_BITS("floor", __builtin_floorf(opaquef(-2.5f)), 0xc0400000);
  CHECK_BITS("floor positive", __builtin_floorf(opaquef(2.5f)), 0x40000000);
  CHECK_BITS("floor small negative", __builtin_floorf(opaquef(-0.25f)), 0xbf800000);
  CHECK_BITS("ceil", __builtin_ceilf(opaquef(-2.5f)), 0xc0000000);
  /* The result is minus zero: the sign survives although the magnitude is gone, as it must for
     rint of -0.5 below. */
  CHECK_BITS("ceil small negative", __builtin_ceilf(opaquef(-0.25f)), 0x80000000);
  CHECK_BITS("ceil small", __builtin_ceilf(opaquef(0.25f)), 0x3f800000);
  CHECK_BITS("trunc", __builtin_truncf(opaquef(-2.75f)), 0xc0000000);
  /* Ties go to the even integer, so 2.5 gives 2 while 3.5 gives 4. */
  CHECK_BITS("rint half even", __builtin_rintf(opaquef(2.5f)), 0x40000000);
  CHECK_BITS("rint half odd", __builtin_rintf(opaquef(3.5f)), 0x40800000);
  CHECK_BITS("rint negative", __builtin_rintf(opaquef(-0.5f)), 0x80000000);
  /* Already a whole number, so it must come back unchanged; adding a half first would round it to
     2^24. */
  CHECK_BITS("rint big", __builtin_rintf(opaquef(16777215.0f)), 0x4b7fffff);
  CHECK_BITS("abs", __builtin_fabsf(opaquef(-3.0f)), 0x40400000);
  CHECK_BITS("copysign", __builtin_copysignf(opaquef(2.0f), opaquef(-0.0f)), 0xc0000000);
}

static void Doubles(void) {
  /* Values and operations that are exact in floats, so that both builds agree. */
  double d = opaquef(1.5f);
  /* 1.5 * 2.25 + 0.125 is exactly 3.5, with no rounding in either precision. */
  d = d * 2.25 + 0.125;
  CHECK_BITS("double arithmetic", (float)d, 0x40600000);
  CHECK_BITS("double divide", (float)(opaquef(10.0f) / (double)opaquef(4.0f)), 0x40200000);
  CHECK("double compare", d > 3.0 && d <= 3.5, 1);
  CHECK("double to int", (int)d, 3);
  CHECK_BITS("int to double", (float)(double)opaque(-123456), 0xc7f12000);
  /* Doubles in memory are IEEE doubles in both builds. */
  const float expected[] = {1.5f, -2.25f, 1e10f, 3.0e-5f, __builtin_inff(), -0.0f, 0.1f};
  for (int i = 0; i < 7; i++) {
    CHECK("double table", (int)Bits((float)kDoubles[opaque(i)]), (int)Bits(expected[i]));
  }
  /* Stores -1, -0.5, 0 and 0.5; the first and last add up to -0.5. */
  for (int i = 0; i < 4; i++) stored[i] = (double)opaquef((float)i * 0.5f - 1.0f);
  CHECK_BITS("double stored", (float)(stored[0] + stored[3]), 0xbf000000);
  const unsigned char* raw = (const unsigned char*)&stored[1];
  /* Bytes 7 and 6 are the highest in little-endian order and hold the sign, the exponent and the
     top of the fraction, so a value stored in another format would show here. */
  CHECK("double bytes", raw[7] << 8 | raw[6], 0xbfe0); /* -0.5 as an IEEE double */
  /* Indexing element 1 depends on the padded size of the struct: -8 * 0.5 is -4. */
  CHECK_BITS("struct double", (float)(mixed[opaque(1)].value * mixed[0].value), 0xc0800000);
  CHECK_BITS("struct float", mixed[opaque(0)].single + mixed[1].single, 0x40500000);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  (void)arguments;
  if (command != 0) return -1;
  Arithmetic();
  Comparisons();
  Conversions();
  Helpers();
  Doubles();
  return 0;
}

YVM_MAIN(Run)
