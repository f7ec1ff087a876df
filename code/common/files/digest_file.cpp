// The MD5 of a file read through the filesystem, as the client's identity digest uses it.
#include <cstdio>
#include <cstring>

#include "common/lib/digest.h"
#include "common/files/files.h"

// Hashes an optional prefix and then up to limit bytes of a server-side file, and returns
// uppercase hex in a static buffer that the next call overwrites. A limit of 0 or less, or beyond
// the end, means the whole file. The text is empty when the file is empty or does not open.
const char* Com_FileMd5Hex(const char* name, int limit, const char* prefix, int prefixLength) {
  constexpr int PIECE = 2048;
  static char text[33];
  text[0] = '\0';

  fshandle_t handle = 0;
  const int length = FS_SV_FOpenFileRead(name, &handle);
  if (!handle) {
    return text;
  }
  if (length < 1) {
    FS_CloseHandle(handle);
    return text;
  }
  if (limit <= 0 || limit >= length) {
    limit = length;
  }

  md5context_t md5;
  MD5_Init(&md5);
  if (prefixLength > 0 && prefix && prefix[0]) {
    MD5_Update(&md5, prefix, static_cast<size_t>(prefixLength));
  }
  uint8_t piece[PIECE];
  // With a limit of 5000 the reads ask for 2048, 2048 and 904 bytes; a short read ends the loop.
  for (int total = 0; total < limit;) {
    const int want = limit - total < PIECE ? limit - total : PIECE;
    const int got = FS_ReadUnstreamed(piece, want, handle);
    if (got <= 0) {
      break;
    }
    MD5_Update(&md5, piece, static_cast<size_t>(got));
    total += got;
    if (got < want) {
      break;
    }
  }
  FS_CloseHandle(handle);

  uint8_t digest[16];
  MD5_Final(&md5, digest);
  for (int i = 0; i < 16; i++) {
    snprintf(text + i * 2, 3, "%02X", digest[i]);
  }
  return text;
}
