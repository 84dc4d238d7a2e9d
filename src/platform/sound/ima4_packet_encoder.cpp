// IMA 4:1 packets by our own encoder (src/codecs/ima4), which gives libavcodec's QuickTime IMA
// bytes for every packet without a codec context's frame and packet round trip per 64 frames:
// 64 frames in 34 bytes per channel.
#include <algorithm>
#include <optional>
#include <vector>

#include "codecs/ima4/ima4_encoder.h"
#include "platform/sound/packet_encoder.h"

namespace orva::platform {
namespace {

constexpr int kFramesPerPacket = codecs::ima4::kFramesPerPacket;

class Ima4Encoder final : public PacketEncoder {
 public:
  bool available() const override { return true; }
  int framesPerPacket() const override { return kFramesPerPacket; }
  uint32_t packetBytes(int channels) const override {
    return uint32_t(codecs::ima4::kBytesPerChannelPacket) * uint32_t(channels);
  }
  // It decodes sample for sample.
  int32_t decoderDelayFrames() const override { return 0; }
  // It has no configuration to take.
  OSErr configure(const SoundInfoBytes*, int, int) override { return err::noErr; }

  OSErr open(int, int channels, AVSampleFormat& sampleFormat) override {
    if (channels < 1 || channels > codecs::ima4::kMostChannels) return err::codecFailed;
    channels_ = channels;
    encoder_.emplace(channels);
    planes_.assign(size_t(kFramesPerPacket) * size_t(channels), 0);
    // The channels' packets one after the other.
    sampleFormat = AV_SAMPLE_FMT_S16P;
    return err::noErr;
  }

  bool encode(AVAudioFifo* fifo, int frames, EncodedBytes& out) override {
    int16_t* planes[codecs::ima4::kMostChannels] = {};
    for (int c = 0; c < channels_; ++c) planes[c] = planes_.data() + size_t(c) * kFramesPerPacket;
    const int read = av_audio_fifo_read(fifo, reinterpret_cast<void**>(planes), std::min(frames, kFramesPerPacket));
    if (read < 0) return false;
    for (int c = 0; c < channels_; ++c) std::fill(planes[c] + read, planes[c] + kFramesPerPacket, int16_t(0));
    const size_t size = packetBytes(channels_);
    const int16_t* const* input = planes;
    if (!encoder_->encodePacket(std::span(input, size_t(channels_)), std::span<uint8_t>(out.room(size), size)))
      return false;
    out.commit(size);
    return true;
  }

  // It holds nothing back.
  bool flush(EncodedBytes&) override { return true; }

 private:
  int channels_ = 0;
  std::optional<codecs::ima4::Encoder> encoder_;
  std::vector<int16_t> planes_;
};

}  // namespace

std::unique_ptr<PacketEncoder> makeIma4Encoder() { return std::make_unique<Ima4Encoder>(); }

}  // namespace orva::platform
