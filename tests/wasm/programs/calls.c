/* Calls as the translator shapes them: functions without a result called directly (they
   return no value and their callers drop none), through a pointer, and both ways; arguments
   that call runtime helpers beside plain ones and a call's result passed straight on; switches
   and calls through pointers on a local or a parameter. Each is run many times in a loop, so
   that a value left on or missing from the operand stack stops the module. */
#include "test_host.h"

#define NOINLINE __attribute__((noinline))

static int counter;
static int log_[8];

NOINLINE static void Bump(int by) { counter += by; }

/* Returns from inside a loop and a block, and at the end. */
NOINLINE static void Record(int value) {
  for (int i = 0; i < 8; i++) {
    if (log_[i] == value) return;
    if (log_[i] == 0) {
      log_[i] = value;
      if (value > 100) return;
      break;
    }
  }
  counter++;
}

/* Called directly and through a pointer: it must leave the value a caller through the
   pointer drops. */
NOINLINE static void Twice(int by) { counter += 2 * by; }
static void (*volatile twicePointer)(int) = Twice;
static void (*volatile bumpPointer)(int) = Bump;

NOINLINE static int Mix(int a, int b, int c, int d) {
  return (int)(((unsigned)a * 1000003u) ^ ((unsigned)b * 10007u) ^ ((unsigned)c * 101u) ^ (unsigned)d);
}
NOINLINE static int Spread(int a, int b) { return a * 100 + b; }
NOINLINE static int Plus(int a) { return a + opaque(1); }

/* Arguments around runtime helper calls (leading zeros), which use the outgoing words too. */
static int Helpers(int x) {
  const unsigned u = (unsigned)opaque(x);
  const int lead = Mix(x + 1, __builtin_clz(u), x * 3, __builtin_ctz(u | 0x100u));
  const int first = Mix(__builtin_clz(u >> 1), x - 2, __builtin_popcount(u), 7);
  const int nested = Spread(Plus(x), Plus(x + 1));  /* a call result as the first argument */
  return lead ^ first ^ nested;
}

static int Pick(int which) {
  switch (which) {
    case 0: return opaque(3);
    case 1: return opaque(5) * 2;
    case 2: return opaque(7) + 1;
    case 3: return opaque(9) - 4;
    case 4: return opaque(11) << 1;
    case 5: return opaque(13) ^ 6;
    case 6: return opaque(15) / 2;
    default: return -opaque(1);
  }
}

static int Few(int which) {
  switch (which) {
    case 1: return opaque(40);
    case 2: return opaque(50);
    default: return opaque(60);
  }
}

NOINLINE static int Which(int i) { return i % 9; }

/* A switch on a call's result, which is read twice. */
static int OnResult(int i) {
  switch (Which(i)) {
    case 0: return 7;
    case 1: return i;
    case 2: return i * 3;
    case 3: return opaque(i) + 11;
    case 4: return i ^ 0x5a;
    case 5: return i >> 1;
    case 6: return -i;
    default: return 1;
  }
}

NOINLINE static int Square(int x) { return x * x; }
NOINLINE static int Negate(int x) { return -x; }
static int (*const operations[2])(int) = {Square, Negate};

static intptr_t Run(int command, const intptr_t* arguments) {
  if (command != 0) return -1;
  (void)arguments;
  counter = 0;
  for (int i = 0; i < 1000; i++) Bump(opaque(i & 3));
  CHECK("void calls", counter, 1500);
  counter = 0;
  for (int i = 0; i < 1000; i++) {
    Twice(1);
    twicePointer(2);
    bumpPointer(1);
  }
  CHECK("direct and pointer calls", counter, 7000);
  counter = 0;
  for (int i = 0; i < 400; i++) Record(opaque(i % 12 * 20));
  CHECK("early returns", counter, 137);
  CHECK("early returns log", log_[0] + log_[3] + log_[5], 220);
  int helpers = 0;
  for (int i = 1; i < 300; i++) helpers = (int)((unsigned)helpers * 31u + (unsigned)Helpers(opaque(i * 977)));
  CHECK("helper arguments", Helpers(opaque(0x1234)), 372720306);
  CHECK("helper arguments loop", helpers, -1268881349);
  int picked = 0;
  for (int i = -3; i < 400; i++) picked = (int)((unsigned)picked * 3u + (unsigned)(Pick(opaque(i % 9)) + Few(opaque(i % 4))));
  CHECK("switch on a local", picked, 1863831727);
  int results = 0;
  for (int i = 0; i < 300; i++) results = (int)((unsigned)results * 5u + (unsigned)OnResult(opaque(i)));
  CHECK("switch on a call result", results, 442215674);
  int applied = 0;
  for (int i = 0; i < 300; i++) applied += operations[opaque(i & 1)](i);
  CHECK("pointer call on a local", applied, 4432600);
  return 0;
}

YVM_MAIN(Run)
