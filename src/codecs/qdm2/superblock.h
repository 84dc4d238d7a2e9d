#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orva::codecs::qdm2 {

// Bytes a sub-packet of payload size bytes takes with its header; the long header is used only
// above 255 bytes, as the decoder's byte accounting assumes.
inline size_t subPacketBytes(size_t payload) { return payload + (payload > 255 ? 3 : 2); }
// Bytes of the superblock header plus its checksum, for a packet of packetBytes.
inline size_t superblockOverhead(size_t packetBytes) { return (packetBytes - 2 > 255 ? 3 : 2) + 2; }

// Lays out one checksummed superblock (type 2): header, checksum, sub-packets back to back, zero
// padding to the exact packet size. Returns false (and leaves a valid empty superblock) when the
// sub-packets do not fit.
class SuperblockWriter {
 public:
  explicit SuperblockWriter(std::span<uint8_t> packet);
  bool add(int type, std::span<const uint8_t> payload);
  // Pads, then stores the checksum; the packet is complete afterwards.
  void finish();
  // Bytes of header and sub-packets; the rest of the packet is padding.
  size_t used() const { return position_; }

 private:
  std::span<uint8_t> packet_;
  size_t header_ = 0;
  size_t position_ = 0;
  bool failed_ = false;
};

}  // namespace orva::codecs::qdm2
