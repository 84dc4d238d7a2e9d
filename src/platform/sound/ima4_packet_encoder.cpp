// IMA 4:1 packets by libavcodec's QuickTime IMA encoder: 64 frames in 34 bytes per channel.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/sound/packet_encoder.h"

namespace orva::platform {
namespace {

constexpr int kFramesPerPacket = 64;
constexpr uint32_t kBytesPerChannelPacket = 34;

class Ima4Encoder final : public PacketEncoder {
 public:
  bool available() const override { return avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT) != nullptr; }
  int framesPerPacket() const override { return kFramesPerPacket; }
  uint32_t packetBytes(int channels) const override { return kBytesPerChannelPacket * uint32_t(channels); }
  // It decodes sample for sample.
  int32_t primingFrames() const override { return 0; }
  // It has no configuration to take.
  OSErr configure(const SoundInfoBytes*, int, int) override { return err::noErr; }

  OSErr open(int rate, int channels, AVSampleFormat& sampleFormat) override {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
    if (encoder == nullptr) return err::noCodec;
    codec_.reset(avcodec_alloc_context3(encoder));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return err::memFull;
    codec_->sample_rate = rate;
    av_channel_layout_default(&codec_->ch_layout, channels);
    codec_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (avcodec_open2(codec_.get(), encoder, nullptr) < 0) return err::codecFailed;
    if (codec_->frame_size != kFramesPerPacket) return err::codecFailed;
    frame_->nb_samples = kFramesPerPacket;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = rate;
    av_channel_layout_default(&frame_->ch_layout, channels);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return err::memFull;
    sampleFormat = codec_->sample_fmt;
    return err::noErr;
  }

  bool encode(AVAudioFifo* fifo, int frames, EncodedBytes& out) override {
    if (av_frame_make_writable(frame_.get()) < 0) return false;
    const int read = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame_->data), frames);
    if (read < 0) return false;
    if (read < kFramesPerPacket)
      av_samples_set_silence(frame_->data, read, kFramesPerPacket - read, codec_->ch_layout.nb_channels,
                             codec_->sample_fmt);
    if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
    return drain(out);
  }

  bool flush(EncodedBytes& out) override {
    avcodec_send_frame(codec_.get(), nullptr);
    return drain(out);
  }

 private:
  bool drain(EncodedBytes& out) {
    for (;;) {
      const int received = avcodec_receive_packet(codec_.get(), packet_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      const size_t size = size_t(packet_->size);
      std::memcpy(out.room(size), packet_->data, size);
      out.commit(size);
      av_packet_unref(packet_.get());
    }
  }

  CodecContextOwner codec_;
  FrameOwner frame_;
  PacketOwner packet_;
};

}  // namespace

std::unique_ptr<PacketEncoder> makeIma4Encoder() { return std::make_unique<Ima4Encoder>(); }

}  // namespace orva::platform
