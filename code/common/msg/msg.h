// Message buffers over a caller's bytes: raw mode (little-endian whole bytes) for packet
// headers and connectionless packets, bit mode (any width, whole bytes through the static
// Huffman code) for channel messages; typed reads and writes, texts and the changed-bit
// primitives that the record delta coding builds on.
#pragma once

#include "common/shared.h"

// A message buffer over a caller's byte array, in raw (whole bytes) or bit mode.
struct msg_t {
  int32_t overflowAllowed;
  int32_t hasOverflowed;
  int32_t rawMode;
  uint8_t* data;
  int32_t maxsize;
  int32_t size;
  int32_t readPos;
  int32_t bitPos;
  // What byte reads look ahead with (msg_bits.h): the stream bits from bitPos on as the last
  // read left them, twice. Each read checks them against the data first, so a message whose
  // bytes or position changed since (or that was never read) is read afresh.
  uint64_t window;
  uint64_t windowAhead;
};

constexpr int MAX_MSGLEN = 16384;

void MSG_InitBuffer(msg_t* msg, uint8_t* data, int capacity);
void MSG_InitRawBuffer(msg_t* msg, uint8_t* data, int capacity);
void MSG_Reset(msg_t* msg);
void MSG_SetBitMode(msg_t* msg);
void MSG_StartReading(msg_t* msg);
void MSG_StartReadingRaw(msg_t* msg);
void MSG_Copy(msg_t* dest, uint8_t* data, int capacity, const msg_t* src);

// A write that finds fewer than 4 bytes free, or whose coded bits would not fit before
// maxsize, sets hasOverflowed and writes nothing; so does every write after it.
void MSG_WriteBits(msg_t* msg, int value, int width);
// Exactly what count (at most MSG_BIT_RUN_MAX) successive 1-bit writes of bits 0, 1, ... of
// bits give, room rules included, in one trip through the writer.
constexpr int MSG_BIT_RUN_MAX = 56;
void MSG_WriteBitRun(msg_t* msg, uint64_t bits, int count);
// Exactly what count successive 1-bit writes of the stream bits give (bit i is bit i % 8 of
// byte i / 8), room rules included. The bytes from bits on are read a word at a time: the
// array must hold (count + 63) / 64 * 8 bytes.
void MSG_WriteBitBlock(msg_t* msg, const uint8_t* bits, int count);
// Width 1..32, or -31..-1 for a sign-extended value. Bits past the received data read as 0.
int MSG_ReadNBits(msg_t* msg, int width);

void MSG_WriteInt8(msg_t* msg, int value);
void MSG_WriteUInt8(msg_t* msg, int value);
void MSG_WriteInt16(msg_t* msg, int value);
void MSG_WriteInt32(msg_t* msg, int value);
void MSG_WriteFloatBits(msg_t* msg, float value);
void MSG_WriteBytes(msg_t* msg, const void* data, int count);
void MSG_WriteAngleAs8(msg_t* msg, float degrees);
void MSG_WriteAngleAs16(msg_t* msg, float degrees);
void MSG_WriteString(msg_t* msg, const char* text);
void MSG_WriteBigInfoString(msg_t* msg, const char* text);

// Past the end of the data these give -1 (-1.0, 0xFF bytes, an empty text's end).
int MSG_ReadInt8(msg_t* msg);
inline int MSG_ReadUInt8(msg_t* msg);  // inlined into its callers: msg_bits.h
int MSG_PeekUInt8(msg_t* msg);
int MSG_ReadInt16(msg_t* msg);
int MSG_ReadInt32(msg_t* msg);
float MSG_ReadFloatBits(msg_t* msg);
float MSG_ReadAngleAs16(msg_t* msg);
void MSG_ReadBytes(msg_t* msg, void* data, int count);
// Each returns a static array of its own, overwritten by its next call.
const char* MSG_ReadText(msg_t* msg);
const char* MSG_ReadBigText(msg_t* msg);
const char* MSG_ReadTextLine(msg_t* msg);

void MSG_WriteIfChanged(msg_t* msg, int oldValue, int newValue, int width);
int MSG_ReadIfChanged(msg_t* msg, int oldValue, int width);
void MSG_WriteFloatIfChanged(msg_t* msg, float oldValue, float newValue);
float MSG_ReadFloatIfChanged(msg_t* msg, float oldValue);
void MSG_WriteKeyedIfChanged(msg_t* msg, int key, int oldValue, int newValue, int width);
int MSG_ReadKeyedIfChanged(msg_t* msg, int key, int oldValue, int width);
void MSG_WriteKeyedFloatIfChanged(msg_t* msg, int key, float oldValue, float newValue);
float MSG_ReadKeyedFloatIfChanged(msg_t* msg, int key, float oldValue);

// The console command "changeVectors" (it belongs to the record delta coding, delta.cpp).
void MSG_ChangeVectorsCommand();
// For tests: forgets the tally of field counts and the trace level cvar.
void MSG_ResetDeltaForTests();

#include "common/msg/msg_bits.h"
