// Little-endian byte writer for the fixture tools: each tool describes its own file format
// in records and writes them out field by field through this, never through engine code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace filekit {

class ByteWriter {
 public:
  void Byte(uint8_t value) { bytes_.push_back(value); }
  void Short(int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    bytes_.push_back(static_cast<uint8_t>(bits));
    bytes_.push_back(static_cast<uint8_t>(bits >> 8));
  }
  void Int(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void Float(float value) {
    int32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    Int(bits);
  }
  // Any record with float members x, y and z.
  template <typename V>
  void Vector(const V& v) {
    Float(v.x);
    Float(v.y);
    Float(v.z);
  }
  void Chars(const char* text, size_t size) {
    for (size_t i = 0; i < size; i++) bytes_.push_back(static_cast<uint8_t>(text[i]));
  }
  // The text in a field of `size` bytes, cut or padded with zeros.
  void FixedText(const std::string& text, size_t size) {
    for (size_t i = 0; i < size; i++) bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  void Raw(const std::vector<uint8_t>& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  size_t Size() const { return bytes_.size(); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace filekit
