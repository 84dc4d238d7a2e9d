#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codecs/qdm2/bit_writer.h"

namespace orva::codecs::qdm2 {

// One entry of a code list as the decoder builds it: the codes are canonical in list order, so a
// list of (value, length) pairs is the whole table. Value -1 is the escape.
struct VlcEntry {
  int16_t value;
  uint8_t length;
};

constexpr int16_t kEscape = -1;

// Every table has an escape after which a 3-bit width w and a (w+1)-bit value follow, so any value
// 0..255 can be sent; values the list holds directly use their own code when it is shorter.
class VlcCode {
 public:
  explicit VlcCode(std::span<const VlcEntry> entries);

  int cost(unsigned value) const { return costs_[value > 255 ? 255 : value]; }
  void write(BitWriter& writer, unsigned value) const;
  // Only values the list itself holds, without escape (the decoder rejects escaped indices in the
  // sample tables).
  bool holds(unsigned value) const { return value < 256 && length_[value] != 0; }

 private:
  static int escapeWidth(unsigned value);

  std::array<uint32_t, 256> code_{};
  std::array<uint8_t, 256> length_{};
  std::array<uint8_t, 256> costs_{};
  uint32_t escapeCode_ = 0;
  int escapeLength_ = 0;
};

// Signed tables map value u to +(u+1)/2 when u is odd and -u/2 when even.
inline unsigned signedToUnsigned(int v) {
  return v > 0 ? static_cast<unsigned>(2 * v - 1) : static_cast<unsigned>(-2 * v);
}

}  // namespace orva::codecs::qdm2
