/* Small-matrix integer arithmetic: 4x4 and 8x8 products, transposes and determinants over
   many matrices in memory, with many loads and stores and little else. */
#include "cpu_programs.h"

/* Fills two sets of small matrices from a fixed seed, multiplies them in changing pairs and folds
   determinants and single elements into a checksum. A second stage feeds 8x8 products back into
   their own input for 50 rounds, so each round depends on earlier ones. */
#define COUNT 64
static int left[COUNT][4][4], right[COUNT][4][4], product[COUNT][4][4];
static int big[2][8][8], bigProduct[8][8];

/* The output must not be one of the inputs, since elements are written while the inputs are still
   being read. */
static void Multiply4(int out[4][4], const int a[4][4], const int b[4][4]) {
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      int sum = 0;
      for (int k = 0; k < 4; k++) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
}

static void Transpose4(int m[4][4]) {
  for (int i = 0; i < 4; i++) {
    /* Starting past the diagonal swaps each pair once; a full loop would swap it back. */
    for (int j = i + 1; j < 4; j++) {
      const int t = m[i][j];
      m[i][j] = m[j][i];
      m[j][i] = t;
    }
  }
}

/* Takes the minor without row 0 and column skip; rj advances only for kept columns. */
static int Determinant3(int m[4][4], int skip) {
  int r[3][3];
  for (int i = 1, ri = 0; i < 4; i++, ri++) {
    for (int j = 0, rj = 0; j < 4; j++) {
      if (j != skip) r[ri][rj++] = m[i][j];
    }
  }
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

static int Determinant4(int m[4][4]) {
  int d = 0;
  for (int j = 0; j < 4; j++) d += (j & 1 ? -1 : 1) * m[0][j] * Determinant3(m, j);
  return d;
}

int CpuIntMatrixProgram(void) {
  unsigned seed = 7;
  for (int n = 0; n < COUNT; n++) {
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
        seed = seed * 1103515245u + 12345u;
        /* The ranges are -9 to 9 here and -11 to 11 below. */
        left[n][i][j] = (int)(seed >> 16) % 19 - 9;
        right[n][i][j] = (int)(seed >> 8) % 23 - 11;
      }
    }
  }
  int check = 0;
  for (int round = 0; round < 20; round++) {
    for (int n = 0; n < COUNT; n++) {
      Multiply4(product[n], left[n], right[(n + round) % COUNT]);
      Transpose4(product[n]);
      /* The element read moves with the round: round 6 reads row 2, column 1. */
      check = check * 3 + Determinant4(product[n]) + product[n][round & 3][(round >> 2) & 3];
    }
  }
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 8; j++) {
      big[0][i][j] = i * 8 - j;
      big[1][i][j] = (i ^ j) - 3;
    }
  }
  for (int round = 0; round < 50; round++) {
    for (int i = 0; i < 8; i++) {
      for (int j = 0; j < 8; j++) {
        int sum = 0;
        /* Even rounds multiply big[0] by big[1]; odd rounds square big[1]. The result needs its
           own array because the operands are still being read. */
        for (int k = 0; k < 8; k++) sum += big[round & 1][i][k] * big[1][k][j];
        bigProduct[i][j] = sum >> 3;
      }
    }
    for (int i = 0; i < 8; i++) {
      /* The mask keeps elements within 0 to 255, so repeated products cannot grow without limit. */
      for (int j = 0; j < 8; j++) big[round & 1][i][j] = bigProduct[i][j] & 0xff;
    }
    check += bigProduct[round & 7][(round * 3) & 7];
  }
  return check;
}
