// The shared text library: bounded copies, comparisons with the engine's own case folding
// (only a..z), colour escapes, formatting into bounded and temporary buffers, path helpers,
// the wildcard matcher, the text hash, byte order, local time and guarded numbers. The
// script tokenizer lives in parse.h.
#pragma once

#include <bit>
#include <cstring>

#include "common/shared.h"
#include "shared/service_records.h"

// Bounded text. Misuse (no buffer, no source, a size below 1, a buffer already full) is fatal.
void Y_strncpyz(char* dest, const char* src, int size);
void Y_strcat(char* dest, int size, const char* src);

// Comparisons return -1, 0 or 1; the case-blind ones fold only 'a'..'z'.
int Y_CompareNoCaseN(const char* a, const char* b, int n);
int Y_CompareN(const char* a, const char* b, int n);
int Y_CompareNoCase(const char* a, const char* b);

char* Y_ToLower(char* text);
char* Y_ToUpper(char* text);
const char* Y_FindNoCase(const char* text, const char* find);
const char* Y_FindLastChar(const char* text, int c);
inline char* Y_FindLastChar(char* text, int c) {
  return const_cast<char*>(Y_FindLastChar(static_cast<const char*>(text), c));
}
int Y_CharCount(const char* text, int c);

// Colour escapes: '^' followed by a letter or digit.
bool Y_IsColorEscape(const char* p);
int Y_PrintableLength(const char* text);
char* Y_StripColorCodes(char* text);
bool Y_IsPrintable(int c);
bool Y_IsLower(int c);
bool Y_IsUpper(int c);
bool Y_IsAlpha(int c);

// Formatting. Com_TempFormat's result stays valid until two more calls.
constexpr int FORMAT_BUFFER_SIZE = 32000;
void Com_sprintf(char* dest, int size, const char* format, ...) PRINTF_LIKE(3, 4);
const char* Com_TempFormat(const char* format, ...) PRINTF_LIKE(1, 2);
// dest is a 64-byte field: long texts keep their first 28 and last 29 characters.
constexpr int TRUNCATED_FIELD_SIZE = 64;
void Com_TruncateMiddle(char* dest, const char* src);

// Paths, with '/' between elements.
const char* Com_PathTail(const char* path);
const char* Com_PathExtension(const char* path);
void Com_DropExtension(const char* src, char* dest, int size);
void Com_EnsureExtension(char* path, int size, const char* extension);

// Matching and hashing.
const char* Com_FindSubText(const char* text, const char* find, bool caseSensitive);
bool Com_WildcardMatch(const char* filter, const char* name, bool caseSensitive);
bool Com_WildcardMatchPath(const char* filter, const char* name, bool caseSensitive);
int Com_HashText(const char* text, int n);

int Com_LocalTime(datetime_t* out);
float Com_ClampFloat(float min, float max, float value);
float Com_ArcCosine(float x);

// Byte order. The host is little-endian: the swaps serve big-endian fields (network
// ports, image and sound headers), the little-endian forms return their argument.
static_assert(std::endian::native == std::endian::little, "the engine assumes a little-endian host");
inline uint16_t Com_SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Com_SwapBytes32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Com_SwapBytes64(uint64_t v) { return __builtin_bswap64(v); }
inline float Com_SwapFloat(float v) { return std::bit_cast<float>(Com_SwapBytes32(std::bit_cast<uint32_t>(v))); }
inline uint16_t Com_LittleBytes16(uint16_t v) { return v; }
inline uint32_t Com_LittleBytes32(uint32_t v) { return v; }
inline uint64_t Com_LittleBytes64(uint64_t v) { return v; }
inline float Com_LittleFloat(float v) { return v; }
