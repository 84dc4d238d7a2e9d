// QDesign Music 2 packets by our own encoder (src/codecs/qdm2): mono, 2048 frames a packet, the
// packet size its configuration ("evaw" atoms) gives.
#include <algorithm>
#include <span>

#include "codecs/qdm2/configuration.h"
#include "codecs/qdm2/encoder.h"
#include "platform/sound/packet_encoder.h"

namespace orva::platform {
namespace {

constexpr int kFramesPerPacket = 2048;

class Qdm2Encoder final : public PacketEncoder {
 public:
  bool available() const override { return true; }
  int framesPerPacket() const override { return kFramesPerPacket; }
  uint32_t packetBytes(int) const override { return uint32_t(encoder_.packetBytes()); }
  // libavcodec's decoder gives each input frame this late.
  int32_t decoderDelayFrames() const override { return encoder_.isOpen() ? encoder_.delaySamples() : 0; }
  // Silence before the first input frame makes the priming whole packets: players that start at
  // the edit's media time then start at a packet's first sample, and a decoder given packets from
  // there on is not cut into a superblock.
  int32_t leadingSilenceFrames() const override {
    if (!encoder_.isOpen()) return 0;
    const int32_t packet = int32_t(encoder_.samplesPerPacket());
    const int32_t delay = decoderDelayFrames();
    return (delay + packet - 1) / packet * packet - delay;
  }

  OSErr configure(const SoundInfoBytes* bytes, int channels, int rate) override {
    if (bytes == nullptr || bytes->bytes == nullptr) return err::paramErr;
    codecs::qdm2::Configuration configuration;
    if (!codecs::qdm2::parseConfiguration(std::span<const uint8_t>(bytes->bytes, bytes->size), configuration))
      return err::badFormat;
    // The configuration describes the packets the target asks for, or it is not this target's.
    if (configuration.channels != uint32_t(channels) || configuration.sampleRate != uint32_t(rate))
      return err::badFormat;
    if (!encoder_.open(configuration)) return err::badFormat;
    return err::noErr;
  }

  OSErr open(int, int, AVSampleFormat& sampleFormat) override {
    // The encoder was opened with its configuration, which must have come before the beginning.
    if (!encoder_.isOpen() || int(encoder_.samplesPerPacket()) != kFramesPerPacket) return err::codecFailed;
    packetSamples_.assign(encoder_.samplesPerPacket(), 0);
    sampleFormat = AV_SAMPLE_FMT_S16;
    return err::noErr;
  }

  bool encode(AVAudioFifo* fifo, int frames, EncodedBytes& out) override {
    void* planes[1] = {packetSamples_.data()};
    const int read = av_audio_fifo_read(fifo, planes, frames);
    if (read < 0) return false;
    std::fill(packetSamples_.begin() + read, packetSamples_.end(), int16_t(0));
    framesIn_ += read;
    return encodePacket(out);
  }

  bool flush(EncodedBytes& out) override {
    // The decoder gives each input frame back delaySamples() late: packets of silence follow until
    // the last input frame has come out.
    std::fill(packetSamples_.begin(), packetSamples_.end(), int16_t(0));
    while (framesOut_ < framesIn_ + encoder_.delaySamples())
      if (!encodePacket(out)) return false;
    return true;
  }

 private:
  bool encodePacket(EncodedBytes& out) {
    const size_t size = encoder_.packetBytes();
    if (!encoder_.encodePacket(packetSamples_, std::span<uint8_t>(out.room(size), size))) return false;
    out.commit(size);
    framesOut_ += int64_t(encoder_.samplesPerPacket());
    return true;
  }

  codecs::qdm2::Encoder encoder_;
  std::vector<int16_t> packetSamples_;  // one packet of mono samples
  int64_t framesIn_ =
      0;  // frames of input encoded (the leading silence the converter puts first included), without the padding
  int64_t framesOut_ = 0;  // frames the packets made so far hold
};

}  // namespace

std::unique_ptr<PacketEncoder> makeQdm2Encoder() { return std::make_unique<Qdm2Encoder>(); }

}  // namespace orva::platform
