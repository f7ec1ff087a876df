// The data image of a bytecode module in a mapping of its own. Besides the image itself (with
// zero guard bytes after it), an image of a page or more is mapped a second and a third time
// back to back, VM_FrameViewOffset bytes after its start: there a program-stack word at
// programStack + k reads and writes the word (programStack + k) & mask even where that sum
// passes the image's end, without the mask. programStack always lies inside the image, so
// compiled code reaches any frame word at an offset 0..imageSize that way unmasked.
#pragma once

#include <cstddef>
#include <cstdint>

struct vmimagemap_t {
  uint8_t* image;      // imageSize bytes, then guard bytes that read as zero
  size_t mappedBytes;  // the whole reservation, for the unmapping
  int32_t frameView;   // bytes from `image` to the second view, 0 where there is none
};

// Maps a zeroed image of `imageSize` bytes (a power of two up to VM_MAX_IMAGE); false when
// the system has no memory for it.
bool VM_MapImage(int32_t imageSize, vmimagemap_t* map);
void VM_UnmapImage(vmimagemap_t* map);
