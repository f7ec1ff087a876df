// The zip reader on arbitrary bytes: open the archive, walk its directory, and read every
// member whole (through both the reader's own position and a re-selection by directory
// position). Nothing may crash, hang or read out of bounds.
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cvar.h"
#include "common/files/unzip.h"
#include "common/memory/zone.h"
#include "fuzz_support.h"

namespace {

// Bounds the work one input can ask for: deflate expands about a thousandfold, and many
// directory records may name the same data.
constexpr size_t MAX_OUTPUT = 8u << 20;
constexpr int MAX_MEMBERS = 512;

size_t ReadMember(zipreader_t* zip, size_t budget) {
  if (Zip_OpenMember(zip) != ZIP_OK) {
    return 0;
  }
  static char piece[65536];
  size_t total = 0;
  int n;
  while (total < budget && (n = Zip_ReadMember(zip, piece, sizeof(piece))) > 0) {
    total += static_cast<size_t>(n);
  }
  Zip_MemberTell(zip);
  Zip_MemberEof(zip);
  char extra[64];
  Zip_LocalExtra(zip, extra, sizeof(extra));
  Zip_CloseMember(zip);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Z_StartSmallZone();
  Cvar_Setup();
  Z_StartMainZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::vector<uint8_t> copy(data, data + size);
  FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
  zipreader_t* zip = Zip_OpenStream(stream);
  if (!zip) {
    return 0;
  }
  uint32_t count = 0;
  uint32_t commentLength = 0;
  Zip_GlobalInfo(zip, &count, &commentLength);
  char comment[128];
  Zip_Comment(zip, comment, sizeof(comment));

  size_t output = 0;
  std::vector<uint32_t> positions;
  int members = 0;
  for (int err = Zip_FirstMember(zip); err == ZIP_OK && members < MAX_MEMBERS; err = Zip_NextMember(zip), members++) {
    zipmemberinfo_t info;
    char name[256];
    char extra[32];
    char memberComment[32];
    if (Zip_MemberInfo(zip, &info, name, sizeof(name), extra, sizeof(extra), memberComment, sizeof(memberComment)) !=
        ZIP_OK) {
      break;
    }
    fuzz::Check(strlen(name) < sizeof(name));
    uint32_t position = 0;
    Zip_GetDirPos(zip, &position);
    positions.push_back(position);
    if (output < MAX_OUTPUT) {
      output += ReadMember(zip, MAX_OUTPUT - output);
    }
  }
  // Re-selecting by remembered position, as file handles do, must work the same way.
  for (uint32_t position : positions) {
    if (output >= MAX_OUTPUT) {
      break;
    }
    if (Zip_SetDirPos(zip, position) == ZIP_OK) {
      output += ReadMember(zip, MAX_OUTPUT - output);
    }
  }
  Zip_FindMember(zip, "maps/arena.bsp", 0);
  Zip_Close(zip);
  return 0;
}
