// The bytecode file "vm/%s.yvm": its header, checked against the file before anything is
// allocated, and the size of the data image it asks for.
#pragma once

#include "common/shared.h"

constexpr int32_t VM_MAGIC_VER1 = 0x12721444;
constexpr int32_t VM_MAGIC_VER2 = 0x12721445;  // followed by a jump-target table
constexpr int VM_HEADER_SIZE_VER1 = 32;
constexpr int VM_HEADER_SIZE_VER2 = 36;
// Larger images could not be addressed by a 32-bit mask; no hunk holds them anyway.
constexpr int64_t VM_MAX_IMAGE = int64_t{1} << 30;

struct vmfileheader_t {
  int32_t vmMagic;
  int32_t instrCount;
  int32_t codeStart;
  int32_t codeLength;
  int32_t dataStart;
  int32_t dataSize;
  int32_t litSize;
  int32_t bssSize;
  int32_t jumpTargetSize;  // 0 for VM_MAGIC_VER1
};

// Reads the header of a bytecode file of `length` bytes. Every field and every section is
// checked against the file; a bad file is a drop error naming `path`.
void VM_ReadFileHeader(const char* path, const uint8_t* file, int length, vmfileheader_t* header);

// The smallest power of two not below data + literals + bss (1 for a sum of 0 or 1).
int32_t VM_ImageSizeFor(const vmfileheader_t& header);
