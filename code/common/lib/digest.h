// MD4 (RFC 1320) folded to 32 bits, for pak and level checksums, and MD5 (RFC 1321), for
// the client's identity digest.
#pragma once

#include "common/shared.h"

// The MD4 digest of the bytes, read as four little-endian words combined by XOR.
int32_t Com_Md4Checksum(const void* data, size_t length);

// The raw 16-byte digests.
void Com_Md4Digest(const void* data, size_t length, uint8_t digest[16]);

struct md5context_t {
  uint32_t state[4];
  uint64_t bytes;
  uint8_t block[64];
};
void MD5_Init(md5context_t* context);
void MD5_Update(md5context_t* context, const void* data, size_t length);
void MD5_Final(md5context_t* context, uint8_t digest[16]);

// The MD5 of a file in the home or base root (no game folder), of at most limit bytes (the
// whole file for 0), preceded by prefixLength bytes of prefix when both are given: 32
// upper-case hexadecimal digits in a static text, or "" when the file is missing or empty.
const char* Com_FileMd5Hex(const char* name, int limit, const char* prefix, int prefixLength);
