/*
 * Turns an ordered list of value and length pairs into bit codes, then prices and writes values
 * with them. The constructor fills the tables once; write repeats its comparison between direct
 * code and escape, so cost matches the bits written.
 */
#include "codecs/qdm2/vlc.h"

namespace orva::codecs::qdm2 {

VlcCode::VlcCode(std::span<const VlcEntry> entries) {
  // The decoder's table builder assigns codes from a left-aligned 32-bit accumulator in list
  // order (FFmpeg ff_init_vlc_from_lengths).
  uint64_t accumulator = 0;
  for (const VlcEntry& e : entries) {
    // The top bits are the code: lengths 1, 2, 2 give 0, 10 and 11 in binary.
    const uint32_t code = static_cast<uint32_t>(accumulator >> (32 - e.length));
    if (e.value == kEscape) {
      escapeCode_ = code;
      escapeLength_ = e.length;
    } else if (e.value >= 0 && e.value < 256) {
      code_[static_cast<size_t>(e.value)] = code;
      length_[static_cast<size_t>(e.value)] = e.length;
    }
    accumulator += uint64_t{1} << (32 - e.length);
  }
  for (unsigned v = 0; v < 256; ++v) {
    const int escaped = escapeLength_ + 3 + escapeWidth(v);
    // A tie goes to the direct code, here and in write.
    costs_[v] = static_cast<uint8_t>(length_[v] != 0 && length_[v] <= escaped ? length_[v] : escaped);
  }
}

int VlcCode::escapeWidth(unsigned value) {
  // Zero still takes one bit, since the width is sent less one.
  int width = 1;
  while (width < 8 && (value >> width) != 0) ++width;
  return width;
}

void VlcCode::write(BitWriter& writer, unsigned value) const {
  if (value > 255) value = 255;
  const int width = escapeWidth(value);
  if (length_[value] != 0 && length_[value] <= escapeLength_ + 3 + width) {
    writer.putCode(code_[value], length_[value]);
    return;
  }
  writer.putCode(escapeCode_, escapeLength_);
  // Value 5 has width 3, so 2 goes out in three bits, then 5 in three.
  writer.put(static_cast<uint32_t>(width - 1), 3);
  writer.put(value, width);
}

}  // namespace orva::codecs::qdm2
