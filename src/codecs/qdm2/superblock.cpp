/*
 * Builds a packet in place: the constructor zeroes it, writes the header and leaves two bytes for
 * the checksum, add appends sub-packets, and finish comes last because the checksum covers
 * everything written.
 */
#include "codecs/qdm2/superblock.h"

#include <algorithm>

namespace orva::codecs::qdm2 {

SuperblockWriter::SuperblockWriter(std::span<uint8_t> packet) : packet_(packet) {
  std::fill(packet_.begin(), packet_.end(), uint8_t{0});
  // The stored size counts what follows the header. A 257-byte packet takes the short form with
  // 255; a 258-byte one takes the long form, also with 255.
  const size_t shortSize = packet_.size() - 2;
  if (shortSize > 255) {
    const size_t size = packet_.size() - 3;
    packet_[0] = 0x82;
    packet_[1] = static_cast<uint8_t>(size >> 8);
    packet_[2] = static_cast<uint8_t>(size);
    header_ = 3;
  } else {
    packet_[0] = 0x02;
    packet_[1] = static_cast<uint8_t>(shortSize);
    header_ = 2;
  }
  position_ = header_ + 2;
}

bool SuperblockWriter::add(int type, std::span<const uint8_t> payload) {
  // An empty payload writes nothing and succeeds, unless an earlier add failed: failure is
  // permanent.
  if (failed_ || payload.empty()) return !failed_;
  const size_t need = subPacketBytes(payload.size());
  if (position_ + need > packet_.size() || payload.size() > 0xffff) {
    failed_ = true;
    // Earlier sub-packets are wiped as well, so finish then seals an empty superblock.
    std::fill(packet_.begin() + static_cast<long>(header_), packet_.end(), uint8_t{0});
    position_ = header_ + 2;
    return false;
  }
  if (payload.size() > 255) {
    packet_[position_++] = static_cast<uint8_t>(type | 0x80);
    packet_[position_++] = static_cast<uint8_t>(payload.size() >> 8);
    packet_[position_++] = static_cast<uint8_t>(payload.size());
  } else {
    packet_[position_++] = static_cast<uint8_t>(type);
    packet_[position_++] = static_cast<uint8_t>(payload.size());
  }
  std::copy(payload.begin(), payload.end(), packet_.begin() + static_cast<long>(position_));
  position_ += payload.size();
  return true;
}

void SuperblockWriter::finish() {
  // The decoder accepts the packet when the stored 16-bit value equals the sum of every other
  // byte of the packet, padding included (FFmpeg qdm2_packet_checksum).
  packet_[header_] = 0;
  packet_[header_ + 1] = 0;
  uint32_t sum = 0;
  for (uint8_t b : packet_) sum += b;
  // Only the low 16 bits of the sum are kept, high byte first.
  packet_[header_] = static_cast<uint8_t>(sum >> 8);
  packet_[header_ + 1] = static_cast<uint8_t>(sum);
}

}  // namespace orva::codecs::qdm2
