// CRC-16 with the polynomial 0x1021, starting at 0xFFFF, no reflection and no final XOR:
// the check that ties a route-cache file to the navigation data it was built from.
#pragma once

#include <cstdint>

void Crc16_Start(uint16_t* crc);
void Crc16_AddByte(uint16_t* crc, uint8_t byte);
uint16_t Crc16_Result(uint16_t crc);
void Crc16_AddBlock(uint16_t* crc, const void* bytes, int length);
uint16_t Crc16_OfBlock(const void* bytes, int length);
