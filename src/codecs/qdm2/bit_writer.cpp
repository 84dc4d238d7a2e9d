/*
 * Packs fields bit by bit into a buffer the caller owns. Ones are ORed in, so reset must zero the
 * buffer first; a field that does not fit is dropped whole and blocks later ones until the next
 * reset.
 */
#include "codecs/qdm2/bit_writer.h"

#include <algorithm>

namespace orva::codecs::qdm2 {

void BitWriter::reset(std::span<uint8_t> buffer) {
  buffer_ = buffer;
  std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
  bits_ = 0;
  overflow_ = false;
}

void BitWriter::put(uint32_t value, int bits) {
  if (bits <= 0) return;
  if (overflow_ || bits_ + static_cast<size_t>(bits) > capacityBits()) {
    overflow_ = true;
    return;
  }
  for (int i = 0; i < bits; ++i) {
    if ((value >> i) & 1u) buffer_[bits_ >> 3] = static_cast<uint8_t>(buffer_[bits_ >> 3] | (1u << (bits_ & 7)));
    ++bits_;
  }
}

// Sends the top bit first: code 6 of length 3 goes out as 1, 1, 0, where put would send 0, 1, 1.
void BitWriter::putCode(uint32_t code, int length) {
  if (length <= 0) return;
  if (overflow_ || bits_ + static_cast<size_t>(length) > capacityBits()) {
    overflow_ = true;
    return;
  }
  for (int i = length - 1; i >= 0; --i) {
    if ((code >> i) & 1u) buffer_[bits_ >> 3] = static_cast<uint8_t>(buffer_[bits_ >> 3] | (1u << (bits_ & 7)));
    ++bits_;
  }
}

}  // namespace orva::codecs::qdm2
