/* Control flow: loops with break and continue, switch statements dense enough for jump
   tables and sparse ones, recursion (plain, mutual, deep), early returns and gotos. */
#include "test_host.h"

static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

static int Ackermann(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return Ackermann(m - 1, 1);
  return Ackermann(m - 1, Ackermann(m, n - 1));
}

static int IsOdd(int n);
static int IsEven(int n) { return n == 0 ? 1 : IsOdd(n - 1); }
static int IsOdd(int n) { return n == 0 ? 0 : IsEven(n - 1); }

/* Recursion whose partial results wait on the stack: depth * (depth + 1) / 2. */
static int Triangle(int depth) { return depth == 0 ? 0 : depth + Triangle(depth - 1); }

/* Recursion the optimiser cannot turn into a loop: the result of the call is worked on. */
static int Chain(int depth) { return depth == 0 ? 1 : Chain(depth - 1) * 7 % 1009 + depth % 3; }

/* Zero-initialised memory that a runaway stack would reach first. */
static int guard[256];

static int Guard(int fill) {
  int intact = 1;
  for (int i = 0; i < 256; i++) {
    if (fill) guard[i] = i * 3 + 1;
    intact &= guard[i] == i * 3 + 1;
  }
  return intact;
}

static int Dense(int x) {
  switch (x) {
    case 0: return opaque(11);
    case 1: return opaque(x) * 3;
    case 2: return opaque(x) + 100;
    case 3: return -opaque(x);
    case 4: return opaque(x) << 4;
    case 5: return opaque(x) ^ 0x55;
    case 6: return opaque(x) - 1000;
    case 7: return opaque(x) * opaque(x);
    default: return -1;
  }
}

static int Sparse(int x) {
  switch (x) {
    case -1000: return 1;
    case 7: return 2;
    case 1 << 20: return 3;
    case 99999: return 4;
    default: return 0;
  }
}

static int Fallthrough(int x) {
  int r = 0;
  switch (x) {
    case 0: r += 1; /* fall through */
    case 1: r += 10; /* fall through */
    case 2: r += 100; break;
    case 3: r += 1000; /* fall through */
    case 4: r += 10000; break;
    case 5:
    case 6: r = opaque(-1); break;
    case 8: r = 8; break;
    default: r = 7;
  }
  return r;
}

static int Loops(void) {
  int total = 0;
  for (int i = 0; i < opaque(100); i++) {
    if (i % 3 == 0) continue;
    if (i > 90) break;
    for (int j = i; j > 0; j /= 2) total += j & 1;
  }
  int k = opaque(10);
  do total += k; while (--k > 0);
  while (k < opaque(5)) k += 2;
  return total * 10 + k;
}

static int Search(const int* values, int count, int wanted) {
  for (int i = 0; i < count; i++) {
    for (int j = 0; j < count; j++) {
      if (values[i] + values[j] == wanted) {
        return i * 100 + j;
      }
    }
  }
  return -1;
}

static int Gotos(int n) {
  int steps = 0;
again:
  steps++;
  if (n > 1) {
    n = (n & 1) ? 3 * n + 1 : n / 2;
    goto again;
  }
  return steps;
}

static intptr_t Run(int command, const intptr_t* arguments) {
  if (command == 1) return Chain((int)arguments[0]);  /* recursion as deep as asked */
  if (command == 2) return Guard((int)arguments[0]);
  if (command != 0) return -1;
  CHECK("fib", Fib(opaque(20)), 6765);
  CHECK("ackermann", Ackermann(opaque(2), opaque(3)), 9);
  CHECK("even", IsEven(opaque(1001)), 0);
  CHECK("odd", IsOdd(opaque(777)), 1);
  CHECK("triangle", Triangle(opaque(1000)), 500500);
  unsigned dense = 0;
  for (int i = -2; i < 10; i++) dense = dense * 7u + (unsigned)Dense(opaque(i));
  CHECK("dense switch", (int)dense, -1714040294);
  CHECK("sparse switch", Sparse(opaque(-1000)) + Sparse(opaque(7)) * 10 + Sparse(opaque(1 << 20)) * 100 +
                             Sparse(opaque(99999)) * 1000 + Sparse(opaque(8)) * 10000, 4321);
  int fall = 0;
  for (int i = 0; i < 10; i++) fall += Fallthrough(opaque(i));
  CHECK("fall through", fall, 111 + 110 + 100 + 11000 + 10000 - 1 - 1 + 7 + 8 + 7);
  CHECK("loops", Loops(), 2386);
  const int values[] = {3, 8, 14, 27, 31};
  CHECK("search", Search(values, 5, opaque(45)), 204);
  CHECK("search missing", Search(values, 5, opaque(1)), -1);
  CHECK("gotos", Gotos(opaque(27)), 112);
  return 0;
}

YVM_MAIN(Run)
