/* Function pointers: tables of callbacks with different signatures, a sort with a
   comparator, pointers kept in structs and in static data, and pointer arithmetic. */
#include "test_host.h"

/* Calls functions through pointers of three signatures: int pairs, a float, and a chooser that
   itself returns a function pointer. For command 0, Run folds, sorts and recurses through them,
   reporting each result with CHECK, several packed into one integer by decimal weights. Passing
   indexes through opaque keeps the call targets from being settled at compile time. Command 1
   instead calls whatever pointer value its argument holds. */
typedef int (*binary_fn)(int, int);
typedef float (*unary_ffn)(float);

static int Add(int a, int b) { return a + b; }
static int Sub(int a, int b) { return a - b; }
static int Mul(int a, int b) { return a * b; }
static int Max(int a, int b) { return a > b ? a : b; }
static float Half(float x) { return x * 0.5f; }
static float Square(float x) { return x * x; }

static const binary_fn kOperations[] = {Add, Sub, Mul, Max};

typedef struct {
  const char* name;
  binary_fn apply;
  int weight;
} command;

/* Not const, unlike kOperations: Run replaces an entry's apply while the program runs. */
static command commands[] = {{"add", Add, 1}, {"mul", Mul, 2}, {"max", Max, 3}};

/* Applies f from left to right, which matters for Sub. The first value is the seed, so count must
   be at least 1. */
static int Fold(binary_fn f, const int* values, int count) {
  int result = values[0];
  for (int i = 1; i < count; i++) result = f(result, values[i]);
  return result;
}

/* Insertion sort: larger-ranked values shift up until v fits. The comparator must be strict; equal
   values then stop the shift and keep their order. */
static void Sort(int* values, int count, int (*before)(int, int)) {
  for (int i = 1; i < count; i++) {
    const int v = values[i];
    int j = i;
    while (j > 0 && before(v, values[j - 1])) {
      values[j] = values[j - 1];
      j--;
    }
    values[j] = v;
  }
}

static int Ascending(int a, int b) { return a < b; }
static int Descending(int a, int b) { return a > b; }

/* Calls through a pointer chosen at run time, recursively. */
static int Visit(int depth, binary_fn (*choose)(int)) {
  if (depth == 0) return 1;
  return choose(depth)(Visit(depth - 1, choose), depth);
}

/* Indexes the four operations, so depth must not be negative. */
static binary_fn Choose(int depth) { return kOperations[depth % 4]; }

static intptr_t Run(int command, const intptr_t* arguments) {
  if (command == 1) {
    /* Calls the table entry the host names: out of range and null entries stop the module. */
    binary_fn volatile chosen = (binary_fn)(intptr_t)arguments[0];
    return chosen(2, 3);
  }
  if (command != 0) return -1;
  const int values[] = {7, -3, 12, 5, 9};
  int results = 0;
  /* Each result takes two decimal places, and % keeps the sign, so a negative one borrows from
     those before it: 30, then 30 * 100 - 16 = 2984. */
  for (int i = 0; i < 4; i++) results = results * 100 + Fold(kOperations[opaque(i)], values, 5) % 100;
  CHECK("folds", results, 30 * 1000000 + (7 + 3 - 12 - 5 - 9) * 10000 + (7 * -3 * 12 * 5 * 9) % 100 * 100 + 12);
  int total = 0;
  for (int i = 0; i < 3; i++) total += commands[i].apply(opaque(6), commands[i].weight) * (int)commands[i].name[0];
  CHECK("commands", total, 7 * 'a' + 12 * 'm' + 6 * 'm');
  commands[1].apply = Sub;
  CHECK("replaced", commands[opaque(1)].apply(10, 4), 6);
  unary_ffn f = opaque(1) ? Square : Half;
  CHECK("float pointer", (int)f(opaquef(3.0f)), 9);
  int sorted[] = {5, 3, 9, 1, 7, 2, 8};
  Sort(sorted, 7, Ascending);
  CHECK("ascending", sorted[0] * 1000000 + sorted[3] * 1000 + sorted[6], 1005009);
  Sort(sorted, 7, Descending);
  CHECK("descending", sorted[0] * 1000000 + sorted[3] * 1000 + sorted[6], 9005001);
  /* From 1 at depth 0, the depths 1 to 9 give 0, 0, 3, 7, 2, 12, 12, 20, 11. */
  CHECK("visit", Visit(opaque(9), Choose), 11);
  CHECK("same pointer", kOperations[2] == Mul && kOperations[1] != Mul, 1);
  const int* p = &values[1];
  CHECK("pointer arithmetic", (int)(&values[4] - p) * 100 + p[2], 305);
  return 0;
}

YVM_MAIN(Run)
