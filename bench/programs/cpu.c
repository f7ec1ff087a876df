/* CPU benchmark programs for the three ways a module runs (bench/wasm_cpu.cpp): each command
   runs one algorithm once and returns a checksum of its result. The small ones are here, the
   larger ones in the cpu_*.c files beside it. */
#include "cpu_programs.h"

/* Each command picks one program with fixed sizes and seeds, and its checksum goes back through
   Run, which ignores its arguments. The programs here keep their data in static arrays and refill
   them before reading, so a repeated command gives the same result whatever ran before it.
   QuickSort takes its order as a function pointer, so every comparison is an indirect call. */
enum { SIEVE = 1, FIBONACCI, MATRIX, SORT, CRC, PARTICLES, LIST, INT_MATRIX, LEXER, CRC16, FRAME };

/* Index n itself is used, so 200001 bytes allow Sieve an n of at most 200000. */
static unsigned char composite[200001];

static int Sieve(int n) {
  for (int i = 0; i <= n; i++) composite[i] = 0;
  int count = 0;
  for (int i = 2; i <= n; i++) {
    if (composite[i]) continue;
    count++;
    for (int j = i + i; j <= n; j += i) composite[j] = 1;
  }
  return count;
}

/* The double recursion is the workload: Fibonacci(24) makes 150049 calls to reach 46368. */
static int Fibonacci(int n) { return n < 2 ? n : Fibonacci(n - 1) + Fibonacci(n - 2); }

#define SIZE 40
static float a[SIZE][SIZE], b[SIZE][SIZE], c[SIZE][SIZE];

static int Matrix(void) {
  for (int i = 0; i < SIZE; i++) {
    for (int j = 0; j < SIZE; j++) {
      /* Quarters and eighths are exact in binary floating point, and the sums stay small enough
         that nothing is rounded. */
      a[i][j] = (float)(i + j) * 0.25f;
      b[i][j] = (float)(i - j) * 0.125f;
    }
  }
  for (int i = 0; i < SIZE; i++) {
    for (int j = 0; j < SIZE; j++) {
      float sum = 0.0f;
      for (int k = 0; k < SIZE; k++) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  }
  float trace = 0.0f;
  for (int i = 0; i < SIZE; i++) trace += c[i][i];
  return (int)trace;
}

static int values[20000];

static int Less(int x, int y) { return x < y; }

static void QuickSort(int* v, int count, int (*before)(int, int)) {
  while (count > 16) {
    const int pivot = v[count / 2];
    int i = 0, j = count - 1;
    /* The order must be strict: both scans then stop at keys equal to the pivot and cannot run off
       the ends. */
    while (i <= j) {
      while (before(v[i], pivot)) i++;
      while (before(pivot, v[j])) j--;
      if (i <= j) {
        const int t = v[i];
        v[i++] = v[j];
        v[j--] = t;
      }
    }
    /* Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic.
       With count 100, j 29 and i 31, the left 30 elements recurse and the right 69 stay in the
       loop. */
    if (j + 1 < count - i) {
      QuickSort(v, j + 1, before);
      v += i;
      count -= i;
    } else {
      QuickSort(v + i, count - i, before);
      count = j + 1;
    }
  }
  /* Parts of 16 or fewer are finished by insertion. */
  for (int k = 1; k < count; k++) {
    const int x = v[k];
    int m = k;
    while (m > 0 && before(x, v[m - 1])) {
      v[m] = v[m - 1];
      m--;
    }
    v[m] = x;
  }
}

static int Sort(void) {
  unsigned seed = 12345;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1103515245u + 12345u;
    /* The shift leaves 24 bits, so no value is negative. */
    values[i] = (int)(seed >> 8);
  }
  QuickSort(values, 20000, Less);
  return values[0] ^ values[9999] ^ values[19999];
}

static unsigned char block[65536];

static int Crc(void) {
  for (int i = 0; i < 65536; i++) block[i] = (unsigned char)(i * 7 + (i >> 8));
  unsigned crc = 0xffffffffu;
  for (int i = 0; i < 65536; i++) {
    crc ^= block[i];
    /* The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
       polynomial without a branch. */
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return (int)~crc;
}

typedef struct {
  float x, y, z, vx, vy, vz;
} particle;

static particle particles[512];

static int Particles(void) {
  for (int i = 0; i < 512; i++) {
    particle* p = &particles[i];
    p->x = (float)(i % 17);
    p->y = (float)(i % 13);
    p->z = (float)(i % 11);
    p->vx = p->vy = p->vz = 0.0f;
  }
  for (int step = 0; step < 20; step++) {
    for (int i = 0; i < 512; i++) {
      particle* p = &particles[i];
      const float dx = 8.0f - p->x, dy = 6.0f - p->y, dz = 5.0f - p->z;
      /* The added 0.5 keeps the division below finite for a particle exactly at the centre (8, 6,
         5). */
      const float distance = sqrtf(dx * dx + dy * dy + dz * dz) + 0.5f;
      const float pull = 0.01f / distance;
      p->vx += dx * pull;
      p->vy += dy * pull;
      p->vz += dz * pull;
      p->x += p->vx;
      p->y += p->vy;
      p->z += p->vz;
    }
  }
  float sum = 0.0f;
  for (int i = 0; i < 512; i++) sum += particles[i].x + particles[i].y + particles[i].z;
  return (int)(sum * 100.0f);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  (void)arguments;
  switch (command) {
    case SIEVE: return Sieve(200000);
    case FIBONACCI: return Fibonacci(24);
    case MATRIX: return Matrix();
    case SORT: return Sort();
    case CRC: return Crc();
    case PARTICLES: return Particles();
    case LIST: return CpuListProgram();
    case INT_MATRIX: return CpuIntMatrixProgram();
    case LEXER: return CpuLexerProgram();
    case CRC16: return CpuCrc16Program();
    case FRAME: return CpuFrameProgram();
    default: return -1;
  }
}

YVM_MAIN(Run)
