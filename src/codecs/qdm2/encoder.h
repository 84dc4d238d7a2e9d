#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/qdm2/configuration.h"

namespace orva::codecs::qdm2 {

struct EncoderState;

// Encodes mono 16-bit PCM into constant-size QDesign Music 2 packets (2048 samples, 16 sub-bands,
// frame size 128). Each packet is one checksummed superblock carrying the sub-band envelope,
// the sub-band samples the packet's bytes allow (lowest bands first; the decoder fills the rest
// with noise shaped by the envelope) and, when enabled, tones.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // False when the configuration is one this encoder cannot produce: it needs mono, 2048 samples
  // per packet, frame size 128 and a bit rate above 8000 whose packets hold the envelope.
  bool open(const Configuration& configuration);
  bool isOpen() const { return state_ != nullptr; }

  size_t samplesPerPacket() const;
  size_t packetBytes() const;
  // Samples by which libavcodec's decoder output lags the input fed to this encoder.
  int delaySamples() const;

  // Encodes samplesPerPacket() samples (missing ones count as silence) into exactly
  // packetBytes() bytes. False, writing nothing, when not open or packet is too small.
  bool encodePacket(std::span<const int16_t> samples, std::span<uint8_t> packet);

  // Tones on (the default) or the sub-band path alone.
  void setTonesEnabled(bool enabled);

  // What the last packet carried, for tests and the benchmark.
  struct PacketStats {
    int bandsFullyCoded = 0;
    int tones = 0;
    size_t envelopeBytes = 0;
    size_t sampleBytes = 0;
    size_t paddingBytes = 0;  // zero bytes after the last sub-packet
  };
  PacketStats lastPacketStats() const;

 private:
  void openState(const Configuration& configuration);

  std::unique_ptr<EncoderState> state_;
  bool tonesEnabled_ = true;
};

}  // namespace orva::codecs::qdm2
