// The bytecode file header: read field by field (little-endian), and every size and offset
// checked against the file, since modules can come from downloads.
#include "common/vm/vm_file.h"

#include "common/error.h"
#include "common/lib/endian.h"
#include "common/print.h"

namespace {

// True when [start, start + size) lies inside a file of `length` bytes.
bool InsideFile(int64_t start, int64_t size, int length) { return start >= 0 && size >= 0 && start + size <= length; }

}  // namespace

void VM_ReadFileHeader(const char* path, const uint8_t* file, int length, vmfileheader_t* header) {
  // A file under four bytes gets magic 0, which matches neither version and so ends in the error
  // below.
  const int32_t magic = length >= 4 ? LE_ReadInt32(file) : 0;
  int headerSize;
  if (magic == VM_MAGIC_VER2) {
    Com_Print("...which has vmMagic VM_MAGIC_VER2\n");
    headerSize = VM_HEADER_SIZE_VER2;
  } else if (magic == VM_MAGIC_VER1) {
    headerSize = VM_HEADER_SIZE_VER1;
  } else {
    Com_RaiseError(ERRC_DROP, "%s does not have a recognisable magic number in its header", path);
  }
  if (length < headerSize) {
    Com_RaiseError(ERRC_DROP, "%s has bad header", path);
  }

  // VER2 fills all nine (36 / 4); VER1 fills eight and leaves fields[8] unset, so the magic is
  // tested before that one is used.
  int32_t fields[9];
  for (int i = 0; i < headerSize / 4; i++) {
    fields[i] = LE_ReadInt32(file + 4 * i);
  }
  // Built locally, so the caller's header is written only once every check has passed.
  vmfileheader_t h{};
  h.vmMagic = fields[0];
  h.instrCount = fields[1];
  h.codeStart = fields[2];
  h.codeLength = fields[3];
  h.dataStart = fields[4];
  h.dataSize = fields[5];
  h.litSize = fields[6];
  h.bssSize = fields[7];
  h.jumpTargetSize = magic == VM_MAGIC_VER2 ? fields[8] : 0;

  // Negative sizes must go first: in the sums below, one could cancel out another section's
  // excess.
  if (h.jumpTargetSize < 0 || h.bssSize < 0 || h.dataSize < 0 || h.litSize < 0 || h.codeLength < 1) {
    Com_RaiseError(ERRC_DROP, "%s has bad header", path);
  }
  // An instruction takes at least one byte, so this also bounds the vector VM_DecodeInstructions
  // allocates by the file's size.
  if (h.instrCount < 1 || h.instrCount > h.codeLength) {
    Com_RaiseError(ERRC_DROP, "%s has a bad instruction count (%d for %d bytes of code)", path, h.instrCount,
                   h.codeLength);
  }
  if (!InsideFile(h.codeStart, h.codeLength, length)) {
    Com_RaiseError(ERRC_DROP, "%s: its code lies outside the file", path);
  }
  // Summed in 64 bits, since three large int32 sizes could overflow.
  const int64_t stored = int64_t{h.dataSize} + h.litSize + h.jumpTargetSize;
  if (!InsideFile(h.dataStart, stored, length)) {
    Com_RaiseError(ERRC_DROP, "%s: its data lies outside the file", path);
  }
  // bss takes no bytes in the file, so only this check bounds it.
  if (int64_t{h.dataSize} + h.litSize + h.bssSize > VM_MAX_IMAGE) {
    Com_RaiseError(ERRC_DROP, "%s: its data image is too large", path);
  }
  *header = h;
}

int32_t VM_ImageSizeFor(const vmfileheader_t& header) {
  const int64_t wanted = int64_t{header.dataSize} + header.litSize + header.bssSize;
  // For example, 5000 wanted bytes give 8192, and exactly 4096 stay 4096.
  int64_t size = 1;
  while (size < wanted) {
    size <<= 1;
  }
  // Fits for a checked header: wanted is at most 2^30, so size is too.
  return static_cast<int32_t>(size);
}
