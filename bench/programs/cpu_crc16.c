/* A 16-bit CRC (polynomial 0x1021) over buffers of several sizes, bit by bit and through a
   table, as packet and file checks compute it. */
#include "cpu_programs.h"

/* Computes the same CRC in two ways over a pseudo-random buffer and folds both results into one
   checksum. The table must be filled before TableCrc runs; BitwiseCrc does not need it. */
static unsigned short table[256];
static unsigned char buffer[16384];

static unsigned BitwiseCrc(const unsigned char* data, int length, unsigned crc) {
  for (int i = 0; i < length; i++) {
    crc ^= (unsigned)data[i] << 8;
    for (int k = 0; k < 8; k++) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) & 0xffffu : (crc << 1) & 0xffffu;
  }
  return crc;
}

static unsigned TableCrc(const unsigned char* data, int length, unsigned crc) {
  /* The entry stands for eight shifts of the byte leaving the top, so one lookup replaces the
     inner loop of BitwiseCrc. */
  for (int i = 0; i < length; i++) crc = ((crc << 8) & 0xffffu) ^ table[((crc >> 8) ^ data[i]) & 0xffu];
  return crc;
}

int CpuCrc16Program(void) {
  for (unsigned v = 0; v < 256; v++) {
    unsigned crc = v << 8;
    /* For v = 1, seven shifts turn 0x0100 into 0x8000 and the eighth gives 0x1021. */
    for (int k = 0; k < 8; k++) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) & 0xffffu : (crc << 1) & 0xffffu;
    table[v] = (unsigned short)crc;
  }
  unsigned seed = 11;
  for (int i = 0; i < 16384; i++) {
    seed = seed * 69069u + 1u;
    buffer[i] = (unsigned char)(seed >> 24);
  }
  unsigned check = 0;
  /* Lengths run 16, 64, 256 and so on to 16384; each divides the buffer evenly. */
  for (int length = 16; length <= 16384; length *= 4) {
    for (int start = 0; start + length <= 16384; start += length) {
      const unsigned bits = BitwiseCrc(buffer + start, length, 0xffffu);
      const unsigned fast = TableCrc(buffer + start, length, 0xffffu);
      /* A mismatch adds a bit above the 16 CRC bits. */
      check = check * 33u + bits + (bits == fast ? 0u : 0x10000u);
    }
  }
  for (int round = 0; round < 8; round++) check ^= TableCrc(buffer, 16384, check & 0xffffu);
  return (int)check;
}
