#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orva::codecs::qdm2 {

// Writes fields least significant bit first, into the lowest free bit of each byte, the order the
// decoder's little-endian bit reader consumes them. Writing past the end of the buffer sets a
// sticky overflow flag instead of touching memory, so a caller can try a layout and check once.
class BitWriter {
 public:
  BitWriter() = default;
  explicit BitWriter(std::span<uint8_t> buffer) { reset(buffer); }

  void reset(std::span<uint8_t> buffer);

  void put(uint32_t value, int bits);
  // A variable-length code given as its code string, first bit in the most significant position.
  void putCode(uint32_t code, int length);

  size_t bitCount() const { return bits_; }
  size_t byteCount() const { return (bits_ + 7) / 8; }
  size_t capacityBits() const { return buffer_.size() * 8; }
  bool overflowed() const { return overflow_; }

 private:
  std::span<uint8_t> buffer_;
  size_t bits_ = 0;
  bool overflow_ = false;
};

}  // namespace orva::codecs::qdm2
