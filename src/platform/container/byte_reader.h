// Big-endian reads over a byte range that can never leave it. Reading past the end yields zeros
// and sets a sticky failure flag, so a parser reads a whole record and tests ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/container/container_types.h"

namespace orva::platform::container {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return bytes_.size() - position_; }

  uint8_t u8() { return uint8_t(take(1)); }
  uint16_t u16() { return uint16_t(take(2)); }
  uint32_t u24() { return uint32_t(take(3)); }
  uint32_t u32() { return uint32_t(take(4)); }
  uint64_t u64() { return take(8); }
  int32_t s32() { return int32_t(u32()); }
  int64_t s64() { return int64_t(u64()); }
  FourCC fourCC() { return u32(); }

  // Moves on count bytes; past the end it stops there and fails.
  void skip(uint64_t count) {
    if (count > remaining()) {
      fail();
      return;
    }
    position_ += size_t(count);
  }

  // The next count bytes, or an empty span (and failure) when fewer are left.
  std::span<const uint8_t> bytes(uint64_t count) {
    if (count > remaining()) {
      fail();
      return {};
    }
    const auto view = bytes_.subspan(position_, size_t(count));
    position_ += size_t(count);
    return view;
  }

  // The bytes from here to the end, without moving.
  std::span<const uint8_t> rest() const { return bytes_.subspan(position_); }

  // True when count entries of entrySize bytes each fit in what is left; the product is formed
  // in 64 bits and checked, so a count from the file can never wrap around.
  bool fits(uint64_t count, uint64_t entrySize) const { return entrySize == 0 || count <= remaining() / entrySize; }

 private:
  uint64_t take(size_t width) {
    if (width > remaining()) {
      fail();
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[position_ + i];
    position_ += width;
    return value;
  }

  void fail() {
    ok_ = false;
    position_ = bytes_.size();
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace orva::platform::container
