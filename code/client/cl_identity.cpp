// The client's identity: "ykey", 2048 random bytes in the home folder made once, and
// cl_guid, the upper-case MD5 of the key (after the server's address when each server is to
// see a different digest).
#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/digest.h"
#include "common/print.h"

namespace {

constexpr int IDENTITY_KEY_BYTES = 2048;
const char* const IDENTITY_KEY_FILE = "ykey";

// The key file's length, -1 when it is missing.
int KeyFileLength() {
  fshandle_t handle = 0;
  const int length = FS_SV_FOpenFileRead(IDENTITY_KEY_FILE, &handle);
  if (handle) {
    FS_CloseHandle(handle);
  }
  return handle ? length : -1;
}

}  // namespace

void CL_CheckIdentityKey() {
  const int length = KeyFileLength();
  if (length == IDENTITY_KEY_BYTES) {
    Com_Print("YKEY found.\n");
    return;
  }
  if (length > 0) {
    Com_Print("YKEY file size != %d, regenerating\n", IDENTITY_KEY_BYTES);
  }
  Com_Print("YKEY building random string\n");
  uint8_t key[IDENTITY_KEY_BYTES];
  if (!Com_RandomBytes(key, sizeof(key))) {
    Com_Print("YKEY not made: no secure random source\n");
    return;
  }
  const fshandle_t handle = FS_SV_FOpenFileWrite(IDENTITY_KEY_FILE);
  if (!handle) {
    Com_Print("YKEY could not open %s for write\n", IDENTITY_KEY_FILE);
    return;
  }
  const int written = FS_Write(key, sizeof(key), handle);
  FS_CloseHandle(handle);
  // A short key is no key: the next start makes it again, and cl_guid stays empty meanwhile.
  if (written != IDENTITY_KEY_BYTES) {
    Com_Print("YKEY could not be written whole\n");
    return;
  }
  Com_Print("YKEY generated\n");
}

void CL_RefreshIdentityDigest(const char* prefix, int prefixLength) {
  if (KeyFileLength() != IDENTITY_KEY_BYTES) {
    Cvar_SetForced("cl_guid", "");
    return;
  }
  Cvar_SetForced("cl_guid", Com_FileMd5Hex(IDENTITY_KEY_FILE, IDENTITY_KEY_BYTES, prefix, prefixLength));
}
