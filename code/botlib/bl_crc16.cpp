// CRC-16 by table: one entry per value of the register's high byte.
#include "botlib/bl_crc16.h"

#include <array>

static constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; i++) {
    uint16_t reg = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; bit++) {
      reg = static_cast<uint16_t>(reg & 0x8000 ? (reg << 1) ^ 0x1021 : reg << 1);
    }
    table[i] = reg;
  }
  return table;
}

static constexpr std::array<uint16_t, 256> crcTable = MakeTable();

void Crc16_Start(uint16_t* crc) { *crc = 0xFFFF; }

void Crc16_AddByte(uint16_t* crc, uint8_t byte) {
  *crc = static_cast<uint16_t>((*crc << 8) ^ crcTable[(*crc >> 8) ^ byte]);
}

uint16_t Crc16_Result(uint16_t crc) { return crc; }

void Crc16_AddBlock(uint16_t* crc, const void* bytes, int length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < length; i++) {
    Crc16_AddByte(crc, p[i]);
  }
}

uint16_t Crc16_OfBlock(const void* bytes, int length) {
  uint16_t crc;
  Crc16_Start(&crc);
  Crc16_AddBlock(&crc, bytes, length);
  return Crc16_Result(crc);
}
