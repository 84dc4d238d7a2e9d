/*
 * Reads and writes the big-endian atoms that describe a QDM2 stream, and derives a packet size
 * from a bit rate. parseConfiguration accepts what configurationAtoms builds as long as the field
 * values pass its range checks. It fills its output only after every check has passed, so a
 * refusal leaves the caller's record as it was.
 */
#include "codecs/qdm2/configuration.h"

namespace orva::codecs::qdm2 {

namespace {

uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool parseConfiguration(std::span<const uint8_t> bytes, Configuration& out) {
  size_t at = 0;
  bool found = false;
  // The marker may start at any offset, and the size word before it is not read.
  for (; at + 8 <= bytes.size(); ++at) {
    if (bytes[at] == 'f' && bytes[at + 1] == 'r' && bytes[at + 2] == 'm' && bytes[at + 3] == 'a' &&
        bytes[at + 4] == 'Q' && bytes[at + 5] == 'D' && bytes[at + 6] == 'M' && bytes[at + 7] == '2') {
      found = true;
      break;
    }
  }
  if (!found) return false;
  at += 8;
  if (bytes.size() - at < 12) return false;
  const uint32_t size = be32(bytes, at);
  // The size counts from its own word, and 4 more bytes must follow the atom. In
  // configurationAtoms' layout 44 bytes remain here, so 36 is within the limit of 40. The check
  // above keeps the subtraction from wrapping.
  if (size < 36 || size > bytes.size() - at - 4) return false;
  if (be32(bytes, at + 4) != 0x51444341u) return false;  // 'QDCA'
  Configuration c;
  c.channels = be32(bytes, at + 12);
  c.sampleRate = be32(bytes, at + 16);
  c.bitRate = be32(bytes, at + 20);
  c.samplesPerPacket = be32(bytes, at + 24);
  c.frameSize = be32(bytes, at + 28);
  c.packetSize = be32(bytes, at + 32);
  if (c.channels < 1 || c.channels > 2) return false;
  if (c.packetSize <= 1 || c.packetSize >= (1u << 28)) return false;
  if (!isPowerOfTwo(c.frameSize) || c.frameSize < 64 || c.frameSize > 256) return false;
  // Frame sizes 64, 128 and 256 thus require 1024, 2048 and 4096 samples per packet.
  if (!isPowerOfTwo(c.samplesPerPacket) || c.samplesPerPacket != 16 * c.frameSize) return false;
  out = c;
  return true;
}

std::array<uint8_t, kConfigurationBytes> configurationAtoms(const Configuration& c) {
  // Zero-filled, so the terminator's type needs no write of its own.
  std::array<uint8_t, kConfigurationBytes> a{};
  uint8_t* p = a.data();
  putBe32(p, 12);
  p[4] = 'f', p[5] = 'r', p[6] = 'm', p[7] = 'a', p[8] = 'Q', p[9] = 'D', p[10] = 'M', p[11] = '2';
  p += 12;
  putBe32(p, 36);
  p[4] = 'Q', p[5] = 'D', p[6] = 'C', p[7] = 'A';
  putBe32(p + 8, 1);
  putBe32(p + 12, c.channels);
  putBe32(p + 16, c.sampleRate);
  putBe32(p + 20, c.bitRate);
  putBe32(p + 24, c.samplesPerPacket);
  putBe32(p + 28, c.frameSize);
  putBe32(p + 32, c.packetSize);
  p += 36;
  putBe32(p, 8);  // terminator atom, type 0
  return a;
}

uint32_t packetSizeFor(uint32_t sampleRate, uint32_t bitRate, uint32_t samplesPerPacket) {
  if (sampleRate == 0) return 0;
  const uint64_t bytes = uint64_t{bitRate} * samplesPerPacket / (8ull * sampleRate);
  // Rounds down to an even size: 48000 bit/s at 44100 Hz with 4096 samples gives 557, then 556. A
  // very low rate can give 0, which parseConfiguration refuses.
  return static_cast<uint32_t>(bytes & ~uint64_t{1});
}

}  // namespace orva::codecs::qdm2
