#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orva::codecs::qdm2 {

struct Configuration {
  uint32_t channels = 1;
  uint32_t sampleRate = 0;
  uint32_t bitRate = 0;
  uint32_t samplesPerPacket = 2048;
  uint32_t frameSize = 128;
  uint32_t packetSize = 0;
};

constexpr size_t kConfigurationBytes = 56;

// Reads the configuration atoms (frma QDM2, QDCA, then anything) as the decoder finds them: the
// frma/QDM2 pair anywhere, then a QDCA atom whose size fits in what follows its size field.
// False when they are absent or not a mono or stereo configuration the decoder accepts.
bool parseConfiguration(std::span<const uint8_t> bytes, Configuration& out);

// The 56-byte block for a configuration: frma QDM2, QDCA, and an 8-byte terminator atom, which
// also gives the decoder the trailing bytes it demands after QDCA.
std::array<uint8_t, kConfigurationBytes> configurationAtoms(const Configuration& configuration);

// The packet size of a constant-rate stream: bytes for one packet at the bit rate, rounded down
// to even.
uint32_t packetSizeFor(uint32_t sampleRate, uint32_t bitRate, uint32_t samplesPerPacket);

}  // namespace orva::codecs::qdm2
