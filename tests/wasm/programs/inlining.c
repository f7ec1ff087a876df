/* Small functions the translator copies into their callers: returns from inside loops and
   blocks, callees with loops and switches of their own, results used and dropped, callees
   whose locals and parameters sit at the same indexes as the caller's, recursion inlined into
   itself (plain, mutual, and deeper than the copies go), a function called directly and through a pointer, and callees
   that keep arrays on the memory stack. The compiler keeps every call (noinline); each case
   runs in a loop, so that a copy that leaves a stale value behind shows. */
#include "test_host.h"

#define NOINLINE __attribute__((noinline))

static int counter;
static int table_[16] = {4, 8, 15, 16, 23, 42, -1, 7, 9, 3, 1, 2, 5, 6, 10, 11};

/* Returns from the loop, from a block inside it, and at the end. */
NOINLINE static int Find(int want, int limit) {
  for (int i = 0; i < 16; i++) {
    if (table_[i] == want) return i;
    if (table_[i] < 0) {
      if (limit > 3) return -1;
      break;
    }
  }
  return 100 + limit;
}

/* A loop, a switch and a block of its own. */
NOINLINE static int Mangle(int x, int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    switch ((x + i) & 3) {
      case 0: s += 3; break;
      case 1: s ^= x; break;
      case 2: s -= i; break;
      default: continue;
    }
    if (s > 1000) break;
  }
  return s;
}

/* A result some callers drop. */
NOINLINE static int Bump(int by) {
  counter += by;
  return counter * 2;
}

/* Writes its parameters and uses more locals than the caller: none may land on the caller's. */
NOINLINE static int Scramble(int a, int b, int c) {
  a = a * 3 + b;
  b ^= a << 2;
  int d = a - c, e = b + c;
  for (int i = 0; i < 3; i++) {
    d = d * 7 + e;
    e ^= d >> 3;
  }
  c += d ^ e;
  return a + b + c;
}

static int Caller(int x, int y) {
  int keep = x * 11, other = y - 4, sum = 0;
  for (int i = 0; i < 5; i++) {
    sum += Scramble(i, keep, other) & 0xffff;
    keep += i;
    other ^= sum;
  }
  return sum ^ keep ^ other;
}

/* Recursion the compiler leaves as two calls, and mutual recursion. */
NOINLINE static int Tree(int n) { return n < 2 ? n + 1 : Tree(n - 1) + Tree(n - 2) * 3 % 1013; }
NOINLINE static int Down(int n);
NOINLINE static int Up(int n) { return n <= 0 ? 1 : Down(n - 1) * 2 + n % 5; }
NOINLINE static int Down(int n) { return n <= 0 ? 0 : Up(n - 2) + Up(n - 1) % 7; }

/* Recursion deeper than the copies of a function inside itself go: one that the compiler
   turns into a loop around a single call (an accumulator), and a search that returns early
   from inside the copies, with a loop of its own. */
NOINLINE static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }
NOINLINE static int Seek(int node, int want) {
  if (node >= 200) return -1;
  for (int i = 0; i < 3; i++) {
    if (table_[(node + i) & 15] == want && (node & 3) == i) return node * 4 + i;
  }
  const int below = Seek(node * 2 + 1, want);
  if (below >= 0) return below;
  return Seek(node * 2 + 2, want ^ (node & 1));
}

/* Called directly and through a pointer. */
NOINLINE static int Twice(int x) { return 2 * x + opaque(1); }
static int (*volatile twicePointer)(int) = Twice;

/* An array on the memory stack, filled by another small function through its address. */
NOINLINE static void Fill(int* buffer, int n, int seed) {
  for (int i = 0; i < n; i++) buffer[i] = seed + i * i;
}
NOINLINE static int ArraySum(int seed) {
  int buffer[12];
  Fill(buffer, 12, seed);
  int s = 0;
  for (int i = 0; i < 12; i++) s += buffer[i] ^ i;
  return s;
}

/* Where a local array lands: the same place on every call from the same depth. */
NOINLINE static int Where(int x) {
  volatile int spot[2];
  spot[0] = x;
  volatile intptr_t at = (intptr_t)&spot[0];
  return (int)at;
}

/* A constant argument, a local plus a constant, and an address on the stack. */
NOINLINE static float Scale(const float* v, float by, int k) { return v[k] * by + v[k + 1]; }

/* Each case is reached through the table, so that it is translated on its own and has all
   of its growth limit for the copies it takes in. */
static int Returns(void) {
  int found = 0;
  for (int i = 0; i < 300; i++) found = (int)((unsigned)found * 3u + (unsigned)Find(opaque(i % 50), opaque(i % 6)));
  return found;
}

static int Blocks(void) {
  int mangled = 0;
  for (int i = 0; i < 500; i++) mangled = (int)((unsigned)mangled * 7u + (unsigned)Mangle(opaque(i * 37), opaque(i % 7)));
  return mangled;
}

static int Dropped(void) {
  counter = 0;
  int used = 0;
  for (int i = 0; i < 200; i++) {
    Bump(opaque(i & 3));
    used += Bump(1);
  }
  return counter * 1000000 + used;
}

static int Shadowed(void) {
  int scrambled = 0;
  for (int i = 0; i < 100; i++) scrambled = (int)((unsigned)scrambled * 5u + (unsigned)Caller(opaque(i), opaque(i * 3)));
  return scrambled;
}

static int Recursion(void) { return Tree(opaque(18)) * 1000 + Up(opaque(16)) + Down(opaque(15)); }

static int DeepRecursion(void) {
  unsigned sum = 0;
  for (int n = 0; n <= 22; n++) sum = sum * 3u + (unsigned)Fib(opaque(n));
  for (int want = -2; want < 45; want++) sum = sum * 5u + (unsigned)Seek(opaque(0), opaque(want));
  return (int)sum;
}

static int BothWays(void) {
  int twice = 0;
  for (int i = 0; i < 100; i++) twice += Twice(i) + twicePointer(i);
  return twice;
}

static int MemoryStack(void) {
  int arrays = 0;
  for (int i = 0; i < 2000; i++) arrays += ArraySum(opaque(i));
  const int first = Where(opaque(1));
  for (int i = 0; i < 1000; i++) arrays += Where(opaque(i)) != first;
  return arrays;
}

static int Arguments(void) {
  float v[8];
  for (int i = 0; i < 8; i++) v[i] = (float)opaque(i * 3);
  float scaled = 0.0f;
  for (int i = 0; i < 5; i++) scaled += Scale(v, 0.5f, i) + Scale(&v[1], 2.0f, opaque(i) + 1);
  return (int)scaled;
}

static const struct {
  const char* label;
  int (*run)(void);
  int want;
} cases[] = {
    {"early returns", Returns, -230422970},
    {"blocks and loops", Blocks, -799386022},
    {"results dropped and used", Dropped, 500100000},
    {"shadowed locals", Shadowed, -1127481032},
    {"recursion", Recursion, 6057658},
    {"deep recursion", DeepRecursion, -839545380},
    {"direct and pointer", BothWays, 20000},
    {"memory stack", MemoryStack, 25000000},
    {"argument forms", Arguments, 255},
};

static intptr_t Run(int command, const intptr_t* arguments) {
  if (command != 0) return -1;
  (void)arguments;
  for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
    int (*volatile run)(void) = cases[i].run;
    CHECK(cases[i].label, run(), cases[i].want);
  }
  return 0;
}

YVM_MAIN(Run)
