// A block of the renderer zone owned by one scope: released when the scope ends, unless the
// owner hands it on. Decoders keep their pictures in one so that an error unwinding through
// them leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/r_local.h"

class ZoneBuffer {
 public:
  ZoneBuffer() = default;
  explicit ZoneBuffer(size_t size) : block_(static_cast<uint8_t*>(ri.zoneAlloc(size))) {}
  ZoneBuffer(ZoneBuffer&& other) noexcept : block_(other.release()) {}
  // Takes over a block already allocated from the zone.
  static ZoneBuffer Adopt(uint8_t* block) {
    ZoneBuffer owner;
    owner.block_ = block;
    return owner;
  }
  ~ZoneBuffer() {
    if (block_) ri.zoneFree(block_);
  }
  ZoneBuffer(const ZoneBuffer&) = delete;
  ZoneBuffer& operator=(const ZoneBuffer&) = delete;
  ZoneBuffer& operator=(ZoneBuffer&& other) noexcept {
    if (this != &other) {
      if (block_) ri.zoneFree(block_);
      block_ = other.release();
    }
    return *this;
  }

  uint8_t* get() const { return block_; }
  uint8_t* release() {
    uint8_t* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  uint8_t* block_ = nullptr;
};

// A file read whole through the imports, released when the scope ends.
class ImageFile {
 public:
  explicit ImageFile(const char* name) {
    void* buffer = nullptr;
    length_ = ri.readFile(name, &buffer);
    data_ = static_cast<uint8_t*>(buffer);
    if (length_ < 0 || !data_) {
      length_ = -1;
    }
  }
  ~ImageFile() {
    if (data_) ri.freeFile(data_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool ok() const { return length_ >= 0; }
  const uint8_t* data() const { return data_; }
  int length() const { return length_; }

 private:
  uint8_t* data_ = nullptr;
  int length_ = -1;
};
